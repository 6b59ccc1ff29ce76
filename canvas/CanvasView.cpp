/*
 * Turns widget sizes, wheel steps and pointer positions into the numbers the canvas widget stores
 * and paints with. The scale from fitCanvasInWidget feeds the pan clamp, the zoom limit and the
 * inverse mapping, so it is computed first. The pan from wheelZoomStep still has to pass through
 * clampPanAxis.
 */
#include "canvas/CanvasView.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>

ViewFit fitCanvasInWidget(int widgetW, int widgetH, int canvasW, int canvasH)
{
    if (canvasW <= 0 || canvasH <= 0)
        return {};
    const float w = float(widgetW);
    const float h = float(widgetH);
    const float s = std::min(w / float(canvasW), h / float(canvasH));
    return {s, int((w - s * float(canvasW)) * 0.5f), int((h - s * float(canvasH)) * 0.5f)};
}

float clampPanAxis(float pan, float zoom, int canvasSize, float fitScale)
{
    const float fitted = float(canvasSize) * fitScale;
    // At zoom 2 with a fitted side of 1000 the pan stays in -1000..0; at zoom 1 only 0 is left.
    return std::max(std::min(pan, 0.0f), -(zoom * fitted - fitted));
}

double widgetToCanvasAxis(int p, int fitOffset, float pan, float zoom, float fitScale)
{
    return double((float(p - fitOffset) - pan) / (zoom * fitScale));
}

double maxViewZoom(int canvasW, int canvasH, float fitScale)
{
    const double extent = double(std::max(canvasW, canvasH)) * double(fitScale);
    if (!(extent > 0.0))
        return kMaxZoomedCanvasExtent;
    return std::max(1.0, kMaxZoomedCanvasExtent / extent);
}

ZoomStep wheelZoomStep(float zoom, float panX, float panY, int fitOffsetX, int fitOffsetY,
                       QPointF cursor, int angleDeltaY, double maxZoom)
{
    const float factor = angleDeltaY > 0 ? 1.25f : 0.8f;
    float next = std::max(zoom * factor, 1.0f);
    if (double(next) > maxZoom)
        next = float(maxZoom);
    if (qFuzzyCompare(next, zoom))
        return {false, zoom, panX, panY};
    // The cursor's distance from the canvas origin grows by r: with the cursor at 300, offset and
    // pan 0 and r 1.25, the new pan is -75.
    const double r = double(next) / double(zoom);
    const auto keep = [r](double p, int offset, float pan) {
        return float(p - (p - (double(offset) + double(pan))) * r - double(offset));
    };
    return {true, next, keep(cursor.x(), fitOffsetX, panX), keep(cursor.y(), fitOffsetY, panY)};
}

bool isSpacedFrom(const StrokePoint& last, QPointF c)
{
    const float dx = float(c.x() - double(last.x));
    const float dy = float(c.y() - double(last.y));
    return dx * dx + dy * dy >= 4.0f;
}

bool bakeSplit(std::size_t n, BakeSplit* split)
{
    if (n <= kBakeThreshold)
        return false;
    // For n = 81, 62 points are baked and the live ones start at index 61, so point 61 is in both
    // parts.
    split->bakedCount = n - kLiveTail + 1;
    split->liveFrom = n - kLiveTail;
    return true;
}

QPointF squaredShapeEnd(QPointF start, QPointF end)
{
    const float dx = float(end.x() - start.x());
    const float dy = float(end.y() - start.y());
    const float m = std::max(std::fabs(dx), std::fabs(dy));
    return {start.x() + double(dx >= 0.0f ? m : -m), start.y() + double(dy >= 0.0f ? m : -m)};
}

int saturatingInt(double v)
{
    // Only NaN differs from itself; it would fail both range checks below and reach the cast,
    // which is undefined for it.
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}
