#pragma once
// The one rule set that turns a Stroke into pixels (fill, shape, freehand),
// shared by the editor's canvas and the co-op canvas.

#include "canvas/Stroke.h"

#include <QPainterPath>

void paintStroke(QImage* image, const Stroke& s, int fillTolerance);

// Appends the smoothed path through points, each mapped to (x*sx+tx, y*sy+ty).
void buildStrokePath(QPainterPath* path, const std::vector<StrokePoint>& points, float sx, float tx,
                     float sy, float ty);

// The Format_RGBA8888 pixel word of c: red in bits 0-7 ... alpha in 24-31.
quint32 colorToRgba8888(const QColor& c);
