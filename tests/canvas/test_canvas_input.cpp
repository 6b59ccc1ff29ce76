// CanvasWidget as an input device: the view transform, and mouse and pen
// events turned into edits of the active layer, checked pixel for pixel
// against the rasteriser and by the signals they send.

#include "canvas/CanvasWidget.h"
#include "canvas/CanvasView.h"
#include "canvas/Shapes.h"
#include "canvas/StrokePainter.h"
#include "tests/canvas/CanvasTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Each test builds its own canvas, drives it with delivered events and compares the layer with
// what paintStroke makes of the strokes it expects. The helpers below are static and keep no state
// between tests.
class CanvasInputTest : public ::testing::Test
{
protected:
    // A widget can't be created before the application object exists, so this comes ahead of each
    // test body.
    void SetUp() override { canvasTestApp(); }

    // A canvas laid out in a shown widget of the given size.
    static std::unique_ptr<CanvasWidget> makeCanvas(int w, int h, QSize widget)
    {
        auto canvas = std::make_unique<CanvasWidget>(w, h);
        canvas->resize(widget);
        // Qt holds back the resize event of a hidden widget until it is shown. Without this the
        // view would not be fitted to the widget and the widget positions in the tests would mean
        // other canvas pixels.
        canvas->show();
        return canvas;
    }

    static QImage layerImage(const CanvasWidget& canvas, int index = -1)
    {
        // A negative index stands for the active layer, whichever that is at the time of the call.
        return canvas.layers().at(index < 0 ? canvas.activeLayer() : index).image;
    }

    // The expected picture: runs the strokes through paintStroke in the order given, on a deep
    // copy, so that the caller can go on comparing with the untouched start image.
    static QImage painted(const QImage& start, const std::vector<Stroke>& strokes,
                          int tolerance = 200)
    {
        QImage image = start.copy();
        for (const Stroke& s : strokes)
            paintStroke(&image, s, tolerance);
        return image;
    }

    // Sets points, colour and width and leaves the other fields at their defaults; a caller that
    // wants an eraser stroke sets that flag itself.
    static Stroke freehand(std::vector<StrokePoint> points, const QColor& c, float width)
    {
        Stroke s;
        s.points = std::move(points);
        s.color = c;
        s.width = width;
        return s;
    }

    // One undo step on the active layer, as an edit makes it.
    static void commitUndoStepOn(CanvasWidget& canvas)
    {
        // The snapshot has to be taken before the stroke is applied, since undo goes back to what
        // it holds.
        canvas.beginUndoSnapshot();
        canvas.applyStroke(freehand({{5, 5}}, Qt::red, 4.0f));
        canvas.commitUndoSnapshot();
    }

    // A failed size check returns from this helper only, before the loop could index past the
    // shorter list; the calling test goes on.
    static void expectPoints(const Stroke& s, const std::vector<StrokePoint>& expected)
    {
        ASSERT_EQ(s.points.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_FLOAT_EQ(s.points[i].x, expected[i].x) << i;
            EXPECT_FLOAT_EQ(s.points[i].y, expected[i].y) << i;
        }
    }
};

// ---- view ----------------------------------------------------------------------

TEST_F(CanvasInputTest, ResizeFitsTheCanvasAndWidgetPointsMapBackToCanvasPixels)
{
    struct Case {
        QSize widget;
        QPoint p;
        QPointF expected;
    };
    // The smaller of the two axis ratios sets the scale. For 1000 x 540 that is min(0.52, 0.5) =
    // 0.5, so the canvas is 960 wide with bars of 20 left and right, and widget x 20 is canvas x
    // 0. For 960 x 700 it is 0.5 again, with bars of 80 above and below.
    const std::vector<Case> cases = {
        {{1000, 540}, {20, 0}, {0, 0}},
        {{1000, 540}, {980, 270}, {1920, 540}},
        {{1000, 540}, {0, 0}, {-40, 0}}, // the letterbox lies outside the canvas
        {{960, 700}, {480, 80}, {960, 0}},
        {{480, 270}, {240, 135}, {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widget.width() << "x" << c.widget.height() << " at "
                                        << c.p.x() << "," << c.p.y());
        auto canvas = makeCanvas(1920, 1080, c.widget);
        EXPECT_EQ(canvas->widgetToCanvas(c.p), c.expected);
    }
    // Before the first resize the canvas sits at its natural size at the top left.
    CanvasWidget unlaid(1920, 1080);
    EXPECT_EQ(unlaid.widgetToCanvas(QPoint(7, 9)), QPointF(7, 9));
}

TEST_F(CanvasInputTest, WheelZoomKeepsTheCanvasPointUnderTheCursor)
{
    auto canvas = makeCanvas(1920, 1080, {1000, 540});
    // The view is not reset between these points, so zoom and pan build up to 1.25^6, about 3.8.
    // Several lie at or near the edge of the fitted area (x 20 to 980), where keeping the pan
    // within its limits could most easily shift the point under the cursor.
    const QPoint cursors[] = {{300, 200}, {300, 200}, {700, 100}, {980, 539}, {21, 1}, {500, 270}};
    // Follows the zoom the canvas should have, a factor of 1.25 per notch; 0.5 is the scale of the
    // fitted view.
    float zoom = 1.0f;
    for (const QPoint& cursor : cursors) {
        SCOPED_TRACE(testing::Message() << cursor.x() << "," << cursor.y());
        const QPointF before = canvas->widgetToCanvas(cursor);
        EXPECT_TRUE(wheel(canvas.get(), cursor, 120));
        zoom *= 1.25f;
        const QPointF after = canvas->widgetToCanvas(cursor);
        EXPECT_NEAR(after.x(), before.x(), 0.01);
        EXPECT_NEAR(after.y(), before.y(), 0.01);
        // The zoom shows in the mapping: one widget pixel is 1 / (zoom * 0.5) canvas pixels.
        const QPointF next = canvas->widgetToCanvas(cursor + QPoint(1, 0));
        // After the first notch a widget pixel spans 1 / (1.25 * 0.5) = 1.6 canvas pixels. This
        // fails if the point under the cursor holds still merely because nothing was zoomed.
        EXPECT_NEAR(next.x() - after.x(), 1.0 / (zoom * 0.5), 1e-3);
    }
    // Zooming back out ends at the fitted view, the pan clamped to 0 on the way.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(wheel(canvas.get(), QPointF(900, 500), -120));
    // Six notches in and ten out: the four extra ones must not shrink the canvas below the fitted
    // view. The wheel turns at a point not used on the way in, so an unclamped pan would leave an
    // offset here.
    EXPECT_EQ(canvas->widgetToCanvas(QPoint(20, 0)), QPointF(0, 0));
    EXPECT_EQ(canvas->widgetToCanvas(QPoint(980, 540)), QPointF(1920, 1080));
    // A horizontal movement zooms out too: from zoom 1.25 back to 1.
    wheel(canvas.get(), QPointF(20, 0), 120);
    // dy is 0 and dx 120, so a wheel event with no vertical part counts as a notch outwards,
    // whatever its horizontal direction would suggest.
    wheel(canvas.get(), QPointF(500, 270), 0, 120);
    EXPECT_EQ(canvas->widgetToCanvas(QPoint(980, 540)), QPointF(1920, 1080));
}

TEST_F(CanvasInputTest, EndlessZoomStaysFiniteAndTheViewComesBack)
{
    auto canvas = makeCanvas(1920, 1080, {1000, 540});
    canvas->setColor(Qt::red);
    canvas->setTool(FillBucket);
    // Floods the empty layer, so that whichever pixel the zoom ends on is red. The fill is
    // finished at the press and needs no release before the wheel turns.
    press(canvas.get(), {500, 270});
    // 1.25^600 is about 1e58, beyond the largest float (about 3.4e38), so a float zoom without a
    // limit would turn infinite and the mapping with it.
    for (int i = 0; i < 600; ++i)
        wheel(canvas.get(), QPointF(979, 539), 120);
    // In the fitted view this widget point is canvas ((979 - 20) * 2, 539 * 2) = (1918, 1078),
    // which the checks below expect to find again.
    const QPointF far = canvas->widgetToCanvas(QPoint(979, 539));
    const QPointF near = canvas->widgetToCanvas(QPoint(0, 0));
    EXPECT_TRUE(std::isfinite(far.x()) && std::isfinite(far.y()));
    EXPECT_TRUE(std::isfinite(near.x()) && std::isfinite(near.y()));
    EXPECT_NEAR(far.x(), 1918.0, 2.0); // still the corner pixel the zoom began on
    EXPECT_NEAR(far.y(), 1078.0, 2.0);
    // Painting at that zoom is defined (the sanitizer build checks) and shows
    // the pixel under the cursor over the whole widget.
    const QImage shot = canvas->grab().toImage();
    EXPECT_EQ(shot.pixelColor(500, 270), QColor(Qt::red));
    // As many notches out as in; those beyond the fitted view must change nothing, so the mapping
    // ends exactly where it began.
    for (int i = 0; i < 600; ++i)
        wheel(canvas.get(), QPointF(979, 539), -120);
    EXPECT_EQ(canvas->widgetToCanvas(QPoint(20, 0)), QPointF(0, 0));
    EXPECT_EQ(canvas->widgetToCanvas(QPoint(980, 540)), QPointF(1920, 1080));
}

TEST_F(CanvasInputTest, MiddleButtonPansWithAnyToolAndKeepsTheZoomedCanvasOverTheFittedArea)
{
    for (int tool : {Brush, Eraser, FillBucket, Shapes}) {
        SCOPED_TRACE(tool);
        auto canvas = makeCanvas(1920, 1080, {1000, 540});
        canvas->setTool(tool);
        wheel(canvas.get(), QPointF(20, 0), 120);
        wheel(canvas.get(), QPointF(20, 0), 120); // zoom 1.5625 about the canvas corner
        // Created after the zoom, so it covers the pan alone.
        SignalLog log(canvas.get());
        press(canvas.get(), {500, 300}, Qt::MiddleButton);
        // The pan follows the pointer: the canvas moves left and up with it, and the corner of the
        // fitted area then shows a point further right and down.
        drag(canvas.get(), {400, 250}, Qt::MiddleButton);
        // 100 and 50 widget pixels at 0.78125 widget pixels per canvas pixel.
        EXPECT_EQ(canvas->widgetToCanvas(QPoint(20, 0)), QPointF(128, 64));
        // Far beyond what the canvas can move: the pan stops where its bottom right corner meets
        // that of the fitted area. The left button is reported as held too, and still nothing is
        // drawn.
        drag(canvas.get(), {-20000, -20000}, Qt::MiddleButton | Qt::LeftButton);
        EXPECT_EQ(canvas->widgetToCanvas(QPoint(980, 540)), QPointF(1920, 1080));
        // The same limit the other way, at the top left corner.
        drag(canvas.get(), {20000, 20000}, Qt::MiddleButton);
        EXPECT_EQ(canvas->widgetToCanvas(QPoint(20, 0)), QPointF(0, 0));
        release(canvas.get(), {20000, 20000}, Qt::MiddleButton);
        drag(canvas.get(), {0, 0}, Qt::NoButton); // no longer panning
        EXPECT_EQ(canvas->widgetToCanvas(QPoint(20, 0)), QPointF(0, 0));
        // With none of the four tools may a pan send a signal or touch a pixel.
        EXPECT_EQ(log.take(), Signals{});
        EXPECT_EQ(layerImage(*canvas), solid(1920, 1080, Qt::transparent));
    }
}

// ---- freehand strokes ----------------------------------------------------------

TEST_F(CanvasInputTest, MovesCloserThanTwoCanvasPixelsToTheLastPointAddNone)
{
    struct Case {
        const char* name;
        std::vector<QPoint> moves; // widget pixels, 10 per canvas pixel
        std::vector<StrokePoint> expected;
    };
    // The press is at widget (100, 100), canvas (10, 10). Diagonally, (114, 114) is 1.4 * sqrt(2)
    // = 1.98 away and is dropped, while (115, 114) is about 2.05 away and is kept. When no move is
    // kept, the committed stroke holds the pressed point twice.
    const std::vector<Case> cases = {
        {"1.9 apart", {{119, 100}}, {{10, 10}, {10, 10}}},
        {"2.0 apart", {{120, 100}}, {{10, 10}, {12, 10}}},
        {"measured from the last kept point",
         {{115, 100}, {119, 100}, {120, 100}, {135, 100}, {140, 100}},
         {{10, 10}, {12, 10}, {14, 10}}},
        {"diagonal", {{114, 114}, {115, 114}}, {{10, 10}, {11.5f, 11.4f}}},
        {"backwards", {{81, 100}, {80, 100}}, {{10, 10}, {8, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(200, 100, {2000, 1000});
        SignalLog log(canvas.get());
        press(canvas.get(), {100, 100});
        for (const QPoint& p : c.moves)
            drag(canvas.get(), p);
        // Released at the last move, so the release brings no new position into the stroke.
        release(canvas.get(), c.moves.back());
        ASSERT_EQ(log.committed.size(), 1u);
        expectPoints(log.committed[0], c.expected);
        // One two-point segment per kept move, or the dot when none was kept.
        const size_t moved = c.expected.size() - 1;
        const bool dot = c.expected[1].x == c.expected[0].x && c.expected[1].y == c.expected[0].y;
        EXPECT_EQ(log.segments.size(), dot ? 1u : moved);
    }
}

TEST_F(CanvasInputTest, StrokeDrawnWithTheMouseIsTheRasterisersStrokePixelForPixel)
{
    struct Case {
        int tool;
        QColor colour;
        float width;
        int points;
    };
    const std::vector<Case> cases = {
        {Brush, QColor(200, 30, 60), 6.0f, 80}, // the longest stroke that is not baked
        {Brush, QColor(20, 90, 250, 128), 13.0f, 23},
        {Brush, QColor(0, 0, 0), 1.0f, 2},
        {Eraser, QColor(), 9.0f, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tool " << c.tool << " points " << c.points);
        auto canvas = makeCanvas(200, 100, {400, 200}); // 2 widget pixels per canvas pixel
        // An eraser shows nothing on an empty layer, so it gets an opaque one. For the brush the
        // null image means that the canvas stays as created.
        const QImage start = c.tool == Eraser ? solid(200, 100, QColor(10, 200, 10)) : QImage();
        if (!start.isNull())
            canvas->resetCanvas(start);
        canvas->setTool(c.tool);
        canvas->setColor(c.colour.isValid() ? c.colour : QColor(Qt::black));
        canvas->setBrushSize(c.width);
        SignalLog log(canvas.get());
        std::vector<StrokePoint> expected;
        for (int i = 0; i < c.points; ++i) {
            // Steps of 4 widget pixels are 2 canvas pixels, just the distance at which a move is
            // kept, so each position here becomes a point of the stroke.
            const QPoint p(20 + i * 4, 100 + int(std::lround(60 * std::sin(i / 6.0))));
            expected.push_back({p.x() * 0.5f, p.y() * 0.5f});
            if (i == 0)
                press(canvas.get(), p);
            else
                drag(canvas.get(), p);
        }
        // At another height than the last move: a release adds no point of its own, which the
        // comparison with `expected` confirms.
        release(canvas.get(), QPoint(20 + (c.points - 1) * 4, 100));
        ASSERT_EQ(log.committed.size(), 1u);
        const Stroke& committed = log.committed[0];
        expectPoints(committed, expected);
        EXPECT_EQ(committed.width, c.width);
        EXPECT_EQ(committed.eraser, c.tool == Eraser);
        if (c.tool == Brush) {
            EXPECT_EQ(committed.color, c.colour);
            // The layer must equal one pass over the whole stroke. With the translucent colour,
            // painting it piece by piece would blend twice where the pieces overlap.
            EXPECT_EQ(layerImage(*canvas),
                      painted(solid(200, 100, Qt::transparent), {committed}));
        } else {
            // The eraser clears at the press and then segment by segment.
            std::vector<Stroke> pieces = {freehand({expected[0]}, QColor(), c.width)};
            // The press sends no segment, so the point it erased is added here in front of the
            // segments that were sent.
            pieces.back().eraser = true;
            pieces.insert(pieces.end(), log.segments.begin(), log.segments.end());
            EXPECT_EQ(log.segments.size(), size_t(c.points - 1));
            EXPECT_EQ(layerImage(*canvas), painted(start, pieces));
            EXPECT_NE(layerImage(*canvas), start);
        }
        // One undo takes the whole stroke back, the eraser's separate pieces included.
        canvas->undo();
        EXPECT_EQ(layerImage(*canvas), start.isNull() ? solid(200, 100, Qt::transparent) : start);
    }
}

// The chunks a live stroke of these points is baked in, as the rule states
// them: beyond 80 points all up to the 20th newest go into the layer.
std::vector<std::vector<StrokePoint>> bakeChunks(const std::vector<StrokePoint>& points)
{
    std::vector<std::vector<StrokePoint>> chunks;
    std::vector<StrokePoint> live;
    for (const StrokePoint& p : points) {
        live.push_back(p);
        if (live.size() > 80) {
            // At the 81st point this takes points 0 to 61, which is 62 of them. The erase below
            // drops 61 and leaves 20, so point 61 ends one chunk and begins the next and the line
            // has no gap.
            chunks.emplace_back(live.begin(), live.end() - 19);
            live.erase(live.begin(), live.end() - 20);
        }
    }
    // What is left is the live tail, never baked before the release. It is always the last entry,
    // so there is one more chunk than there are bakes.
    chunks.push_back(live);
    return chunks;
}

TEST_F(CanvasInputTest, LongStrokesAreBakedInChunksAsOneUndoStep)
{
    // A bake leaves 20 points and the next one comes 61 points later. So 81 bakes once and leaves
    // 20, 141 bakes once and leaves 80, the most a tail can hold, and 250 bakes three times (at
    // 81, 142 and 203) and leaves 67.
    for (int count : {81, 141, 250}) {
        SCOPED_TRACE(count);
        auto canvas = makeCanvas(800, 200, {800, 200});
        canvas->setColor(QColor(250, 120, 0));
        canvas->setBrushSize(7.0f);
        SignalLog log(canvas.get());
        LogCapture capture;
        std::vector<StrokePoint> points;
        for (int i = 0; i < count; ++i) {
            // The widget has the size of the canvas, so positions map one to one, and steps of 3
            // pixels are wide enough for each move to be kept.
            const QPoint p(10 + i * 3, 100 + int(std::lround(70 * std::sin(i / 9.0))));
            points.push_back({float(p.x()), float(p.y())});
            if (i == 0)
                press(canvas.get(), p);
            else
                drag(canvas.get(), p);
        }
        release(canvas.get(), QPoint(points.back().x, points.back().y));
        const auto chunks = bakeChunks(points);
        ASSERT_GT(chunks.size(), 1u);
        std::vector<Stroke> strokes;
        for (const auto& chunk : chunks)
            strokes.push_back(freehand(chunk, QColor(250, 120, 0), 7.0f));
        // Chunks are compared as separate strokes, since each bake paints its own piece into the
        // layer.
        EXPECT_EQ(layerImage(*canvas), painted(solid(800, 200, Qt::transparent), strokes));

        const QStringList bakes = capture.linesContaining("[QL] bake: ");
        EXPECT_EQ(bakes.size(), qsizetype(chunks.size() - 1));
        // 61 is the number of points that leave the live stroke in a bake, not the 62 painted: the
        // shared point stays live. The duration varies, so any number of digits will do.
        const QRegularExpression line(
            R"(^\[QL\] bake: 61 pts in \d+ ms \| brush 7 px \| canvas 800x200$)");
        for (const QString& text : bakes)
            EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
        // The committed stroke is the live tail; all of it is one undo step.
        ASSERT_EQ(log.committed.size(), 1u);
        expectPoints(log.committed[0], chunks.back());
        // A segment goes out for each move whether or not it set off a bake.
        EXPECT_EQ(log.segments.size(), size_t(count - 1));
        canvas->undo();
        EXPECT_EQ(layerImage(*canvas), solid(800, 200, Qt::transparent));
        // Empties the record so that the next check sees the second undo alone. That one finds
        // nothing to take back: a bake leaves no undo step of its own.
        log.take();
        canvas->undo();
        EXPECT_EQ(log.take(), Signals{});
    }
}

TEST_F(CanvasInputTest, APressWithoutMovementCommitsARoundDot)
{
    // Brush and eraser follow the same path here; they differ in the start image and in whether
    // the disc is painted or cleared.
    for (int tool : {Brush, Eraser}) {
        SCOPED_TRACE(tool);
        auto canvas = makeCanvas(100, 60, {200, 120});
        const QImage start = tool == Eraser ? solid(100, 60, Qt::blue) : solid(100, 60, Qt::transparent);
        canvas->resetCanvas(start);
        canvas->setTool(tool);
        canvas->setColor(Qt::red);
        canvas->setBrushSize(10.0f);
        SignalLog log(canvas.get());
        press(canvas.get(), {81, 61});
        // Half a canvas pixel on each axis, about 0.7 in all and so below the spacing of 2.
        drag(canvas.get(), {82, 62}); // within the spacing: still a dot
        release(canvas.get(), {82, 62});
        ASSERT_EQ(log.segments.size(), 1u);
        // Widget (81, 61) is canvas (40.5, 30.5). The segment holds that point once, whereas the
        // committed stroke below holds it twice.
        expectPoints(log.segments[0], {{40.5f, 30.5f}});
        EXPECT_EQ(log.segments[0].width, 10.0f);
        EXPECT_EQ(log.segments[0].eraser, tool == Eraser);
        ASSERT_EQ(log.committed.size(), 1u);
        expectPoints(log.committed[0], {{40.5f, 30.5f}, {40.5f, 30.5f}});
        // A disc of the brush size, painted or cleared.
        const QImage expected = painted(start, {log.segments[0]});
        EXPECT_EQ(layerImage(*canvas), expected);
        const QImage layer = layerImage(*canvas);
        EXPECT_EQ(layer.pixelColor(40, 30), tool == Eraser ? QColor(Qt::transparent) : QColor(Qt::red));
        // The centre of pixel (40, 36) is at y 36.5, 6 below the middle of the dot.
        EXPECT_EQ(layer.pixelColor(40, 36), start.pixelColor(40, 36)); // outside the radius of 5
    }
}

TEST_F(CanvasInputTest, EraserClearsAtOnceAndSendsColourlessSegments)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    canvas->resetCanvas(solid(100, 60, Qt::blue));
    canvas->setTool(Eraser);
    canvas->setBrushSize(6.0f);
    SignalLog log(canvas.get());
    press(canvas.get(), {20, 20});
    // Checked before any move: the press itself has already cleared the layer.
    EXPECT_EQ(layerImage(*canvas).pixelColor(20, 20), QColor(Qt::transparent));
    drag(canvas.get(), {40, 20});
    EXPECT_EQ(layerImage(*canvas).pixelColor(30, 20), QColor(Qt::transparent));
    // Just the move sent a segment. The clearing at the press goes out with none, unless the
    // stroke ends as a dot.
    ASSERT_EQ(log.segments.size(), 1u);
    expectPoints(log.segments[0], {{20, 20}, {40, 20}});
    // An eraser stroke carries no valid colour, so a receiver has to go by the eraser flag.
    EXPECT_FALSE(log.segments[0].color.isValid());
    EXPECT_TRUE(log.segments[0].eraser);
    EXPECT_EQ(log.segments[0].width, 6.0f);
    EXPECT_TRUE(log.committed.empty()); // not before the release
}

// ---- fills and shapes ------------------------------------------------------------

TEST_F(CanvasInputTest, BucketPressFillsAtOnceInsideTheCanvasOnly)
{
    struct Case {
        QPoint widget; // 2 widget pixels per canvas pixel
        bool fills;
        StrokePoint seed;
    };
    // Seeds are truncated to whole pixels: widget (399, 199) is canvas (199.5, 99.5), so (199,
    // 99), the last pixel. Truncation goes towards zero, which is why half a pixel left of the
    // canvas still fills.
    const std::vector<Case> cases = {
        {{100, 50}, true, {50, 25}},
        {{-1, 50}, true, {0, 25}},  // canvas x -0.5 truncates to column 0
        {{-2, 50}, false, {}},      // canvas x -1
        {{399, 199}, true, {199, 99}},
        {{400, 50}, false, {}},     // canvas x 200, one past the last column
        {{100, 200}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widget.x() << "," << c.widget.y());
        auto canvas = makeCanvas(200, 100, {400, 200});
        canvas->setTool(FillBucket);
        canvas->setColor(QColor(0, 128, 255, 200));
        SignalLog log(canvas.get());
        press(canvas.get(), c.widget);
        if (!c.fills) {
            EXPECT_EQ(log.take(), Signals{});
            EXPECT_EQ(layerImage(*canvas), solid(200, 100, Qt::transparent));
            continue;
        }
        // The undo state is announced before the stroke, so a receiver of the stroke finds it up
        // to date.
        EXPECT_EQ(log.take(),
                  (Signals{"undo(1)", "redo(0)", "committed", "segment", "strokes"}));
        // The layer is empty and so one connected area: the fill reaches each pixel and puts the
        // colour there with its alpha unchanged.
        EXPECT_EQ(layerImage(*canvas), solid(200, 100, QColor(0, 128, 255, 200)));
        for (const std::vector<Stroke>* sent : {&log.committed, &log.segments}) {
            ASSERT_EQ(sent->size(), 1u);
            const Stroke& fill = sent->front();
            EXPECT_TRUE(fill.fill);
            EXPECT_FALSE(fill.shape || fill.eraser);
            EXPECT_EQ(fill.width, 8.0f);
            EXPECT_EQ(fill.color, QColor(0, 128, 255, 200));
            expectPoints(fill, {c.seed});
        }
        // The release and further moves add nothing: a fill is done at the press.
        drag(canvas.get(), c.widget + QPoint(30, 0));
        release(canvas.get(), c.widget + QPoint(30, 0));
        EXPECT_EQ(log.take(), Signals{});
        // A second press on pixels that have the colour already still is one step.
        press(canvas.get(), c.widget);
        EXPECT_EQ(log.take(),
                  (Signals{"undo(1)", "redo(0)", "committed", "segment", "strokes"}));
        // Takes back the second press alone. Had that press made no step, this undo would have
        // removed the first fill and left the layer empty.
        canvas->undo();
        EXPECT_EQ(layerImage(*canvas), solid(200, 100, QColor(0, 128, 255, 200)));
    }
}

TEST_F(CanvasInputTest, ShapeReleaseCommitsTheDragSquaredByShiftAtTheRelease)
{
    struct Case {
        const char* name;
        QPoint start, end;
        Qt::KeyboardModifiers atPress, atRelease;
        std::vector<StrokePoint> expected;
        int direction;
    };
    // Shift makes the longer side count for both: from (10, 10) to (40, 20) is 30 by 10 and
    // becomes 30 by 30, ending at (40, 40). From (60, 50) to (50, 10) the longer side is 40,
    // ending at (20, 10); the signs of the drag are kept.
    const std::vector<Case> cases = {
        {"shift at release", {10, 10}, {40, 20}, Qt::NoModifier, Qt::ShiftModifier,
         {{10, 10}, {40, 40}}, Right},
        {"shift at press only", {10, 10}, {40, 20}, Qt::ShiftModifier, Qt::NoModifier,
         {{10, 10}, {40, 20}}, Right},
        {"up and left", {60, 50}, {50, 10}, Qt::NoModifier, Qt::ShiftModifier,
         {{60, 50}, {20, 10}}, Up},
        {"plain", {70, 40}, {20, 45}, Qt::NoModifier, Qt::NoModifier, {{70, 40}, {20, 45}}, Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(100, 60, {100, 60});
        canvas->setTool(Shapes);
        canvas->setShapeType(Arrow);
        canvas->setShapeMode(Outline);
        canvas->setBrushSize(3.0f);
        canvas->setColor(Qt::darkGreen);
        SignalLog log(canvas.get());
        press(canvas.get(), c.start, Qt::LeftButton, c.atPress);
        drag(canvas.get(), (c.start + c.end) / 2, Qt::LeftButton, c.atPress);
        drag(canvas.get(), c.end, Qt::LeftButton, c.atPress);
        // One update per move and none for the press. What is recorded here is taken out, so the
        // check after the release sees the release alone.
        EXPECT_EQ(log.take(), (Signals{"updated", "updated"}));
        EXPECT_EQ(layerImage(*canvas), solid(100, 60, Qt::transparent)) << "only a preview";
        release(canvas.get(), c.end, Qt::LeftButton, c.atRelease);
        EXPECT_EQ(log.take(),
                  (Signals{"undo(1)", "redo(0)", "committed", "segment", "strokes"}));
        ASSERT_EQ(log.committed.size(), 1u);
        const Stroke& shape = log.committed[0];
        expectPoints(shape, c.expected);
        EXPECT_TRUE(shape.shape);
        EXPECT_FALSE(shape.fill || shape.eraser || shape.shapeErase);
        EXPECT_EQ(shape.shapeType, int(Arrow));
        EXPECT_EQ(shape.shapeMode, int(Outline));
        // The direction follows the longer side of the drag as made. The two squared cases have
        // equal sides in the end and yet give Right and Up, so squaring must not come before this
        // choice.
        EXPECT_EQ(shape.arrowDirection, c.direction);
        EXPECT_EQ(shape.width, 3.0f);
        EXPECT_EQ(shape.color, QColor(Qt::darkGreen));
        EXPECT_EQ(layerImage(*canvas), painted(solid(100, 60, Qt::transparent), {shape}));
        // The segment for a shape goes out with the commit and carries the same two points; a drag
        // sends none on the way.
        expectPoints(log.segments.at(0), c.expected);
    }
}

TEST_F(CanvasInputTest, AShapeReleasedWhereItBeganCommitsNothing)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    canvas->setTool(Shapes);
    SignalLog log(canvas.get());
    press(canvas.get(), {30, 30});
    drag(canvas.get(), {50, 40});
    // Back at the start, so the shape has no extent although the pointer did move in between.
    drag(canvas.get(), {30, 30});
    release(canvas.get(), {30, 30});
    EXPECT_EQ(log.take(), (Signals{"updated", "updated"}));
    EXPECT_EQ(layerImage(*canvas), solid(100, 60, Qt::transparent));
    // Silence here means that the abandoned drag left nothing on the undo stack.
    canvas->undo();
    EXPECT_EQ(log.take(), Signals{}) << "no undo step";
}

// ---- signals ------------------------------------------------------------------------

TEST_F(CanvasInputTest, EachActionSendsItsSignalsInOrder)
{
    struct Case {
        const char* name;
        int tool;
        std::function<void(CanvasWidget*)> setUp; // not recorded
        std::function<void(CanvasWidget*)> action;
        Signals expected;
    };
    const auto none = [](CanvasWidget*) {};
    const auto pressAt = [](CanvasWidget* c) { press(c, {20, 20}); };
    // A freehand release sends a segment only when no move has sent one, which is the case of the
    // dot. A shape or fill sends its single segment after the commit. The eraser's press reports
    // an update because it changes the layer at once, the brush's does not.
    const std::vector<Case> cases = {
        {"bucket press", FillBucket, none, pressAt,
         {"undo(1)", "redo(0)", "committed", "segment", "strokes"}},
        {"bucket press outside", FillBucket, none, [](CanvasWidget* c) { press(c, {-30, 20}); }, {}},
        {"brush press", Brush, none, pressAt, {}},
        {"eraser press", Eraser, none, pressAt, {"updated"}},
        {"brush move", Brush, pressAt, [](CanvasWidget* c) { drag(c, {30, 20}); },
         {"segment", "updated"}},
        {"eraser move", Eraser, pressAt, [](CanvasWidget* c) { drag(c, {30, 20}); },
         {"segment", "updated"}},
        {"move within the spacing", Brush, pressAt, [](CanvasWidget* c) { drag(c, {21, 20}); }, {}},
        {"move without a button", Brush, none, [](CanvasWidget* c) { drag(c, {30, 20}, Qt::NoButton); },
         {}},
        {"shape move", Shapes, pressAt, [](CanvasWidget* c) { drag(c, {30, 20}); }, {"updated"}},
        {"shape release with a drag", Shapes,
         [](CanvasWidget* c) {
             press(c, {20, 20});
             drag(c, {30, 30});
         },
         [](CanvasWidget* c) { release(c, {30, 30}); },
         {"undo(1)", "redo(0)", "committed", "segment", "strokes"}},
        {"brush release without movement", Brush, pressAt,
         [](CanvasWidget* c) { release(c, {20, 20}); },
         {"segment", "undo(1)", "redo(0)", "committed", "strokes"}},
        {"eraser release without movement", Eraser, pressAt,
         [](CanvasWidget* c) { release(c, {20, 20}); },
         {"segment", "undo(1)", "redo(0)", "committed", "strokes"}},
        {"brush release after movement", Brush,
         [](CanvasWidget* c) {
             press(c, {20, 20});
             drag(c, {30, 20});
         },
         [](CanvasWidget* c) { release(c, {30, 20}); },
         {"undo(1)", "redo(0)", "committed", "strokes"}},
        {"right button", Brush, none,
         [](CanvasWidget* c) {
             press(c, {20, 20}, Qt::RightButton);
             drag(c, {40, 20}, Qt::RightButton);
             release(c, {40, 20}, Qt::RightButton);
         },
         {}},
        {"release of another button", Brush,
         [](CanvasWidget* c) {
             press(c, {20, 20});
             drag(c, {30, 20});
         },
         [](CanvasWidget* c) {
             // Sent directly because release() would report no button as held, and buttons without
             // the left one end the open stroke. Here the left button stays down, so the stroke
             // goes on.
             sendMouse(c, QEvent::MouseButtonRelease, {30, 20}, Qt::RightButton, Qt::LeftButton);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(100, 60, {100, 60});
        canvas->setTool(c.tool);
        c.setUp(canvas.get());
        // Created after the set-up, whose signals would otherwise stand in front of those of the
        // action.
        SignalLog log(canvas.get());
        c.action(canvas.get());
        EXPECT_EQ(log.take(), c.expected);
    }
}

// With direct connections every receiver sees the signal's own argument; a
// receiver that undoes the stroke (clearing the live points) must not empty
// the stroke the next receiver gets.
TEST_F(CanvasInputTest, StrokeSignalsCarryACopyThatAReceiverCannotChange)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    // Qt calls receivers in the order they were connected, so this undo has run by the time the
    // next one reads the points.
    QObject::connect(canvas.get(), &CanvasWidget::strokeCommitted, [&] { canvas->undo(); });
    size_t seen = 0;
    QObject::connect(canvas.get(), &CanvasWidget::strokeCommitted,
                     [&](const Stroke& s) { seen = s.points.size(); });
    press(canvas.get(), {10, 10});
    drag(canvas.get(), {20, 10});
    drag(canvas.get(), {30, 15});
    release(canvas.get(), {30, 15});
    // The press and two moves, each further than the spacing from the point before.
    EXPECT_EQ(seen, 3u);
}

TEST_F(CanvasInputTest, AnUndoDuringADragEndsItWithoutACommit)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    // Gives the undo something to take back.
    commitUndoStepOn(*canvas);
    SignalLog log(canvas.get());
    press(canvas.get(), {10, 10});
    drag(canvas.get(), {30, 10});
    canvas->undo();
    drag(canvas.get(), {40, 10});
    release(canvas.get(), {40, 10});
    // The last three come from the undo. The move and the release after it add nothing: the stroke
    // is over, and without a new press they neither draw nor commit.
    EXPECT_EQ(log.take(), (Signals{"segment", "updated", "strokes", "undo(0)", "redo(1)"}));
}

// A modal box that opens mid-stroke takes the release: the canvas never
// hears of it. Whatever pointer event comes next tells it the button is up
// (a left press, or buttons without the left one): the open edit is
// committed as it stands, as its own undo step, before that event acts.
TEST_F(CanvasInputTest, AnEditWhoseReleaseWasLostIsCommittedByTheNextPointerEvent)
{
    struct Next {
        const char* name;
        std::function<void(CanvasWidget*)> send;
        bool startsEdit; // the event begins the next edit itself
    };
    // The two presses with the left button or the pen begin an edit at (70, 40) as well as ending
    // the open one; the other events only end it. The right and middle buttons draw nothing
    // themselves.
    const std::vector<Next> nexts = {
        {"left press", [](CanvasWidget* c) { press(c, {70, 40}); }, true},
        {"pen press",
         [](CanvasWidget* c) { sendTablet(c, QEvent::TabletPress, {70, 40}, Qt::LeftButton, Qt::LeftButton); },
         true},
        {"move without buttons", [](CanvasWidget* c) { drag(c, {70, 40}, Qt::NoButton); }, false},
        {"right press", [](CanvasWidget* c) { press(c, {70, 40}, Qt::RightButton); }, false},
        {"right release", [](CanvasWidget* c) { release(c, {70, 40}, Qt::RightButton); }, false},
        {"middle click",
         [](CanvasWidget* c) {
             press(c, {70, 40}, Qt::MiddleButton);
             release(c, {70, 40}, Qt::MiddleButton);
         },
         false},
    };
    struct Tool {
        int tool;
        Signals commit;
    };
    // The brush and the eraser have sent their segments during the moves, so their commit has
    // none. A shape's segment is still due.
    const std::vector<Tool> tools = {
        {Brush, {"undo(1)", "redo(0)", "committed", "strokes"}},
        {Eraser, {"undo(1)", "redo(0)", "committed", "strokes"}},
        {Shapes, {"undo(1)", "redo(0)", "committed", "segment", "strokes"}},
    };
    for (const Tool& t : tools) {
        for (const Next& next : nexts) {
            SCOPED_TRACE(testing::Message() << "tool " << t.tool << ", " << next.name);
            auto canvas = makeCanvas(100, 60, {100, 60});
            // Painted straight into the layer, so it makes no undo step and the second undo below
            // must come back to this white layer.
            canvas->activeLayerImage()->fill(Qt::white); // something for the eraser to take
            canvas->setTool(t.tool);
            // A deep copy, independent of what is painted into the layer afterwards.
            const QImage before = layerImage(*canvas).copy();
            press(canvas.get(), {10, 10});
            drag(canvas.get(), {30, 10});
            drag(canvas.get(), {50, 30});
            // Created after the drag, so that it sees only what the next event causes.
            SignalLog log(canvas.get());
            QImage afterFirst; // the layer as the first commit left it
            // Only the first change is kept: the null check leaves the picture alone when the
            // later edit and the undos send the signal again.
            QObject::connect(canvas.get(), &CanvasWidget::strokesChanged, canvas.get(), [&] {
                if (afterFirst.isNull())
                    afterFirst = layerImage(*canvas).copy();
            });
            next.send(canvas.get());
            Signals expected = t.commit;
            if (next.startsEdit && t.tool == Eraser) // its press erases at once
                expected.push_back("updated");
            EXPECT_EQ(log.take(), expected);
            ASSERT_EQ(log.committed.size(), 1u);
            if (t.tool == Shapes)
                expectPoints(log.committed[0], {{10, 10}, {50, 30}});
            else
                expectPoints(log.committed[0], {{10, 10}, {30, 10}, {50, 30}});
            EXPECT_NE(afterFirst, before);

            // The next edit (begun by the press, or begun now) is an undo step
            // of its own: undoing it leaves the first edit in place, undoing
            // once more takes the first away.
            if (!next.startsEdit)
                press(canvas.get(), {80, 50});
            // Continues from (70, 40) when the event above began the edit, the pen press included,
            // otherwise from the press at (80, 50).
            drag(canvas.get(), {90, 55});
            release(canvas.get(), {90, 55});
            canvas->undo();
            EXPECT_EQ(layerImage(*canvas), afterFirst);
            canvas->undo();
            EXPECT_EQ(layerImage(*canvas), before);
        }
    }
}

TEST_F(CanvasInputTest, AMiddlePressDuringALeftDragOnlyPans)
{
    for (int tool : {Brush, Shapes}) {
        SCOPED_TRACE(tool);
        auto canvas = makeCanvas(100, 60, {200, 120}); // 2 widget pixels per canvas pixel
        // In the fitted view the limits of the pan would hold the canvas in place, and the check
        // that it moved would fail.
        wheel(canvas.get(), QPointF(0, 0), 120);        // zoomed, so that a pan shows
        canvas->setTool(tool);
        SignalLog log(canvas.get());
        press(canvas.get(), {20, 20});
        drag(canvas.get(), {40, 20});
        log.take();
        const QPointF before = canvas->widgetToCanvas(QPoint(100, 60));
        // Sent directly with both buttons held. press() would report the middle one alone, which
        // the canvas takes to mean that the left button is up, and it would commit the stroke.
        sendMouse(canvas.get(), QEvent::MouseButtonPress, {100, 60}, Qt::MiddleButton,
                  Qt::LeftButton | Qt::MiddleButton);
        drag(canvas.get(), {80, 50}, Qt::LeftButton | Qt::MiddleButton);
        // The left button is still reported as held, so ending the pan does not end the edit.
        sendMouse(canvas.get(), QEvent::MouseButtonRelease, {80, 50}, Qt::MiddleButton, Qt::LeftButton);
        EXPECT_EQ(log.take(), Signals{}) << "the pan neither commits nor draws";
        EXPECT_NE(canvas->widgetToCanvas(QPoint(100, 60)), before);
        // The left drag goes on after the pan and ends with its own release, in a single commit.
        drag(canvas.get(), {60, 30});
        release(canvas.get(), {60, 30});
        ASSERT_EQ(log.committed.size(), 1u) << "one edit from the press to the release";
    }
}

// A tool change while an edit is open (its release lost) ends that edit
// with the tool that began it.
TEST_F(CanvasInputTest, ChangingTheToolCommitsTheOpenEdit)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    SignalLog log(canvas.get());
    // No tool is set: a new canvas starts with the brush.
    press(canvas.get(), {10, 10});
    drag(canvas.get(), {30, 10});
    log.take();
    canvas->setTool(Shapes);
    // The freehand order of signals with no segment, since the move had sent it: the stroke is
    // committed as a brush stroke although Shapes was asked for.
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)", "committed", "strokes"}));
    expectPoints(log.committed.at(0), {{10, 10}, {30, 10}});
    canvas->setTool(Brush); // nothing open: nothing to commit
    EXPECT_EQ(log.take(), Signals{});
}

// ---- pen, remote strokes, settings ------------------------------------------------------

TEST_F(CanvasInputTest, PenEventsDrawExactlyLikeTheLeftButton)
{
    // Positions between pixels on purpose. The pen's are rounded to whole widget pixels as
    // toPoint() does, so (10.4, 10.6) becomes (10, 11) and (20.2, 12.5) becomes (20, 13).
    const std::vector<QPointF> path = {{10.4, 10.6}, {20.2, 12.5}, {33.7, 30.1}, {50, 41}};
    auto byMouse = makeCanvas(100, 60, {100, 60});
    auto byPen = makeCanvas(100, 60, {100, 60});
    SignalLog mouseLog(byMouse.get());
    SignalLog penLog(byPen.get());
    for (size_t i = 0; i < path.size(); ++i) {
        if (i == 0)
            press(byMouse.get(), path[i].toPoint());
        else
            drag(byMouse.get(), path[i].toPoint());
        // As with the mouse, a move names no button of its own and reports the tip as the held
        // left button. The canvas must accept the event, or Qt could send a mouse event in its
        // place.
        EXPECT_TRUE(sendTablet(byPen.get(), i == 0 ? QEvent::TabletPress : QEvent::TabletMove,
                               path[i], i == 0 ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton));
    }
    release(byMouse.get(), path.back().toPoint());
    EXPECT_TRUE(sendTablet(byPen.get(), QEvent::TabletRelease, path.back(), Qt::LeftButton,
                           Qt::NoButton));
    EXPECT_EQ(penLog.take(), mouseLog.take());
    ASSERT_EQ(penLog.committed.size(), 1u);
    expectPoints(penLog.committed[0], {{10, 11}, {20, 13}, {34, 30}, {50, 41}});
    EXPECT_EQ(layerImage(*byPen), layerImage(*byMouse));

    // With the pen up a move draws nothing; a later press with Shapes drags a shape.
    EXPECT_TRUE(sendTablet(byPen.get(), QEvent::TabletMove, {70, 20}, Qt::NoButton, Qt::NoButton));
    EXPECT_TRUE(sendTablet(byPen.get(), QEvent::TabletMove, {90, 20}, Qt::NoButton, Qt::NoButton));
    EXPECT_EQ(penLog.take(), Signals{});
    byPen->setTool(Shapes);
    sendTablet(byPen.get(), QEvent::TabletPress, {60, 10}, Qt::LeftButton, Qt::LeftButton);
    sendTablet(byPen.get(), QEvent::TabletMove, {80, 30}, Qt::NoButton, Qt::LeftButton);
    sendTablet(byPen.get(), QEvent::TabletRelease, {80, 30}, Qt::LeftButton, Qt::NoButton);
    // The press with Shapes is silent, the move updates the preview and the release commits.
    EXPECT_EQ(penLog.take(),
              (Signals{"updated", "undo(1)", "redo(0)", "committed", "segment", "strokes"}));
    expectPoints(penLog.committed.back(), {{60, 10}, {80, 30}});
}

TEST_F(CanvasInputTest, RemoteStrokesJoinTheEditInProgressAndSendNothing)
{
    auto canvas = makeCanvas(100, 60, {100, 60});
    SignalLog log(canvas.get());
    Stroke remote = freehand({{50, 30}, {90, 30}}, Qt::blue, 4.0f);
    // Paints into the layer without a signal, so a stroke that came from a peer is not sent back
    // out.
    canvas->applyRemoteStroke(remote);
    EXPECT_EQ(log.take(), Signals{});
    EXPECT_EQ(layerImage(*canvas), painted(solid(100, 60, Qt::transparent), {remote}));
    canvas->undo();
    EXPECT_EQ(log.take(), Signals{}) << "a peer's stroke is no undo step";

    press(canvas.get(), {10, 10});
    drag(canvas.get(), {20, 10});
    // Arrives between the press and the release, after the snapshot for the local stroke was
    // taken. It survives the release but goes with the undo, which restores the layer as a whole.
    canvas->applyRemoteStroke(freehand({{50, 50}}, Qt::green, 6.0f));
    release(canvas.get(), {20, 10});
    EXPECT_EQ(layerImage(*canvas).pixelColor(50, 50), QColor(Qt::green));
    canvas->undo(); // the whole layer goes back to before the press
    EXPECT_EQ(layerImage(*canvas), painted(solid(100, 60, Qt::transparent), {remote}));
}

TEST_F(CanvasInputTest, JitterTimerRunsOnlyWhileOnAndNeverFasterThan17Ms)
{
    CanvasWidget canvas(100, 60);
    // Finds the timer as a child of the canvas, so the test depends on the jitter timer being the
    // QTimer this lookup returns.
    QTimer* timer = canvas.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_FALSE(timer->isActive());
    struct Case {
        int ms, expected;
    };
    // Anything below 17 is raised to 17, negative values included; 17 and 18 show that the limit
    // itself and what lies above it pass unchanged.
    for (const Case& c : std::vector<Case>{{5, 17}, {17, 17}, {-3, 17}, {18, 18}, {1000, 1000}}) {
        canvas.setJitterInterval(c.ms);
        EXPECT_EQ(timer->interval(), c.expected) << c.ms;
    }
    // The interval was set several times while jitter was off, and none of that may start the
    // timer; only switching it on does.
    canvas.setJitterEnabled(true);
    EXPECT_TRUE(timer->isActive());
    canvas.setJitterEnabled(false);
    EXPECT_FALSE(timer->isActive());
}

} // namespace
