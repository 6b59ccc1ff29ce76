#pragma once
// The arithmetic of the canvas view and of pointer input, as pure functions:
// fitting the canvas into the widget, zooming about the cursor, clamping the
// pan, mapping widget to canvas pixels, the spacing of stroke points, the
// chunks a long live stroke is baked in and the squaring of a Shift drag.
//
// The view maps a canvas coordinate c to the widget coordinate
// c * zoom * fitScale + fitOffset + pan, on each axis.

#include "canvas/Stroke.h"

#include <QPoint>
#include <QPointF>

#include <cstddef>

// The uniform scale that fits the canvas into the widget at zoom 1, and the
// whole-pixel letterbox offsets that centre it.
struct ViewFit {
    float scale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;
};

// An empty canvas keeps the natural scale (1, no offset): nothing to fit.
ViewFit fitCanvasInWidget(int widgetW, int widgetH, int canvasW, int canvasH);

// The pan of one axis kept in -(zoom - 1) * fitted size .. 0, so the zoomed
// canvas always covers the fitted area.
float clampPanAxis(float pan, float zoom, int canvasSize, float fitScale);

// One widget coordinate mapped back to the canvas (not clamped to it).
double widgetToCanvasAxis(int p, int fitOffset, float pan, float zoom, float fitScale);

// Zoom grows without a set bound, but the zoomed canvas is held within the
// range where floats still count whole widget pixels (2^24): past it the view
// mapping stops being exact and its conversions to int overflow.
constexpr double kMaxZoomedCanvasExtent = 16777216.0;

// The largest zoom that keeps the larger canvas side within that extent.
double maxViewZoom(int canvasW, int canvasH, float fitScale);

struct ZoomStep {
    bool changed = false; // false: the step leaves the view as it was
    float zoom = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
};

// One wheel step at cursor: zoom in by 1.25 for a positive vertical delta,
// out by 0.8 otherwise, never below 1 nor above maxZoom, keeping the canvas
// point under the cursor where it is. The pan is not clamped here.
ZoomStep wheelZoomStep(float zoom, float panX, float panY, int fitOffsetX, int fitOffsetY,
                       QPointF cursor, int angleDeltaY, double maxZoom);

// Consecutive points of a freehand stroke are at least 2 canvas pixels apart.
bool isSpacedFrom(const StrokePoint& last, QPointF c);

// A live stroke longer than kBakeThreshold points keeps its kLiveTail newest
// points live; the rest, up to and including the first live point, is baked.
constexpr std::size_t kBakeThreshold = 80;
constexpr std::size_t kLiveTail = 20;

struct BakeSplit {
    std::size_t bakedCount = 0; // points [0, bakedCount) are baked
    std::size_t liveFrom = 0;   // points [liveFrom, n) stay live
};

// Whether a stroke of n points is baked now, and how it is split.
bool bakeSplit(std::size_t n, BakeSplit* split);

// The end of a Shift drag: the drag made square in its own quadrant, with the
// side of its longer leg.
QPointF squaredShapeEnd(QPointF start, QPointF end);

// A float converted to int with truncation toward zero, held within int's
// range (NaN gives 0) so the conversion is always defined.
int saturatingInt(double v);
