/*
 * Composites a colour over each background, takes the worst contrast of the set, and moves a
 * colour that falls short toward black or white by bisection. readableOn does this for plain
 * colours; readableRole feeds it from the application palette and turns the outcome into style
 * sheet text, which setMutedTextStyle puts on a widget. Nothing is cached, so a colour written out
 * as hex stays as it was computed at the call.
 */
#include "canvas/ReadableColor.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB curve, because luminance is a weighted sum of linear light: grey 128 (0.502)
// becomes about 0.216.
double linearChannel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& c)
{
    return 0.2126 * linearChannel(c.redF()) + 0.7152 * linearChannel(c.greenF()) +
           0.0722 * linearChannel(c.blueF());
}

// colour drawn over an opaque background.
QColor over(const QColor& colour, const QColor& background)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

double leastContrast(const QColor& colour, const QList<QColor>& backgrounds)
{
    // 21 is the ceiling of contrastRatio, so an empty list yields 21 and readableOn then returns
    // the colour unchanged for ratios up to that.
    double least = 21.0;
    for (const QColor& background : backgrounds)
        least = std::min(least, contrastRatio(over(colour, background), background));
    return least;
}

// colour moved a share t (0..1) of the way to target, its alpha kept, in
// whole 8-bit steps as it will be drawn.
QColor blended(const QColor& colour, const QColor& target, double t)
{
    const auto channel = [t](int from, int to) { return int(std::lround(from + (to - from) * t)); };
    return QColor(channel(colour.red(), target.red()), channel(colour.green(), target.green()),
                  channel(colour.blue(), target.blue()), colour.alpha());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Max over min makes the order of the arguments irrelevant; the 0.05 keeps black from dividing
    // by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& colour, const QList<QColor>& backgrounds, double ratio)
{
    if (leastContrast(colour, backgrounds) >= ratio)
        return colour;
    const QColor black = Qt::black;
    const QColor white = Qt::white;
    // Both extremes keep the colour's alpha. For an opaque colour on grey 128, black reaches about
    // 5.3 and white about 3.9, so black is the target; a tie also goes to black.
    const QColor target = leastContrast(blended(colour, black, 1), backgrounds) >=
                                  leastContrast(blended(colour, white, 1), backgrounds)
                              ? black
                              : white;
    // A translucent colour lets the background through, so even the extreme can miss the ratio.
    if (leastContrast(blended(colour, target, 1), backgrounds) < ratio)
        return blended(colour, target, 1);
    // Unreadable at the start, readable at the end: halve toward the share
    // where it starts to read.
    double low = 0.0;
    double high = 1.0;
    // high is at all times a share that was tested and reads, which is why it, not mid, is
    // returned. Twenty halvings leave a gap of about a millionth, far below one 8-bit step.
    for (int i = 0; i < 20; ++i) {
        const double mid = (low + high) / 2;
        (leastContrast(blended(colour, target, mid), backgrounds) >= ratio ? high : low) = mid;
    }
    return blended(colour, target, high);
}

QString readableRole(QPalette::ColorRole role, const QList<QPalette::ColorRole>& behind, double ratio)
{
    const QPalette palette = QGuiApplication::palette();
    QList<QColor> backgrounds;
    for (QPalette::ColorRole b : behind)
        backgrounds.append(palette.color(b));
    const QColor colour = palette.color(role);
    const QColor readable = readableOn(colour, backgrounds, ratio);
    if (readable != colour)
        return readable.name(QColor::HexArgb);
    switch (role) {
    case QPalette::Mid: return QStringLiteral("palette(mid)");
    case QPalette::Highlight: return QStringLiteral("palette(highlight)");
    case QPalette::HighlightedText: return QStringLiteral("palette(highlighted-text)");
    case QPalette::BrightText: return QStringLiteral("palette(bright-text)");
    default: return colour.name(QColor::HexArgb);
    }
}

void setMutedTextStyle(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(readableRole(QPalette::Mid, {QPalette::Window}, kTextContrast)));
}
