#pragma once
// The one rule set that turns a Stroke into pixels, shared by the editor's
// canvas and the co-op canvas:
// - no points: nothing;
// - fill set: a bucket fill seeded at the first point, truncated toward zero
//   (a seed that truncates outside the image, or is not a number, does nothing);
// - shape set with two or more points: shapePath of the rectangle the first
//   two points span, filled (or outlined with shapeMode Outline), painted or,
//   with shapeErase, cleared;
// - otherwise freehand: one point is a disc of diameter width, more points one
//   smoothed round-capped path; eraser clears instead of painting.

#include "canvas/Stroke.h"

#include <QPainterPath>

void paintStroke(QImage* image, const Stroke& s, int fillTolerance);

// The pixels of an image of `size` that paintStroke(s) may change (the whole
// image for a fill, nothing for a stroke without points), so that a copy
// of the image can be brought up to date by copying only that rectangle.
QRect strokePaintBounds(const Stroke& s, const QSize& size);
// The same for a shape of `rect` (shapeRect of its two points).
QRect shapePaintBounds(int shapeType, int shapeMode, float width, const QRectF& rect,
                       int arrowDirection, const QSize& size);

// Appends the smoothed path through points, each mapped to (x*sx+tx, y*sy+ty):
// quadratic segments with the inner points as control points and the
// midpoints of the inner segments as end points.
void buildStrokePath(QPainterPath* path, const std::vector<StrokePoint>& points, float sx, float tx,
                     float sy, float ty);

// Whether every point is the first one: a pen draws nothing for such a path
// (QPainterPath drops a segment back to its own start), so it is painted as
// the one-point disc.
bool staysOnFirstPoint(const std::vector<StrokePoint>& points);

// The Format_RGBA8888 pixel word of c: red in bits 0-7 ... alpha in 24-31.
quint32 colorToRgba8888(const QColor& c);
