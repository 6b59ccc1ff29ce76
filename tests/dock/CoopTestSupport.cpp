/*
 * Drives the co-op dock and editor as a user would, inside a single process. A participant brings
 * up libobs, the source types, a main window, a scene and the dock in that order, and takes them
 * down again with the dock first and libobs last. Modal dialogs block the code that opens them, so
 * a timer answers them from within their own event loops. Pointer helpers turn canvas points into
 * widget events, and the image helpers compare what was drawn with what was rendered.
 */
#include "tests/dock/CoopTestSupport.h"

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvasSource.h"
#include "dock/PluginDock.h"
#include "editor/DrawingWindow.h"
#include "host/Frontend.h"
#include "plugin/CanvasSource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cmath>

ModalScript::ModalScript()
{
    // An interval of 0 fires on each turn of whichever event loop is running, so the script must
    // exist before the click that opens a modal.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
    timer.start();
}

ModalScript::~ModalScript() = default;

void ModalScript::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    // Already answered: it gets kStuckMs to go away before the test is failed.
    if (modal == lastSeen) {
        if (sinceAnswer.elapsed() < kStuckMs)
            return;
        ADD_FAILURE() << "the modal \"" << modal->windowTitle().toStdString() << "\" stayed open after its answer";
        lastSeen = nullptr; // rejected; should it open again, it is answered again
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // One answer per modal: the widget may stay visible for a turn after
    // it was answered.
    lastSeen = modal;
    // Started before the answer runs, so the time the answer itself takes counts towards kStuckMs.
    sinceAnswer.start();
    // A later modal may be allocated at the same address and would then pass for answered. The
    // captured pointer is just compared here, not followed.
    connect(modal, &QObject::destroyed, this, [this, modal] {
        if (lastSeen == modal)
            lastSeen = nullptr;
    });
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Recorded before the answer, since a click may close the box or destroy it.
    if (box)
        boxes.append(describeBox(box));
    ++handled;
    // The answer is taken off the queue before it runs, so it can call then() itself without
    // disturbing the entry in use.
    if (!answers.empty()) {
        auto answer = std::move(answers.front());
        answers.pop_front();
        answer(modal);
    } else if (box) {
        // Stops at the first match, as the click may close the box. If no button has either role
        // nothing is clicked, and the box is reported once kStuckMs has passed.
        for (QAbstractButton* button : box->buttons()) {
            const auto role = box->buttonRole(button);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                button->click();
                break;
            }
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
    // A dialog that hides without being destroyed (exec on the stack) may
    // come back as a new modal at the same address.
    QTimer::singleShot(0, this, [this, modal] {
        // The order of the tests matters: a destroyed modal has already cleared lastSeen, so
        // isVisible() is not called on a widget that is gone.
        if (lastSeen == modal && !modal->isVisible())
            lastSeen = nullptr;
    });
}

ShownBox describeBox(QMessageBox* box)
{
    ShownBox shown;
    // Boxes with a critical icon or none at all come out as "other".
    switch (box->icon()) {
    case QMessageBox::Warning: shown.icon = QStringLiteral("warning"); break;
    case QMessageBox::Information: shown.icon = QStringLiteral("information"); break;
    case QMessageBox::Question: shown.icon = QStringLiteral("question"); break;
    default: shown.icon = QStringLiteral("other"); break;
    }
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.format = box->textFormat();
    return shown;
}

void clickBoxButton(QWidget* modal, int standardButton)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        ADD_FAILURE() << "a message box was expected, the modal \"" << modal->windowTitle().toStdString()
                      << "\" came";
        return;
    }
    // A box without that button is left open; when this runs as a ModalScript answer, the stuck
    // check then fails the test.
    if (QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton)))
        button->click();
}

QPushButton* pushButtonNamed(QWidget* parent, const QString& text)
{
    // Searches all levels of descendants and compares the whole text, leading spaces included. An
    // empty text finds the first button that has none, which is how the co-op button is reached.
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

void setLineEdit(QWidget* dialog, const QString& text)
{
    // setText() emits textChanged but not textEdited; a dialog without a line edit is left alone.
    if (auto* edit = dialog->findChild<QLineEdit*>())
        edit->setText(text);
}

CanvasWidget* canvasOf(DrawingWindow* editor)
{
    // Accepts null, so a caller can pass an editor that may have closed and test the result.
    return editor ? editor->findChild<CanvasWidget*>() : nullptr;
}

namespace {

// Canvas pixels to widget pixels through the widget's own mapping (a scale
// and a shift per axis).
QPointF toWidget(const CanvasWidget* canvas, QPointF c)
{
    // Two probes give shift and scale. If widget 0 maps to canvas -20 and widget 1000 to 480,
    // canvas 30 lies at (30 + 20) * 1000 / 500 = 100. This holds as long as the mapping has no
    // rotation.
    const QPointF origin = canvas->widgetToCanvas(QPoint(0, 0));
    const QPointF far = canvas->widgetToCanvas(QPoint(1000, 1000));
    return QPointF((c.x() - origin.x()) * 1000.0 / (far.x() - origin.x()),
                   (c.y() - origin.y()) * 1000.0 / (far.y() - origin.y()));
}

void sendMouse(CanvasWidget* canvas, QEvent::Type type, QPointF canvasPoint, Qt::MouseButtons held)
{
    const QPointF at = toWidget(canvas, canvasPoint);
    // Qt's convention: a move names no button of its own and reports the pressed ones in held,
    // which on release no longer includes the left button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    // Delivered before the call returns, so the event can live on the stack and the canvas has
    // handled it by the next line.
    QCoreApplication::sendEvent(canvas, &event);
}

} // namespace

void dragOnCanvas(CanvasWidget* canvas, const QList<QPointF>& points)
{
    // The list must not be empty. With a single point the result is a press and a release there.
    sendMouse(canvas, QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF from = points[i - 1];
        const QPointF to = points[i];
        // About one move per three canvas pixels: from (0, 0) to (30, 40) is 50 long, giving 16
        // steps of 3.125. At least one step is sent, so very short segments still reach their end.
        const int steps = std::max(1, int(std::hypot(to.x() - from.x(), to.y() - from.y()) / 3.0));
        // Starts at 1 because the previous corner was already sent; the last step has factor 1 and
        // lands on the next corner.
        for (int step = 1; step <= steps; ++step)
            sendMouse(canvas, QEvent::MouseMove, from + (to - from) * (double(step) / steps), Qt::LeftButton);
    }
    sendMouse(canvas, QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

void clickOnCanvas(CanvasWidget* canvas, QPointF point)
{
    sendMouse(canvas, QEvent::MouseButtonPress, point, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

quint16 freeLocalPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port for the
    // caller.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool fullyTransparentImage(const QImage& image)
{
    // In this format the bytes are red, green, blue, alpha on every platform, so alpha is at
    // offset 3 whatever the source format was.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[4 * x + 3] != 0)
                return false;
    }
    // A null image has no rows and passes the loop unseen; it must not count as transparent.
    return !image.isNull();
}

int differingPixels(const QImage& a, const QImage& b, QPoint* first)
{
    // -1 means not comparable, which keeps a missing image from looking like 0 differences.
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage ra = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage rb = b.convertToFormat(QImage::Format_RGBA8888);
    int count = 0;
    for (int y = 0; y < ra.height(); ++y) {
        const auto* rowA = reinterpret_cast<const quint32*>(ra.constScanLine(y));
        const auto* rowB = reinterpret_cast<const quint32*>(rb.constScanLine(y));
        for (int x = 0; x < ra.width(); ++x) {
            if (rowA[x] != rowB[x]) {
                // Rows are scanned from the top, so this is the topmost difference, leftmost in
                // its row. Without a difference the caller's point is not written.
                if (count == 0 && first)
                    *first = QPoint(x, y);
                ++count;
            }
        }
    }
    return count;
}

// Defined here because the header merely declares PluginDock, and unique_ptr needs the full type
// to delete it.
CoopParticipant::CoopParticipant() = default;
CoopParticipant::~CoopParticipant() = default;

bool CoopParticipant::start(QString* error)
{
    if (!host.start(kCoopTestWidth, kCoopTestHeight)) {
        *error = QString::fromStdString(host.lastError());
        return false;
    }
    // Static, so the structures handed to obs_register_source stay in place until the process
    // ends.
    static const obs_source_info canvasInfo = makeCanvasSourceInfo();
    static const obs_source_info coopInfo = makeCoopSourceInfo();
    obs_register_source(&canvasInfo);
    obs_register_source(&coopInfo);
    mainWindow = std::make_unique<QMainWindow>();
    hostSetMainWindow(mainWindow.get());
    scene = obs_scene_create("Scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
    // Last, once the front end can already hand out the main window and the current scene.
    dock = std::make_unique<PluginDock>(mainWindow.get());
    return true;
}

void CoopParticipant::stop()
{
    // The dock goes first, while the scene, the main window and libobs it works with still exist.
    dock.reset();
    hostSetCurrentScene(nullptr);
    if (scene) {
        ObsHost::releaseSource(obs_scene_get_source(scene));
        scene = nullptr;
    }
    // What the sources queued as they went (the co-op source's check that
    // stops the session) runs now, not in whatever comes next.
    QCoreApplication::sendPostedEvents();
    // Outside a running event loop the plain call above leaves deleteLater() objects waiting; they
    // have to be asked for by type, and before libobs stops.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainWindow.reset();
    host.stop();
}

obs_source_t* CoopParticipant::coopSource()
{
    // Without a dock, before start() or after stop(), the list is empty and the result null.
    const SourceList sources = dock ? dock->findCoopCanvasSources() : SourceList();
    return sources.empty() ? nullptr : sources.front().Get();
}

QImage CoopParticipant::sourceFrame()
{
    obs_source_t* source = coopSource();
    return source ? host.renderSource(source) : QImage();
}

QImage CoopParticipant::sourceTexture()
{
    obs_source_t* source = coopSource();
    if (!source)
        return QImage();
    host.renderSource(source); // uploads the newest drawing
    auto* data = static_cast<CoopCanvasSource*>(obs_obj_get_data(source));
    // Null image when the source has no texture yet.
    return data && data->texture ? host.readTexture(data->texture) : QImage();
}
