#pragma once
// Bucket fill on the 32-bit words of an RGBA8888 image: every pixel
// 4-connected to the seed through matching pixels gets exactly `fill`.

#include <QImage>

void floodFill(QImage* image, int x, int y, quint32 fill, int tolerance);
