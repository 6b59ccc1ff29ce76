/*
 * Gives editor tests the window's private widgets and flags, simulated mouse input on its canvas,
 * and a fixture that builds and dismantles the host around each test. Stroke helpers take canvas
 * pixels, convert them through the widget's current view and deliver the events synchronously, so
 * the handlers have run by the time a helper returns. The fixture creates the application first,
 * then the host, the throttle clock and the canvas source; teardown detaches the clock and
 * releases the source before the host goes.
 */
#include "tests/editor/DrawingWindowTestSupport.h"

#include "canvas/CanvasWidget.h"
#include "editor/LiveUploadThrottle.h"
#include "editor/LongPressButton.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Before main, so before any QSettings object exists in the process.
QTemporaryDir& configHome()
{
    // Built on the first call, which the initializer below makes, so the folder exists before its
    // path is read; it is removed at process exit.
    static QTemporaryDir dir;
    return dir;
}
const bool configHomeSet = [] {
    qputenv("XDG_CONFIG_HOME", configHome().path().toUtf8());
    return true;
}();

} // namespace

QApplication& editorApp()
{
    (void)configHomeSet;
    // QApplication keeps a reference to argc and the argv pointers, so all three must live as long
    // as it does.
    static int argc = 1;
    static char name[] = "test_editor";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics go at exit in an order that a
    // static application would crash.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QFrame* DrawingWindowTestAccess::popup(DrawingWindow* w, Popup which)
{
    switch (which) {
    case Popup::Color: return w->colorPickerSection;
    case Popup::Jitter: return w->jitterPopup;
    case Popup::Fill: return w->fillPopup;
    case Popup::Shapes: return w->shapesPopup;
    case Popup::Preview: return w->previewPopup;
    case Popup::Layers: return w->layersPopup;
    }
    return nullptr;
}

bool DrawingWindowTestAccess::popupOpen(DrawingWindow* w, Popup which)
{
    switch (which) {
    case Popup::Color: return w->colorPickerOpen;
    case Popup::Jitter: return w->jitterPopupOpen;
    case Popup::Fill: return w->fillPopupOpen;
    case Popup::Shapes: return w->shapesPopupOpen;
    case Popup::Preview: return w->previewPopupOpen;
    case Popup::Layers: return w->layersPopupOpen;
    }
    return false;
}

QWidget* DrawingWindowTestAccess::anchor(DrawingWindow* w, Popup which)
{
    switch (which) {
    case Popup::Color: return w->colorToggleBtn;
    case Popup::Jitter: return w->jitterBtn;
    case Popup::Fill: return w->fbBtn;
    case Popup::Shapes: return w->shapesBtn;
    case Popup::Preview: return w->previewBtn;
    case Popup::Layers: return w->layersBtn;
    }
    return nullptr;
}

// Emitting longPressed directly skips the hold time, so no test has to wait for it; the click()
// cases run the button's normal click handling.
void DrawingWindowTestAccess::togglePopup(DrawingWindow* w, Popup which)
{
    switch (which) {
    case Popup::Color: w->colorToggleBtn->click(); break;
    case Popup::Jitter: emit w->jitterBtn->longPressed(); break;
    case Popup::Fill: emit w->fbBtn->longPressed(); break;
    case Popup::Shapes: w->shapesBtn->click(); break;
    case Popup::Preview: emit w->previewBtn->longPressed(); break;
    case Popup::Layers: w->layersBtn->click(); break;
    }
}

QPoint canvasToWidget(CanvasWidget* canvas, QPointF canvasPoint)
{
    // The view is linear: two sample points give its scale and offset.
    const QPointF origin = canvas->widgetToCanvas(QPoint(0, 0));
    // For example, if widget (0,0) shows canvas (-100,-50) and (1000,1000) shows (1900,1950), the
    // scale is 0.5 and canvas point (300,150) lands on widget pixel (200,100). The two samples
    // must differ on both axes, or the division has no usable result.
    const QPointF far = canvas->widgetToCanvas(QPoint(1000, 1000));
    const double scaleX = 1000.0 / (far.x() - origin.x());
    const double scaleY = 1000.0 / (far.y() - origin.y());
    return QPoint(qRound((canvasPoint.x() - origin.x()) * scaleX), qRound((canvasPoint.y() - origin.y()) * scaleY));
}

namespace {

void sendMouse(CanvasWidget* canvas, QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // Rounded to a whole widget pixel, so the canvas may see a point slightly off the one
    // requested, more so when zoomed out.
    const QPoint local = canvasToWidget(canvas, canvasPoint);
    QMouseEvent event(type, QPointF(local), QPointF(canvas->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
}

} // namespace

// Needs at least one point. The button stays down afterwards, so a test can inspect the unfinished
// stroke and must end it with releaseAt.
void pressAndMove(CanvasWidget* canvas, const QList<QPointF>& points)
{
    sendMouse(canvas, QEvent::MouseButtonPress, points.first(), Qt::LeftButton, Qt::LeftButton);
    for (qsizetype i = 1; i < points.size(); ++i)
        moveTo(canvas, points[i]);
}

void moveTo(CanvasWidget* canvas, QPointF point)
{
    // A move names no changed button; the held left button is what marks it as a drag.
    sendMouse(canvas, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
}

void releaseAt(CanvasWidget* canvas, QPointF point)
{
    // Qt reports the buttons still held after the event, hence none here.
    sendMouse(canvas, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
}

void drawStroke(CanvasWidget* canvas, const QList<QPointF>& points)
{
    pressAndMove(canvas, points);
    releaseAt(canvas, points.last());
}

// Sent straight to the target without hit testing, so it arrives even if another widget covers
// that point. The target must survive its own press, since the release goes to the same pointer.
void pressAt(QWidget* target, QPoint globalPoint, Qt::MouseButton button)
{
    const QPointF local = target->mapFromGlobal(QPointF(globalPoint));
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(globalPoint), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(globalPoint), button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

void EditorHostTest::SetUp()
{
    editorApp();
    CanvasHostTest::SetUp();
    // A fatal assertion in the base only returns from the base, so it has to be checked before the
    // host is used.
    if (HasFatalFailure())
        return;
    // Reads nowMs at each call, so advancing it takes effect at once. The throttle is shared and
    // outlives the fixture, so TearDown must remove this capture of it.
    LiveUploadThrottle::shared().setClock([this] { return nowMs; });
    source = createCanvas("canvas");
    record = findCanvasSource(source);
    ASSERT_NE(record, nullptr);
}

void EditorHostTest::TearDown()
{
    LiveUploadThrottle::shared().setClock(nullptr);
    // Null when setup stopped before creating the source.
    if (source)
        ObsHost::releaseSource(source);
    CanvasHostTest::TearDown();
}

// Null selects the fixture's own record. The caller owns the window.
std::unique_ptr<DrawingWindow> EditorHostTest::openWindow(CanvasSource* forRecord)
{
    auto window = std::make_unique<DrawingWindow>(forRecord ? forRecord : record, nullptr, false);
    window->resize(900, 600);
    window->show();
    // Delivers the pending show and resize events before the test measures or clicks anything.
    QCoreApplication::processEvents();
    return window;
}
