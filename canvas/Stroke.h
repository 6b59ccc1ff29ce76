#pragma once
// Value types of the drawing model: what the canvas records, paints and
// hands to co-op peers. Enumerations are stored as plain int everywhere, so
// out-of-range values reach every consumer; each consumer documents its rule.

#include <QColor>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

#include <utility>
#include <vector>

enum Tool { Brush = 0, Eraser = 1, FillBucket = 2, Shapes = 3 };

enum ShapeType {
    Rectangle = 0,
    Ellipse = 1,
    Triangle = 2,
    Diamond = 3,
    Star = 4,
    Pentagon = 5,
    Hexagon = 6,
    Arrow = 7,
    Heart = 8,
    Cross = 9,
};

enum ShapeMode { Filled = 0, Outline = 1 };

// Screen directions, y downward.
enum ArrowDirection { Right = 0, Down = 1, Left = 2, Up = 3 };

struct StrokePoint {
    float x = 0.0f;
    float y = 0.0f;
};

// One drawn item: a fill (fill set, one whole-number point), a shape (shape
// set, drag start and end) or a freehand stroke (one or more points; one point
// is a dot).
struct Stroke {
    std::vector<StrokePoint> points;
    QColor color;
    float width = 8.0f;
    bool eraser = false;
    bool fill = false;
    bool shape = false;
    int shapeType = 0;
    int shapeMode = 0;
    bool shapeErase = false;
    int arrowDirection = 0;
};

Q_DECLARE_METATYPE(Stroke)

struct Layer {
    QString name;
    QImage image; // canvas-sized, Format_RGBA8888
    bool visible = true;
    float opacity = 1.0f;
    // The layer's history, parked here while another layer is active.
    QList<QImage> undoStack;
    QList<QImage> redoStack;

    Layer() = default;
    Layer(int w, int h, const QString& layerName);

    Layer(const Layer&) = default;
    Layer& operator=(const Layer&) = default;
    Layer(Layer&& other) noexcept;
    Layer& operator=(Layer&& other) noexcept;
};

// Registers Stroke with Qt's meta-type system under the name "Stroke".
void registerStrokeMetaType();
