/*
 * Clamps a stroke's values, then estimates its paint cost and refuses what exceeds the limits.
 */
#include "canvas/StrokeBudget.h"

#include <algorithm>
#include <cmath>

bool strokeWithinPaintBudget(const Stroke& s)
{
    if (s.points.size() <= 2 || s.fill || s.shape)
        return true;
    const double w = s.width;
    double length = 0.0;
    for (size_t i = 1; i < s.points.size(); ++i)
        length += std::hypot(double(s.points[i].x) - s.points[i - 1].x,
                             double(s.points[i].y) - s.points[i - 1].y);
    // Swept area plus a charge per point. Width 100, length 1000 and 3 points cost 100000 + 3 *
    // 11024 = 133072; at width 9999 three points alone exceed the limit.
    const double ink = w * length + double(s.points.size()) * (w * w + kStrokePointInkPx);
    return length <= kMaxStrokeLengthPx && ink <= kMaxStrokeInkPx;
}

bool fitStrokeToLimits(Stroke* s)
{
    if (s->points.empty() || s->points.size() > size_t(kMaxStrokePoints))
        return false;
    constexpr float limit = float(kMaxStrokeCoordinate);
    for (StrokePoint& p : s->points) {
        // Checked before clamping, which would let NaN through. On failure, earlier points stay
        // clamped.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
        p.x = std::clamp(p.x, -limit, limit);
        p.y = std::clamp(p.y, -limit, limit);
    }
    double w = s->width;
    if (!std::isfinite(w))
        w = 8.0;
    s->width = float(std::clamp(w, kMinStrokeWidth, kMaxStrokeWidth));
    s->shapeType = std::clamp(s->shapeType, 0, 9);
    s->shapeMode = std::clamp(s->shapeMode, 0, 1);
    s->arrowDirection = std::clamp(s->arrowDirection, 0, 3);
    // Comes last because the cost depends on the clamped points and width.
    return strokeWithinPaintBudget(*s);
}
