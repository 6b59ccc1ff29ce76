#include "editor/DrawingWindow.h"

#include "canvas/CanvasWidget.h"
#include "plugin/CanvasSource.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

DrawingWindow::DrawingWindow(CanvasSource* source, QWidget* parent, bool coopMode)
    : QDialog(parent, Qt::Window), canvasSource(source), coop(coopMode)
{
    previewTimer = new QTimer(this);
    saveTimer = new QTimer(this);
    setWindowTitle(QStringLiteral("Quenlark Canvas \u2014 Riza"));
    const int w = canvasSource ? int(canvasSource->width) : 1920;
    const int h = canvasSource ? int(canvasSource->height) : 1080;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas = new CanvasWidget(w, h, this);
    layout->addWidget(canvas, 1);
}

DrawingWindow::~DrawingWindow()
{
    releaseSource();
}

bool DrawingWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QDialog::eventFilter(watched, event);
}

void DrawingWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
}

void DrawingWindow::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
}

bool DrawingWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return QDialog::nativeEvent(eventType, message, result);
}

void DrawingWindow::onColorChanged(QColor) {}
void DrawingWindow::onBrushSliderChanged(int) {}
void DrawingWindow::onBrushSpinChanged(int) {}
void DrawingWindow::onJitterBtnClicked(bool) {}
void DrawingWindow::onJitterBtnLongPress() {}
void DrawingWindow::onFbBtnLongPress() {}
void DrawingWindow::onShapeTypeChanged(int) {}
void DrawingWindow::onShapeModeChanged(int) {}
void DrawingWindow::onShapeEraseBtnClicked(bool) {}
void DrawingWindow::onJitterSliderChanged(int) {}
void DrawingWindow::onJitterSpinChanged(int) {}
void DrawingWindow::onJitterSpeedSliderChanged(int) {}
void DrawingWindow::onJitterSpeedSpinChanged(int) {}
void DrawingWindow::onFillToleranceChanged(int) {}
void DrawingWindow::onFillToleranceSpinChanged(int) {}
void DrawingWindow::onPreviewBtnClicked(bool) {}
void DrawingWindow::onPreviewBtnLongPress() {}
void DrawingWindow::onPreviewOpacityChanged(int) {}
void DrawingWindow::onPreviewOpacitySpinChanged(int) {}
void DrawingWindow::onScenePreviewTick() {}
void DrawingWindow::onClearClicked() {}
void DrawingWindow::onStrokesChanged() {}
void DrawingWindow::onDrawingUpdated() {}
void DrawingWindow::toggleColorPicker() {}
void DrawingWindow::onToolChanged(int) {}
void DrawingWindow::onOpacityChanged(int) {}
void DrawingWindow::onLayersClicked() {}
void DrawingWindow::onLayerPinToggled() {}

void DrawingWindow::handleSourceRemoved()
{
    sourceRemoved = true;
    close();
}

void DrawingWindow::setupCoopMode() {}

void DrawingWindow::sourceRemovedCallback(void* data, calldata_t*)
{
    QMetaObject::invokeMethod(static_cast<DrawingWindow*>(data), "handleSourceRemoved", Qt::QueuedConnection);
}

void DrawingWindow::releaseSource()
{
    if (!obsSource)
        return;
    obs_source_release(obsSource);
    obsSource = nullptr;
}
