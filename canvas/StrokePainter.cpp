#include "canvas/StrokePainter.h"

#include "canvas/FloodFill.h"
#include "canvas/Shapes.h"

#include <QBrush>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace
{

// Truncates a seed coordinate toward zero when the result lies in
// 0 .. limit - 1. Peers may send any float, and converting NaN or a value
// beyond int range to int is undefined, so the range is checked on the float.
bool seedToPixel(float v, int limit, int* out)
{
    if (!(v > -1.0f) || !(v < float(limit)))
        return false;
    *out = int(v);
    return true;
}

void paintFill(QImage* image, const Stroke& s, int fillTolerance)
{
    int x = 0;
    int y = 0;
    if (!seedToPixel(s.points[0].x, image->width(), &x) ||
        !seedToPixel(s.points[0].y, image->height(), &y))
        return;
    floodFill(image, x, y, colorToRgba8888(s.color), fillTolerance);
}

QPen roundPen(const QColor& colour, float width)
{
    return QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin);
}

void paintShape(QImage* image, const Stroke& s)
{
    const QPointF start(s.points[0].x, s.points[0].y);
    const QPointF end(s.points[1].x, s.points[1].y);
    const QRectF rect = shapeRect(start, end, false);

    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor colour = s.color;
    if (s.shapeErase) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        colour = Qt::black;
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (s.shapeMode == Outline) {
        painter.setPen(roundPen(colour, s.width));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
    }
    zariShape(&painter, s.shapeType, rect, s.arrowDirection);
}

void paintFreehand(QImage* image, const Stroke& s)
{
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(s.eraser ? QPainter::CompositionMode_Clear
                                        : QPainter::CompositionMode_SourceOver);
    const QColor colour = s.eraser ? QColor(Qt::transparent) : s.color;
    if (staysOnFirstPoint(s.points)) {
        const double radius = double(s.width) * 0.5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        painter.drawEllipse(QPointF(s.points[0].x, s.points[0].y), radius, radius);
        return;
    }
    painter.setPen(roundPen(colour, s.width));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    buildStrokePath(&path, s.points, 1.0f, 0.0f, 1.0f, 0.0f);
    painter.drawPath(path);
}

} // namespace

// A stroke that never left its first point, such as a committed dot.
bool staysOnFirstPoint(const std::vector<StrokePoint>& points)
{
    return std::all_of(points.begin(), points.end(), [&](const StrokePoint& p) {
        return p.x == points[0].x && p.y == points[0].y;
    });
}

void paintStroke(QImage* image, const Stroke& s, int fillTolerance)
{
    if (s.points.empty())
        return;
    if (s.fill)
        paintFill(image, s, fillTolerance);
    else if (s.shape && s.points.size() >= 2)
        paintShape(image, s);
    else
        paintFreehand(image, s);
}

void buildStrokePath(QPainterPath* path, const std::vector<StrokePoint>& points, float sx, float tx,
                     float sy, float ty)
{
    const size_t n = points.size();
    if (n == 0)
        return;
    const auto map = [&](float x, float y) { return QPointF(x * sx + tx, y * sy + ty); };

    path->moveTo(map(points[0].x, points[0].y));
    if (n == 1) {
        path->lineTo(map(points[0].x, points[0].y));
        return;
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        const float mx = (points[i].x + points[i + 1].x) * 0.5f;
        const float my = (points[i].y + points[i + 1].y) * 0.5f;
        path->quadTo(map(points[i].x, points[i].y), map(mx, my));
    }
    path->lineTo(map(points[n - 1].x, points[n - 1].y));
}

quint32 colorToRgba8888(const QColor& c)
{
    return quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16 |
           quint32(c.alpha()) << 24;
}
