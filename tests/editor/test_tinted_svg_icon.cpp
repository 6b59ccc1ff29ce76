/*
 * Renders SVG text to icons in a given colour and size and checks the resulting pixels.
 * makeTintedSvgIcon puts the colour where the text says ICON_COLOR; iconImage turns the icon into
 * an image, whose pixels are read directly or through inkBounds. The table runs the built-in tool
 * pictures at their toolbar sizes, and the single tests use small hand-written pictures whose
 * outcome can be worked out exactly.
 */
#include "canvas/TintedSvgIcon.h"
#include "tests/editor/IconPixels.h"
#include "tests/editor/WidgetEvents.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

struct ToolIconCase
{
    const char* name;
    const char* svg;
    QSize size;
};

void PrintTo(const ToolIconCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolIcon : public ::testing::TestWithParam<ToolIconCase>
{
};

TEST_P(ToolIcon, IsTintedOpaqueOnATransparentBackgroundAtTheRequestedSize)
{
    testApp();
    const ToolIconCase& c = GetParam();
    // A light, a dark and a strong colour, so a picture with a fixed colour of its own can't pass
    // for all of them.
    for (const QColor& tint : {QColor(0xd8, 0xde, 0xe9), QColor(0x20, 0x20, 0x20), QColor(200, 40, 90)}) {
        const QImage image = iconImage(makeTintedSvgIcon(c.svg, tint, c.size), c.size);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(c.size.width() - 1, c.size.height() - 1)), 0);
        // The lower limits use whole-number division: a 16 by 16 icon needs ink at least 10 pixels
        // wide and 8 high, a 20 by 20 one 13 and 10.
        const QRect ink = inkBounds(image);
        // The picture fills most of its box: neither a speck nor cut off.
        EXPECT_GE(ink.width(), c.size.width() * 2 / 3);
        EXPECT_GE(ink.height(), c.size.height() / 2);
        EXPECT_EQ(expectTintedOnly(image, tint), 255);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolIcon,
    ::testing::Values(ToolIconCase{"brush16", brushIconSvg, {16, 16}},
                      ToolIconCase{"eraser16", eraserIconSvg, {16, 16}},
                      ToolIconCase{"bucket16", bucketIconSvg, {16, 16}},
                      ToolIconCase{"brush20", brushIconSvg, {20, 20}},
                      ToolIconCase{"eraser20", eraserIconSvg, {20, 20}},
                      ToolIconCase{"bucket20", bucketIconSvg, {20, 20}},
                      ToolIconCase{"eraser18", eraserIconSvg, {18, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TintedSvgIcon, ReplacesEveryPlaceholderIncludingStyleSheets)
{
    testApp();
    // The left half takes its colour from a style sheet class and the right half from an
    // attribute, so replacing just the first placeholder would leave one probe wrong.
    const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
<style>.a { fill: ICON_COLOR; }</style>
<rect class="a" x="0" y="0" width="5" height="10"/>
<rect x="5" y="0" width="5" height="10" fill="ICON_COLOR"/></svg>)";
    const QImage image = iconImage(makeTintedSvgIcon(svg, QColor(10, 200, 30), {10, 10}), {10, 10});
    EXPECT_EQ(image.pixel(2, 5), qRgb(10, 200, 30));
    EXPECT_EQ(image.pixel(7, 5), qRgb(10, 200, 30));
}

// qRgb has alpha 255 and the comparison covers all four channels, so a colour that kept its alpha
// of 40 would fail.
TEST(TintedSvgIcon, DropsTheColoursAlpha)
{
    testApp();
    const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" fill="ICON_COLOR"/></svg>)";
    const QImage image = iconImage(makeTintedSvgIcon(svg, QColor(0, 0, 255, 40), {4, 4}), {4, 4});
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 255));
}

TEST(TintedSvgIcon, CentresASquarePictureInAWideBox)
{
    testApp();
    const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="ICON_COLOR"/></svg>)";
    const QImage image = iconImage(makeTintedSvgIcon(svg, Qt::red, {24, 16}), {24, 16});
    // The square is scaled to the smaller side, 16, and the spare 24 - 16 = 8 columns are split
    // into 4 on either side.
    EXPECT_EQ(inkBounds(image), QRect(4, 0, 16, 16));
}

TEST(TintedSvgIcon, BucketDropHangsAtTheLowerLeft)
{
    testApp();
    const QImage image = iconImage(makeBucketIcon(Qt::white, {64, 64}), {64, 64});
    // The drop is the only ink in the bottom rows, on the left.
    QRect bottom;
    // Starts from a null rectangle, which a union ignores, and grows by each pixel that is more
    // than half opaque, so faint smoothed edges don't count.
    for (int y = 58; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                bottom |= QRect(x, y, 1, 1);
    ASSERT_FALSE(bottom.isEmpty());
    EXPECT_LT(bottom.right(), 20);
}

TEST(TintedSvgIcon, MalformedOrEmptyTextGivesATransparentIconOfTheSize)
{
    testApp();
    for (const char* svg : {"<svg this is not", "", "plain words ICON_COLOR"}) {
        // Text that can't be drawn must still give an icon that is not null, with a blank picture
        // of the requested size. A placeholder in plain words changes nothing, since replacing it
        // does not make the text a picture.
        const QIcon icon = makeTintedSvgIcon(svg, Qt::red, {20, 12});
        ASSERT_FALSE(icon.isNull()) << svg;
        const QImage image = iconImage(icon, {20, 12});
        EXPECT_EQ(image.size(), QSize(20, 12)) << svg;
        EXPECT_TRUE(inkBounds(image).isEmpty()) << svg;
    }
}

// The tint works by replacing text, not by recolouring the rendered picture, so red is passed here
// and the green stays.
TEST(TintedSvgIcon, TextWithoutPlaceholderKeepsItsOwnColours)
{
    testApp();
    const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" fill="#00ff00"/></svg>)";
    EXPECT_EQ(iconImage(makeTintedSvgIcon(svg, Qt::red, {4, 4}), {4, 4}).pixel(2, 2), qRgb(0, 255, 0));
}

} // namespace
