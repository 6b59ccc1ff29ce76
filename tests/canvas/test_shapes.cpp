/*
 * Builds shape outlines from drags and boxes and checks their corners, extents and pixels against
 * hand-worked values. A drag first becomes a normalised rectangle, which the path builder then
 * fills with an outline for a type and an arrow direction; the painting test sends the same kind
 * of box through a painter into an image. The polygon tests share two helpers that turn a path
 * into a vertex list and compare it in order, so the starting corner and the winding are fixed as
 * well as the positions.
 */
#include "canvas/Shapes.h"

#include "canvas/Stroke.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// The outline's vertices in order, without the closing segment back to the start.
std::vector<QPointF> vertices(const QPainterPath& path)
{
    // Each path element becomes one vertex, curve control points included, so the result is a list
    // of corners only for outlines made of straight lines.
    std::vector<QPointF> v;
    for (int i = 0; i < path.elementCount(); ++i)
        v.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    // A closed path ends on a point equal to its start apart from rounding, hence the 1e-3 slack.
    // The size check keeps a path of a single move from losing its only point.
    if (v.size() > 1 && std::abs(v.back().x() - v.front().x()) < 1e-3 &&
        std::abs(v.back().y() - v.front().y()) < 1e-3)
        v.pop_back();
    return v;
}

void expectVertices(const QPainterPath& path, const std::vector<QPointF>& expected,
                    double tol = 1e-4)
{
    const std::vector<QPointF> got = vertices(path);
    // A failed ASSERT leaves this helper but not the test that called it. It has to come before
    // the loop, which indexes expected by the size of got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x(), expected[i].x(), tol) << "vertex " << i;
        EXPECT_NEAR(got[i].y(), expected[i].y(), tol) << "vertex " << i;
    }
}

} // namespace

TEST(ShapeRect, NormalisesTheDragAndSquaresItInTheDragsQuadrant)
{
    struct Case {
        QPointF a, b;
        bool square;
        QRectF expected;
    };
    // The squared side is the longer leg, laid off from the start towards the end. From (10,10) to
    // (4,20) the legs are 6 and 10, so the box goes 10 left and 10 down and its left edge is 0.
    // From (0,0) to (30,-10) the side is 30 upwards, so its top is -30.
    const Case cases[] = {
        {{10, 10}, {4, 20}, false, {4, 10, 6, 10}},  {{10, 10}, {4, 20}, true, {0, 10, 10, 10}},
        {{0, 0}, {30, -10}, true, {0, -30, 30, 30}}, {{5, 5}, {-5, -1}, true, {-5, -5, 10, 10}},
        {{7, 3}, {7, 3}, false, {7, 3, 0, 0}},       {{7, 3}, {7, 3}, true, {7, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        const QRectF r = shapeRect(c.a, c.b, c.square);
        EXPECT_EQ(r, c.expected) << c.a.x() << "," << c.a.y() << " -> " << c.b.x() << ","
                                 << c.b.y();
        EXPECT_GE(r.width(), 0.0);
        EXPECT_GE(r.height(), 0.0);
    }
}

TEST(DragArrowDirection, TakesTheDominantAxisWithTiesGoingHorizontal)
{
    struct Case {
        QPointF end;
        int expected;
    };
    // Y grows downwards, so (0,3) is Down and (1,-3) is Up. Equal legs such as (5,-5) go by the
    // sign of x, and a drag of no length gives Right.
    const Case cases[] = {
        {{0, 0}, Right}, {{5, -5}, Right}, {{-5, 5}, Left}, {{0, 3}, Down},
        {{1, -3}, Up},   {{-4, 1}, Left},  {{9, 2}, Right}, {{0.5, 7}, Down},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragArrowDirection({0, 0}, c.end), c.expected) << c.end.x() << "," << c.end.y();
}

TEST(ShapePath, IsEmptyOnlyWhenBothSidesAreBelowHalfAPixel)
{
    // The loop includes -1 and 10, which fall back to the cross, so the size check must hold for
    // the fallback too.
    for (int type = -1; type <= 10; ++type) {
        EXPECT_TRUE(shapePath(type, QRectF(3, 3, 0.4, 0.4), Right).isEmpty()) << type;
        EXPECT_TRUE(shapePath(type, shapeRect({7, 3}, {7, 3}, false), Right).isEmpty()) << type;
    }
    // One long side is enough: a box of no width still yields an outline that a pen can draw.
    EXPECT_FALSE(shapePath(Rectangle, QRectF(0, 0, 0, 10), Right).isEmpty());
    EXPECT_FALSE(shapePath(Cross, QRectF(0, 0, 10, 0.2), Right).isEmpty());
}

TEST(ShapePath, PolygonsHaveTheirVerticesInOrder)
{
    const QRectF r(0, 0, 100, 50);
    expectVertices(shapePath(Triangle, r, Right), {{50, 0}, {100, 50}, {0, 50}});
    expectVertices(shapePath(Diamond, r, Right), {{50, 0}, {100, 25}, {50, 50}, {0, 25}});
    // Both arms are 28 thick although the box is 100 by 50: 36 to 64 across and 11 to 39 down.
    expectVertices(shapePath(Cross, r, Right), {{36, 0},
                                                {64, 0},
                                                {64, 11},
                                                {100, 11},
                                                {100, 39},
                                                {64, 39},
                                                {64, 50},
                                                {36, 50},
                                                {36, 39},
                                                {0, 39},
                                                {0, 11},
                                                {36, 11}});
}

TEST(ShapePath, ArrowPointsInTheDragDirectionAndAnyOtherValueMeansUp)
{
    const QRectF r(0, 0, 100, 50);
    // The head takes 40% of the length and the shaft 44% of the breadth. Pointing right in a 100
    // by 50 box, the head starts at x = 60 and the shaft runs from y = 14 to 36.
    expectVertices(shapePath(Arrow, r, Right),
                   {{0, 14}, {60, 14}, {60, 0}, {100, 25}, {60, 50}, {60, 36}, {0, 36}});
    // Down is Right with the axes swapped, not rotated, so the list starts at the left of the tail
    // and the winding is reversed. The head is 40% of 50, from y = 30 to 50.
    expectVertices(shapePath(Arrow, r, Down),
                   {{28, 0}, {28, 30}, {0, 30}, {50, 50}, {100, 30}, {72, 30}, {72, 0}});
    expectVertices(shapePath(Arrow, r, Left),
                   {{100, 14}, {40, 14}, {40, 0}, {0, 25}, {40, 50}, {40, 36}, {100, 36}});
    const std::vector<QPointF> up{{28, 50},  {28, 20}, {0, 20}, {50, 0},
                                  {100, 20}, {72, 20}, {72, 50}};
    for (int direction : {3, 7, -1, 9})
        expectVertices(shapePath(Arrow, r, direction), up);
}

TEST(ShapePath, StarIsSizedByTheShorterSideWhilePentagonAndHexagonStretch)
{
    // The star's expected numbers are the same for both boxes, because its radius is half the
    // shorter side: 50 for 100 by 100 and for 200 by 100.
    for (const QRectF& r : {QRectF(0, 0, 100, 100), QRectF(0, 0, 200, 100)}) {
        const std::vector<QPointF> star = vertices(shapePath(Star, r, Right));
        ASSERT_EQ(star.size(), 10u);
        EXPECT_NEAR(star[0].x(), r.center().x(), 1e-4);
        EXPECT_NEAR(star[0].y(), 0.0, 1e-4);
        // Even vertices are the outer points at radius 50, odd ones the notches at 40% of that,
        // 20.
        for (size_t k = 0; k < star.size(); ++k) {
            const double d = std::hypot(star[k].x() - r.center().x(), star[k].y() - r.center().y());
            EXPECT_NEAR(d, k % 2 == 0 ? 50.0 : 20.0, 1e-4) << "star vertex " << k;
        }

        const double rx = r.width() / 2, ry = r.height() / 2;
        for (auto [type, count] : {std::pair{Pentagon, 5u}, std::pair{Hexagon, 6u}}) {
            const std::vector<QPointF> v = vertices(shapePath(type, r, Right));
            ASSERT_EQ(v.size(), count);
            for (const QPointF& p : v) {
                // Dividing by the half sides maps the box's ellipse to the unit circle, so one
                // equation covers the square and the stretched box, where rx is 100 and ry is 50.
                const double ex = (p.x() - r.center().x()) / rx, ey = (p.y() - r.center().y()) / ry;
                EXPECT_NEAR(ex * ex + ey * ey, 1.0, 1e-5) << "type " << type;
            }
        }
    }
    const QRectF square(0, 0, 100, 100);
    EXPECT_NEAR(vertices(shapePath(Pentagon, square, Right))[0].x(), 50.0, 1e-4);
    EXPECT_NEAR(vertices(shapePath(Pentagon, square, Right))[0].y(), 0.0, 1e-4);
    // The hexagon starts at the right and steps 60 degrees clockwise on screen: the second vertex
    // is 50 + 50 cos 60° = 75 and 50 + 50 sin 60° = 93.30.
    const std::vector<QPointF> hex = vertices(shapePath(Hexagon, square, Right));
    EXPECT_NEAR(hex[0].x(), 100.0, 1e-4);
    EXPECT_NEAR(hex[0].y(), 50.0, 1e-4);
    EXPECT_NEAR(hex[1].x(), 75.0, 1e-4);
    EXPECT_NEAR(hex[1].y(), 93.30, 1e-2);
}

TEST(ShapePath, HeartSpansItsBoxWithCuspAndTipOnTheMiddleLine)
{
    const QPainterPath path = shapePath(Heart, QRectF(0, 0, 34, 33), Right);
    ASSERT_GE(path.elementCount(), 81);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    // Only the first 81 elements are measured; the path may hold more, such as a closing line. The
    // ASSERT above keeps the indices valid.
    for (int i = 0; i < 81; ++i) {
        const QPointF p = path.elementAt(i);
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    EXPECT_NEAR(minX, 1.0, 1e-3);
    EXPECT_NEAR(maxX, 33.0, 1e-3);
    EXPECT_NEAR(minY, 1.94, 0.05); // tops of the lobes
    const QPointF cusp = path.elementAt(0);
    EXPECT_NEAR(cusp.x(), 17.0, 1e-4);
    EXPECT_NEAR(cusp.y(), 8.86, 1e-3);
    // Element 40 is halfway round the 80 steps that start at the cusp.
    const QPointF tip = path.elementAt(40);
    EXPECT_NEAR(tip.x(), 17.0, 1e-4);
    EXPECT_NEAR(tip.y(), 30.86, 1e-3);
    EXPECT_NEAR(maxY, 30.86, 1e-3);
}

TEST(ShapePath, RectangleAndEllipseFillTheirBoxAndOutOfRangeTypesAreTheCross)
{
    const QRectF r(10, 20, 60, 30);
    EXPECT_EQ(shapePath(Rectangle, r, Right).boundingRect(), r);
    const QRectF ellipseBox = shapePath(Ellipse, r, Right).boundingRect();
    EXPECT_NEAR(ellipseBox.left(), 10, 1e-6);
    EXPECT_NEAR(ellipseBox.right(), 70, 1e-6);
    EXPECT_NEAR(ellipseBox.top(), 20, 1e-6);
    EXPECT_NEAR(ellipseBox.bottom(), 50, 1e-6);

    const std::vector<QPointF> cross = vertices(shapePath(Cross, r, Right));
    // The type is the only thing that varies, so a match means an unknown type takes the same
    // branch as Cross.
    for (int type : {10, 12, -1, 1000})
        expectVertices(shapePath(type, r, Right), cross);
}

TEST(ZariShape, DrawsThePathWithThePaintersBrushAndNothingForATinyBox)
{
    QImage image(20, 20, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read and before a second painter
        // opens on the same image, since an image takes one active painter at a time.
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 255));
        zariShape(&painter, Rectangle, QRectF(5.2, 5.2, 0.4, 0.4), Right);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 255));
        zariShape(&painter, Rectangle, QRectF(2, 2, 10, 10), Right);
    }
    EXPECT_EQ(image.pixelColor(6, 6), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(15, 15).alpha(), 0);
}
