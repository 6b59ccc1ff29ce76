// The view and input arithmetic of the canvas, as pure functions.

#include "canvas/CanvasView.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

TEST(CanvasView, FitsTheCanvasCentredWithWholePixelOffsets)
{
    struct Case {
        int widgetW, widgetH, canvasW, canvasH;
        float scale;
        int offsetX, offsetY;
    };
    // The scale is the smaller of the two side ratios, and half of the space left over becomes the
    // offset. For 1000 by 540 the ratios are about 0.521 and 0.5; at 0.5 the canvas is 960 wide,
    // which leaves 40 and an offset of 20. For 1001 by 541 about 39.2 is left, and its half, 19.6,
    // truncates to 19.
    const std::vector<Case> cases = {
        {1000, 540, 1920, 1080, 0.5f, 20, 0},   // wider widget: letterbox left and right
        {960, 700, 1920, 1080, 0.5f, 0, 80},    // taller widget: top and bottom
        {960, 540, 1920, 1080, 0.5f, 0, 0},     // exact fit
        {1001, 541, 1920, 1080, 0.5009259f, 19, 0}, // offsets truncate
        {400, 300, 100, 100, 3.0f, 50, 0},      // enlarged
        {0, 0, 1920, 1080, 0.0f, 0, 0},         // not laid out yet
        {800, 600, 0, 0, 1.0f, 0, 0},           // an empty canvas keeps the natural scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widgetW << "x" << c.widgetH << " / " << c.canvasW
                                        << "x" << c.canvasH);
        const ViewFit fit = fitCanvasInWidget(c.widgetW, c.widgetH, c.canvasW, c.canvasH);
        EXPECT_FLOAT_EQ(fit.scale, c.scale);
        EXPECT_EQ(fit.offsetX, c.offsetX);
        EXPECT_EQ(fit.offsetY, c.offsetY);
    }
}

TEST(CanvasView, PanIsNeverPositiveAndKeepsTheZoomedCanvasOverTheFittedArea)
{
    struct Case {
        float pan, zoom;
        int canvasSize;
        float fitScale;
        float expected;
    };
    // The lower bound is the fitted size times (1 - zoom). 1920 at 0.5 is 960, so zoom 2 allows
    // down to -960; 1080 at 0.5 is 540, so zoom 3 allows down to -1080.
    const std::vector<Case> cases = {
        {-300.0f, 1.0f, 1920, 0.5f, 0.0f},    // zoom 1: always 0
        {25.0f, 1.0f, 1920, 0.5f, 0.0f},
        {25.0f, 2.0f, 1920, 0.5f, 0.0f},      // never right or down
        {-500.0f, 2.0f, 1920, 0.5f, -500.0f}, // within -960 .. 0
        {-960.0f, 2.0f, 1920, 0.5f, -960.0f},
        {-2000.0f, 2.0f, 1920, 0.5f, -960.0f},
        {-2000.0f, 3.0f, 1080, 0.5f, -1080.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << " zoom " << c.zoom);
        EXPECT_FLOAT_EQ(clampPanAxis(c.pan, c.zoom, c.canvasSize, c.fitScale), c.expected);
    }
}

TEST(CanvasView, MapsWidgetPixelsBackThroughOffsetPanAndZoom)
{
    struct Case {
        int p, offset;
        float pan, zoom, fitScale;
        double expected;
    };
    // Offset and pan are subtracted first, then the result is divided by zoom times fit scale. In
    // the last row 521 - 20 + 100 is 601, and 601 / 2 gives 300.5.
    const std::vector<Case> cases = {
        {20, 20, 0.0f, 1.0f, 0.5f, 0.0},      // the canvas corner
        {980, 20, 0.0f, 1.0f, 0.5f, 1920.0},  // the far edge
        {270, 0, 0.0f, 1.0f, 0.5f, 540.0},
        {0, 20, 0.0f, 1.0f, 0.5f, -40.0},     // left of the canvas: not clamped
        {20, 20, -960.0f, 2.0f, 0.5f, 960.0}, // zoomed and panned to the right half
        {521, 20, -100.0f, 4.0f, 0.5f, 300.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << " pan " << c.pan << " zoom " << c.zoom);
        EXPECT_DOUBLE_EQ(widgetToCanvasAxis(c.p, c.offset, c.pan, c.zoom, c.fitScale),
                         c.expected);
    }
}

// The canvas point under the cursor, before and after a step.
double canvasUnder(double cursor, int offset, float pan, float zoom, float fitScale)
{
    // The inverse mapping worked out separately in doubles, so the zoom test does not depend on
    // the function that the previous test checks.
    return (cursor - offset - pan) / (double(zoom) * fitScale);
}

TEST(CanvasView, WheelStepsZoomAboutTheCursor)
{
    struct Case {
        float zoom, panX, panY;
        int dy;
        bool changed;
        float expectedZoom;
    };
    const double noLimit = 1e6;
    // One step multiplies or divides by 1.25, whatever the size of the delta. 2.0 / 1.25 gives
    // 1.6, and 1.1 / 1.25 would be 0.88, so it is held at 1.
    const std::vector<Case> cases = {
        {1.0f, 0.0f, 0.0f, 120, true, 1.25f},
        {1.25f, -40.0f, -10.0f, -120, true, 1.0f},
        {1.0f, 0.0f, 0.0f, -120, false, 1.0f}, // not below 1
        {1.1f, 0.0f, 0.0f, -120, true, 1.0f},  // clamped to 1
        {2.0f, -200.0f, -100.0f, 0, true, 1.6f}, // a horizontal movement zooms out
        {2.0f, -200.0f, -100.0f, 15, true, 2.5f}, // any upward delta is one step
        {4.0f, -900.0f, -300.0f, 120, true, 5.0f},
    };
    const QPointF cursor(310, 170);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " dy " << c.dy);
        const ZoomStep step = wheelZoomStep(c.zoom, c.panX, c.panY, 20, 0, cursor, c.dy, noLimit);
        EXPECT_EQ(step.changed, c.changed);
        EXPECT_FLOAT_EQ(step.zoom, c.expectedZoom);
        // A step that changes nothing must return the pan exactly as it was, not recomputed with
        // rounding.
        if (!c.changed) {
            EXPECT_EQ(step.panX, c.panX);
            EXPECT_EQ(step.panY, c.panY);
            continue;
        }
        // The pan has to make up for the zoom. With the cursor at 310, offset 20 and no pan,
        // canvas x is 290 / 0.5 = 580; at zoom 1.25 the same point needs a pan of 290 - 362.5 =
        // -72.5.
        EXPECT_NEAR(canvasUnder(cursor.x(), 20, step.panX, step.zoom, 0.5f),
                    canvasUnder(cursor.x(), 20, c.panX, c.zoom, 0.5f), 1e-3);
        EXPECT_NEAR(canvasUnder(cursor.y(), 0, step.panY, step.zoom, 0.5f),
                    canvasUnder(cursor.y(), 0, c.panY, c.zoom, 0.5f), 1e-3);
    }
}

// Unbounded steps once made the zoom infinite and the pan NaN, which no step
// back could undo, and overflowed the int conversions of painting.
TEST(CanvasView, ZoomStopsWhereTheViewStopsCountingWholePixelsAndComesBack)
{
    // The longer fitted side, 1920 * 0.5 = 960, sets the limit.
    const double limit = maxViewZoom(1920, 1080, 0.5f);
    EXPECT_DOUBLE_EQ(limit, kMaxZoomedCanvasExtent / 960.0);
    EXPECT_DOUBLE_EQ(maxViewZoom(10, 10, 1e9f), 1.0);    // never below 1
    // An empty canvas has no extent to divide by, so the result is the one for an extent of 1.
    EXPECT_DOUBLE_EQ(maxViewZoom(0, 0, 0.5f), kMaxZoomedCanvasExtent);

    float zoom = 1.0f, panX = 0.0f, panY = 0.0f;
    int steps = 0;
    for (int i = 0; i < 500; ++i) {
        // The cursor is in the far corner of a 1000 by 540 widget, which drives the pan towards
        // its largest negative values.
        const ZoomStep step = wheelZoomStep(zoom, panX, panY, 20, 0, QPointF(999, 539), 120, limit);
        if (!step.changed)
            break;
        ++steps;
        zoom = step.zoom;
        // The pan is clamped after the step with the new zoom, since its allowed range grows with
        // the zoom.
        panX = clampPanAxis(step.panX, zoom, 1920, 0.5f);
        panY = clampPanAxis(step.panY, zoom, 1080, 0.5f);
        ASSERT_TRUE(std::isfinite(zoom) && std::isfinite(panX) && std::isfinite(panY)) << i;
    }
    EXPECT_LT(steps, 500);
    // 40 steps of 1.25 already enlarge about 7500 times.
    EXPECT_GT(steps, 40); // far beyond any use: a canvas pixel is thousands of widget pixels
    EXPECT_FLOAT_EQ(zoom, float(limit));
    // The zoom is a float and may fall slightly short of the limit, so about a tenth of a percent
    // is allowed.
    EXPECT_GE(double(zoom) * 960.0 * 0.999, kMaxZoomedCanvasExtent * 0.998);
    EXPECT_LE(double(std::fabs(panX)), kMaxZoomedCanvasExtent);

    for (int i = 0; i < 500 && zoom > 1.0f; ++i) {
        const ZoomStep step = wheelZoomStep(zoom, panX, panY, 20, 0, QPointF(999, 539), -120, limit);
        zoom = step.zoom;
        panX = clampPanAxis(step.panX, zoom, 1920, 0.5f);
        panY = clampPanAxis(step.panY, zoom, 1080, 0.5f);
    }
    // Exact comparisons hold here: the last step is clamped to 1, and at zoom 1 the pan clamp
    // returns 0.
    EXPECT_EQ(zoom, 1.0f);
    EXPECT_EQ(panX, 0.0f);
    EXPECT_EQ(panY, 0.0f);
}

TEST(CanvasView, StrokePointsAreAtLeastTwoCanvasPixelsApart)
{
    struct Case {
        double dx, dy;
        bool spaced;
    };
    // The distance is measured diagonally and exactly 2 counts as spaced. (1.4, 1.4) is about 1.98
    // away and too close; (1.5, 1.4) is about 2.05.
    const std::vector<Case> cases = {
        {1.9, 0.0, false}, {2.0, 0.0, true},  {0.0, -2.0, true}, {-1.99, 0.0, false},
        {1.4, 1.4, false}, {1.5, 1.4, true},  {0.0, 0.0, false}, {30.0, 0.0, true},
    };
    // Both coordinates are exact in a float, so rounding does not shift the rows that lie on the
    // limit.
    const StrokePoint last{100.25f, 50.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        EXPECT_EQ(isSpacedFrom(last, QPointF(100.25 + c.dx, 50.5 + c.dy)), c.spaced);
    }
}

TEST(CanvasView, LongLiveStrokesAreBakedAllButTheirTwentyNewestPoints)
{
    struct Case {
        size_t n;
        bool baked;
        size_t bakedCount, liveFrom;
    };
    // Baking starts above 80 points. With 81, the live part starts at index 61 and holds 20
    // points, while the baked part has 62 points, indices 0 to 61. Index 61 belongs to both, so
    // the two pieces join.
    const std::vector<Case> cases = {
        {2, false, 0, 0}, {80, false, 0, 0}, {81, true, 62, 61}, {100, true, 81, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        BakeSplit split;
        EXPECT_EQ(bakeSplit(c.n, &split), c.baked);
        // The split is only read when the call returns true.
        if (!c.baked)
            continue;
        EXPECT_EQ(split.bakedCount, c.bakedCount);
        EXPECT_EQ(split.liveFrom, c.liveFrom);
        EXPECT_EQ(c.n - split.liveFrom, kLiveTail);
        EXPECT_EQ(split.bakedCount - 1, split.liveFrom); // one point shared: no gap
    }
}

TEST(CanvasView, ShiftSquaresTheDragInItsOwnQuadrantWithTheLongerLeg)
{
    struct Case {
        QPointF start, end, expected;
    };
    // The longer leg replaces the shorter one, and each axis keeps its own sign. From (10,10) to
    // (0,25) the legs are 10 and 15, so the end moves to 10 - 15 = -5 and stays at 25.
    const std::vector<Case> cases = {
        {{10, 10}, {40, 20}, {40, 40}},
        {{10, 10}, {0, 25}, {-5, 25}},
        {{10, 10}, {-20, -5}, {-20, -20}},
        {{10, 10}, {15, -30}, {50, -30}},
        {{10, 10}, {10, 10}, {10, 10}},
        {{0.5, 0.25}, {3.5, 1.25}, {3.5, 3.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end.x() << ", " << c.end.y());
        EXPECT_EQ(squaredShapeEnd(c.start, c.end), c.expected);
    }
}

TEST(CanvasView, ConversionsToIntAreHeldWithinRange)
{
    struct Case {
        double v;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A plain cast is undefined for NaN and for values beyond int, so these become 0 and the
    // nearest limit. 2147483646.5 is still within range and must truncate, not jump to INT_MAX.
    const std::vector<Case> cases = {
        {-2.7, -2},           {2.7, 2},         {std::nan(""), 0},     {1e30, INT_MAX},
        {-1e30, INT_MIN},     {inf, INT_MAX},   {-inf, INT_MIN},       {2147483646.5, 2147483646},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(saturatingInt(c.v), c.expected);
    }
}

} // namespace
