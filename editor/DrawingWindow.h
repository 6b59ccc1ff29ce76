#pragma once
// The editor window: a tool bar (colour swatch, undo and redo, brush size,
// the tool box, scene preview, layers, clear) above the CanvasWidget, with an
// optional pinned layer panel beside it and six popups floating over the
// contents. It pushes the drawing into its CanvasSource (live while drawing,
// throttled for all windows together; committed on every change), shows the
// current scene behind the drawing, keeps the tool settings and writes the
// canvas files. In co-op mode it edits the shared co-op canvas instead and
// has no source, no files and no layers popup.
//
// Everything runs on the user-interface thread except sourceRemovedCallback,
// which OBS may call on any thread and which only queues handleSourceRemoved.

#include <obs.h>

#include <QColor>
#include <QDialog>
#include <QString>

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
class QVBoxLayout;
struct CanvasSource;

class DrawingWindow : public QDialog {
    Q_OBJECT

public:
    // Outside co-op `canvasSource` must not be null: its size sizes the
    // canvas. Returned hidden; the caller sets Qt::WA_DeleteOnClose and shows
    // it. When the source's OBS reference cannot be taken (it is being
    // destroyed) the window treats the source as gone: it never touches the
    // record again and closes itself without writing files.
    DrawingWindow(CanvasSource* canvasSource, QWidget* parent, bool coop);
    ~DrawingWindow() override;

    // Installed on the application object: the undo and redo keys of the
    // active editor, and popups closed by presses elsewhere. Never consumes
    // a mouse event.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // OBS is quitting or loading another scene collection: closes as close()
    // does, but a save that fails is only logged, never asked about, since a
    // box would hold OBS up.
    void closeForObs();

public slots:
    // Escape: the editor closes as by its close button, so that the canvas
    // and the tool settings are saved (a dialog would only hide).
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private slots:
    void onColorChanged(QColor c);
    void onBrushSliderChanged(int v);
    void onBrushSpinChanged(int v);
    void onJitterBtnClicked(bool on);
    void onJitterBtnLongPress();
    void onFbBtnLongPress();
    void onShapeTypeChanged(int id);
    void onShapeModeChanged(int mode);
    void onShapeEraseBtnClicked(bool on);
    void onJitterSliderChanged(int p);
    void onJitterSpinChanged(int p);
    void onJitterSpeedSliderChanged(int p);
    void onJitterSpeedSpinChanged(int p);
    void onFillToleranceChanged(int v);
    void onFillToleranceSpinChanged(int v);
    void onPreviewBtnClicked(bool on);
    void onPreviewBtnLongPress();
    void onPreviewOpacityChanged(int v);
    void onPreviewOpacitySpinChanged(int v);
    void onScenePreviewTick();
    void onClearClicked();
    void onStrokesChanged();
    void onDrawingUpdated();
    void toggleColorPicker();
    void onToolChanged(int id);
    void onOpacityChanged(int v);
    void onLayersClicked();
    void onLayerPinToggled();
    void handleSourceRemoved();

private:
    friend struct DrawingWindowTestAccess;

    void buildToolBar(QWidget* toolBar, const QColor& iconColor);
    QFrame* buildToolBox(QWidget* toolBar, const QColor& iconColor);
    void buildColorPopup();
    void buildJitterPopup();
    void buildFillPopup();
    void buildShapesPopup(const QColor& iconColor);
    void buildPreviewPopup();
    void buildCanvas(int width, int height);
    void buildLayersPopup();
    void restoreWindowGeometry();

    // Composes the drawing with the live stroke and hands it to the source;
    // run by the live-upload throttle when this window's slot comes.
    void uploadLiveImage();
    void applyColor();
    void updateColorSwatch();
    void applyJitterAmount(int percent);
    void applyJitterSpeed(int percent);
    void updateShapesButtonIcon(int mode);
    void togglePopup(QFrame* popup, bool& open, QWidget* anchor);
    void positionPopup(QWidget* popup, QWidget* anchor);
    void repositionColorPicker();
    void repositionLayersPopup();
    void closePopupIfOutside(const QPoint& globalPoint, QFrame* popup, bool& open, QWidget* anchor);
    void closeAllPopupsOutside(const QPoint& globalPoint);
    bool handleUndoRedoKey(QObject* watched, QEvent* event);

    void loadSettings();
    void saveSettings();
    void loadCanvas();
    void saveCanvasAsync();
    // False with the reason in `error` when the files could not be written.
    bool saveCanvasNow(QString* error);
    // The save at close failed: whether the window closes all the same.
    bool closeUnsaved(const QString& error);
    // The co-op editor's own connections and controls (DrawingWindowCoop.cpp).
    void setupCoopMode();
    // Refills the users popup from the session's users list.
    void rebuildCoopUsersPopup();
    // Shows the users popup under the Layers button, or hides it.
    void toggleCoopUsersPopup();

    static void sourceRemovedCallback(void* data, calldata_t* cd);
    void releaseSource();

    CanvasSource* canvasSource = nullptr; // not owned; null in co-op or once gone
    obs_source_t* obsSource = nullptr;    // strong reference, dropped by releaseSource
    bool sourceRemoved = false;
    QString sourceKey;
    CanvasWidget* canvas = nullptr;
    QColor color = Qt::black; // alpha always 255; the opacity is applied separately
    QButtonGroup* toolGroup = nullptr;
    QToolButton* colorToggleBtn = nullptr;
    QToolButton* undoBtn = nullptr;
    QToolButton* redoBtn = nullptr;
    QSlider* brushSlider = nullptr;
    QSpinBox* brushSpin = nullptr;
    LongPressButton* fbBtn = nullptr;
    LongPressButton* jitterBtn = nullptr;
    QFrame* colorPickerSection = nullptr;
    ColorPickerWidget* colorPicker = nullptr;
    QSlider* opacitySlider = nullptr; // null until the colour popup is built
    QLabel* opacityLabel = nullptr;
    bool colorPickerOpen = false;
    QFrame* jitterPopup = nullptr;
    QSlider* jitterSlider = nullptr;
    QSpinBox* jitterSpin = nullptr;
    QSlider* jitterSpeedSlider = nullptr;
    QSpinBox* jitterSpeedSpin = nullptr;
    bool jitterPopupOpen = false;
    QFrame* fillPopup = nullptr;
    QSlider* fillToleranceSlider = nullptr;
    QSpinBox* fillToleranceSpin = nullptr;
    bool fillPopupOpen = false;
    QPushButton* shapesBtn = nullptr;
    QFrame* shapesPopup = nullptr;
    bool shapesPopupOpen = false;
    QButtonGroup* shapeTypeGroup = nullptr;
    QButtonGroup* shapeModeGroup = nullptr;
    QPushButton* shapeEraseBtn = nullptr;
    LongPressButton* previewBtn = nullptr;
    QFrame* previewPopup = nullptr;
    bool previewPopupOpen = false;
    QSlider* previewOpacitySlider = nullptr;
    QSpinBox* previewOpacitySpin = nullptr;
    QTimer* previewTimer = nullptr;
    QToolButton* layersBtn = nullptr;
    QFrame* layersPopup = nullptr; // null in co-op
    bool layersPopupOpen = false;
    LayerPanel* layerPanel = nullptr;       // null in co-op
    LayerPanel* pinnedLayerPanel = nullptr; // null in co-op
    bool layersPinned = false;
    QTimer* saveTimer = nullptr;
    bool coop = false;
    bool inCloseEvent = false; // the base closeEvent's own reject() hides the window
    bool closingForObs = false;
    int failedCloses = 0; // closes refused because the save failed
    QFrame* coopUsersPopup = nullptr;
    QVBoxLayout* coopUsersLayout = nullptr;
};
