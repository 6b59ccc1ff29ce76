#pragma once
// Shared pieces of the editor window's tests: the application object, a
// settings folder of the process's own, a look inside the window, input
// events on its canvas, and a running host with a canvas source to edit.

#include "editor/DrawingWindow.h"
#include "tests/plugin/PluginTestSupport.h"

#include <QApplication>
#include <QList>
#include <QPointF>

#include <memory>

class CanvasWidget;
class ColorPickerWidget;
class LayerPanel;
class LongPressButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;

// The one application of the test process (offscreen platform). Before main
// XDG_CONFIG_HOME is pointed at a temporary folder of the process, so that
// nothing a test does can reach the user's own settings; each test also has
// a store folder of its own (IsolatedSettings).
QApplication& editorApp();

// The window's parts, for the tests only.
struct DrawingWindowTestAccess {
    static CanvasWidget* canvas(DrawingWindow* w) { return w->canvas; }
    static CanvasSource* canvasSource(DrawingWindow* w) { return w->canvasSource; }
    static obs_source_t* obsSource(DrawingWindow* w) { return w->obsSource; }
    static bool sourceRemoved(DrawingWindow* w) { return w->sourceRemoved; }
    static const QString& sourceKey(DrawingWindow* w) { return w->sourceKey; }
    static QColor color(DrawingWindow* w) { return w->color; }
    static QButtonGroup* toolGroup(DrawingWindow* w) { return w->toolGroup; }
    static QToolButton* colorToggleBtn(DrawingWindow* w) { return w->colorToggleBtn; }
    static QToolButton* undoBtn(DrawingWindow* w) { return w->undoBtn; }
    static QToolButton* redoBtn(DrawingWindow* w) { return w->redoBtn; }
    static QSlider* brushSlider(DrawingWindow* w) { return w->brushSlider; }
    static QSpinBox* brushSpin(DrawingWindow* w) { return w->brushSpin; }
    static LongPressButton* fbBtn(DrawingWindow* w) { return w->fbBtn; }
    static LongPressButton* jitterBtn(DrawingWindow* w) { return w->jitterBtn; }
    static LongPressButton* previewBtn(DrawingWindow* w) { return w->previewBtn; }
    static QPushButton* shapesBtn(DrawingWindow* w) { return w->shapesBtn; }
    static QToolButton* layersBtn(DrawingWindow* w) { return w->layersBtn; }
    static ColorPickerWidget* colorPicker(DrawingWindow* w) { return w->colorPicker; }
    static QSlider* opacitySlider(DrawingWindow* w) { return w->opacitySlider; }
    static QLabel* opacityLabel(DrawingWindow* w) { return w->opacityLabel; }
    static QSlider* jitterSlider(DrawingWindow* w) { return w->jitterSlider; }
    static QSpinBox* jitterSpin(DrawingWindow* w) { return w->jitterSpin; }
    static QSlider* jitterSpeedSlider(DrawingWindow* w) { return w->jitterSpeedSlider; }
    static QSpinBox* jitterSpeedSpin(DrawingWindow* w) { return w->jitterSpeedSpin; }
    static QSlider* fillToleranceSlider(DrawingWindow* w) { return w->fillToleranceSlider; }
    static QSpinBox* fillToleranceSpin(DrawingWindow* w) { return w->fillToleranceSpin; }
    static QButtonGroup* shapeTypeGroup(DrawingWindow* w) { return w->shapeTypeGroup; }
    static QButtonGroup* shapeModeGroup(DrawingWindow* w) { return w->shapeModeGroup; }
    static QPushButton* shapeEraseBtn(DrawingWindow* w) { return w->shapeEraseBtn; }
    static QSlider* previewOpacitySlider(DrawingWindow* w) { return w->previewOpacitySlider; }
    static QSpinBox* previewOpacitySpin(DrawingWindow* w) { return w->previewOpacitySpin; }
    static QTimer* previewTimer(DrawingWindow* w) { return w->previewTimer; }
    static QTimer* saveTimer(DrawingWindow* w) { return w->saveTimer; }
    static LayerPanel* layerPanel(DrawingWindow* w) { return w->layerPanel; }
    static LayerPanel* pinnedLayerPanel(DrawingWindow* w) { return w->pinnedLayerPanel; }
    static bool layersPinned(DrawingWindow* w) { return w->layersPinned; }
    static bool nativeEvent(DrawingWindow* w, const QByteArray& type, void* message, qintptr* result)
    {
        return w->nativeEvent(type, message, result);
    }

    enum class Popup { Color, Jitter, Fill, Shapes, Preview, Layers };
    static QFrame* popup(DrawingWindow* w, Popup which);
    static bool popupOpen(DrawingWindow* w, Popup which);
    static QWidget* anchor(DrawingWindow* w, Popup which);
    // What the user does to open or close it (a click or a long press).
    static void togglePopup(DrawingWindow* w, Popup which);
};
using Popup = DrawingWindowTestAccess::Popup;

// Canvas pixels to the canvas widget's own pixels, through the widget's view.
QPoint canvasToWidget(CanvasWidget* canvas, QPointF canvasPoint);
// A left-button stroke through canvas points: a press at the first, moves
// through the rest; released at the last when `release` is set.
void pressAndMove(CanvasWidget* canvas, const QList<QPointF>& points);
void moveTo(CanvasWidget* canvas, QPointF point);
void releaseAt(CanvasWidget* canvas, QPointF point);
void drawStroke(CanvasWidget* canvas, const QList<QPointF>& points);
// A left-button press (and release) at a global point on `target`.
void pressAt(QWidget* target, QPoint globalPoint, Qt::MouseButton button = Qt::LeftButton);

// A host with the canvas source type and one canvas source of the base size
// (kWidth x kHeight), and an editor window for it, shown at 900 x 600. The
// live-upload throttle runs on the test's clock `nowMs`.
class EditorHostTest : public CanvasHostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window for `record` (the fixture's source by default), shown.
    std::unique_ptr<DrawingWindow> openWindow(CanvasSource* record = nullptr);
    // The source as libobs draws it, read back.
    QImage rendered() { return host.renderSource(source); }
    // Advances the throttle's clock past the live-upload interval.
    void letThrottlePass() { nowMs += 1000; }

    obs_source_t* source = nullptr;
    CanvasSource* record = nullptr;
    qint64 nowMs = 100000;
};
