#include "canvas/StrokePainter.h"

#include "canvas/FloodFill.h"
#include "canvas/Shapes.h"

#include <QBrush>
#include <QPainter>
#include <QPen>

#include <QPolygonF>

#include <algorithm>
#include <cmath>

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

// Geometry farther outside the image than the pen reaches paints nothing
// there, yet the rasteriser walks all of it: a segment or shape thousands of
// pixels beyond the edges takes seconds. Whatever reaches beyond this
// rectangle is clipped to it first (2 px more than the pen's half width, for
// the antialiased edge), which leaves every pixel of the image as it was.
QRectF paintReach(const QImage& image, double halfWidth)
{
    const double m = halfWidth + 2.0;
    return QRectF(-m, -m, image.width() + 2.0 * m, image.height() + 2.0 * m);
}

// Liang-Barsky: clips the segment a-b to r; false when nothing of it is inside.
bool clipSegment(QPointF* a, QPointF* b, const QRectF& r)
{
    const double dx = b->x() - a->x();
    const double dy = b->y() - a->y();
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a->x() - r.left(), r.right() - a->x(), a->y() - r.top(), r.bottom() - a->y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = *a;
    if (t1 < 1.0)
        *b = QPointF(start.x() + t1 * dx, start.y() + t1 * dy);
    if (t0 > 0.0)
        *a = QPointF(start.x() + t0 * dx, start.y() + t0 * dy);
    return true;
}

// Sutherland-Hodgman against one edge of r; `side` 0..3 = left, right, top, bottom.
QPolygonF clipPolygonEdge(const QPolygonF& in, const QRectF& r, int side)
{
    const auto inside = [&](const QPointF& p) {
        switch (side) {
        case 0: return p.x() >= r.left();
        case 1: return p.x() <= r.right();
        case 2: return p.y() >= r.top();
        default: return p.y() <= r.bottom();
        }
    };
    const auto cross = [&](const QPointF& a, const QPointF& b) {
        const double t = side < 2 ? ((side == 0 ? r.left() : r.right()) - a.x()) / (b.x() - a.x())
                                  : ((side == 2 ? r.top() : r.bottom()) - a.y()) / (b.y() - a.y());
        return QPointF(a.x() + t * (b.x() - a.x()), a.y() + t * (b.y() - a.y()));
    };
    QPolygonF out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QPointF& cur = in[i];
        const QPointF& prev = in[(i + in.size() - 1) % in.size()];
        if (inside(cur)) {
            if (!inside(prev))
                out << cross(prev, cur);
            out << cur;
        } else if (inside(prev)) {
            out << cross(prev, cur);
        }
    }
    return out;
}

// The part of `path` that can reach into the image, as polygons: filled
// areas clipped to r (the zero-width seams this leaves lie on r's border,
// outside the image), outlines cut into the runs of edges inside r (the
// round caps at the cuts lie outside the image too).
QPainterPath clipToReach(const QPainterPath& path, const QRectF& r, bool outline)
{
    QPainterPath out;
    out.setFillRule(path.fillRule());
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        if (outline) {
            bool open = false;
            for (qsizetype i = 0; i + 1 < polygon.size(); ++i) {
                QPointF a = polygon[i];
                QPointF b = polygon[i + 1];
                const bool wholeStart = r.contains(a);
                if (!clipSegment(&a, &b, r)) {
                    open = false;
                    continue;
                }
                if (!open || !wholeStart)
                    out.moveTo(a);
                out.lineTo(b);
                open = b == polygon[i + 1];
            }
            continue;
        }
        QPolygonF clipped = polygon;
        for (int side = 0; side < 4 && !clipped.isEmpty(); ++side)
            clipped = clipPolygonEdge(clipped, r, side);
        if (clipped.size() >= 3) {
            out.addPolygon(clipped);
            out.closeSubpath();
        }
    }
    return out;
}

void paintShape(QImage* image, const Stroke& s)
{
    const QPointF start(s.points[0].x, s.points[0].y);
    const QPointF end(s.points[1].x, s.points[1].y);
    const QRectF rect = shapeRect(start, end, false);
    if (rect.width() < 0.5 && rect.height() < 0.5)
        return; // too small to draw, as zariShape has it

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
    QPainterPath path = shapePath(s.shapeType, rect, s.arrowDirection);
    const bool outline = s.shapeMode == Outline;
    const QRectF reach = paintReach(*image, outline ? double(s.width) * 0.5 : 0.0);
    if (!reach.contains(path.controlPointRect()))
        path = clipToReach(path, reach, outline);
    painter.drawPath(path);
}

void paintFreehand(QImage* image, const Stroke& s)
{
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(s.eraser ? QPainter::CompositionMode_Clear
                                        : QPainter::CompositionMode_SourceOver);
    const QColor colour = s.eraser ? QColor(Qt::transparent) : s.color;
    const double halfWidth = double(s.width) * 0.5;
    const QRectF reach = paintReach(*image, halfWidth);
    if (staysOnFirstPoint(s.points)) {
        const double radius = halfWidth;
        if (!reach.contains(QPointF(s.points[0].x, s.points[0].y)))
            return; // the disc lies wholly outside the image
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        painter.drawEllipse(QPointF(s.points[0].x, s.points[0].y), radius, radius);
        return;
    }
    painter.setPen(roundPen(colour, s.width));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    if (s.points.size() == 2) {
        // A segment (what the co-op editor sends per move) may run far beyond
        // the image; only its part within reach is drawn.
        QPointF a(s.points[0].x, s.points[0].y);
        QPointF b(s.points[1].x, s.points[1].y);
        if (!clipSegment(&a, &b, reach))
            return;
        path.moveTo(a);
        path.lineTo(b);
    } else {
        buildStrokePath(&path, s.points, 1.0f, 0.0f, 1.0f, 0.0f);
    }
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

namespace
{

// `box` grown by `margin` and cut to the image.
QRect reachOf(QRectF box, double margin, const QSize& size)
{
    const QRect all(QPoint(0, 0), size);
    box.adjust(-margin, -margin, margin, margin);
    const QRectF inside = box.intersected(QRectF(all));
    if (inside.isEmpty())
        return QRect();
    return inside.toAlignedRect().intersected(all);
}

// Antialiasing may touch the pixel beyond the exact edge.
constexpr double kEdgeMargin = 2.0;

} // namespace

QRect shapePaintBounds(int shapeType, int shapeMode, float width, const QRectF& rect,
                       int arrowDirection, const QSize& size)
{
    const QRectF box = shapePath(shapeType, rect, arrowDirection).controlPointRect();
    if (box.isNull())
        return QRect();
    return reachOf(box, kEdgeMargin + (shapeMode == Outline ? double(width) * 0.5 : 0.0), size);
}

QRect strokePaintBounds(const Stroke& s, const QSize& size)
{
    if (s.points.empty())
        return QRect();
    if (s.fill)
        return QRect(QPoint(0, 0), size);
    if (s.shape && s.points.size() >= 2) {
        const QRectF rect = shapeRect(QPointF(s.points[0].x, s.points[0].y),
                                      QPointF(s.points[1].x, s.points[1].y), false);
        return shapePaintBounds(s.shapeType, s.shapeMode, s.width, rect, s.arrowDirection, size);
    }
    float minX = s.points[0].x, maxX = minX, minY = s.points[0].y, maxY = minY;
    for (const StrokePoint& p : s.points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return reachOf(QRectF(QPointF(minX, minY), QPointF(maxX, maxY)), kEdgeMargin + double(s.width) * 0.5,
                   size);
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
