/*
 * Makes the icons along two routes that both end in a QIcon of the requested size. SVG texts go to
 * makeTintedSvgIcon with the wanted colour. The others are drawn by paintedIcon, which prepares a
 * pixmap and a painter and then calls the drawing function it was given; the geometric shapes
 * reach it through shapeIcon, with an outline from shapeIconPath. Coordinates are computed from
 * the size, whereas pen widths are fixed in pixels. No state is kept between calls, so they may
 * come in any order.
 */
#include "editor/EditorIcons.h"

#include "canvas/Stroke.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <functional>

// An arrow curving back to the left, its head at the left end.
const char undoIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">
<path stroke="ICON_COLOR" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"
 d="M18 13Q12.5 7 7 12.8M7 10V13H10"/>
</svg>)svg";

// The undo arrow mirrored: curving over to the right.
const char redoIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">
<path stroke="ICON_COLOR" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"
 d="M6 13Q11.5 7 17 12.8M17 10V13H14"/>
</svg>)svg";

// A screen on a stand.
const char monitorIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
<rect x="0.75" y="2" width="18.5" height="12" rx="1.5" fill="none" stroke="ICON_COLOR" stroke-width="1.6"/>
<path d="M10 14V17M6 17H14" fill="none" stroke="ICON_COLOR" stroke-width="1.6" stroke-linecap="round"/>
</svg>)svg";

// Three sheets seen at an angle: the top one whole, the two below it as
// their lower edges, half faded.
const char layersIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">
<path stroke="ICON_COLOR" stroke-width="1.5" stroke-linejoin="round"
 d="M11.2 4.3Q12 4 12.8 4.3L21.1 7.6Q22 8 21.1 8.4L12.8 11.7Q12 12 11.2 11.7L2.9 8.4Q2 8 2.9 7.6Z"/>
<path stroke="ICON_COLOR" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" opacity="0.5"
 d="M2.4 10.4Q2 11.6 2.9 12.4L11.2 15.7Q12 16 12.8 15.7L21.1 12.4Q22 11.6 21.6 10.4
    M2.4 14.4Q2 15.6 2.9 16.4L11.2 19.7Q12 20 12.8 19.7L21.1 16.4Q22 15.6 21.6 14.4"/>
</svg>)svg";

// A triangle on top, a square at the lower left and a circle at the lower
// right, narrow gaps between them. The outline icon draws the same path with
// a stroke, in a view box 50 units larger on every side.
#define QL_SHAPES_PATH                                                                             \
    "M512 30L772 470H252Z"                                                                         \
    "M40 540H480V980H40Z"                                                                          \
    "M544 760A220 220 0 1 0 984 760A220 220 0 1 0 544 760Z"

// The path macro is a string literal and is joined to its neighbours when compiled, so both icons
// share one outline.
const char shapesFilledIconSvg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1025\" "
                                   "viewBox=\"0 0 1024 1025\"><path fill=\"ICON_COLOR\" d=\"" QL_SHAPES_PATH "\"/></svg>";

// Half of the 77 unit stroke, 38.5 units, falls outside the path. The triangle's tip at y 30 is
// thus painted up to about -8.5, which a view box starting at 0 would cut off.
const char shapesOutlineIconSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1124\" height=\"1125\" viewBox=\"-50 -50 1124 1125\">"
    "<path fill=\"none\" stroke=\"ICON_COLOR\" stroke-width=\"77\" stroke-linejoin=\"round\" d=\"" QL_SHAPES_PATH
    "\"/></svg>";

#undef QL_SHAPES_PATH

// A person in front on the left (ring head, shoulder band) and part of a
// second one behind on the right.
const char usersIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="ICON_COLOR">
<path fill-rule="evenodd" d="M9 2.5A5.5 5.5 0 1 1 9 13.5A5.5 5.5 0 1 1 9 2.5ZM9 4A4 4 0 1 0 9 12A4 4 0 1 0 9 4Z
 M1.75 22A7.25 7.25 0 0 1 16.25 22A0.75 0.75 0 0 1 14.75 22A5.75 5.75 0 0 0 3.25 22A0.75 0.75 0 0 1 1.75 22Z"/>
<path d="M16 3.25A4.75 4.75 0 0 1 16 12.75A0.75 0.75 0 0 1 16 11.25A3.25 3.25 0 0 0 16 4.75A0.75 0.75 0 0 1 16 3.25Z
 M17 15.75A6.25 6.25 0 0 1 23.25 22A0.75 0.75 0 0 1 21.75 22A4.75 4.75 0 0 0 17 17.25A0.75 0.75 0 0 1 17 15.75Z"/>
</svg>)svg";

// A push pin tilted by 45 degrees: head at the upper right, needle to the
// lower-left corner; a slot cut into the body.
const char pinIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">
<g transform="rotate(45 12 12)">
<path fill="ICON_COLOR" fill-rule="evenodd"
 d="M8.5 0H15.5Q16.5 0 16.5 1V2Q16.5 3 15.5 3H14.75V10L18.5 13V14.5H12.7V22.5L12 24L11.3 22.5V14.5H5.5V13L9.25 10V3H8.5Q7.5 3 7.5 2V1Q7.5 0 8.5 0Z
    M10.75 4.5H13.25V9H10.75Z"/>
</g>
</svg>)svg";

// The dock's logo: a pencil from the upper right down to its point at the
// lower left, a ferrule line across its upper part, over a round painter's
// palette with four paint wells and a thumb hole.
const char logoSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="337.84" height="372.55" viewBox="0 0 337.84 372.55">
<style>.fill{fill:ICON_COLOR;stroke:none;fill-rule:evenodd}.line{fill:none;stroke:ICON_COLOR;stroke-linecap:round;stroke-width:24.56px}.none{fill:none;stroke-width:0}</style>
<rect class="none" width="337.84" height="372.55"/>
<path class="fill"
 d="M254.54 156.04L123 303.18A110 110 0 1 0 254.54 156.04Z
    M234.3 198.1a14 14 0 1 0 28 0a14 14 0 1 0 -28 0Z
    M272.6 233.3a14 14 0 1 0 28 0a14 14 0 1 0 -28 0Z
    M274.9 285.3a14 14 0 1 0 28 0a14 14 0 1 0 -28 0Z
    M239.7 323.6a14 14 0 1 0 28 0a14 14 0 1 0 -28 0Z
    M167.6 304.1a22 22 0 1 0 44 0a22 22 0 1 0 -44 0Z"/>
<path class="fill" d="M325.70 55.45L305.70 77.82L260.97 37.82L280.97 15.46Q287.64 8.00 295.09 14.67L324.91 41.33Q332.36 48.00 325.70 55.45Z"/>
<path class="line" d="M273.56 95.35L247.14 71.73"/>
<path class="fill" d="M259.72 129.25L112.42 294.01L40 330L67.69 254.02L214.99 89.26Z"/>
</svg>)svg";

QPixmap transparentPixmap(QSize size)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so without this fill stray pixels could show around the
    // icon.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPen iconPen(const QColor& color, float width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

namespace
{

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
// Pen widths are in pixels and do not grow with the icon, so a larger icon gets relatively finer
// lines.
constexpr float kShapePen = 1.5f;
constexpr float kJitterPen = 1.3f;
constexpr float kEyePen = 1.3f;
constexpr float kLashPen = 1.1f;

QPainterPath polygonPath(const QPolygonF& points)
{
    QPainterPath path;
    path.addPolygon(points);
    // addPolygon leaves the outline open. Closing it draws the last edge and gives the starting
    // corner a proper join instead of two loose line ends.
    path.closeSubpath();
    return path;
}

// Points i = 0..count-1 at angle start + i * step around a centre.
QPolygonF radialPoints(int count, QPointF centre, float start, float step, const std::function<float(int)>& radius)
{
    QPolygonF points;
    for (int i = 0; i < count; ++i) {
        // The y axis points down, so an angle of -kHalfPi is straight up and growing angles run
        // clockwise.
        const float a = float(i) * step + start;
        points << QPointF(double(float(centre.x()) + std::cos(a) * radius(i)),
                          double(float(centre.y()) + std::sin(a) * radius(i)));
    }
    return points;
}

// The frame of every painted icon: a transparent pixmap, antialiasing, the
// icon pen and no brush, then draw.
QIcon paintedIcon(const QColor& color, QSize size, float penWidth, const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap = transparentPixmap(size);
    // An empty size gives a null pixmap, which a painter cannot draw on, so draw is not called and
    // the icon is null too.
    if (!size.isEmpty()) {
        // The painter lives only in this block, so that painting has ended before the pixmap is
        // copied into the icon.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(iconPen(color, penWidth));
        painter.setBrush(Qt::NoBrush);
        // Called before this function returns, so callers may capture their locals by reference.
        // The function may change the pen and brush, as the eye icons do.
        draw(painter);
    }
    return QIcon(pixmap);
}

QIcon shapeIcon(int shapeType, const QColor& color, QSize size)
{
    // The path is already in pixmap pixels and is drawn without any transform. An unknown shape
    // type gives an empty path, which draws nothing.
    const QPainterPath path = shapeIconPath(shapeType, QSizeF(size));
    return paintedIcon(color, size, kShapePen, [&](QPainter& painter) { painter.drawPath(path); });
}

} // namespace

QPainterPath shapeIconPath(int shapeType, QSizeF size)
{
    const float W = float(size.width());
    const float H = float(size.height());
    const float cx = W * 0.5f;
    const float cy = H * 0.5f;
    // Both sides are cut to whole pixels before they are compared: 20.7 by 18.9 gives 18.
    const float minSide = float(std::min(int(size.width()), int(size.height())));
    QPainterPath path;
    switch (shapeType) {
    case Rectangle: {
        // The margin is taken from the width and used on all four sides: 20 by 20 gives a margin
        // of 3 and a square of 14.
        const float m = W * 0.15f;
        path.addRect(QRectF(m, m, W - 2 * m, H - 2 * m));
        break;
    }
    case Ellipse: {
        const float m = W * 0.1f;
        path.addEllipse(QRectF(m, m, W - 2 * m, H - 2 * m));
        break;
    }
    case Triangle: {
        const float m = W * 0.1f;
        // At 20 by 20 the corners are (10, 2), (18, 18) and (2, 18).
        path = polygonPath(QPolygonF({QPointF(W / 2, m), QPointF(W - m, H - m), QPointF(m, H - m)}));
        break;
    }
    case Diamond:
        path = polygonPath(QPolygonF({QPointF(cx, cy - H * 0.42f), QPointF(cx + W * 0.42f, cy),
                                      QPointF(cx, cy + H * 0.42f), QPointF(cx - W * 0.42f, cy)}));
        break;
    case Star: {
        const float outer = minSide * 0.45f;
        const float inner = outer * 0.4f;
        // Ten points 36 degrees apart, starting at the top; even ones are the tips and odd ones
        // the notches. At 20 px the radii are 9 and 3.6.
        path = polygonPath(radialPoints(10, QPointF(cx, cy), -kHalfPi, kPi / 5,
                                        [&](int i) { return i % 2 == 0 ? outer : inner; }));
        break;
    }
    case Pentagon: {
        const float radius = minSide * 0.43f;
        // A pentagon standing on its flat side reaches less far below its centre than above it, so
        // the centre sits slightly low. At 20 px the radius is 8.6 and the outline runs from y 1.8
        // to about 17.4, leaving more even gaps than a centre at 10 would.
        path = polygonPath(radialPoints(5, QPointF(cx, H * 0.52f), -kHalfPi, 2 * kPi / 5, [&](int) { return radius; }));
        break;
    }
    case Hexagon: {
        const float radius = minSide * 0.43f;
        // Starting at angle 0 puts corners at the far left and right, with flat edges at top and
        // bottom. At 20 px the corners reach x 1.4 and 18.6.
        path = polygonPath(radialPoints(6, QPointF(cx, cy), 0.0f, 2 * kPi / 6, [&](int) { return radius; }));
        break;
    }
    case Arrow:
        // The outer points keep a fixed 1.5 px from the edges, enough for the half of the 1.5 px
        // pen that falls outside the outline. At 20 by 20 the shaft spans y 6 to 14, the head
        // begins at x 11.6 and the tip is at (18.5, 10).
        path = polygonPath(QPolygonF({QPointF(1.5, H * 0.3f), QPointF(W * 0.58f, H * 0.3f), QPointF(W * 0.58f, 1.5),
                                      QPointF(W - 1.5f, H * 0.5f), QPointF(W * 0.58f, H - 1.5f),
                                      QPointF(W * 0.58f, H * 0.7f), QPointF(1.5, H * 0.7f)}));
        break;
    case Heart: {
        QPolygonF points;
        // Sixty steps round a full turn; the last point falls on the first, so closing the path
        // adds no visible edge.
        for (int i = 0; i <= 60; ++i) {
            const float t = 2.0f * float(i) * kPi / 60.0f;
            const float s = std::sin(t);
            // The curve is 32 units wide and is scaled as if it were 34, which leaves one unit
            // free on each side: at 20 px it runs from about 0.6 to 19.4.
            const float x = 16.0f * s * s * s * (W / 34.0f) + cx;
            // The bracket is subtracted because the formula's y points up and the pixmap's points
            // down. At 20 px, i = 0 is the notch between the lobes (bracket 5, y about 5.4) and i
            // = 30 the lower tip (bracket -17, y about 18.7).
            const float y = H * 0.42f - (13.0f * std::cos(t) - 5.0f * std::cos(2 * t) - 2.0f * std::cos(3 * t) -
                                         std::cos(4 * t)) * (H / 33.0f);
            points << QPointF(x, y);
        }
        path = polygonPath(points);
        break;
    }
    case Cross: {
        const float m = W * 0.08f;
        const float a = W * 0.28f;
        // Twelve corners, clockwise from the top arm's left one. Half the arm's thickness is taken
        // from the width for both arms: at 20 by 20 the arms are 11.2 thick and stick out 2.8
        // beyond the central square, which spans 4.4 to 15.6.
        path = polygonPath(QPolygonF({QPointF(cx - a, m), QPointF(cx + a, m), QPointF(cx + a, cy - a),
                                      QPointF(W - m, cy - a), QPointF(W - m, cy + a), QPointF(cx + a, cy + a),
                                      QPointF(cx + a, H - m), QPointF(cx - a, H - m), QPointF(cx - a, cy + a),
                                      QPointF(m, cy + a), QPointF(m, cy - a), QPointF(cx - a, cy - a)}));
        break;
    }
    default:
        break;
    }
    return path;
}

QPainterPath zariWiggle(float y, float s)
{
    QPainterPath path;
    path.moveTo(2 * s, y * s);
    // A quadratic curve rises only half as far as its control point, so an offset of 2 units gives
    // a crest of 1: with y 10 and s 1 the wave swings between 9 and 11. The two control points lie
    // on one straight line through the midpoint (9, y), which makes the halves meet without a
    // kink; move one and the other must follow.
    path.quadTo(5.5f * s, (y - 2) * s, 9 * s, y * s);
    path.quadTo(12.5f * s, (y + 2) * s, 16 * s, y * s);
    return path;
}

QIcon makeUndoIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(undoIconSvg, color, size); }
QIcon makeRedoIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(redoIconSvg, color, size); }
QIcon makeMonitorIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(monitorIconSvg, color, size); }
QIcon makeLayersIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(layersIconSvg, color, size); }
QIcon makeShapesFilledIcon(const QColor& color, QSize size)
{
    return makeTintedSvgIcon(shapesFilledIconSvg, color, size);
}
QIcon makeShapesOutlineIcon(const QColor& color, QSize size)
{
    return makeTintedSvgIcon(shapesOutlineIconSvg, color, size);
}
QIcon makeUsersIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(usersIconSvg, color, size); }
QIcon makePinIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(pinIconSvg, color, size); }
QIcon makeZariIcon(const QColor& color, QSize size) { return makeTintedSvgIcon(logoSvg, color, size); }

QIcon makeJitterIcon(const QColor& color, QSize size)
{
    // Width alone sets the scale, for the heights too, so the three waves are laid out for a
    // square icon. At 18 px s is 0.9 and they lie at 4.95, 9 and 13.05.
    const float s = float(size.width()) / 20.0f;
    return paintedIcon(color, size, kJitterPen, [&](QPainter& painter) {
        for (float y : {5.5f, 10.0f, 14.5f})
            painter.drawPath(zariWiggle(y, s));
    });
}

QIcon makeRectangleIcon(const QColor& color, QSize size) { return shapeIcon(Rectangle, color, size); }
QIcon makeEllipseIcon(const QColor& color, QSize size) { return shapeIcon(Ellipse, color, size); }
QIcon makeTriangleIcon(const QColor& color, QSize size) { return shapeIcon(Triangle, color, size); }
QIcon makeDiamondIcon(const QColor& color, QSize size) { return shapeIcon(Diamond, color, size); }
QIcon makeStarIcon(const QColor& color, QSize size) { return shapeIcon(Star, color, size); }
QIcon makePentagonIcon(const QColor& color, QSize size) { return shapeIcon(Pentagon, color, size); }
QIcon makeHexagonIcon(const QColor& color, QSize size) { return shapeIcon(Hexagon, color, size); }
QIcon makeArrowIcon(const QColor& color, QSize size) { return shapeIcon(Arrow, color, size); }
QIcon makeHeartIcon(const QColor& color, QSize size) { return shapeIcon(Heart, color, size); }
QIcon makeCrossIcon(const QColor& color, QSize size) { return shapeIcon(Cross, color, size); }

QIcon makeShapeIcon(int shapeType, const QColor& color, QSize size)
{
    return shapeIcon(shapeType, color, size);
}

QIcon makeEyeIcon(const QColor& color, QSize size)
{
    const float W = float(size.width());
    const float H = float(size.height());
    const float cx = W * 0.5f;
    const float cy = H * 0.5f;
    return paintedIcon(color, size, kEyePen, [&](QPainter& painter) {
        QPainterPath almond;
        almond.moveTo(cx - W * 0.42f, cy);
        // The control points lie 0.616 of the height from the middle, and the lids reach half of
        // that. At 20 px they peak at y 3.84 and 16.16, although the upper control point is above
        // the pixmap at -2.32.
        almond.quadTo(cx, cy - H * 0.28f * 2.2f, cx + W * 0.42f, cy);
        almond.quadTo(cx, cy + H * 0.28f * 2.2f, cx - W * 0.42f, cy);
        painter.drawPath(almond);
        // The pupil is filled without an outline, so its size is exactly the given radii, 2.2 at
        // 20 px. This has to follow the almond, which needs the pen and no brush.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(cx, cy), W * 0.11f, H * 0.11f);
    });
}

QIcon makeEyeClosedIcon(const QColor& color, QSize size)
{
    const float W = float(size.width());
    const float H = float(size.height());
    const float cx = W * 0.5f;
    const float y0 = H * 0.52f;
    const float k = W * 0.42f;
    return paintedIcon(color, size, kEyePen, [&](QPainter& painter) {
        QPainterPath lid;
        lid.moveTo(cx - k, y0);
        // The lid rises by half the control point's offset: at 20 px its ends are at y 10.4 and
        // its middle at 7.4.
        lid.quadTo(cx, y0 - H * 0.3f, cx + k, y0);
        painter.drawPath(lid);
        // The lid is already drawn, so the thinner pen affects the lashes alone.
        painter.setPen(iconPen(color, kLashPen));
        painter.drawLine(QPointF(cx - k / 2, y0), QPointF(cx - k / 2, y0 + H * 0.18f));
        // The middle lash starts higher and ends lower than its neighbours: at 20 px it runs from
        // y 10 to 14.4, the outer two from 10.4 to 14.
        painter.drawLine(QPointF(cx, y0 - H * 0.02f), QPointF(cx, y0 + H * 0.2f));
        painter.drawLine(QPointF(cx + k / 2, y0), QPointF(cx + k / 2, y0 + H * 0.18f));
    });
}
