#pragma once
// The editor's and the dock's button icons, made at run time in one colour
// so they follow the OBS theme. SVG icons are texts whose colours are the
// placeholder "ICON_COLOR", tinted by makeTintedSvgIcon; painted icons are
// lines and curves drawn in code on a transparent pixmap. Every operation
// draws afresh: nothing is cached. The tool icons of the canvas (brush,
// eraser, fill bucket) live with makeTintedSvgIcon in canvas/TintedSvgIcon.h.

#include "canvas/TintedSvgIcon.h"

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QSize>
#include <QSizeF>

extern const char undoIconSvg[];
extern const char redoIconSvg[];
extern const char monitorIconSvg[];
extern const char layersIconSvg[];
extern const char shapesFilledIconSvg[];
extern const char shapesOutlineIconSvg[];
extern const char usersIconSvg[];
extern const char pinIconSvg[];
extern const char logoSvg[];

// A pixmap of exactly size, fully transparent.
QPixmap transparentPixmap(QSize size);
// A solid round-capped, round-joined pen.
QPen iconPen(const QColor& color, float width);

// The outline of the painted icon of a ShapeType (0..9) in a box of size
// (pixel coordinates); an empty path for any other value.
QPainterPath shapeIconPath(int shapeType, QSizeF size);
// One wave of the jitter icon at height y (in units of s = width / 20).
QPainterPath zariWiggle(float y, float s);

QIcon makeUndoIcon(const QColor& color, QSize size);
QIcon makeRedoIcon(const QColor& color, QSize size);
QIcon makeMonitorIcon(const QColor& color, QSize size);
QIcon makeLayersIcon(const QColor& color, QSize size);
QIcon makeShapesFilledIcon(const QColor& color, QSize size);
QIcon makeShapesOutlineIcon(const QColor& color, QSize size);
QIcon makeUsersIcon(const QColor& color, QSize size);
QIcon makePinIcon(const QColor& color, QSize size);
QIcon makeZariIcon(const QColor& color, QSize size);

QIcon makeJitterIcon(const QColor& color, QSize size);

// The ten shape buttons, in ShapeType order.
QIcon makeRectangleIcon(const QColor& color, QSize size);
QIcon makeEllipseIcon(const QColor& color, QSize size);
QIcon makeTriangleIcon(const QColor& color, QSize size);
QIcon makeDiamondIcon(const QColor& color, QSize size);
QIcon makeStarIcon(const QColor& color, QSize size);
QIcon makePentagonIcon(const QColor& color, QSize size);
QIcon makeHexagonIcon(const QColor& color, QSize size);
QIcon makeArrowIcon(const QColor& color, QSize size);
QIcon makeHeartIcon(const QColor& color, QSize size);
QIcon makeCrossIcon(const QColor& color, QSize size);
// The icon of a ShapeType (0..9); a transparent icon for any other value.
QIcon makeShapeIcon(int shapeType, const QColor& color, QSize size);

// The layer panel's visibility button: visible and hidden layer.
QIcon makeEyeIcon(const QColor& color, QSize size);
QIcon makeEyeClosedIcon(const QColor& color, QSize size);
