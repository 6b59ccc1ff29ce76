#pragma once
// Pixel checks shared by the icon tests.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>

inline QImage iconImage(const QIcon& icon, QSize size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Bounding box of the pixels with at least minAlpha coverage.
inline QRect inkBounds(const QImage& image, int minAlpha = 1)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= minAlpha)
                box |= QRect(x, y, 1, 1);
    return box;
}

inline int transparentPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) == 0;
    return count;
}

// Every well-covered pixel has the tint's colour (antialiased edges only
// lower the alpha); returns the highest alpha seen.
inline int expectTintedOnly(const QImage& image, const QColor& tint)
{
    int maxAlpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            maxAlpha = std::max(maxAlpha, pixel.alpha());
            if (pixel.alpha() < 192)
                continue;
            EXPECT_NEAR(pixel.red(), tint.red(), 4) << x << "," << y;
            EXPECT_NEAR(pixel.green(), tint.green(), 4) << x << "," << y;
            EXPECT_NEAR(pixel.blue(), tint.blue(), 4) << x << "," << y;
        }
    return maxAlpha;
}
