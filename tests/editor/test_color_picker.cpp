/*
 * Checks the colour picker from its free functions up to the live widget. Hex text, the layout of
 * square and hue strip, and the mappings between pixels and colour values are tested without a
 * widget. The remaining tests build a Picker, which makes a fresh widget, finds its spin boxes and
 * hex field and gathers the colours it emits. A test then sets a value, types or presses the
 * mouse, and compares the emitted colours, the fields and a grabbed picture. The pixel coordinates
 * used there hold for a widget 280 pixels wide.
 */
#include "editor/ColorPickerWidget.h"
#include "tests/editor/WidgetEvents.h"

#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// ---- hex text -------------------------------------------------------------

struct HexCase
{
    const char* text;
    bool valid;
    // Written without alpha; the test adds 0xff on top. Unused when valid is false.
    QRgb rgb;
};

// GoogleTest finds this by argument lookup and puts the text into failure messages, instead of
// dumping the bytes of the struct.
void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class HexText : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexText, ParsesOnlyThreeOrSixHexDigits)
{
    const HexCase& c = GetParam();
    const QColor colour = colorFromHexText(QString::fromUtf8(c.text));
    // Stops here on a mismatch, so the channels of an invalid colour are not compared.
    ASSERT_EQ(colour.isValid(), c.valid);
    if (c.valid) {
        EXPECT_EQ(colour.rgba(), c.rgb | 0xff000000u);
        EXPECT_EQ(colour.alpha(), 255);
    }
}

// Three digits are doubled one by one, so "abc" gives aa, bb, cc. White space around the text is
// dropped, but a space inside it, as in "#12 345", makes it invalid. "red" and "transparent" are
// names QColor itself knows, and they must still be refused here.
INSTANTIATE_TEST_SUITE_P(Texts, HexText,
                         ::testing::Values(HexCase{"abc", true, 0xaabbcc}, HexCase{"#ABC", true, 0xaabbcc},
                                           HexCase{"#12aB9f", true, 0x12ab9f}, HexCase{"  ff0080 ", true, 0xff0080},
                                           HexCase{"\t#000\n", true, 0x000000}, HexCase{"", false, 0},
                                           HexCase{"#", false, 0}, HexCase{"12345", false, 0},
                                           HexCase{"#1234", false, 0}, HexCase{"#1234567", false, 0},
                                           HexCase{"##abc", false, 0}, HexCase{"#ggg", false, 0},
                                           HexCase{"red", false, 0}, HexCase{"#12 345", false, 0},
                                           HexCase{"transparent", false, 0}));

TEST(HexText, IsWrittenUpperCaseWithoutAlpha)
{
    // The alpha of 10 leaves no trace in the text, and 0x01 keeps its leading zero, so the result
    // has six digits.
    EXPECT_EQ(hexTextOf(QColor(0xab, 0x01, 0xef, 10)), QStringLiteral("#AB01EF"));
    EXPECT_EQ(hexTextOf(Qt::black), QStringLiteral("#000000"));
}

// ---- geometry and mappings ------------------------------------------------

TEST(ColorPickerGeometry, MinimumWidthGivesA256SquareAndAStripAt262)
{
    // The square is the width less 24 and the strip is the last 18 pixels: 280 gives 256 and a
    // strip from 262. Columns 256 to 261 between them belong to neither.
    EXPECT_EQ(colorPickerSvRect(280), QRect(0, 0, 256, 220));
    EXPECT_EQ(colorPickerHueRect(280), QRect(262, 0, 18, 220));
    EXPECT_EQ(colorPickerSvRect(400), QRect(0, 0, 376, 220));
    EXPECT_EQ(colorPickerHueRect(400), QRect(382, 0, 18, 220));
}

struct PickCase
{
    // Also becomes the end of the test's name through the generator below, so it must be unique
    // and hold only characters allowed in a test name.
    const char* name;
    // One point is fed to both mappings: the square reads x and y, the strip takes its hue from y.
    QPoint p;
    double sat;
    double val;
    double hue;
};

void PrintTo(const PickCase& c, std::ostream* os)
{
    *os << c.name;
}

class Pick : public ::testing::TestWithParam<PickCase>
{
};

TEST_P(Pick, MapsAndClampsPositions)
{
    const PickCase& c = GetParam();
    const QRect square(0, 0, 256, 220);
    const QRect strip(262, 0, 18, 220);
    // The last pixel, not the size, stands for 1.0: saturation is x / 255 and value is 1 - y /
    // 219, since value falls from top to bottom.
    const SaturationValue sv = saturationValueAt(c.p, square);
    EXPECT_DOUBLE_EQ(sv.sat, c.sat);
    EXPECT_DOUBLE_EQ(sv.val, c.val);
    EXPECT_DOUBLE_EQ(hueAt(c.p, strip), c.hue);
}

// For "Middle", 51 / 255 is 0.2 and 73 / 219 is the hue, with 1 less that as the value. In
// "FarOutsideLow", x of -500 is pinned to 0 and y of 900 to 219, giving saturation 0, value 0 and
// hue 1.
INSTANTIATE_TEST_SUITE_P(
    Positions, Pick,
    ::testing::Values(PickCase{"TopLeft", {0, 0}, 0.0, 1.0, 0.0}, PickCase{"BottomRight", {255, 219}, 1.0, 0.0, 1.0},
                      PickCase{"Middle", {51, 73}, 0.2, 1.0 - 73.0 / 219, 73.0 / 219},
                      PickCase{"FarOutsideLow", {-500, 900}, 0.0, 0.0, 1.0},
                      PickCase{"FarOutsideHigh", {900, -500}, 1.0, 1.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorPickerGeometry, AreaOfOnePixelDoesNotDivideByZero)
{
    // Here the last pixel is also the first, so width - 1 and height - 1 are both 0. The origin
    // must still give saturation 0 and value 1, and a point below the single row hue 1.
    const SaturationValue sv = saturationValueAt({0, 0}, QRect(0, 0, 1, 1));
    EXPECT_DOUBLE_EQ(sv.sat, 0.0);
    EXPECT_DOUBLE_EQ(sv.val, 1.0);
    EXPECT_DOUBLE_EQ(hueAt({5, 3}, QRect(0, 0, 1, 1)), 1.0);
}

TEST(ColorPickerGeometry, MarkersRoundToTheNearestPixel)
{
    const QRect square(0, 0, 256, 220);
    // The reverse of the position mapping: value 0 belongs to the bottom row, 219, and value 1 to
    // row 0.
    EXPECT_EQ(saturationValueMarker(square, 0.0, 0.0), QPoint(0, 219));
    EXPECT_EQ(saturationValueMarker(square, 1.0, 1.0), QPoint(255, 0));
    EXPECT_EQ(saturationValueMarker(square, 0.5, 0.5), QPoint(128, 110)); // 127.5 and 109.5 round up
    EXPECT_EQ(hueMarkerY(QRect(262, 0, 18, 220), 1.0), 219);
    // The strip's own top is part of the result: hue 0 in a strip starting at row 10 is row 10,
    // not 0.
    EXPECT_EQ(hueMarkerY(QRect(262, 10, 18, 220), 0.0), 10);
}

// ---- the widget -------------------------------------------------------------

struct Picker
{
    std::unique_ptr<ColorPickerWidget> widget;
    // The four field pointers belong to the widget as its children and stay valid as long as it
    // lives.
    QSpinBox* r = nullptr;
    QSpinBox* g = nullptr;
    QSpinBox* b = nullptr;
    QLineEdit* hex = nullptr;
    QList<QColor> emitted;

    Picker()
    {
        // Comes first because a QWidget cannot be constructed before the application object
        // exists.
        testApp();
        widget = std::make_unique<ColorPickerWidget>();
        widget->resize(280, 292);
        // The boxes are told apart by their order alone: red, green, blue. value() gives null for
        // a missing box where an index would be out of range, and EXPECT is used because a fatal
        // assertion cannot return from a constructor.
        const auto spins = widget->findChildren<QSpinBox*>();
        EXPECT_EQ(spins.size(), 3);
        r = spins.value(0);
        g = spins.value(1);
        b = spins.value(2);
        // A QSpinBox has a QLineEdit inside it too. findChild looks through direct children before
        // it descends, so a field placed directly in the picker is found ahead of those.
        hex = widget->findChild<QLineEdit*>();
        // The lambda keeps the address of this Picker, so the object must stay where it was
        // constructed.
        QObject::connect(widget.get(), &ColorPickerWidget::colorChanged,
                         [this](const QColor& c) { emitted.append(c); });
    }

    // qRgb sets alpha to 255, so the result can be compared directly with rgba() of an opaque
    // colour.
    QRgb spinRgb() const { return qRgb(r->value(), g->value(), b->value()); }
    // RGB32 fixes the alpha byte at 0xff, which lets pixel() be compared with qRgb values. grab()
    // renders the widget although it was never shown.
    QImage shot() const { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(ColorPicker, StartsBlackWithTheRingBottomLeftAndTheHueAtTheTop)
{
    Picker p;
    EXPECT_EQ(p.widget->currentColor().rgba(), qRgb(0, 0, 0));
    EXPECT_EQ(p.spinRgb(), qRgb(0, 0, 0));
    EXPECT_EQ(p.hex->text(), QStringLiteral("#000000"));
    // Room for the hash sign and six digits.
    EXPECT_EQ(p.hex->maxLength(), 7);
    EXPECT_DOUBLE_EQ(p.widget->currentHue(), 0.0);
    EXPECT_GE(p.widget->minimumWidth(), 280);

    const QImage image = p.shot();
    // The square's top-right corner is the pure hue: red.
    const QRgb corner = image.pixel(250, 3);
    // The sample lies a little inside the corner: saturation 250 / 255 and value 1 - 3 / 219 give
    // a red of about 251 and about 5 for the others, which the bounds leave room for.
    EXPECT_GT(qRed(corner), 240);
    EXPECT_LT(qGreen(corner), 30);
    EXPECT_LT(qBlue(corner), 30);
    // The white ring of radius 5 at the bottom-left corner, on black: around
    // (7, 219), moved in from the widget's left edge so that it shows whole.
    EXPECT_GT(std::max(qGray(image.pixel(11, 219)), qGray(image.pixel(12, 219))), 160);
    // The ring's left edge is at 7 - 5 = 2 and its top at 219 - 5 = 214. Smoothing may spread the
    // line over two neighbouring pixels, so the brighter of the pair counts.
    EXPECT_GT(std::max(qGray(image.pixel(2, 219)), qGray(image.pixel(3, 219))), 160);
    EXPECT_GT(std::max(qGray(image.pixel(7, 213)), qGray(image.pixel(7, 214))), 160);
    // The hue marker: a white line on the strip's top row.
    EXPECT_EQ(image.pixel(270, 0), qRgb(255, 255, 255));
}

TEST(ColorPicker, SetColorUpdatesEveryViewSilently)
{
    Picker p;
    p.widget->setColor(QColor(0x12, 0x34, 0x56, 80));
    EXPECT_TRUE(p.emitted.isEmpty());
    EXPECT_EQ(p.spinRgb(), qRgb(0x12, 0x34, 0x56));
    EXPECT_EQ(p.hex->text(), QStringLiteral("#123456"));
    // The hue passes through QColor's own conversion, hence a small tolerance instead of equality.
    EXPECT_NEAR(p.widget->currentHue(), QColor(0x12, 0x34, 0x56).hsvHueF(), 1e-6);
    // An invalid colour must change neither the fields nor the state, and must not emit.
    p.widget->setColor(QColor()); // ignored
    EXPECT_EQ(p.spinRgb(), qRgb(0x12, 0x34, 0x56));
    EXPECT_TRUE(p.emitted.isEmpty());
}

TEST(ColorPicker, EverySpinChangeEmitsOnceAndRewritesTheHexOnly)
{
    Picker p;
    // setValue acts like a user's change, unlike setColor: it emits. 200 is 0xC8, and the 100 set
    // on blue below is 0x64.
    p.r->setValue(200);
    ASSERT_EQ(p.emitted.size(), 1);
    EXPECT_EQ(p.emitted.last().rgba(), qRgb(200, 0, 0));
    EXPECT_EQ(p.hex->text(), QStringLiteral("#C80000"));
    p.b->setValue(100);
    ASSERT_EQ(p.emitted.size(), 2);
    EXPECT_EQ(p.emitted.last().rgba(), qRgb(200, 0, 100));
    EXPECT_EQ(p.emitted.last().alpha(), 255);
    EXPECT_EQ(p.hex->text(), QStringLiteral("#C80064"));
    EXPECT_NEAR(p.widget->currentHue(), QColor(200, 0, 100).hsvHueF(), 1e-6);
}

struct HexEditCase
{
    const char* typed;
    bool accepted;
    // Read only for accepted text; a refused keystroke is compared with the state before it.
    QRgb rgb;
};

void PrintTo(const HexEditCase& c, std::ostream* os)
{
    *os << '"' << c.typed << '"';
}

class HexEdit : public ::testing::TestWithParam<HexEditCase>
{
};

TEST_P(HexEdit, TheLastKeystrokeDecides)
{
    const HexEditCase& c = GetParam();
    Picker p;
    // A start other than black, so that a field wrongly reset to zero would show.
    p.widget->setColor(QColor(1, 2, 3));
    p.hex->clear();
    const QString typed = QString::fromUtf8(c.typed);
    typeText(p.hex, typed.chopped(1)); // a prefix may be valid on its way ("123" of "12345")
    // Taken after the prefix, because the prefix may have emitted: "12345" passes through "123",
    // which sets 0x112233, and the final "5" must leave exactly that colour.
    const qsizetype emitsBefore = p.emitted.size();
    const QRgb spinsBefore = p.spinRgb();
    typeText(p.hex, typed.right(1));
    EXPECT_EQ(p.hex->text(), typed) << "the field is never rewritten";
    if (c.accepted) {
        ASSERT_EQ(p.emitted.size(), emitsBefore + 1);
        // qRgb(0, 0, 0) supplies the opaque alpha that the table's values lack.
        EXPECT_EQ(p.emitted.last().rgba(), qRgb(0, 0, 0) | c.rgb);
        EXPECT_EQ(p.spinRgb(), qRgb(0, 0, 0) | c.rgb);
        EXPECT_EQ(p.widget->currentColor().rgba(), qRgb(0, 0, 0) | c.rgb);
    } else {
        EXPECT_EQ(p.emitted.size(), emitsBefore);
        EXPECT_EQ(p.spinRgb(), spinsBefore);
    }
}

// In "#abcd" the prefix "#abc" is a valid colour and stays in force after the "d" makes the text
// invalid. "zz" remains in the field as typed although it is no colour.
INSTANTIATE_TEST_SUITE_P(Typed, HexEdit,
                         ::testing::Values(HexEditCase{"abc", true, 0xaabbcc}, HexEditCase{"#abc", true, 0xaabbcc},
                                           HexEditCase{"#a0B1c2", true, 0xa0b1c2},
                                           HexEditCase{"12345", false, 0}, HexEditCase{"zz", false, 0},
                                           HexEditCase{"#12345", false, 0}, HexEditCase{"#abcd", false, 0}));

TEST(ColorPicker, HexEditEmitsOncePerValidState)
{
    Picker p;
    // The empty field is no colour, so clearing it must not emit; the count of 1 below includes
    // this step.
    p.hex->clear();
    typeText(p.hex, QStringLiteral("abc")); // "a", "ab" fail; "abc" is #AABBCC
    ASSERT_EQ(p.emitted.size(), 1);
    EXPECT_EQ(p.spinRgb(), qRgb(170, 187, 204));
    typeText(p.hex, QStringLiteral("de")); // "abcd", "abcde" fail
    EXPECT_EQ(p.emitted.size(), 1);
    typeText(p.hex, QStringLiteral("f")); // "abcdef"
    ASSERT_EQ(p.emitted.size(), 2);
    EXPECT_EQ(p.emitted.last().rgba(), qRgb(0xab, 0xcd, 0xef));
}

TEST(ColorPicker, GreysKeepTheLastHueWhateverTheInput)
{
    Picker p;
    // One step of green above the others is enough to define a hue, and the next steps remove it.
    p.widget->setColor(QColor(100, 101, 100)); // hue 1/3, all but grey
    const double green = p.widget->currentHue();
    ASSERT_NEAR(green, 1.0 / 3, 1e-3);
    const QRgb squareCorner = p.shot().pixel(250, 3);
    EXPECT_GT(qGreen(squareCorner), 200);

    // With three equal channels HSV has no hue, and QColor reports -1. The picker has to keep its
    // own, whether the grey comes from a spin box, setColor or typed text.
    p.g->setValue(100); // now a grey by the spin box
    EXPECT_DOUBLE_EQ(p.widget->currentHue(), green);
    p.widget->setColor(QColor(128, 128, 128));
    EXPECT_DOUBLE_EQ(p.widget->currentHue(), green);
    p.hex->clear();
    typeText(p.hex, QStringLiteral("#777"));
    EXPECT_DOUBLE_EQ(p.widget->currentHue(), green);
    EXPECT_EQ(p.widget->currentColor().rgba(), qRgb(0x77, 0x77, 0x77));
    const QImage image = p.shot();
    EXPECT_EQ(image.pixel(250, 3), squareCorner) << "the square keeps its green";
    EXPECT_EQ(image.pixel(270, hueMarkerY(colorPickerHueRect(280), green)), qRgb(255, 255, 255));
}

// A mouse sequence over the picker and what it leaves.
struct DragCase
{
    const char* name;
    Qt::MouseButton button;
    QPoint press;
    std::vector<QPoint> moves;
    // Needs at least two moves, since the release happens at the position of the one before the
    // last.
    bool releaseBeforeLastMove;
    // The press counts too, when it starts a drag.
    int emits;
    double sat;
    double val;
    double hue;
};

void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.name;
}

class PickerDrag : public ::testing::TestWithParam<DragCase>
{
};

TEST_P(PickerDrag, PicksWhileTheLeftButtonIsHeld)
{
    const DragCase& c = GetParam();
    Picker p;
    // With 0.5 in all three, a component the drag must not touch is recognised by still being 0.5.
    // setColor is silent, so the count starts at zero.
    p.widget->setColor(QColor::fromHsvF(0.5f, 0.5f, 0.5f));
    pressAt(p.widget.get(), c.press, c.button);
    for (size_t i = 0; i < c.moves.size(); ++i) {
        if (c.releaseBeforeLastMove && i + 1 == c.moves.size())
            releaseAt(p.widget.get(), c.moves[i - 1], c.button);
        // The move after the release still claims that the left button is held. The drag must
        // therefore have been ended by the release itself, not by the button state of the move.
        moveTo(p.widget.get(), c.moves[i], c.releaseBeforeLastMove && i + 1 == c.moves.size() ? Qt::LeftButton : Qt::MouseButtons(c.button));
    }
    EXPECT_EQ(p.emitted.size(), c.emits);
    // setColor goes through QColor's HSV, exact to 1/65535.
    EXPECT_NEAR(p.widget->currentSaturation(), c.sat, 1e-4);
    EXPECT_NEAR(p.widget->currentValue(), c.val, 1e-4);
    EXPECT_NEAR(p.widget->currentHue(), c.hue, 1e-4);
    for (const QColor& colour : p.emitted)
        EXPECT_EQ(colour.alpha(), 255);
    // last() needs a list that is not empty, and the cases that pick nothing have none.
    if (!p.emitted.isEmpty()) {
        EXPECT_EQ(p.emitted.last().rgba(), p.widget->currentColor().rgba());
        EXPECT_EQ(p.spinRgb(), p.widget->currentColor().rgb());
        EXPECT_EQ(p.hex->text(), hexTextOf(p.widget->currentColor()));
    }
}

// Worked example: the square press at (255, 0) and two moves emit three times, and the last point
// (0, 219) leaves saturation 0 and value 0 with hue still 0.5. Column 258 lies in the gap 256 to
// 261, and row 250 is below the last row, 219.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PickerDrag,
    ::testing::Values(
        // A press and each move pick, even when the colour stays the same.
        DragCase{"SquarePressAndMoves", Qt::LeftButton, {255, 0}, {{255, 0}, {0, 219}}, false, 3, 0.0, 0.0, 0.5},
        DragCase{"SquareDragPinsToTheEdges", Qt::LeftButton, {100, 100}, {{900, -300}}, false, 2, 1.0, 1.0, 0.5},
        DragCase{"StripDragPicksHue", Qt::LeftButton, {270, 0}, {{270, 500}}, false, 2, 0.5, 0.5, 1.0},
        // The drag belongs to the area pressed: the strip drag keeps to hue.
        DragCase{"StripDragOverTheSquare", Qt::LeftButton, {270, 219}, {{10, 0}}, false, 2, 0.5, 0.5, 0.0},
        DragCase{"PressInTheGapStartsNothing", Qt::LeftButton, {258, 100}, {{10, 10}}, false, 0, 0.5, 0.5, 0.5},
        DragCase{"PressBelowTheAreasStartsNothing", Qt::LeftButton, {100, 250}, {{10, 10}}, false, 0, 0.5, 0.5,
                 0.5},
        DragCase{"RightButtonPicksNothing", Qt::RightButton, {100, 100}, {{10, 10}}, false, 0, 0.5, 0.5, 0.5},
        DragCase{"MovesAfterTheReleasePickNothing", Qt::LeftButton, {0, 0}, {{0, 0}, {200, 200}}, true, 2, 0.0,
                 1.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The ring must show whole wherever the picked point lies, at the square's
// top and left edges too, where the square meets the widget's own edge. It
// is found as what differs from a picture of the same hue with the ring in
// the middle: the square itself depends on the hue only.
TEST(ColorPicker, TheWholeRingShowsAtEveryEdgeOfTheSquare)
{
    const std::vector<QPoint> picks = {{0, 0},   {255, 0}, {0, 219}, {255, 219},
                                       {0, 110}, {128, 4}, {3, 60}};
    Picker p;
    // The release ends the drag, so the next press starts a new one.
    const auto pickAt = [&](QPoint at) {
        pressAt(p.widget.get(), at);
        releaseAt(p.widget.get(), at);
        return p.shot();
    };
    // The middle is far enough away that no window of 16 pixels around a pick reaches this ring;
    // otherwise it would be counted as a difference as well.
    const QImage reference = pickAt({128, 110});
    for (const QPoint& pick : picks) {
        SCOPED_TRACE(testing::Message() << pick.x() << "," << pick.y());
        const QImage image = pickAt(pick);
        // Starts as a null rectangle, which uniting ignores, so it grows to the bounding box of
        // the differing pixels.
        QRect ring;
        // The window is cut off at the widget's top and left edge, and at column 261, just before
        // the hue strip.
        for (int y = std::max(0, pick.y() - 16); y <= std::min(pick.y() + 16, 228); ++y)
            for (int x = std::max(0, pick.x() - 16); x <= std::min(pick.x() + 16, 261); ++x)
                if (image.pixel(x, y) != reference.pixel(x, y))
                    ring |= QRect(x, y, 1, 1);
        // Two circles of radius 5 and 6 with their pens: 13 pixels across.
        EXPECT_GE(ring.width(), 13);
        EXPECT_GE(ring.height(), 13);
        // Two pixels more than the ring itself are allowed for smoothed edges.
        EXPECT_LE(ring.width(), 15);
        EXPECT_LE(ring.height(), 15);
    }
}

TEST(ColorPicker, HueAtTheBottomIsRedAgainAndDropsTheBlackLine)
{
    Picker p;
    p.widget->setColor(QColor(0, 0, 255));
    pressAt(p.widget.get(), {270, 219});
    releaseAt(p.widget.get(), {270, 219});
    // Hue 1.0 is kept and not folded to 0, though both are red; folding would make the marker jump
    // to the top.
    EXPECT_DOUBLE_EQ(p.widget->currentHue(), 1.0);
    ASSERT_EQ(p.emitted.size(), 1);
    EXPECT_EQ(p.emitted.last().rgba(), qRgb(255, 0, 0)) ;
    const QImage image = p.shot();
    EXPECT_EQ(image.pixel(270, 219), qRgb(255, 255, 255)) << "white line on the bottom row";
    EXPECT_NE(image.pixel(270, 220), qRgb(0, 0, 0)) << "no black line below the strip";

    // In the middle the black line lies under the white one.
    Picker q;
    // The new picker is black, so the press changes the hue and the marker but not the colour.
    pressAt(q.widget.get(), {270, 100});
    const QImage middle = q.shot();
    const int y = hueMarkerY(colorPickerHueRect(280), q.widget->currentHue());
    EXPECT_EQ(middle.pixel(270, y), qRgb(255, 255, 255));
    EXPECT_EQ(middle.pixel(270, y + 1), qRgb(0, 0, 0));
}

TEST(ColorPicker, HueChangeRepaintsTheSquareInTheNewHue)
{
    Picker p;
    // Blue at hue 2/3: the strip at 2/3 of its height.
    pressAt(p.widget.get(), {270, 146});
    // The colour is still black here, yet the square's corner turns blue, because the square is
    // painted from the hue and not from the current colour.
    const QRgb corner = p.shot().pixel(250, 3);
    EXPECT_GT(qBlue(corner), 200);
    EXPECT_LT(qRed(corner), 60);
    EXPECT_LT(qGreen(corner), 60);
}

} // namespace
