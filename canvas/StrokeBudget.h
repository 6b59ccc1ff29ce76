#pragma once
// The limits every participant of a shared drawing applies to a stroke
// before painting it, so that the one who drew it and everyone who receives
// it paint the same pixels, and no stroke costs long to paint.

#include "canvas/Stroke.h"

// The most points one stroke may carry.
constexpr int kMaxStrokePoints = 200000;
// Coordinates are clamped to +-this many pixels.
constexpr double kMaxStrokeCoordinate = 100000.0;
// Widths are clamped to this range; the upper end is the editor's widest brush.
constexpr double kMinStrokeWidth = 0.1;
constexpr double kMaxStrokeWidth = 9999.0;

// A freehand stroke of three or more points is painted as one smoothed path,
// which costs time in proportion to its length and to the area the pen
// sweeps, also outside the image. These bound that to a small fraction of a
// second. Fills, shapes, dots and two-point segments are always within
// bounds: the painter clips them to the image first, so their cost is
// bounded by the image's size.
constexpr double kMaxStrokeLengthPx = 32768.0;
constexpr double kMaxStrokeInkPx = 16777216.0;
// Stroker cost of one point, in swept pixels.
constexpr double kStrokePointInkPx = 1024.0;

// True when painting `s` stays within the bounds above.
bool strokeWithinPaintBudget(const Stroke& s);

// Brings `s` into the shared limits: coordinates clamped, a width that is not
// a number made 8 and clamped, the shape enumerations clamped. False when
// the stroke must not be painted: no points or more than kMaxStrokePoints, a
// coordinate that is not a number, or outside strokeWithinPaintBudget. The
// decoder of received strokes and the sender of local strokes both call it.
bool fitStrokeToLimits(Stroke* s);
