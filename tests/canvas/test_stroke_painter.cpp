/*
 * Paints strokes into small images and reads the pixels back, then checks the path builder and the
 * colour packing on their own. The painting tests settle which flag decides: fill comes before
 * shape, a shape with a single point is a freehand dot, and a shape erases by its own flag and not
 * by the freehand one. The helpers build strokes and backgrounds with known alpha, so coverage can
 * be read as alpha gained or lost. Path tests turn Qt's cubic segments back into quadratics before
 * comparing them with points worked out by hand.
 */
#include "canvas/StrokePainter.h"

#include <QImage>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{

QImage transparentImage(int w, int h)
{
    // A new QImage holds uninitialised pixels; without the fill, an alpha of 0 would prove
    // nothing.
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    return image;
}

QImage opaqueImage(int w, int h, const QColor& c)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

Stroke freehand(std::vector<StrokePoint> points, const QColor& colour, float width,
                bool eraser = false)
{
    Stroke s;
    s.points = std::move(points);
    s.color = colour;
    s.width = width;
    s.eraser = eraser;
    return s;
}

// The two points are the raw drag ends, in either order. The width of 4 puts an outline 2 pixels
// to each side of the edge, which the pixel positions in the shape tests rely on.
Stroke shapeStroke(int type, int mode, QPointF a, QPointF b, const QColor& colour)
{
    Stroke s;
    s.shape = true;
    s.shapeType = type;
    s.shapeMode = mode;
    s.points = {{float(a.x()), float(a.y())}, {float(b.x()), float(b.y())}};
    s.color = colour;
    s.width = 4.0f;
    return s;
}

int alphaAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha();
}

} // namespace

TEST(PaintStroke, StrokeWithoutPointsLeavesTheImageUntouched)
{
    QImage image = transparentImage(8, 8);
    // The copy shares its pixels with the image. Any write would detach the image and give it a
    // new buffer, so equal pointers show that it was never opened for writing.
    const QImage shared = image;
    // With the fill flag set the seed would be the first point, so the empty list has to be caught
    // before that point is read.
    for (bool fill : {false, true}) {
        Stroke s;
        s.fill = fill;
        s.color = Qt::red;
        paintStroke(&image, s, 255);
    }
    EXPECT_EQ(image.constBits(), shared.constBits());
}

// Each pixel a different opaque colour, so a tolerance-0 fill shows the seed.
TEST(PaintStroke, FillSeedIsTruncatedTowardZeroAndAnythingElseOutsideDoesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y;
        std::optional<QPoint> seed;
    };
    // The image is 8 by 6. -0.5 truncates to 0 and counts as inside, while -1.0 stays -1 and is
    // outside; 7.99 gives 7, but 8.0 is past the edge. Converting NaN, infinity or 3e9 to int is
    // undefined in C++, so the range has to be tested while the value is still a float.
    const Case cases[] = {
        {-0.5f, 3.7f, QPoint(0, 3)}, {-1.2f, 3.0f, std::nullopt},  {-1.0f, 0.0f, std::nullopt},
        {7.99f, 0.0f, QPoint(7, 0)}, {8.0f, 0.0f, std::nullopt},   {2.0f, 5.99f, QPoint(2, 5)},
        {2.0f, 6.0f, std::nullopt},  {nan, 1.0f, std::nullopt},    {1.0f, nan, std::nullopt},
        {inf, 1.0f, std::nullopt},   {-inf, 1.0f, std::nullopt},   {3e9f, 1.0f, std::nullopt},
        {1.0f, -3e9f, std::nullopt}, {1e30f, 1e30f, std::nullopt},
    };
    for (const Case& c : cases) {
        QImage image(8, 6, QImage::Format_RGBA8888);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixelColor(x, y, QColor(x * 20, y * 20, 7, 255));
        const QImage before = image.copy();
        Stroke s;
        s.fill = true;
        s.shape = true; // the fill flag wins
        s.points = {{c.x, c.y}, {c.x + 5, c.y + 5}};
        s.color = QColor(0, 0, 255, 255);
        paintStroke(&image, s, 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                // Without an expected seed this is false everywhere, so the whole image must equal
                // the untouched copy.
                const bool isSeed = c.seed && *c.seed == QPoint(x, y);
                EXPECT_EQ(image.pixelColor(x, y),
                          isSeed ? QColor(0, 0, 255) : before.pixelColor(x, y))
                    << "seed " << c.x << "," << c.y << " pixel " << x << "," << y;
            }
    }
}

TEST(PaintStroke, FillUsesTheCallersTolerance)
{
    // A row of red 100 with one pixel of 120 at x = 3 as a wall. Tolerance 19 stops there and
    // leaves x = 5 alone; 20 passes through, so the limit is inclusive.
    QImage image = opaqueImage(6, 1, QColor(100, 0, 0));
    image.setPixelColor(3, 0, QColor(120, 0, 0));
    Stroke s;
    s.fill = true;
    s.points = {{0, 0}};
    s.color = QColor(0, 255, 0);
    // Both fills must start from the same row, so the copy is taken before either one paints.
    QImage strict = image;
    paintStroke(&strict, s, 19);
    EXPECT_EQ(strict.pixelColor(5, 0), QColor(100, 0, 0));
    paintStroke(&image, s, 20);
    EXPECT_EQ(image.pixelColor(5, 0), QColor(0, 255, 0));
}

TEST(PaintStroke, OnePointIsAnAntialiasedDiscOfTheStrokeWidthPaintedOrCleared)
{
    for (bool eraser : {false, true}) {
        // A shape stroke with a single point is a freehand dot as well.
        for (bool shape : {false, true}) {
            QImage image = eraser ? opaqueImage(20, 20, Qt::blue) : transparentImage(20, 20);
            Stroke s = freehand({{10.0f, 10.0f}}, QColor(255, 0, 0), 8.0f, eraser);
            s.shape = shape;
            paintStroke(&image, s, 0);
            int partial = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x) {
                    // The distance is taken from the pixel's centre. The disc has radius 4 and a
                    // pixel's corner is about 0.71 from its centre, so pixels up to 3.3 away are
                    // fully covered and those from 4.8 on are not touched. In between, coverage
                    // may be partial.
                    const double d = std::hypot(x + 0.5 - 10.0, y + 0.5 - 10.0);
                    // Painting adds alpha to a clear image and erasing takes it from an opaque
                    // one; expressed as coverage, both obey the same limits.
                    const int painted = eraser ? 255 - alphaAt(image, x, y) : alphaAt(image, x, y);
                    if (d <= 3.3) {
                        ASSERT_EQ(painted, 255) << x << "," << y;
                    } else if (d >= 4.8) {
                        ASSERT_EQ(painted, 0) << x << "," << y;
                    } else if (painted > 0 && painted < 255) {
                        ++partial;
                    }
                }
            EXPECT_GT(partial, 0) << "edge pixels are antialiased";
            if (!eraser) {
                EXPECT_EQ(image.pixelColor(10, 10), QColor(255, 0, 0));
            }
        }
    }
}

// A committed dot is its point twice; its path has no length, which a pen
// would not draw, so it must still come out as the disc.
TEST(PaintStroke, StrokeWhosePointsAllCoincideIsPaintedAsTheDot)
{
    for (bool eraser : {false, true}) {
        const QColor ground = eraser ? QColor(Qt::blue) : QColor(Qt::transparent);
        QImage dot = opaqueImage(20, 20, ground);
        QImage repeated = dot.copy();
        paintStroke(&dot, freehand({{9.5f, 10.25f}}, Qt::red, 7.0f, eraser), 0);
        paintStroke(
            &repeated,
            freehand({{9.5f, 10.25f}, {9.5f, 10.25f}, {9.5f, 10.25f}}, Qt::red, 7.0f, eraser), 0);
        // The images must match exactly, antialiased edge included, not just in the middle.
        EXPECT_EQ(repeated, dot);
        // Two blank images would be equal as well. The centre of pixel (9,10) lies well within the
        // radius of 3.5, so it must differ from the ground.
        EXPECT_NE(repeated.pixelColor(9, 10), ground);
    }
}

TEST(PaintStroke, FreehandStrokeIsOnePathSoOverlapsDoNotDarken)
{
    // Half alpha makes a second coat visible: two layers of 128 would give about 192, while a
    // single path leaves 128.
    const QColor halfRed(255, 0, 0, 128);
    QImage straight = transparentImage(40, 20);
    paintStroke(&straight, freehand({{5, 10}, {35, 10}}, halfRed, 6.0f), 0);
    // There and back along the same line: still one path, one coat of paint.
    QImage doubled = transparentImage(40, 20);
    // The far point is given twice so that the curve reaches x = 35 before it turns back, because
    // the midpoint of two equal points is the point itself.
    paintStroke(&doubled, freehand({{5, 10}, {35, 10}, {35, 10}, {5, 10}}, halfRed, 6.0f), 0);
    EXPECT_EQ(alphaAt(straight, 20, 10), 128);
    EXPECT_EQ(alphaAt(doubled, 20, 10), 128);
    EXPECT_EQ(alphaAt(doubled, 20, 2), 0);
}

TEST(PaintStroke, EraserStrokeClearsAlongItsPathAndPaintingDetachesSharedCopies)
{
    QImage image = opaqueImage(40, 20, Qt::green);
    // Shares its pixels with the image until the eraser paints. If painting wrote into the shared
    // buffer, the green at (20,10) would vanish here as well.
    const QImage snapshot = image;
    // The red is there to be ignored: an eraser stroke removes alpha whatever its colour. The
    // width of 6 clears y from 7 to 13, so row 2 stays opaque.
    paintStroke(&image, freehand({{5, 10}, {20, 10}, {35, 10}}, QColor(255, 0, 0), 6.0f, true), 0);
    EXPECT_EQ(alphaAt(image, 20, 10), 0);
    EXPECT_EQ(alphaAt(image, 20, 2), 255);
    EXPECT_EQ(snapshot.pixelColor(20, 10), QColor(Qt::green));
}

TEST(PaintStroke, ShapeFillsOrOutlinesTheDragRectangle)
{
    QImage filledImage = transparentImage(40, 40);
    // The drag runs from the lower right to the upper left, so it only fills (20,20) if the
    // rectangle is normalised first.
    paintStroke(&filledImage, shapeStroke(Rectangle, Filled, {30, 30}, {10, 10}, Qt::red), 0);
    EXPECT_EQ(filledImage.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(alphaAt(filledImage, 5, 5), 0);

    QImage outline = transparentImage(40, 40);
    // The left edge at x = 10 is covered from 8 to 12, which leaves both the middle and x = 5
    // clear.
    paintStroke(&outline, shapeStroke(Rectangle, Outline, {10, 10}, {30, 30}, Qt::red), 0);
    EXPECT_EQ(alphaAt(outline, 20, 20), 0);
    EXPECT_EQ(outline.pixelColor(10, 20), QColor(Qt::red)); // on the edge, width 4
    EXPECT_EQ(alphaAt(outline, 5, 20), 0);
}

TEST(PaintStroke, ErasingShapeClearsWhateverColourAndEraserFlagHold)
{
    for (bool eraserFlag : {false, true}) {
        // A fully transparent colour would change nothing if it were painted normally, so a
        // cleared edge can only come from the erase mode.
        Stroke band = shapeStroke(Rectangle, Outline, {10, 10}, {30, 30}, QColor(0, 0, 0, 0));
        band.shapeErase = true;
        band.eraser = eraserFlag;
        QImage image = opaqueImage(40, 40, Qt::blue);
        paintStroke(&image, band, 0);
        EXPECT_EQ(alphaAt(image, 10, 20), 0);
        EXPECT_EQ(alphaAt(image, 20, 20), 255) << "inside the band stays";
        EXPECT_EQ(alphaAt(image, 3, 3), 255);

        // The same with an opaque colour and a filled shape: red must not appear, and the interior
        // must lose its alpha.
        Stroke interior = shapeStroke(Rectangle, Filled, {10, 10}, {30, 30}, Qt::red);
        interior.shapeErase = true;
        interior.eraser = eraserFlag;
        image = opaqueImage(40, 40, Qt::blue);
        paintStroke(&image, interior, 0);
        EXPECT_EQ(alphaAt(image, 20, 20), 0);
        EXPECT_EQ(alphaAt(image, 3, 3), 255);
    }
    // The eraser flag alone does not make a shape erase.
    Stroke painted = shapeStroke(Rectangle, Filled, {10, 10}, {30, 30}, Qt::red);
    // Only shapeErase makes a shape erase, so this one must paint red over the blue.
    painted.eraser = true;
    QImage image = opaqueImage(40, 40, Qt::blue);
    paintStroke(&image, painted, 0);
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
}

TEST(PaintStroke, OutOfRangeShapeFieldsPaintLikeTheirFallbacks)
{
    // Renders one shape with raw integer fields. The 50 by 30 box is not square, so arrows in
    // different directions cover different pixels.
    auto render = [](int type, int mode, int direction) {
        QImage image = transparentImage(60, 40);
        Stroke s = shapeStroke(type, mode, {5, 5}, {55, 35}, Qt::darkGreen);
        s.arrowDirection = direction;
        paintStroke(&image, s, 0);
        return image;
    };
    struct Case {
        int type, mode, direction;
        int fallbackType, fallbackMode, fallbackDirection;
    };
    // Each row changes one field: an unknown type becomes the cross, an unknown mode fills, and an
    // unknown direction points up.
    const Case cases[] = {
        {12, Filled, Right, Cross, Filled, Right}, {-1, Filled, Right, Cross, Filled, Right},
        {Star, 7, Right, Star, Filled, Right},     {Star, 2, Right, Star, Filled, Right},
        {Star, -1, Right, Star, Filled, Right},    {Arrow, Filled, 9, Arrow, Filled, Up},
        {Arrow, Outline, -4, Arrow, Outline, Up},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(c.type, c.mode, c.direction),
                  render(c.fallbackType, c.fallbackMode, c.fallbackDirection))
            << c.type << " " << c.mode << " " << c.direction;
    // Guards the arrow rows above: if the direction were ignored altogether, they would pass
    // without showing anything.
    EXPECT_NE(render(Arrow, Filled, Up), render(Arrow, Filled, Right));
}

namespace
{

// One point of a path with its role. A quadratic takes two steps, its control point and then its
// end.
struct PathStep {
    QPainterPath::ElementType type;
    QPointF point;
};

// Elements with each cubic converted back to the quadratic it came from.
std::vector<PathStep> steps(const QPainterPath& path)
{
    std::vector<PathStep> out;
    // Where the pen stands. Recovering a control point needs the start of its segment, which the
    // element itself does not hold.
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement) {
            const QPointF c1 = path.elementAt(i);
            // A cubic fills three elements: the first control point, the second, and the end at i
            // + 2.
            const QPointF end = path.elementAt(i + 2);
            // Qt stores a quadratic as a cubic whose first control point lies two thirds of the
            // way from the start to the quadratic's control; this solves for that control. From
            // (0,0) with control (10,0), c1 is (6.667,0), and (3 * 6.667 - 0) / 2 gives 10 again.
            const QPointF control = (3.0 * c1 - current) / 2.0;
            out.push_back({QPainterPath::CurveToElement, control});
            out.push_back({QPainterPath::CurveToDataElement, end});
            current = end;
            // Skips the two data elements; the loop's own increment then moves to the next
            // segment.
            i += 2;
            continue;
        }
        out.push_back({e.type, QPointF(e.x, e.y)});
        current = QPointF(e.x, e.y);
    }
    return out;
}

void expectSteps(const QPainterPath& path, const std::vector<PathStep>& expected)
{
    const std::vector<PathStep> got = steps(path);
    // Stops before the loop can index past the expected list. The return leaves only this helper,
    // so the calling test carries on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].type) << "step " << i;
        EXPECT_NEAR(got[i].point.x(), expected[i].point.x(), 1e-4) << "step " << i;
        EXPECT_NEAR(got[i].point.y(), expected[i].point.y(), 1e-4) << "step " << i;
    }
}

constexpr auto Move = QPainterPath::MoveToElement;
constexpr auto Line = QPainterPath::LineToElement;
constexpr auto Control = QPainterPath::CurveToElement;
constexpr auto End = QPainterPath::CurveToDataElement;

} // namespace

TEST(BuildStrokePath, InnerPointsAreControlPointsAndInnerMidpointsAreEndPoints)
{
    const std::vector<StrokePoint> corner{{0, 0}, {10, 0}, {10, 10}};
    QPainterPath identity;
    buildStrokePath(&identity, corner, 1, 0, 1, 0);
    // The curve ends at (10,5), halfway between (10,0) and (10,10), and a straight line covers the
    // remaining half to the last point.
    expectSteps(identity, {{Move, {0, 0}}, {Control, {10, 0}}, {End, {10, 5}}, {Line, {10, 10}}});

    QPainterPath mapped;
    // The arguments are scale and offset for x, then for y. The midpoint (10,5) maps to 10 * 2 + 1
    // = 21 and 5 * 3 - 1 = 14.
    buildStrokePath(&mapped, corner, 2, 1, 3, -1);
    expectSteps(mapped, {{Move, {1, -1}}, {Control, {21, -1}}, {End, {21, 14}}, {Line, {21, 29}}});

    QPainterPath four;
    buildStrokePath(&four, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 0, 1, 0);
    // Both inner points become controls. The first curve ends at the midpoint (4,2), the second at
    // (2,4), and the line finishes at the last point. Each joint lies on the line between two
    // controls, so the curves meet without a corner.
    expectSteps(four, {{Move, {0, 0}},
                       {Control, {4, 0}},
                       {End, {4, 2}},
                       {Control, {4, 4}},
                       {End, {2, 4}},
                       {Line, {0, 4}}});
}

TEST(BuildStrokePath, ShortListsGiveAZeroSegmentALineOrNothingAndAppend)
{
    // QPainterPath drops a zero-length lineTo, so a dot is its move alone.
    QPainterPath dot;
    buildStrokePath(&dot, {{3, 4}}, 1, 0, 1, 0);
    ASSERT_GE(dot.elementCount(), 1);
    EXPECT_EQ(dot.elementAt(0).type, Move);
    // Further elements are accepted as long as they sit on the same point.
    for (int i = 0; i < dot.elementCount(); ++i)
        EXPECT_EQ(QPointF(dot.elementAt(i)), QPointF(3, 4));

    QPainterPath line;
    buildStrokePath(&line, {{3, 4}, {5, 6}}, 1, 0, 1, 0);
    expectSteps(line, {{Move, {3, 4}}, {Line, {5, 6}}});

    QPainterPath existing;
    existing.moveTo(1, 1);
    existing.lineTo(2, 2);
    // An empty list must add nothing, not even a move. The two points that follow add a move and a
    // line, making four elements, so the builder appends and does not clear the path.
    buildStrokePath(&existing, {}, 1, 0, 1, 0);
    EXPECT_EQ(existing.elementCount(), 2);
    buildStrokePath(&existing, {{7, 7}, {8, 8}}, 1, 0, 1, 0);
    EXPECT_EQ(existing.elementCount(), 4);
}

TEST(ColorToRgba8888, PacksRedLowestAndAlphaHighest)
{
    struct Case {
        QColor colour;
        quint32 expected;
    };
    // Red takes the low byte, then green, blue and alpha. Opaque red at alpha 128 (0x80) is
    // therefore 0x800000FF, and (1,2,3,4) reads backwards as 0x04030201.
    const Case cases[] = {
        {QColor(255, 0, 0, 128), 0x800000FFu}, {QColor(255, 255, 255), 0xFFFFFFFFu},
        {QColor(1, 2, 3, 4), 0x04030201u},     {QColor(Qt::transparent), 0u},
        {QColor(0, 0, 0, 255), 0xFF000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorToRgba8888(c.colour), c.expected)
            << c.colour.name(QColor::HexArgb).toStdString();

    // The word is the pixel's bytes in memory.
    QImage image(1, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor(10, 20, 30, 40));
    // The format stores its bytes in the order red, green, blue, alpha. Read as one word they
    // match the packed value on a little-endian machine, where the lowest byte comes first.
    EXPECT_EQ(*reinterpret_cast<const quint32*>(image.constBits()),
              colorToRgba8888(QColor(10, 20, 30, 40)));
}
