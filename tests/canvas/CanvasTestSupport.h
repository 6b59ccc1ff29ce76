/*
 * Lets a test drive a canvas widget synchronously and look at the outcome. The mouse helpers go
 * through sendMouse, and the wheel and pen helpers build their own events; each is handled before
 * the call returns, so the next line of a test can already check signals and pixels. A test
 * creates the application first, then the canvas, then a SignalLog, which records from its
 * construction on. The image helpers compare or build 32-bit images.
 */
#pragma once
// What the CanvasWidget tests share: the application, a record of the
// canvas's signals, pointer events delivered straight to the widget, and
// pixel access.

#include "canvas/CanvasWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

// QApplication keeps references to argc and argv for its whole life, hence the statics. The first
// call creates the instance and later ones return it.
inline QApplication* canvasTestApp()
{
    static int argc = 1;
    static char name[] = "test_canvas";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

using Signals = std::vector<std::string>;

// Every signal of the canvas as text, in the order emitted; the strokes the
// two stroke signals carried are kept as well.
class SignalLog
{
public:
    // Signals sent earlier are not recorded, so a test can prepare the canvas first and log just
    // the action. The connections have no context object and last as long as the canvas, which
    // must not emit once the log is gone.
    explicit SignalLog(CanvasWidget* canvas)
    {
        QObject::connect(canvas, &CanvasWidget::strokesChanged, [this] { add("strokes"); });
        QObject::connect(canvas, &CanvasWidget::strokeUpdated, [this] { add("updated"); });
        QObject::connect(canvas, &CanvasWidget::strokeCommitted, [this](const Stroke& s) {
            add("committed");
            committed.push_back(s);
        });
        QObject::connect(canvas, &CanvasWidget::coopStrokeSegment, [this](const Stroke& s) {
            add("segment");
            segments.push_back(s);
        });
        QObject::connect(canvas, &CanvasWidget::undoAvailabilityChanged,
                         [this](bool on) { add(on ? "undo(1)" : "undo(0)"); });
        QObject::connect(canvas, &CanvasWidget::redoAvailabilityChanged,
                         [this](bool on) { add(on ? "redo(1)" : "redo(0)"); });
        QObject::connect(canvas, &CanvasWidget::layersChanged, [this] { add("layers"); });
        QObject::connect(canvas, &CanvasWidget::activeLayerChanged,
                         [this](int i) { add("active(" + std::to_string(i) + ")"); });
    }

    // Empties the text record only; committed and segments keep growing across calls.
    Signals take() { return std::exchange(seen, {}); }

    std::vector<Stroke> committed;
    std::vector<Stroke> segments;

private:
    void add(std::string s) { seen.push_back(std::move(s)); }
    Signals seen;
};

// Reads four bytes as one number, so the image must have a 32-bit format. For RGBA8888 on a
// little-endian machine alpha is the top byte.
inline quint32 pixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// The largest difference between two straight RGBA8888 images of one size,
// in levels of their premultiplied channels; alpha must match exactly.
inline double premultipliedDifference(const QImage& a, const QImage& b)
{
    // Images of different size start at 1e9, so they fail whatever their common area holds.
    double worst = a.size() == b.size() ? 0.0 : 1e9;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const quint32 p = pixel(a, x, y);
            const quint32 q = pixel(b, x, y);
            const double alpha = double(p >> 24);
            if (alpha != double(q >> 24))
                return 1e9;
            // Weighs the colour difference by alpha: 10 levels apart at alpha 51 count as 10 * 51
            // / 255 = 2, and under alpha 0 colour doesn't count.
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::abs(double((p >> (8 * i)) & 0xFF) - double((q >> (8 * i)) & 0xFF)) *
                                            alpha / 255.0);
        }
    }
    return worst;
}

inline QImage solid(int w, int h, const QColor& c)
{
    // QImage's == compares the format too, so an image built in another format would differ from
    // an RGBA8888 one even with the same colours.
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

// ---- pointer events, delivered as the window system would --------------------

inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QCoreApplication::sendEvent(w, &event);
}

inline void press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The held buttons include the one going down, as Qt reports a press.
    sendMouse(w, QEvent::MouseButtonPress, pos, button, button, mods);
}

inline void drag(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move has no button of its own; what is held goes into buttons alone.
    sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons, mods);
}

inline void release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Reports no button as still held. A test that keeps another one down has to call sendMouse
    // itself.
    sendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, mods);
}

// One wheel notch (120) up for dy > 0; dy 0 is a horizontal movement.
inline bool wheel(QWidget* w, QPointF pos, int dy, int dx = 0)
{
    QWheelEvent event(pos, QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(dx, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &event);
    return event.isAccepted();
}

inline const QPointingDevice* testPen()
{
    static const QPointingDevice* pen = new QPointingDevice(
        QStringLiteral("test pen"), 4242, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return pen;
}

// A pen event; returns whether the widget accepted it.
inline bool sendTablet(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTabletEvent event(type, testPen(), pos, QPointF(w->mapToGlobal(pos)), 0.6, 0, 0, 0, 0, 0,
                       mods, button, buttons);
    // Events start out accepted; clearing the flag makes true mean that a handler accepted it.
    event.setAccepted(false);
    QCoreApplication::sendEvent(w, &event);
    return event.isAccepted();
}
