/*
 * Turns a drag into a rectangle and an arrow direction, and a rectangle into a closed outline.
 * shapeRect and dragArrowDirection interpret the two drag points; shapePath picks the builder for
 * the type, and zariShape draws its result. A rectangle under half a pixel both ways gives an
 * empty path. The y axis points down, so smaller y is higher, and much of the geometry is computed
 * in single precision before it enters the double-precision path.
 */
#include "canvas/Shapes.h"

#include "canvas/Stroke.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace
{

constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = kPi / 2.0f;

// Both sides must be short: a drag of 40 by 0 pixels still makes a shape.
bool tooSmall(const QRectF& r)
{
    return r.width() < 0.5 && r.height() < 0.5;
}

// Closing the subpath gives an outline pen a join at the first vertex instead of two loose ends.
void addClosedPolygon(QPainterPath& path, const QPolygonF& polygon)
{
    path.addPolygon(polygon);
    path.closeSubpath();
}

// Vertices on an ellipse about the centre; the offsets are computed in
// single precision and added to the double centre.
void addRadialPolygon(QPainterPath& path, QPointF centre, int count, float divisor,
                      bool doubledAngle, bool fromTop, float rxEven, float ryEven, float rxOdd,
                      float ryOdd)
{
    for (int k = 0; k < count; ++k) {
        // The angle step is pi / divisor, or twice that when doubled. The star takes 10 single
        // steps of 36 degrees, the pentagon 5 doubled steps of 72, the hexagon 6 doubled steps of
        // 60.
        const float n = doubledAngle ? float(k + k) : float(k);
        float a = n * kPi / divisor;
        // Angle 0 points right; a quarter turn back puts the first vertex at the top, since y
        // grows downward.
        if (fromTop)
            a -= kHalfPi;
        // Even vertices use one pair of radii and odd ones the other, which makes the star's
        // points and notches; the pentagon and hexagon pass the same pair twice.
        const bool even = (k % 2) == 0;
        const float ox = std::cos(a) * (even ? rxEven : rxOdd);
        const float oy = std::sin(a) * (even ? ryEven : ryOdd);
        const QPointF p(centre.x() + double(ox), centre.y() + double(oy));
        if (k == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
}

// Seven vertices: the shaft fills the middle 44% across the arrow and the head takes the last 40%
// along it. Right in a 100 by 50 rectangle at the origin has its shaft from y 14 to 36, its head
// starting at x 60 and its tip at (100, 25).
void addArrow(QPainterPath& path, const QRectF& r, int direction)
{
    const float L = float(r.left()), T = float(r.top()), R = float(r.right()),
                B = float(r.bottom());
    const float W = float(r.width()), H = float(r.height());
    QPolygonF p;
    switch (direction) {
    case Right:
        p << QPointF(L, T + 0.28f * H) << QPointF(L + 0.6f * W, T + 0.28f * H)
          << QPointF(L + 0.6f * W, T) << QPointF(R, T + 0.5f * H) << QPointF(L + 0.6f * W, B)
          << QPointF(L + 0.6f * W, T + 0.72f * H) << QPointF(L, T + 0.72f * H);
        break;
    case Down:
        p << QPointF(L + 0.28f * W, T) << QPointF(L + 0.28f * W, T + 0.6f * H)
          << QPointF(L, T + 0.6f * H) << QPointF(L + 0.5f * W, B) << QPointF(R, T + 0.6f * H)
          << QPointF(R - 0.28f * W, T + 0.6f * H) << QPointF(R - 0.28f * W, T);
        break;
    case Left:
        p << QPointF(R, T + 0.28f * H) << QPointF(L + 0.4f * W, T + 0.28f * H)
          << QPointF(L + 0.4f * W, T) << QPointF(L, T + 0.5f * H) << QPointF(L + 0.4f * W, B)
          << QPointF(L + 0.4f * W, T + 0.72f * H) << QPointF(R, T + 0.72f * H);
        break;
    default: // Up, and every other value
        p << QPointF(L + 0.28f * W, B) << QPointF(L + 0.28f * W, T + 0.4f * H)
          << QPointF(L, T + 0.4f * H) << QPointF(L + 0.5f * W, T) << QPointF(R, T + 0.4f * H)
          << QPointF(R - 0.28f * W, T + 0.4f * H) << QPointF(R - 0.28f * W, B);
        break;
    }
    addClosedPolygon(path, p);
}

void addHeart(QPainterPath& path, const QRectF& r)
{
    const float L = float(r.left()), T = float(r.top());
    const float W = float(r.width()), H = float(r.height());
    const float cx = L + W * 0.5f;
    const float y0 = T + H * 0.42f;
    const float sx = W / 34.0f;
    const float sy = H / 33.0f;
    // Walks the curve once in 80 steps, the last landing on the first point again. Step 0 is the
    // notch, 5 units above y0; step 40 is the bottom tip, 17 units below it. Steps 20 and 60 are
    // the widest, 16 units either side of cx, so 32 of the 34 units of width are used.
    for (int i = 0; i <= 80; ++i) {
        const float t = float(i + i) * kPi / 80.0f;
        const float s = std::sin(t);
        const float x = s * 16.0f * s * s * sx + cx;
        const float y = y0 - (13.0f * std::cos(t) - 5.0f * std::cos(2.0f * t) -
                              2.0f * std::cos(3.0f * t) - std::cos(4.0f * t)) *
                                 sy;
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    path.closeSubpath();
}

void addCross(QPainterPath& path, const QRectF& r)
{
    const float cx = float(r.center().x()), cy = float(r.center().y());
    // Half the bar thickness, from the shorter side so that both bars are equally thick: a 100 by
    // 50 rectangle gives 14, thus bars of 28 that still reach all four edges.
    const float a = float(std::min(r.width(), r.height())) * 0.28f;
    const float L = float(r.left()), T = float(r.top()), R = float(r.right()),
                B = float(r.bottom());
    QPolygonF p;
    p << QPointF(cx - a, T) << QPointF(cx + a, T) << QPointF(cx + a, cy - a) << QPointF(R, cy - a)
      << QPointF(R, cy + a) << QPointF(cx + a, cy + a) << QPointF(cx + a, B) << QPointF(cx - a, B)
      << QPointF(cx - a, cy + a) << QPointF(L, cy + a) << QPointF(L, cy - a)
      << QPointF(cx - a, cy - a);
    addClosedPolygon(path, p);
}

} // namespace

QRectF shapeRect(QPointF a, QPointF b, bool square)
{
    // The longer extent is applied to both axes while a stays put and each axis keeps its drag
    // direction. From (10, 10) to (40, -5) m is 30, so b becomes (40, -20). An axis with no
    // movement grows in the positive direction.
    if (square) {
        const float dx = float(b.x() - a.x());
        const float dy = float(b.y() - a.y());
        const float m = std::max(std::fabs(dx), std::fabs(dy));
        b = QPointF(a.x() + double(dx >= 0.0f ? m : -m), a.y() + double(dy >= 0.0f ? m : -m));
    }
    // Sorting the corners keeps width and height from going negative when the drag runs left or
    // up.
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::fabs(b.x() - a.x()),
                  std::fabs(b.y() - a.y()));
}

int dragArrowDirection(QPointF start, QPointF end)
{
    const float dx = float(end.x() - start.x());
    const float dy = float(end.y() - start.y());
    if (dx == 0.0f && dy == 0.0f)
        return Right;
    // The longer axis wins and an exact diagonal counts as horizontal. Past this test dy cannot be
    // zero, so (3, -4) gives Up.
    if (std::fabs(dx) >= std::fabs(dy))
        return dx >= 0.0f ? Right : Left;
    return dy > 0.0f ? Down : Up;
}

QPainterPath shapePath(int type, const QRectF& r, int arrowDirection)
{
    QPainterPath path;
    if (tooSmall(r))
        return path;

    const double L = r.left(), T = r.top(), R = r.right(), B = r.bottom();
    const QPointF c = r.center();
    switch (type) {
    case Rectangle:
        path.addRect(r);
        break;
    case Ellipse:
        path.addEllipse(r);
        break;
    case Triangle:
        addClosedPolygon(path, QPolygonF() << QPointF(c.x(), T) << QPointF(R, B) << QPointF(L, B));
        break;
    case Diamond:
        addClosedPolygon(path, QPolygonF() << QPointF(c.x(), T) << QPointF(R, c.y())
                                           << QPointF(c.x(), B) << QPointF(L, c.y()));
        break;
    // Built from the shorter side, so the star stays regular and centred in a long rectangle: 100
    // by 60 gives radii 30 and 12. The pentagon and hexagon stretch with the rectangle instead.
    case Star: {
        const float outer = float(std::min(r.width(), r.height())) * 0.5f;
        const float inner = outer * 0.4f;
        addRadialPolygon(path, c, 10, 5.0f, false, true, outer, outer, inner, inner);
        break;
    }
    case Pentagon: {
        const float rx = float(r.width() * 0.5), ry = float(r.height() * 0.5);
        addRadialPolygon(path, c, 5, 5.0f, true, true, rx, ry, rx, ry);
        break;
    }
    // Starts at the right, so vertices touch the left and right edges, while the flat top and
    // bottom stop at about 0.87 of the half height.
    case Hexagon: {
        const float rx = float(r.width() * 0.5), ry = float(r.height() * 0.5);
        addRadialPolygon(path, c, 6, 6.0f, true, false, rx, ry, rx, ry);
        break;
    }
    case Arrow:
        addArrow(path, r, arrowDirection);
        break;
    case Heart:
        addHeart(path, r);
        break;
    default: // Cross, and every value outside the enumeration
        addCross(path, r);
        break;
    }
    return path;
}

void zariShape(QPainter* painter, int type, const QRectF& r, int arrowDirection)
{
    if (tooSmall(r))
        return;
    painter->drawPath(shapePath(type, r, arrowDirection));
}
