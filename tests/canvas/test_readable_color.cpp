// The contrast of two colours, and colours moved just far enough to read on
// what is behind them.

#include "canvas/ReadableColor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ContrastRatio, GoesFromOneForTheSameColourToTwentyOneForBlackOnWhite)
{
    struct Case {
        QColor a, b;
        double ratio;
    };
    const std::vector<Case> cases = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the lightest grey text on white that reads
        {Qt::white, QColor(0x30, 0x8c, 0xc6), 3.69}, // Qt's default highlighted text
        {Qt::white, QColor(0x28, 0x4c, 0xb8), 7.46}, // OBS's dark theme's
    };
    for (const Case& c : cases)
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString() << " on " << c.b.name().toStdString();
}

TEST(ReadableOn, KeepsAColourThatReadsAndMovesOneThatDoesNotJustFarEnough)
{
    const QColor window(0x1d, 0x1f, 0x26);
    // Reads already: unchanged.
    EXPECT_EQ(readableOn(Qt::white, {window}, kTextContrast), QColor(Qt::white));
    // OBS's dark theme's Mid is its window colour: moved toward white until it reads.
    const QColor muted = readableOn(window, {window}, kTextContrast);
    EXPECT_GE(contrastRatio(muted, window), kTextContrast);
    EXPECT_LT(contrastRatio(muted, window), kTextContrast + 0.1);
    EXPECT_GT(muted.lightness(), window.lightness());
    // White on a mid blue reads better as a dark colour.
    const QColor blue(0x30, 0x8c, 0xc6);
    const QColor onBlue = readableOn(Qt::white, {blue}, kTextContrast);
    EXPECT_GE(contrastRatio(onBlue, blue), kTextContrast);
    EXPECT_LT(onBlue.lightness(), blue.lightness());
    // Every background counts.
    const QColor grey(0xb8, 0xb8, 0xb8);
    const QColor both = readableOn(Qt::white, {blue, grey}, kTextContrast);
    EXPECT_GE(contrastRatio(both, blue), kTextContrast);
    EXPECT_GE(contrastRatio(both, grey), kTextContrast);
    // Out of reach: the extreme that reads best.
    EXPECT_EQ(readableOn(QColor(0x80, 0x80, 0x80), {QColor(0x77, 0x77, 0x77)}, 21.0), QColor(Qt::black));
}

TEST(ReadableOn, JudgesATranslucentColourAsDrawnOverTheBackground)
{
    const QColor blue(0x30, 0x8c, 0xc6);
    QColor mark = Qt::white;
    mark.setAlphaF(0.65f);
    const QColor readable = readableOn(mark, {blue}, kMarkContrast);
    EXPECT_EQ(readable.alpha(), mark.alpha());
    const auto drawn = [&](const QColor& c) {
        const double a = c.alphaF();
        return QColor::fromRgbF(float(c.redF() * a + blue.redF() * (1 - a)), float(c.greenF() * a + blue.greenF() * (1 - a)),
                                float(c.blueF() * a + blue.blueF() * (1 - a)));
    };
    EXPECT_LT(contrastRatio(drawn(mark), blue), kMarkContrast);
    EXPECT_GE(contrastRatio(drawn(readable), blue), kMarkContrast);
}

} // namespace
