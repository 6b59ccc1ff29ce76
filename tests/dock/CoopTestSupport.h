#pragma once
// What the co-op dock and editor tests share: a host process's whole co-op
// set-up (libobs with both source types, a main window, a current scene, the
// dock), a script of answers for the modal dialogs and message boxes the
// dock opens, pointer drags on a canvas in canvas pixels and a free port.

#include "host/ObsHost.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class CanvasWidget;
class DrawingWindow;
class PluginDock;
class QMessageBox;
class QPushButton;
class QWidget;

// The co-op canvas is the OBS base size when it is first made, and stays so
// for the process: every co-op test process starts libobs at this size.
constexpr uint32_t kCoopTestWidth = 320;
constexpr uint32_t kCoopTestHeight = 180;

// A message box as it was shown.
struct ShownBox {
    QString icon; // "warning", "information", "question", "other"
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Answers the modal widgets that open, one after another: each opened one is
// handed to the next scripted answer, or, with none left, a message box is
// answered with its first accepting button (OK, Yes) and a dialog is
// rejected. Every message box is recorded first. Polled with a zero-delay
// timer from the modal's own event loop; one script at a time. A modal that
// is still open kStuckMs after its answer (the answer did not fit it) fails
// the test and is rejected, so that the test ends instead of waiting.
class ModalScript : public QObject {
public:
    static constexpr int kStuckMs = 5000;
    ModalScript();
    ~ModalScript() override;
    void then(std::function<void(QWidget*)> answer) { answers.push_back(std::move(answer)); }
    QList<ShownBox> boxes;
    int handled = 0;
    bool idle() const { return answers.empty(); }

private:
    void poll();
    std::deque<std::function<void(QWidget*)>> answers;
    QTimer timer;
    QWidget* lastSeen = nullptr;
    QElapsedTimer sinceAnswer;
};

ShownBox describeBox(QMessageBox* box);
// Clicks the box's button of that role (QMessageBox::Yes, ::No, ::Ok); any
// other modal fails the test.
void clickBoxButton(QWidget* modal, int standardButton);
// The first push button among the widget's descendants with this text.
QPushButton* pushButtonNamed(QWidget* parent, const QString& text);
// Types into the dialog's first (or only) line edit, replacing its text.
void setLineEdit(QWidget* dialog, const QString& text);

// The canvas of an editor window.
CanvasWidget* canvasOf(DrawingWindow* editor);
// A press at the first canvas point, moves every pixel or so along the
// polyline, a release at the last.
void dragOnCanvas(CanvasWidget* canvas, const QList<QPointF>& canvasPoints);
// A press and release at one canvas point.
void clickOnCanvas(CanvasWidget* canvas, QPointF canvasPoint);

// A port on 127.0.0.1 that nothing listened on a moment ago.
quint16 freeLocalPort();

bool fullyTransparentImage(const QImage& image);
// How many pixels differ (any channel), and where the first one is.
int differingPixels(const QImage& a, const QImage& b, QPoint* first = nullptr);

// One participant's OBS side: libobs at kCoopTestWidth x kCoopTestHeight
// with both source types registered, a main window, a current scene "Scene"
// and the dock. start() then stop(), once each.
class CoopParticipant {
public:
    CoopParticipant();
    ~CoopParticipant();
    bool start(QString* error);
    void stop();

    // The co-op source the dock added to the scene, borrowed; null if none.
    obs_source_t* coopSource();
    // The source's texture as uploaded at its latest render, and that
    // render as libobs composes it.
    QImage sourceTexture();
    QImage sourceFrame();

    ObsHost host;
    std::unique_ptr<QMainWindow> mainWindow;
    std::unique_ptr<PluginDock> dock;
    obs_scene_t* scene = nullptr;
};
