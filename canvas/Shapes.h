#pragma once
// Geometry of the ten shapes of the shape tool.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

QRectF shapeRect(QPointF a, QPointF b, bool square);
int dragArrowDirection(QPointF start, QPointF end);
QPainterPath shapePath(int type, const QRectF& r, int arrowDirection);
// Draws shapePath with the painter's current pen, brush, composition mode and hints.
void zariShape(QPainter* painter, int type, const QRectF& r, int arrowDirection);
