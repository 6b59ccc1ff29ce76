#pragma once
// Bucket fill on the 32-bit words of an RGBA8888 image: every pixel
// 4-connected to the seed through matching pixels gets exactly `fill`, with
// no blending. A pixel matches a visible seed (alpha >= 32) when no channel
// differs from the seed's by more than `tolerance`, and a transparent seed
// when its own alpha is at most `tolerance`. The seed pixel itself is always
// written. A seed outside the image leaves it untouched; an image in another
// format is first replaced by its RGBA8888 conversion.

#include <QImage>

void floodFill(QImage* image, int x, int y, quint32 fill, int tolerance);
