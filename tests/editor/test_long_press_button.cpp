/*
 * Drives a LongPressButton with simulated mouse events and compares the signals it emits, the
 * state it ends in and the pixels it paints with what is expected. makeButton builds the button,
 * SignalCounts is connected before the events are sent, and fireHoldTimer replaces the wait
 * between press and release. The sequence tests run from a table: a row says what is pressed,
 * whether the timer fires and what is released, then gives the expected counts. The painting tests
 * grab the button with and without its corner mark, in a palette of strong colours, and compare
 * the images.
 */
#include "canvas/ReadableColor.h"
#include "editor/LongPressButton.h"
#include "tests/editor/WidgetEvents.h"
#include "tests/support/EventLoop.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace
{

// Every signal of a button, counted.
struct SignalCounts
{
    int clicked = 0;
    int toggled = 0;
    int pressed = 0;
    int released = 0;
    int longPressed = 0;

    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the button. A SignalCounts must therefore stay at its address, and the button
    // must emit nothing after it is gone. Counting starts at zero here, so a second object on the
    // same button sees only what follows.
    explicit SignalCounts(LongPressButton* button)
    {
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicked; });
        QObject::connect(button, &QPushButton::toggled, [this] { ++toggled; });
        QObject::connect(button, &QPushButton::pressed, [this] { ++pressed; });
        QObject::connect(button, &QPushButton::released, [this] { ++released; });
        QObject::connect(button, &LongPressButton::longPressed, [this] { ++longPressed; });
    }
};

// Finds the timer by its object name, which ties these tests to the name the button gives it. The
// result is null when there is no such child.
QTimer* holdTimerOf(LongPressButton* button)
{
    return button->findChild<QTimer*>(QStringLiteral("holdTimer"));
}

// The hold timer firing, without waiting for it.
void fireHoldTimer(LongPressButton* button)
{
    // The timer is stopped first because a real single-shot timer is already inactive when timeout
    // is emitted. The signal is invoked by name since QTimer::timeout is private to QTimer and
    // can't be emitted from outside. The call is direct in the same thread, so connected slots
    // have run when it returns. A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    QTimer* timer = holdTimerOf(button);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout");
}

std::unique_ptr<LongPressButton> makeButton(bool checkable)
{
    // Comes before the button is made, because Qt needs its application object before any widget
    // is constructed.
    testApp();
    auto button = std::make_unique<LongPressButton>(QStringLiteral("Fill"));
    button->setCheckable(checkable);
    // A fixed size makes the coordinates in the tests meaningful: (10, 10) and (12, 11) lie on the
    // button, (300, 300) lies well off it.
    button->resize(64, 32);
    return button;
}

struct SequenceCase
{
    const char* name;
    bool checkable;
    Qt::MouseButton pressButton;
    // True when the long press happens, by fireHoldTimer, between the press and the release.
    bool timerFires;
    bool releaseOutside;
    Qt::MouseButton releaseButton;
    // Expected afterwards:
    int clicked;
    int toggled;
    int released;
    int longPressed;
    // True when the released button is not the one that was pressed, so the left button is still
    // held.
    bool downAfter;
};

// GoogleTest finds this overload through the namespace of SequenceCase and prints the name instead
// of the raw bytes of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongPressSequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(LongPressSequence, EmitsAndEndsUpAsExpected)
{
    const SequenceCase& c = GetParam();
    auto button = makeButton(c.checkable);
    SignalCounts counts(button.get());

    pressAt(button.get(), {10, 10}, c.pressButton);
    EXPECT_EQ(holdTimerOf(button.get())->isActive(), c.pressButton == Qt::LeftButton);
    if (c.timerFires) {
        fireHoldTimer(button.get());
        // Checked before the release, since a long press reported only on letting go would give
        // the same final count.
        EXPECT_EQ(counts.longPressed, 1) << "emitted while still held";
        EXPECT_TRUE(button->isDown());
    }
    const QPoint at = c.releaseOutside ? QPoint(300, 300) : QPoint(12, 11);
    // The base button gives up its pressed state when the pointer leaves it, and it learns that
    // from a move event. Without the move, the release would reach a button that still counts as
    // down.
    if (c.releaseOutside)
        moveTo(button.get(), at, c.pressButton);
    releaseAt(button.get(), at, c.releaseButton);

    EXPECT_EQ(counts.clicked, c.clicked);
    EXPECT_EQ(counts.toggled, c.toggled);
    EXPECT_EQ(counts.released, c.released);
    EXPECT_EQ(counts.longPressed, c.longPressed);
    EXPECT_FALSE(holdTimerOf(button.get())->isActive());
    EXPECT_EQ(button->isDown(), c.downAfter) << "down only while the left button is held on it";
    // The button starts unchecked, so it is checked exactly when it is checkable and toggled once.
    EXPECT_EQ(button->isChecked(), c.checkable && c.toggled == 1);
    // The earlier release was of another button and gave no click, so the total of 1 must come
    // from this left release.
    if (c.downAfter) {
        releaseAt(button.get(), at);
        EXPECT_EQ(counts.clicked, 1) << "a plain click once the left button is let go";
        EXPECT_EQ(counts.longPressed, 0);
    }

    // Whatever came before, the next short press is a plain click.
    SignalCounts next(button.get());
    // Uses a new counter, because the old one already holds the first sequence's signals. A
    // swallow flag left set by a long press would show here as a missing click.
    pressAt(button.get(), {10, 10});
    releaseAt(button.get(), {10, 10});
    EXPECT_EQ(next.clicked, 1);
    EXPECT_EQ(next.longPressed, 0);
    EXPECT_FALSE(holdTimerOf(button.get())->isActive());
}

// The last five values of a row are clicked, toggled, released, longPressed and downAfter. A
// checkable button held until the timer fires and then let go on the spot expects 0, 0, 0, 1,
// false: even released is held back. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LongPressSequence,
    ::testing::Values(
        SequenceCase{"ShortPressClicks", false, Qt::LeftButton, false, false, Qt::LeftButton, 1, 0, 1, 0, false},
        SequenceCase{"ShortPressToggles", true, Qt::LeftButton, false, false, Qt::LeftButton, 1, 1, 1, 0, false},
        SequenceCase{"LongPressSwallowsTheClick", false, Qt::LeftButton, true, false, Qt::LeftButton, 0, 0, 0, 1,
                     false},
        SequenceCase{"LongPressSwallowsTheToggle", true, Qt::LeftButton, true, false, Qt::LeftButton, 0, 0, 0, 1,
                     false},
        // Moving off the button lets the base button emit released on the
        // move; the release itself is swallowed all the same.
        SequenceCase{"LongPressReleasedOffTheButton", true, Qt::LeftButton, true, true, Qt::LeftButton, 0, 0, 1, 1,
                     false},
        SequenceCase{"ShortPressReleasedOffTheButtonDoesNothing", true, Qt::LeftButton, false, true,
                     Qt::LeftButton, 0, 0, 1, 0, false},
        SequenceCase{"RightPressStartsNoTimer", false, Qt::RightButton, false, false, Qt::RightButton, 0, 0, 0, 0,
                     false},
        // Any release stops the timer, even of another button; the held
        // left button then goes on without a long press.
        SequenceCase{"OtherButtonReleaseStopsTheTimer", false, Qt::LeftButton, false, false, Qt::RightButton, 0, 0,
                     0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LongPressButton, HoldTimerIsASingleShotOf333ms)
{
    auto button = makeButton(false);
    QTimer* timer = holdTimerOf(button.get());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 333);
    EXPECT_FALSE(timer->isActive());
}

TEST(LongPressButton, RealTimerFiresOnceWhileHeld)
{
    auto button = makeButton(true);
    SignalCounts counts(button.get());
    pressAt(button.get(), {5, 5});
    // Waits for the real timeout, which shows that the press starts the timer and that its signal
    // is connected, without any help from fireHoldTimer.
    ASSERT_TRUE(waitUntil([&] { return counts.longPressed > 0; }));
    settle(50);
    EXPECT_EQ(counts.longPressed, 1);
    releaseAt(button.get(), {5, 5});
    EXPECT_EQ(counts.clicked, 0);
    EXPECT_FALSE(button->isChecked());
}

// ---- the corner indicator -------------------------------------------------

// Colours that stand out as marks on what is behind them: red on a white
// button, green on a dark highlight.
constexpr QRgb kButtonText = qRgb(255, 0, 0);
constexpr QRgb kHighlightedText = qRgb(0, 255, 0);

// The mark colours have no blue and the highlight has nothing but blue, so the red and green
// channels are enough to tell a mark from the highlight.
QPalette markPalette(QPalette palette)
{
    palette.setColor(QPalette::ButtonText, QColor(kButtonText));
    palette.setColor(QPalette::HighlightedText, QColor(kHighlightedText));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 96));
    return palette;
}

// Applies the palette to the button itself, which keeps it afterwards. Both images of a comparison
// go through the same palette and the same pixel format, so a difference comes from the button's
// state.
QImage grabButton(LongPressButton* button)
{
    button->setPalette(markPalette(button->palette()));
    return button->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far a pixel has moved towards colour from the plain button's pixel.
bool tintedTowards(QRgb pixel, QRgb plain, QRgb colour)
{
    // Gives the percentage of the way from the plain channel to the target. A channel where the
    // two are equal says nothing and counts as 0. For red on white only green moves: a half
    // covered edge pixel with green 128 gives (128 - 255) * 100 / (0 - 255) = 49, which passes the
    // limit of 40. Measured towards green, a pure red pixel gives 0.
    const auto pull = [](int p, int base, int target) { return target == base ? 0 : (p - base) * 100 / (target - base); };
    const int r = pull(qRed(pixel), qRed(plain), qRed(colour));
    const int g = pull(qGreen(pixel), qGreen(plain), qGreen(colour));
    return std::max(r, g) >= 40;
}

struct IndicatorCase
{
    const char* name;
    QSize size;
    bool checked;
};

void PrintTo(const IndicatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class Indicator : public ::testing::TestWithParam<IndicatorCase>
{
};

TEST_P(Indicator, SitsInTheBottomRightCornerInThePaletteColour)
{
    const IndicatorCase& c = GetParam();
    auto button = makeButton(true);
    button->setFlat(true);
    button->setText(QString());
    button->resize(c.size);
    button->setChecked(c.checked);
    // Taken after text, size and checked state are set, so that switching on the indicator is the
    // sole change before the second grab.
    const QImage plain = grabButton(button.get());
    button->setShowIndicator(true);
    const QImage marked = grabButton(button.get());
    const QRgb colour = c.checked ? kHighlightedText : kButtonText;
    const QRgb other = c.checked ? kButtonText : kHighlightedText;

    const int w = c.size.width();
    const int h = c.size.height();
    // Inside the triangle, near its right-angle corner.
    const QPoint inside(w - 3, h - 3);
    EXPECT_TRUE(tintedTowards(marked.pixel(inside), plain.pixel(inside), colour));
    EXPECT_FALSE(tintedTowards(marked.pixel(inside), plain.pixel(inside), other));
    // 1.5 px margins: the last row and column stay as they were, and so does
    // everything outside the corner.
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(marked.pixel(x, h - 1), plain.pixel(x, h - 1)) << x;
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(marked.pixel(w - 1, y), plain.pixel(w - 1, y)) << y;
    // At 32 by 32 the triangle spans 25.5 to 30.5 both ways, so rows 0 to 23 lie clear of it.
    // Pixel (25, 25) is inside that square but beyond the slanted side, while (29, 29) is wholly
    // within the triangle.
    for (int y = 0; y < h - 8; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(marked.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
    // Above the hypotenuse (far from the corner) nothing is drawn.
    EXPECT_EQ(marked.pixel(w - 7, h - 7), plain.pixel(w - 7, h - 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Indicator,
                         ::testing::Values(IndicatorCase{"Small", {32, 32}, false},
                                           IndicatorCase{"SmallChecked", {32, 32}, true},
                                           IndicatorCase{"Wide", {120, 40}, false},
                                           IndicatorCase{"WideChecked", {120, 40}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A checked button's mark is drawn on the highlight (the editor gives its
// long-press buttons the tool box's checked look); where the highlighted
// text would not stand out there, as white on Qt's default mid blue does
// not, the mark takes a colour that does.
TEST(Indicator, OnTheHighlightStandsOutEvenWhereTheHighlightedTextWouldNot)
{
    auto button = makeButton(true);
    button->setFlat(true);
    button->setText(QString());
    button->resize(32, 32);
    button->setStyleSheet(QStringLiteral("QPushButton:checked { background: palette(highlight); }"));
    button->setChecked(true);
    // The application palette is shared by the whole test process, so it is kept here and put back
    // right after the grab.
    const QPalette original = QGuiApplication::palette();
    QPalette palette = original;
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    QGuiApplication::setPalette(palette); // style sheets draw the application's highlight
    button->setPalette(palette);
    button->setShowIndicator(true);
    const QImage marked = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QGuiApplication::setPalette(original);
    // Pixel (29, 29) lies in the mark and (10, 10) on the bare highlight.
    EXPECT_GE(contrastRatio(QColor(marked.pixel(29, 29)), QColor(marked.pixel(10, 10))), kMarkContrast);
}

TEST(LongPressButton, DrawsNothingExtraWithoutTheIndicator)
{
    auto button = makeButton(false);
    EXPECT_FALSE(button->showsIndicator());
    // A plain QPushButton with the same text, size and palette serves as the reference, so the
    // images must match pixel for pixel.
    auto twin = std::make_unique<QPushButton>(QStringLiteral("Fill"));
    twin->resize(64, 32);
    twin->setPalette(markPalette(button->palette()));
    EXPECT_EQ(grabButton(button.get()), twin->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

TEST(LongPressButton, IsDrawnUpAgainAfterASwallowedRelease)
{
    auto button = makeButton(false);
    const QImage up = grabButton(button.get());
    pressAt(button.get(), {10, 10});
    fireHoldTimer(button.get());
    const QImage down = grabButton(button.get());
    // If the pressed look were the same as the raised one, the final comparison would hold even
    // for a button stuck down.
    ASSERT_NE(down, up) << "a held button looks pressed";
    releaseAt(button.get(), {10, 10});
    EXPECT_EQ(grabButton(button.get()), up);
}

// The right angle is 1.5 px in from both edges, at (32 - 1.5, 20 - 1.5) = (30.5, 18.5). Five
// pixels up gives 13.5 and five to the left gives 25.5. The points run from the top, to the left,
// to the corner.
TEST(LongPressIndicatorTriangle, HasFivePixelLegsInsideTheCorner)
{
    const QPolygonF triangle = longPressIndicatorTriangle(QSizeF(32, 20));
    ASSERT_EQ(triangle.size(), 3);
    EXPECT_EQ(triangle[0], QPointF(30.5, 13.5));
    EXPECT_EQ(triangle[1], QPointF(25.5, 18.5));
    EXPECT_EQ(triangle[2], QPointF(30.5, 18.5));
}

} // namespace
