/*
 * Renders the editor's tinted icons to images and checks their pixels, and checks the shape
 * outlines as plain path geometry. One table of icon makers runs through a common check of tint,
 * transparency and extent at several sizes; the later tests probe single pixels or path elements
 * where an icon has a known feature. Expected outline points are worked out for an 18x18 box with
 * y growing downwards, so a minus means up. Tests that render call testApp() first, because
 * QPixmap needs a running QGuiApplication, while those that only read paths or SVG text do without
 * it.
 */
#include "canvas/Stroke.h"
#include "editor/EditorIcons.h"
#include "tests/editor/IconPixels.h"
#include "tests/editor/WidgetEvents.h"

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace
{

using IconMaker = std::function<QIcon(const QColor&, QSize)>;

// A row of the icon table: a maker that takes the tint and the size, and the name that becomes
// part of the test's name.
struct IconCase
{
    const char* name;
    IconMaker make;
    QSize size; // the size the editor or the dock uses
};

// A std::function has no readable printed form, so a failure shows the icon's name instead.
void PrintTo(const IconCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorIcon : public ::testing::TestWithParam<IconCase>
{
};

// Works with limits instead of reference images, so an icon may be redrawn freely within them. At
// 16x16 at least 64 of the 256 pixels must be fully transparent, and the longer side of the ink
// must reach 8 pixels.
TEST_P(EditorIcon, IsTintedOnATransparentBackgroundAtEverySize)
{
    testApp();
    const IconCase& c = GetParam();
    for (const QSize size : {c.size, QSize(16, 16), QSize(48, 48)}) {
        // The third tint has three different channels, so swapped channels would show; in a grey
        // they could not.
        for (const QColor& tint : {QColor(0xfe, 0xfe, 0xfe), QColor(0x20, 0x20, 0x20), QColor(30, 140, 250)}) {
            const QIcon icon = c.make(tint, size);
            // These two checks stop the test, since the pixel reads that follow need an image of
            // the right size.
            ASSERT_FALSE(icon.isNull());
            const QImage image = iconImage(icon, size);
            ASSERT_EQ(image.size(), size);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "top-left corner";
            EXPECT_GE(transparentPixels(image), size.width() * size.height() / 4) << "mostly background";
            EXPECT_GE(expectTintedOnly(image, tint), 200) << "solid somewhere";
            const QRect ink = inkBounds(image, 64);
            // Taking the longer side lets an icon that is wide but low, or tall but narrow, pass.
            EXPECT_GE(std::max(ink.width(), ink.height()), size.width() / 2) << "neither a speck nor cut off";
        }
    }
}

// The names end up in the test names, where googletest wants them unique and made of letters,
// digits and underscores, hence no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    All, EditorIcon,
    ::testing::Values(IconCase{"undo", makeUndoIcon, {24, 24}},
                      IconCase{"redo", makeRedoIcon, {24, 24}},
                      IconCase{"monitor", makeMonitorIcon, {20, 20}},
                      IconCase{"layers", makeLayersIcon, {20, 20}},
                      IconCase{"shapesFilled", makeShapesFilledIcon, {20, 20}},
                      IconCase{"shapesOutline", makeShapesOutlineIcon, {18, 18}},
                      IconCase{"users", makeUsersIcon, {18, 18}},
                      IconCase{"pin", makePinIcon, {18, 18}},
                      IconCase{"logo", makeZariIcon, {16, 16}},
                      IconCase{"jitter", makeJitterIcon, {20, 20}},
                      IconCase{"rectangle", makeRectangleIcon, {18, 18}},
                      IconCase{"ellipse", makeEllipseIcon, {18, 18}},
                      IconCase{"triangle", makeTriangleIcon, {18, 18}},
                      IconCase{"diamond", makeDiamondIcon, {18, 18}},
                      IconCase{"star", makeStarIcon, {18, 18}},
                      IconCase{"pentagon", makePentagonIcon, {18, 18}},
                      IconCase{"hexagon", makeHexagonIcon, {18, 18}},
                      IconCase{"arrow", makeArrowIcon, {18, 18}},
                      IconCase{"heart", makeHeartIcon, {18, 18}},
                      IconCase{"cross", makeCrossIcon, {18, 18}},
                      IconCase{"eyeClosed", makeEyeClosedIcon, {16, 16}},
                      IconCase{"eye", makeEyeIcon, {16, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorIcons, ThePupilIsTheOnlyFilledPart)
{
    testApp();
    const QColor tint(250, 250, 250);
    EXPECT_EQ(qAlpha(iconImage(makeEyeIcon(tint, {16, 16}), {16, 16}).pixel(8, 8)), 255);
    // Counts through the shape enumerators, which therefore have to be consecutive from Rectangle
    // to Cross.
    for (int shape = Rectangle; shape <= Cross; ++shape) {
        const QImage image = iconImage(makeShapeIcon(shape, tint, {36, 36}), {36, 36});
        // The point lies just under the centre of the 36x36 box and inside each outline, so a
        // filled shape would be opaque here. An empty image would pass as well; that the shapes
        // draw something is covered by the table above.
        EXPECT_EQ(qAlpha(image.pixel(18, 20)), 0) << shape;
    }
}

// A shape's number is its position in this list. A new shape needs an entry here, and the first
// rejected number, now 10, moves up with it.
TEST(EditorIcons, ShapeIconsFollowShapeTypeOrderAndRejectOthers)
{
    testApp();
    const std::vector<IconMaker> inOrder = {makeRectangleIcon, makeEllipseIcon, makeTriangleIcon, makeDiamondIcon,
                                            makeStarIcon,      makePentagonIcon, makeHexagonIcon, makeArrowIcon,
                                            makeHeartIcon,     makeCrossIcon};
    for (int shape = 0; shape < int(inOrder.size()); ++shape)
        EXPECT_EQ(iconImage(inOrder[size_t(shape)](Qt::red, {18, 18}), {18, 18}),
                  iconImage(makeShapeIcon(shape, Qt::red, {18, 18}), {18, 18}))
            << shape;
    // The numbers just outside the range on both sides, and one far away. They give an empty path
    // and an icon that still has its full size, with all 324 pixels transparent.
    for (int other : {-1, 10, 99}) {
        EXPECT_TRUE(shapeIconPath(other, {18, 18}).isEmpty()) << other;
        EXPECT_EQ(transparentPixels(iconImage(makeShapeIcon(other, Qt::red, {18, 18}), {18, 18})), 18 * 18);
    }
}

// Points of the shape outlines at 18x18, where the editor shows them.
struct PathPointCase
{
    const char* name;
    int shape;
    // Index into the path's elements, where 0 is the starting point and each straight line adds
    // one.
    int element;
    double x;
    double y;
};

void PrintTo(const PathPointCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShapeIconPoint : public ::testing::TestWithParam<PathPointCase>
{
};

TEST_P(ShapeIconPoint, LiesWhereTheGeometrySays)
{
    const PathPointCase& c = GetParam();
    const QPainterPath path = shapeIconPath(c.shape, QSizeF(18, 18));
    // elementAt() needs a valid index, so a path that is too short must stop the test here.
    ASSERT_GT(path.elementCount(), c.element);
    EXPECT_NEAR(path.elementAt(c.element).x, c.x, 1e-4);
    EXPECT_NEAR(path.elementAt(c.element).y, c.y, 1e-4);
}

// The distances are fractions of 18: the star's outer radius is 0.45 * 18 = 8.1, which puts its
// tip at 9 - 8.1 = 0.9, and 7.74 is 0.43 * 18. The star's first inner point comes out near (10.90,
// 6.38). The heart runs from about 4.83 at the dip to 16.83 at the point; asking for element 30
// there also fixes the sampling, because another step count would move t = pi to a different
// element.
INSTANTIATE_TEST_SUITE_P(
    At18, ShapeIconPoint,
    ::testing::Values(PathPointCase{"StarTopTip", Star, 0, 9.0, 0.9},
                      // The first inner point, radius 3.24 at -pi/2 + pi/5.
                      PathPointCase{"StarFirstInnerPoint", Star, 1, 9.0 + 3.24 * std::cos(-0.3 * M_PI),
                                    9.0 + 3.24 * std::sin(-0.3 * M_PI)},
                      // Radius 7.74 above the centre set 2% low, at 9.36.
                      PathPointCase{"PentagonTop", Pentagon, 0, 9.0, 9.36 - 7.74},
                      PathPointCase{"HexagonFarRight", Hexagon, 0, 9.0 + 7.74, 9.0},
                      PathPointCase{"HexagonFarLeft", Hexagon, 3, 9.0 - 7.74, 9.0},
                      PathPointCase{"RectangleCorner", Rectangle, 0, 2.7, 2.7},
                      PathPointCase{"TriangleApex", Triangle, 0, 9.0, 1.8},
                      PathPointCase{"DiamondTop", Diamond, 0, 9.0, 9.0 - 7.56},
                      PathPointCase{"ArrowTip", Arrow, 3, 16.5, 9.0},
                      PathPointCase{"ArrowTailTop", Arrow, 0, 1.5, 5.4},
                      // t = 0: the dip between the lobes, at H * 0.42 - 5 * H / 33.
                      PathPointCase{"HeartDip", Heart, 0, 9.0, 18 * 0.42 - 5.0 * 18 / 33},
                      // t = pi: the point at the bottom.
                      PathPointCase{"HeartPoint", Heart, 30, 9.0, 18 * 0.42 + 17.0 * 18 / 33},
                      PathPointCase{"CrossTopLeft", Cross, 0, 9.0 - 5.04, 1.44},
                      PathPointCase{"CrossRightArm", Cross, 3, 18 - 1.44, 9.0 - 5.04}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorIcons, StarAlternatesOuterAndInnerRadius)
{
    const QPainterPath star = shapeIconPath(Star, QSizeF(18, 18));
    for (int i = 0; i < 10; ++i) {
        const QPointF p(star.elementAt(i).x - 9.0, star.elementAt(i).y - 9.0);
        // Even elements are tips and odd ones inner corners, measured from the centre at (9, 9).
        EXPECT_NEAR(std::hypot(p.x(), p.y()), i % 2 == 0 ? 8.1 : 3.24, 1e-4) << i;
    }
}

TEST(EditorIcons, PentagonCentreSitsBelowTheMiddle)
{
    const QPainterPath pentagon = shapeIconPath(Pentagon, QSizeF(18, 18));
    double sumY = 0;
    for (int i = 0; i < 5; ++i)
        sumY += pentagon.elementAt(i).y;
    // The corners of a regular pentagon average to its centre, so their mean y is 0.52 * 18 =
    // 9.36.
    EXPECT_NEAR(sumY / 5, 9.36, 1e-4);
}

TEST(EditorIcons, HexagonHasFlatTopAndBottom)
{
    const QPainterPath hexagon = shapeIconPath(Hexagon, QSizeF(18, 18));
    EXPECT_NEAR(hexagon.elementAt(1).y, hexagon.elementAt(2).y, 1e-4);
    EXPECT_NEAR(hexagon.elementAt(4).y, hexagon.elementAt(5).y, 1e-4);
    // Elements 4 and 5 form the top edge and 1 and 2 the bottom one, so the corners run downwards
    // first from the far right.
    EXPECT_LT(hexagon.elementAt(4).y, 9.0);
}

TEST(EditorIcons, JitterWavesSpanTwoToSixteenUnits)
{
    testApp();
    for (float y : {5.5f, 10.0f, 14.5f}) {
        const QRectF wave = zariWiggle(y, 1.0f).boundingRect();
        // Exact comparison works because 2 and 16 have exact floating-point forms.
        EXPECT_DOUBLE_EQ(wave.left(), 2.0);
        EXPECT_DOUBLE_EQ(wave.right(), 16.0);
    }
    // At 40 px (s = 2): ink from about x 4 to 32, nothing in the last 4 units.
    const QImage image = iconImage(makeJitterIcon(Qt::white, {40, 40}), {40, 40});
    const QRect ink = inkBounds(image);
    // The path starts at 2 * 2 = 4, and the width of the pen carries the ink a little further out,
    // hence 3 with a tolerance of 1.
    EXPECT_NEAR(ink.left(), 3, 1);
    EXPECT_NEAR(ink.right(), 32, 1);
    // Three separate waves: some rows between them stay empty.
    int emptyRowsInside = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        bool any = false;
        for (int x = 0; x < 40; ++x)
            any = any || qAlpha(image.pixel(x, y)) > 0;
        // Adds 1 for a row without ink and 0 otherwise.
        emptyRowsInside += !any;
    }
    EXPECT_GE(emptyRowsInside, 2);
}

TEST(EditorIcons, OutlineShapesAreHollowWhereFilledOnesAreSolid)
{
    testApp();
    // At 64 pixels one pixel covers about 16 view box units, so 260, 760 falls near pixel 16, 47.
    const QImage filled = iconImage(makeShapesFilledIcon(Qt::white, {64, 64}), {64, 64});
    const QImage outline = iconImage(makeShapesOutlineIcon(Qt::white, {64, 64}), {64, 64});
    // The middle of the square (view box 260, 760) and of the circle (764, 760).
    EXPECT_EQ(qAlpha(filled.pixel(16, 47)), 255);
    EXPECT_EQ(qAlpha(filled.pixel(48, 47)), 255);
    EXPECT_EQ(qAlpha(outline.pixel(18, 46)), 0);
    EXPECT_EQ(qAlpha(outline.pixel(46, 46)), 0);
    // Narrow gaps part the shapes: the column between square and circle.
    EXPECT_EQ(qAlpha(filled.pixel(32, 47)), 0);
}

TEST(EditorIcons, SvgTextsCarryOnlyThePlaceholderColour)
{
    for (const char* svg : {undoIconSvg, redoIconSvg, monitorIconSvg, layersIconSvg, shapesFilledIconSvg,
                            shapesOutlineIconSvg, usersIconSvg, pinIconSvg, logoSvg}) {
        const std::string text(svg);
        EXPECT_NE(text.find("ICON_COLOR"), std::string::npos) << text.substr(0, 80);
        // Any hash sign fails, not only one that starts a hex colour: a reference to an id, such
        // as a gradient's, would be caught too.
        EXPECT_EQ(text.find('#'), std::string::npos) << "a fixed colour in " << text.substr(0, 80);
    }
}

TEST(EditorIcons, HelpersGiveATransparentPixmapAndARoundPen)
{
    testApp();
    const QImage empty = transparentPixmap({7, 5}).toImage().convertToFormat(QImage::Format_ARGB32);
    // Width and height differ, so swapping them would show; 7 * 5 gives the 35 pixels below.
    EXPECT_EQ(empty.size(), QSize(7, 5));
    EXPECT_EQ(transparentPixels(empty), 35);
    const QPen pen = iconPen(QColor(1, 2, 3), 1.3f);
    EXPECT_EQ(pen.color(), QColor(1, 2, 3));
    // The pen stores a double, and 1.3f widened to double is not 1.3, so the comparison is made in
    // float.
    EXPECT_FLOAT_EQ(float(pen.widthF()), 1.3f);
    EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(pen.joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
}

} // namespace
