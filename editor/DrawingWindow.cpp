/*
 * Builds the editor window around one CanvasWidget and carries its changes to the canvas source,
 * the shared coop canvas and the files. Tool bar and popup controls write straight to the canvas.
 * Finished changes go to the source at once and to disk after a pause, while a stroke in progress
 * goes through a shared throttle. In coop mode the picture comes from CoopCanvas, and no canvas
 * files are read or written here. The constructor's order matters: tool bar and popups, then the
 * canvas, its content, the layout and last the stored settings, which need all of them. Closing
 * passes through closeEvent, which saves first and can refuse.
 */
#include "editor/DrawingWindow.h"

#include "canvas/CanvasWidget.h"
#include "canvas/Jitter.h"
#include "canvas/TintedSvgIcon.h"
#include "coop/CoopCanvas.h"
#include "editor/CanvasFiles.h"
#include "editor/ColorPickerWidget.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorIcons.h"
#include "editor/LayerPanel.h"
#include "editor/LiveUploadThrottle.h"
#include "editor/LongPressButton.h"
#include "editor/TabletGestureWin.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasSource.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The slider covers the common sizes and the spin box goes on to 9999. For larger sizes the slider
// rests at its end.
constexpr int kBrushSliderMax = 150;
// Counted from the last change, as onStrokesChanged restarts the timer each time.
constexpr int kSaveDelayMs = 1500;
constexpr int kScenePreviewIntervalMs = 100;
constexpr qint64 kSlowLiveStepMs = 8;

QSettings toolSettingsStore()
{
    // Loading and saving must open the store under the same two strings; changing either one
    // leaves the settings already stored behind.
    return QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
}

QColor iconColor()
{
    return QGuiApplication::palette().color(QPalette::Current, QPalette::ButtonText);
}

// Sets a partner control without running its own slot.
template <typename Control>
void syncQuietly(Control* control, int value)
{
    // The earlier state is put back rather than plain false, so a caller that has already blocked
    // the control finds it still blocked. Without the block, a brush size of 400 would move the
    // slider to 150, and the slider's slot would write 150 back over the 400.
    const bool wasBlocked = control->blockSignals(true);
    control->setValue(value);
    control->blockSignals(wasBlocked);
}

QWidget* makeSeparator(QWidget* parent, QSize size, const char* style)
{
    auto* separator = new QWidget(parent);
    separator->setFixedSize(size);
    separator->setStyleSheet(QString::fromLatin1(style));
    return separator;
}

constexpr char kSeparatorStyle[] = "background: rgba(130,130,130,160);";

// A popup frame with its own object name, framed and filled with the window
// colour; its contents are added by the caller.
QFrame* makePopupFrame(QWidget* window, const QString& name, const QString& extraRules = {})
{
    auto* popup = new QFrame(window);
    // The style sheet selects the frame by this name, so border and background do not spread to
    // the labels and sliders inside it.
    popup->setObjectName(name);
    popup->setFrameStyle(QFrame::Box | QFrame::Plain);
    popup->setAutoFillBackground(true);
    popup->setStyleSheet(QStringLiteral("#%1 { background: palette(window); border: 1px solid palette(mid); "
                                        "border-radius: 4px; }")
                             .arg(name) +
                         extraRules);
    return popup;
}

void finishPopup(QFrame* popup)
{
    // Call this once the contents are in, since the size is taken from them. The raise covers just
    // the siblings that exist by now; the window's body is created later, so a popup is raised
    // again when it opens.
    popup->adjustSize();
    popup->hide();
    popup->raise();
}

const QString kButtonRules = QStringLiteral(
    "QPushButton { border: none; border-radius: 2px; padding: 2px; min-width: 0px; }"
    "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }"
    "QPushButton:hover:!checked { background: palette(midlight); }");

// A checkable, flat tool button of the tool box, or with the tool box's
// rules of its own outside it.
template <typename Button>
Button* makeToolButton(QWidget* parent, const QIcon& icon, const QString& tip, const QString& ownRules = {})
{
    auto* button = new Button(QString(), parent);
    button->setCheckable(true);
    button->setFlat(true);
    button->setStyleSheet(ownRules);
    // The tool box's "min-width: 0px" rule applies when the button is
    // polished; fixing the size afterwards keeps the buttons from being
    // squeezed over each other in a narrow window.
    button->ensurePolished();
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(20, 20));
    button->setIcon(icon);
    button->setToolTip(tip);
    return button;
}

QPushButton* makeSmallToggle(QWidget* parent, const QIcon& icon, const QString& tip)
{
    auto* button = new QPushButton(parent);
    button->setCheckable(true);
    button->setFlat(true);
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(18, 18));
    button->setIcon(icon);
    button->setToolTip(tip);
    return button;
}

QSlider* makeSlider(QWidget* parent, int minimum, int maximum, int value, int fixedWidth)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    // The range goes first: a new slider ends at 99 and would cut a starting value of 100. The
    // value is set before the caller connects anything, so no slot runs while the window is half
    // built.
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    // A width of 0 leaves the slider to its layout, as the opacity slider needs.
    if (fixedWidth > 0)
        slider->setFixedWidth(fixedWidth);
    return slider;
}

QSpinBox* makeSpin(QWidget* parent, int minimum, int maximum, int value, const QString& suffix, int minWidth)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    spin->setMinimumWidth(minWidth);
    return spin;
}

QIcon shapesModeIcon(int mode, QSize size)
{
    // Whatever is not Outline gets the filled icon, also the -1 that a button group returns when
    // nothing is checked.
    return mode == Outline ? makeShapesOutlineIcon(iconColor(), size) : makeShapesFilledIcon(iconColor(), size);
}

const char* className(const QObject* object)
{
    // The undo log prints these names with %s, and there may be no active window or focus widget,
    // so a null object still yields text.
    return object ? object->metaObject()->className() : "(null)";
}

bool globalRectContains(const QWidget* widget, const QPoint& globalPoint)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(globalPoint);
}

// A popup of one labelled setting: the label, a slider of width 90 and a spin
// box over the same range, in a row. The caller connects the two.
QFrame* makeSliderPopup(QWidget* window, const QString& name, const QString& label, int minimum, int maximum,
                        int value, const QString& suffix, int spinWidth, QSlider** slider, QSpinBox** spin)
{
    // Slider and spin box get the same range, so each can take over the other's value unchanged;
    // the brush pair in the tool bar cannot. Both pointers are set on return, ready for the
    // caller's connections.
    QFrame* popup = makePopupFrame(window, name);
    auto* layout = new QHBoxLayout(popup);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(label, popup));
    *slider = makeSlider(popup, minimum, maximum, value, 90);
    layout->addWidget(*slider);
    *spin = makeSpin(popup, minimum, maximum, value, suffix, spinWidth);
    layout->addWidget(*spin);
    return popup;
}

} // namespace

DrawingWindow::DrawingWindow(CanvasSource* source, QWidget* parent, bool coopMode)
    : QDialog(parent, Qt::Window), canvasSource(source), coop(coopMode)
{
    previewTimer = new QTimer(this);
    saveTimer = new QTimer(this);

    // The canvas size is read while the record is known to be alive: a
    // source whose reference cannot be taken is being destroyed, and its
    // record may go at any moment.
    int canvasWidth = 0;
    int canvasHeight = 0;
    if (canvasSource && canvasSource->source) {
        // The reference keeps the source alive while the window uses it; releaseSource gives it
        // back. A null result means that the source is already on its way out.
        obsSource = obs_source_get_ref(canvasSource->source);
        if (obsSource) {
            signal_handler_t* handler = obs_source_get_signal_handler(obsSource);
            signal_handler_connect(handler, "remove", &DrawingWindow::sourceRemovedCallback, this);
            signal_handler_connect(handler, "destroy", &DrawingWindow::sourceRemovedCallback, this);
            // Kept for the window's life: both kinds of save use this copy. It stays empty without
            // a source, and then nothing is written.
            sourceKey = sourceKeyFor(canvasSource);
        } else {
            blog(LOG_WARNING, "[QL] editor opened for a canvas source that is being destroyed; closing it");
            canvasSource = nullptr;
            sourceRemoved = true;
            obs_video_info video;
            if (obs_get_video_info(&video)) {
                canvasWidth = int(video.base_width);
                canvasHeight = int(video.base_height);
            }
            // Queued, so that the window closes from the event loop once the constructor is done,
            // not while half of its widgets are missing.
            QMetaObject::invokeMethod(this, "handleSourceRemoved", Qt::QueuedConnection);
        }
    }
    // The shared canvas sets the size in coop mode, even when a source was given.
    if (coop) {
        canvasWidth = CoopCanvas::instance()->width();
        canvasHeight = CoopCanvas::instance()->height();
    } else if (canvasSource) {
        canvasWidth = int(canvasSource->width);
        canvasHeight = int(canvasSource->height);
    }
    // Reached when there is neither a coop canvas nor a usable source size; the canvas must not be
    // built with a zero side.
    if (canvasWidth <= 0 || canvasHeight <= 0) {
        canvasWidth = 1920;
        canvasHeight = 1080;
    }

    saveTimer->setSingleShot(true);
    saveTimer->setInterval(kSaveDelayMs);
    connect(saveTimer, &QTimer::timeout, this, [this] { saveCanvasAsync(); });
    previewTimer->setInterval(kScenePreviewIntervalMs);
    connect(previewTimer, &QTimer::timeout, this, &DrawingWindow::onScenePreviewTick);
    setWindowTitle(QStringLiteral("Quenlark Canvas \u2014 Riza"));
    setModal(false);
    // Installed on the application, the filter sees presses and keys meant for other windows and
    // for focused child widgets too. The handlers therefore check for themselves whether an event
    // concerns this window.
    QCoreApplication::instance()->installEventFilter(this);

    const QColor icons = iconColor();
    auto* toolBar = new QWidget(this);
    buildToolBar(toolBar, icons);
    buildColorPopup();
    buildJitterPopup();
    buildFillPopup();
    buildShapesPopup(icons);
    buildPreviewPopup();
    // Has to follow buildToolBar, whose undo and redo buttons it connects.
    buildCanvas(canvasWidth, canvasHeight);

    if (coop) {
        canvas->setJitterEnabled(false);
        canvas->setFillTolerance(200);
        canvas->resetCanvas(CoopCanvas::instance()->snapshot());
    } else {
        // The drawing is loaded before the layer panels are made, so they are built on a filled
        // canvas. Coop mode builds neither panel nor the layers popup, which is why later code
        // tests those pointers.
        loadCanvas();
        buildLayersPopup();
    }

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(toolBar, 0);
    auto* body = new QWidget(this);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(canvas, 1);
    if (!coop) {
        // A second panel over the same canvas, beside it instead of in the popup.
        // onLayerPinToggled decides which of the two is shown.
        pinnedLayerPanel = new LayerPanel(canvas, body);
        pinnedLayerPanel->setFixedWidth(240);
        pinnedLayerPanel->hide();
        connect(pinnedLayerPanel, &LayerPanel::pinToggled, this, &DrawingWindow::onLayerPinToggled);
        bodyLayout->addWidget(pinnedLayerPanel);
    }
    windowLayout->addWidget(body, 1);

    // Enter in a field (brush size, hex colour) must not click a tool: no
    // button of the editor is a dialog default.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    restoreWindowGeometry();
    // Last of the common steps, because it writes to the tool bar, the popups and the canvas
    // alike.
    loadSettings();
    if (coop)
        setupCoopMode();
}

DrawingWindow::~DrawingWindow()
{
    // Before the children go: nothing they emit on their way out may reach
    // this half-destroyed window.
    QCoreApplication::instance()->removeEventFilter(this);
    // The throttle is shared and outlives the window; a request left in it would call back through
    // a dangling this.
    LiveUploadThrottle::shared().cancel(this);
    if (canvas)
        disconnect(canvas, nullptr, this, nullptr);
    releaseSource();
}

void DrawingWindow::buildToolBar(QWidget* toolBar, const QColor& icons)
{
    auto* layout = new QHBoxLayout(toolBar);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);

    colorToggleBtn = new QToolButton(toolBar);
    colorToggleBtn->setFixedSize(28, 28);
    colorToggleBtn->setToolTip(QStringLiteral("Toggle colour picker"));
    updateColorSwatch(); // before the opacity slider exists: opaque
    connect(colorToggleBtn, &QToolButton::clicked, this, &DrawingWindow::toggleColorPicker);
    layout->addWidget(colorToggleBtn);
    layout->addWidget(makeSeparator(toolBar, QSize(1, 20), kSeparatorStyle));

    auto makeHistoryButton = [&](const QIcon& icon, const QString& tip) {
        auto* button = new QToolButton(toolBar);
        button->setFixedSize(28, 28);
        button->setIconSize(QSize(24, 24));
        button->setToolTip(tip);
        // Both start disabled; the canvas's availability signals, connected in buildCanvas, switch
        // them.
        button->setEnabled(false);
        button->setIcon(icon);
        layout->addWidget(button);
        return button;
    };
    undoBtn = makeHistoryButton(makeUndoIcon(icons, QSize(24, 24)), QStringLiteral("Undo  (Ctrl+Z)"));
    redoBtn = makeHistoryButton(makeRedoIcon(icons, QSize(24, 24)),
                                QStringLiteral("Redo  (Ctrl+Y  /  Ctrl+Shift+Z)"));
    layout->addWidget(makeSeparator(toolBar, QSize(1, 20), kSeparatorStyle));

    layout->addWidget(new QLabel(QStringLiteral("Size:"), toolBar));
    // Slider and spin box start at the same 8 but end at 150 and 9999. onBrushSpinChanged deals
    // with the sizes in between.
    brushSlider = makeSlider(toolBar, 1, kBrushSliderMax, 8, 110);
    connect(brushSlider, &QSlider::valueChanged, this, &DrawingWindow::onBrushSliderChanged);
    layout->addWidget(brushSlider);
    brushSpin = makeSpin(toolBar, 1, 9999, 8, QStringLiteral(" px"), 82);
    connect(brushSpin, &QSpinBox::valueChanged, this, &DrawingWindow::onBrushSpinChanged);
    layout->addWidget(brushSpin);

    layout->addStretch(1);
    layout->addWidget(buildToolBox(toolBar, icons));
    layout->addStretch(1);

    // Switched on, it shows on the highlight as the tool box's buttons do,
    // where its corner mark reads (the style's own checked look is grey).
    previewBtn = makeToolButton<LongPressButton>(toolBar, makeMonitorIcon(icons, QSize(20, 20)),
                                                 QStringLiteral("Preview Scene  (hold for opacity)"), kButtonRules);
    previewBtn->setShowIndicator(true);
    connect(previewBtn, &LongPressButton::clicked, this, &DrawingWindow::onPreviewBtnClicked);
    connect(previewBtn, &LongPressButton::longPressed, this, &DrawingWindow::onPreviewBtnLongPress);
    layout->addWidget(previewBtn);

    layersBtn = new QToolButton(toolBar);
    layersBtn->setAutoRaise(true);
    layersBtn->setFixedSize(32, 32);
    layersBtn->setIconSize(QSize(20, 20));
    layersBtn->setIcon(makeLayersIcon(icons, QSize(20, 20)));
    layersBtn->setToolTip(QStringLiteral("Layers"));
    connect(layersBtn, &QToolButton::clicked, this, &DrawingWindow::onLayersClicked);
    layout->addWidget(layersBtn);

    auto* clearBtn = new QPushButton(QStringLiteral("Clear"), toolBar);
    clearBtn->setMinimumWidth(64);
    connect(clearBtn, &QPushButton::clicked, this, &DrawingWindow::onClearClicked);
    layout->addWidget(clearBtn);
}

QFrame* DrawingWindow::buildToolBox(QWidget* toolBar, const QColor& icons)
{
    // Made in its final parent: a move would polish the buttons again.
    auto* toolBox = new QFrame(toolBar);
    toolBox->setObjectName(QStringLiteral("toolBox"));
    toolBox->setFrameShape(QFrame::Box);
    toolBox->setFrameShadow(QFrame::Plain);
    toolBox->setLineWidth(1);
    toolBox->setStyleSheet(QStringLiteral("QFrame#toolBox { border: 1px solid palette(mid); border-radius: 3px; "
                                          "background: palette(button); padding: 1px; }") +
                           kButtonRules);
    auto* layout = new QHBoxLayout(toolBox);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);

    toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    const QSize iconSize(20, 20);
    auto* brushBtn = makeToolButton<QPushButton>(toolBox, makeTintedSvgIcon(brushIconSvg, icons, iconSize),
                                                 QStringLiteral("Brush"));
    brushBtn->setChecked(true);
    auto* eraserBtn = makeToolButton<QPushButton>(toolBox, makeTintedSvgIcon(eraserIconSvg, icons, iconSize),
                                                  QStringLiteral("Eraser"));
    fbBtn = makeToolButton<LongPressButton>(toolBox, makeTintedSvgIcon(bucketIconSvg, icons, iconSize),
                                            QStringLiteral("Fill Bucket  (hold for tolerance)"));
    fbBtn->setShowIndicator(true);
    connect(fbBtn, &LongPressButton::longPressed, this, &DrawingWindow::onFbBtnLongPress);
    shapesBtn = makeToolButton<QPushButton>(toolBox, makeShapesFilledIcon(icons, iconSize), QStringLiteral("Shapes"));
    // Each click on the shapes button opens or closes its popup, even when the tool is already
    // chosen. The group's signal for the same click reaches onToolChanged, which leaves the popup
    // alone for Shapes.
    connect(shapesBtn, &QPushButton::clicked, this,
            [this] { togglePopup(shapesPopup, shapesPopupOpen, shapesBtn); });
    // The ids count up from Brush in list order and go straight to canvas->setTool and into the
    // stored "tool" setting. The list has to follow the order of the tool constants up to Shapes.
    int id = Brush;
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(brushBtn), static_cast<QAbstractButton*>(eraserBtn),
                                    static_cast<QAbstractButton*>(fbBtn), static_cast<QAbstractButton*>(shapesBtn)}) {
        toolGroup->addButton(button, id++);
        layout->addWidget(button);
    }

    layout->addSpacing(3);
    layout->addWidget(makeSeparator(toolBox, QSize(2, 20), "background: rgba(130,130,130,160); border-radius: 1px;"));
    layout->addSpacing(3);

    // Left out of toolGroup on purpose of the exclusive choice: jitter is switched on and off
    // beside whichever tool is active.
    jitterBtn = makeToolButton<LongPressButton>(toolBox, makeJitterIcon(icons, iconSize),
                                                QStringLiteral("Jitter  (hold for amount)"));
    jitterBtn->setShowIndicator(true);
    connect(jitterBtn, &LongPressButton::clicked, this, &DrawingWindow::onJitterBtnClicked);
    connect(jitterBtn, &LongPressButton::longPressed, this, &DrawingWindow::onJitterBtnLongPress);
    layout->addWidget(jitterBtn);

    // idClicked reports clicks and not setChecked, so code that checks a button itself has to call
    // onToolChanged too, as loadSettings does.
    connect(toolGroup, &QButtonGroup::idClicked, this, &DrawingWindow::onToolChanged);
    return toolBox;
}

void DrawingWindow::buildColorPopup()
{
    colorPickerSection = new QFrame(this);
    colorPickerSection->setObjectName(QStringLiteral("colorPickerSection"));
    colorPickerSection->setFrameShape(QFrame::NoFrame);
    colorPickerSection->setAutoFillBackground(true);
    colorPickerSection->setStyleSheet(QStringLiteral(
        "#colorPickerSection { background: palette(window); border: 1px solid palette(mid); border-radius: 4px; }"));
    auto* layout = new QVBoxLayout(colorPickerSection);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    colorPicker = new ColorPickerWidget(colorPickerSection);
    connect(colorPicker, &ColorPickerWidget::colorChanged, this, &DrawingWindow::onColorChanged);
    layout->addWidget(colorPicker);

    auto* row = new QWidget(colorPickerSection);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    rowLayout->addWidget(new QLabel(QStringLiteral("Opacity:"), row));
    opacitySlider = makeSlider(row, 0, 100, 100, 0);
    connect(opacitySlider, &QSlider::valueChanged, this, &DrawingWindow::onOpacityChanged);
    rowLayout->addWidget(opacitySlider);
    opacityLabel = new QLabel(QStringLiteral("100%"), row);
    opacityLabel->setMinimumWidth(38);
    rowLayout->addWidget(opacityLabel);
    layout->addWidget(row);
    finishPopup(colorPickerSection);
}

void DrawingWindow::buildJitterPopup()
{
    // Two rows, amount and speed, each a slider and a spin box over 0 to 100. They are connected
    // after their values are set, so nothing reaches the canvas, which does not exist yet at this
    // point.
    jitterPopup = makePopupFrame(this, QStringLiteral("jitterPopup"));
    auto* grid = new QGridLayout(jitterPopup);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setSpacing(6);
    grid->addWidget(new QLabel(QStringLiteral("Amount:"), jitterPopup), 0, 0);
    jitterSlider = makeSlider(jitterPopup, 0, 100, 50, 90);
    connect(jitterSlider, &QSlider::valueChanged, this, &DrawingWindow::onJitterSliderChanged);
    grid->addWidget(jitterSlider, 0, 1);
    jitterSpin = makeSpin(jitterPopup, 0, 100, 50, QStringLiteral("%"), 68);
    connect(jitterSpin, &QSpinBox::valueChanged, this, &DrawingWindow::onJitterSpinChanged);
    grid->addWidget(jitterSpin, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Speed:"), jitterPopup), 1, 0);
    jitterSpeedSlider = makeSlider(jitterPopup, 0, 100, 20, 90);
    connect(jitterSpeedSlider, &QSlider::valueChanged, this, &DrawingWindow::onJitterSpeedSliderChanged);
    grid->addWidget(jitterSpeedSlider, 1, 1);
    jitterSpeedSpin = makeSpin(jitterPopup, 0, 100, 20, QStringLiteral("%"), 68);
    connect(jitterSpeedSpin, &QSpinBox::valueChanged, this, &DrawingWindow::onJitterSpeedSpinChanged);
    grid->addWidget(jitterSpeedSpin, 1, 2);
    finishPopup(jitterPopup);
}

void DrawingWindow::buildFillPopup()
{
    // The 30 does not last: loadSettings puts the stored tolerance or its own default of 200 in
    // its place before the constructor ends.
    fillPopup = makeSliderPopup(this, QStringLiteral("fillPopup"), QStringLiteral("Tolerance:"), 0, 255, 30,
                                QString(), 56, &fillToleranceSlider, &fillToleranceSpin);
    connect(fillToleranceSlider, &QSlider::valueChanged, this, &DrawingWindow::onFillToleranceChanged);
    connect(fillToleranceSpin, &QSpinBox::valueChanged, this, &DrawingWindow::onFillToleranceSpinChanged);
    finishPopup(fillPopup);
}

void DrawingWindow::buildShapesPopup(const QColor& icons)
{
    shapesPopup = makePopupFrame(this, QStringLiteral("shapesPopup"), kButtonRules);
    auto* layout = new QVBoxLayout(shapesPopup);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(5);

    auto* tipRow = new QWidget(shapesPopup);
    auto* tipLayout = new QHBoxLayout(tipRow);
    tipLayout->setContentsMargins(0, 0, 0, 0);
    tipLayout->setSpacing(3);
    auto makeTipLabel = [tipRow](const QString& text) {
        auto* label = new QLabel(text, tipRow);
        label->setStyleSheet(QStringLiteral("font-size: 10px; color: palette(text);"));
        return label;
    };
    tipLayout->addWidget(makeTipLabel(QStringLiteral("Tip: Use the")));
    auto* keyCap = new QLabel(QStringLiteral("Shift"), tipRow);
    keyCap->setStyleSheet(QStringLiteral(
        "font-size: 9px; font-weight: bold; background: palette(button); border: 1px solid palette(mid); "
        "border-bottom: 2px solid palette(dark); border-radius: 3px; padding: 1px 4px;"));
    tipLayout->addWidget(keyCap);
    tipLayout->addWidget(makeTipLabel(QStringLiteral("key to disable stretching")));
    tipLayout->addStretch(1);
    layout->addWidget(tipRow);

    auto* content = new QWidget(shapesPopup);
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);

    // The position in this list is the shape's id, which is also passed to makeShapeIcon and
    // canvas->setShapeType. A new name in the middle would shift the ids already stored in the
    // settings.
    static const char* const shapeNames[] = {"Rectangle", "Ellipse", "Triangle", "Diamond", "Star",
                                             "Pentagon",  "Hexagon", "Arrow",    "Heart",   "Cross"};
    const QSize small(18, 18);
    shapeTypeGroup = new QButtonGroup(this);
    shapeTypeGroup->setExclusive(true);
    auto* shapeGrid = new QWidget(content);
    auto* gridLayout = new QVBoxLayout(shapeGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(2);
    for (int rowIndex = 0; rowIndex < 2; ++rowIndex) {
        auto* row = new QWidget(shapeGrid);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        for (int column = 0; column < 5; ++column) {
            // Row 1, column 2 gives 1 * 5 + 2 = 7, the Arrow.
            const int shape = rowIndex * 5 + column;
            auto* button = makeSmallToggle(shapesPopup, makeShapeIcon(shape, icons, small),
                                           QString::fromLatin1(shapeNames[shape]));
            button->setChecked(shape == 0);
            shapeTypeGroup->addButton(button, shape);
            rowLayout->addWidget(button);
        }
        gridLayout->addWidget(row);
    }
    connect(shapeTypeGroup, &QButtonGroup::idClicked, this, &DrawingWindow::onShapeTypeChanged);
    contentLayout->addWidget(shapeGrid);
    contentLayout->addWidget(makeSeparator(content, QSize(1, 60), kSeparatorStyle));

    auto* modeArea = new QWidget(content);
    auto* modeLayout = new QHBoxLayout(modeArea);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(4);
    auto* modeColumn = new QVBoxLayout;
    modeColumn->setContentsMargins(0, 0, 0, 0);
    modeColumn->setSpacing(2);
    shapeModeGroup = new QButtonGroup(this);
    shapeModeGroup->setExclusive(true);
    auto* filledBtn = makeSmallToggle(modeArea, shapesModeIcon(Filled, small), QStringLiteral("Filled"));
    filledBtn->setChecked(true);
    auto* outlineBtn = makeSmallToggle(modeArea, shapesModeIcon(Outline, small), QStringLiteral("Outline"));
    shapeModeGroup->addButton(filledBtn, Filled);
    shapeModeGroup->addButton(outlineBtn, Outline);
    modeColumn->addWidget(filledBtn);
    modeColumn->addWidget(outlineBtn);
    connect(shapeModeGroup, &QButtonGroup::idClicked, this, &DrawingWindow::onShapeModeChanged);
    modeLayout->addLayout(modeColumn);
    modeLayout->addWidget(makeSeparator(modeArea, QSize(1, 58), kSeparatorStyle));
    auto* eraseColumn = new QVBoxLayout;
    eraseColumn->setContentsMargins(0, 0, 0, 0);
    eraseColumn->setSpacing(0);
    shapeEraseBtn = makeSmallToggle(modeArea, makeTintedSvgIcon(eraserIconSvg, icons, small),
                                    QStringLiteral("Erase shape area"));
    // Connected to toggled, not clicked, so that setChecked from loadSettings reaches the slot as
    // well.
    connect(shapeEraseBtn, &QPushButton::toggled, this, &DrawingWindow::onShapeEraseBtnClicked);
    eraseColumn->addStretch(1);
    eraseColumn->addWidget(shapeEraseBtn);
    eraseColumn->addStretch(1);
    modeLayout->addLayout(eraseColumn);
    contentLayout->addWidget(modeArea);
    layout->addWidget(content);
    finishPopup(shapesPopup);
}

void DrawingWindow::buildPreviewPopup()
{
    previewPopup = makeSliderPopup(this, QStringLiteral("previewPopup"), QStringLiteral("Opacity:"), 0, 100, 100,
                                   QStringLiteral("%"), 68, &previewOpacitySlider, &previewOpacitySpin);
    connect(previewOpacitySlider, &QSlider::valueChanged, this, &DrawingWindow::onPreviewOpacityChanged);
    connect(previewOpacitySpin, &QSpinBox::valueChanged, this, &DrawingWindow::onPreviewOpacitySpinChanged);
    finishPopup(previewPopup);
}

void DrawingWindow::buildCanvas(int width, int height)
{
    canvas = new CanvasWidget(width, height, this);
    canvas->setMinimumSize(320, 180);
    canvas->setFocusPolicy(Qt::StrongFocus);
    // A finished stroke and a change to the layers take the same path, upload and delayed save.
    // strokeUpdated stands for a stroke still being drawn and leads to the throttled live image
    // alone.
    connect(canvas, &CanvasWidget::strokesChanged, this, &DrawingWindow::onStrokesChanged);
    connect(canvas, &CanvasWidget::layersChanged, this, &DrawingWindow::onStrokesChanged);
    connect(canvas, &CanvasWidget::strokeUpdated, this, &DrawingWindow::onDrawingUpdated);
    connect(canvas, &CanvasWidget::undoAvailabilityChanged, undoBtn, &QToolButton::setEnabled);
    connect(canvas, &CanvasWidget::redoAvailabilityChanged, redoBtn, &QToolButton::setEnabled);
    connect(undoBtn, &QToolButton::clicked, canvas, &CanvasWidget::undo);
    connect(redoBtn, &QToolButton::clicked, canvas, &CanvasWidget::redo);
}

void DrawingWindow::buildLayersPopup()
{
    layersPopup = makePopupFrame(this, QStringLiteral("layersPopup"));
    auto* layout = new QVBoxLayout(layersPopup);
    layout->setContentsMargins(4, 4, 4, 4);
    layerPanel = new LayerPanel(canvas, layersPopup);
    connect(layerPanel, &LayerPanel::pinToggled, this, &DrawingWindow::onLayerPinToggled);
    layout->addWidget(layerPanel);
    // The 240 px of the pinned panel plus the layout's margins of 4 px on either side, so the
    // panel is equally wide in both places.
    layersPopup->setFixedWidth(248);
    finishPopup(layersPopup);
    // After the panel's own hookups, so that it has rebuilt its rows.
    connect(canvas, &CanvasWidget::layersChanged, this, [this] { repositionLayersPopup(); });
}

void DrawingWindow::restoreWindowGeometry()
{
    const QByteArray stored = toolSettingsStore().value(QStringLiteral("windowGeometry")).toByteArray();
    // Bytes that do not restore (a damaged store) leave the default place.
    if (!stored.isEmpty() && restoreGeometry(stored))
        return;
    // Without a usable stored geometry the default is worked out from the primary screen's
    // available area, which leaves out task bars and docks. With no screen at all, just a fixed
    // size is set.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(kEditorSizeWithoutScreen);
        return;
    }
    const QRect placed = defaultEditorGeometry(screen->availableGeometry());
    resize(placed.size());
    move(placed.topLeft());
}

// ---- colour ----

void DrawingWindow::onColorChanged(QColor c)
{
    if (!c.isValid())
        return;
    color = c;
    // The member color stays opaque; the opacity lives in its slider alone. The two meet in
    // applyColor and updateColorSwatch, and they are stored as separate settings.
    color.setAlpha(255);
    applyColor();
}

void DrawingWindow::onOpacityChanged(int v)
{
    opacityLabel->setText(QStringLiteral("%1%").arg(v));
    applyColor();
}

void DrawingWindow::applyColor()
{
    QColor drawing = color;
    // Percent to alpha in whole numbers, rounded down: 100 gives 255, 50 gives 12750 / 100 = 127
    // and 0 gives 0. It is set on a copy so that color keeps its full alpha.
    drawing.setAlpha(opacitySlider->value() * 255 / 100);
    canvas->setColor(drawing);
    updateColorSwatch();
}

void DrawingWindow::updateColorSwatch()
{
    QColor swatch = color;
    // The first call comes from buildToolBar, before the opacity slider has been made, hence the
    // test.
    swatch.setAlpha(opacitySlider ? opacitySlider->value() * 255 / 100 : 255);
    colorToggleBtn->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid #888;").arg(swatch.name(QColor::HexArgb)));
}

void DrawingWindow::toggleColorPicker()
{
    // positionPopup works from the popup's current size, so that is brought up to date before the
    // popup opens.
    if (!colorPickerOpen)
        colorPickerSection->adjustSize();
    togglePopup(colorPickerSection, colorPickerOpen, colorToggleBtn);
}

// ---- brush and tools ----

void DrawingWindow::onBrushSliderChanged(int v)
{
    // The canvas is told directly because the spin box is then moved with its signals blocked and
    // its slot does not run.
    canvas->setBrushSize(float(v));
    syncQuietly(brushSpin, v);
}

void DrawingWindow::onBrushSpinChanged(int v)
{
    canvas->setBrushSize(float(v));
    // A size of 400 goes to the canvas as 400 while the slider stops at 150. The slider moves
    // silently and cannot cut the size down to its own limit.
    syncQuietly(brushSlider, std::min(v, kBrushSliderMax));
}

void DrawingWindow::onToolChanged(int id)
{
    if (id >= Brush && id <= Shapes)
        canvas->setTool(id);
    // Choosing Shapes refreshes the button's icon and returns before the code below, which would
    // shut the popup that the same click may just have opened. Any other tool closes it.
    if (id == Shapes) {
        updateShapesButtonIcon(shapeModeGroup->checkedId());
        return;
    }
    if (shapesPopupOpen) {
        shapesPopupOpen = false;
        shapesPopup->hide();
    }
}

void DrawingWindow::onShapeTypeChanged(int id)
{
    canvas->setShapeType(id);
}

void DrawingWindow::onShapeModeChanged(int mode)
{
    canvas->setShapeMode(mode);
    updateShapesButtonIcon(mode);
}

void DrawingWindow::updateShapesButtonIcon(int mode)
{
    shapesBtn->setIcon(shapesModeIcon(mode, QSize(20, 20)));
}

void DrawingWindow::onShapeEraseBtnClicked(bool on)
{
    canvas->setShapeErase(on);
}

void DrawingWindow::onFillToleranceChanged(int v)
{
    // This slot and the next mirror each other. The control that was moved informs the canvas and
    // the partner follows silently, so one change sets the tolerance once.
    canvas->setFillTolerance(v);
    syncQuietly(fillToleranceSpin, v);
}

void DrawingWindow::onFillToleranceSpinChanged(int v)
{
    canvas->setFillTolerance(v);
    syncQuietly(fillToleranceSlider, v);
}

void DrawingWindow::onFbBtnLongPress()
{
    togglePopup(fillPopup, fillPopupOpen, fbBtn);
}

// ---- jitter ----

void DrawingWindow::onJitterBtnClicked(bool on)
{
    // Up to three places animate the drawing: this editor's canvas, the source and, in coop mode,
    // the shared canvas. Each has to be told, or their jitter would differ.
    canvas->setJitterEnabled(on);
    if (canvasSource)
        canvasSource->setJitterEnabled(on);
    if (coop)
        CoopCanvas::instance()->setJitterEnabled(on);
    // Switching jitter off also closes its settings popup, and the flag goes with it so that the
    // next long press opens the popup again.
    if (!on && jitterPopupOpen) {
        jitterPopupOpen = false;
        jitterPopup->hide();
    }
}

void DrawingWindow::onJitterBtnLongPress()
{
    togglePopup(jitterPopup, jitterPopupOpen, jitterBtn);
}

void DrawingWindow::applyJitterAmount(int percent)
{
    const float px = jitterAmountFromPercent(percent);
    canvas->setJitterAmount(px);
    if (canvasSource)
        canvasSource->setJitterAmount(px);
    if (coop)
        CoopCanvas::instance()->setJitterAmount(px);
}

void DrawingWindow::applyJitterSpeed(int percent)
{
    const int fps = jitterFpsFromPercent(percent);
    // The canvas takes whole milliseconds, the source and the shared canvas take seconds: a rate
    // of 12 gives 1000 / 12 = 83 ms and about 0.0833 s. The rate must not be zero, as both forms
    // divide by it.
    canvas->setJitterInterval(1000 / fps);
    if (canvasSource)
        canvasSource->setJitterInterval(1.0f / float(fps));
    if (coop)
        CoopCanvas::instance()->setJitterInterval(1.0f / float(fps));
}

void DrawingWindow::onJitterSliderChanged(int p)
{
    // The partner is moved quietly first, then the value is applied once. The other three jitter
    // slots follow the same pattern.
    syncQuietly(jitterSpin, p);
    applyJitterAmount(p);
}

void DrawingWindow::onJitterSpinChanged(int p)
{
    syncQuietly(jitterSlider, p);
    applyJitterAmount(p);
}

void DrawingWindow::onJitterSpeedSliderChanged(int p)
{
    syncQuietly(jitterSpeedSpin, p);
    applyJitterSpeed(p);
}

void DrawingWindow::onJitterSpeedSpinChanged(int p)
{
    syncQuietly(jitterSpeedSlider, p);
    applyJitterSpeed(p);
}

// ---- scene preview ----

void DrawingWindow::onPreviewBtnClicked(bool on)
{
    canvas->setScenePreviewEnabled(on);
    if (on) {
        previewTimer->start();
        // One tick at once, so that the scene shows without waiting for the first 100 ms to pass.
        onScenePreviewTick();
        return;
    }
    // Stopping the timer ends the captures; a hidden preview would otherwise go on costing one
    // every 100 ms.
    previewTimer->stop();
    if (previewPopupOpen) {
        previewPopupOpen = false;
        previewPopup->hide();
    }
}

void DrawingWindow::onPreviewBtnLongPress()
{
    togglePopup(previewPopup, previewPopupOpen, previewBtn);
}

void DrawingWindow::onPreviewOpacityChanged(int v)
{
    canvas->setScenePreviewOpacity(float(v) / 100.0f);
    syncQuietly(previewOpacitySpin, v);
}

void DrawingWindow::onPreviewOpacitySpinChanged(int v)
{
    canvas->setScenePreviewOpacity(float(v) / 100.0f);
    syncQuietly(previewOpacitySlider, v);
}

void DrawingWindow::onScenePreviewTick()
{
    // The source can be null, for instance in a window opened without one; the preview then gets
    // no new picture.
    if (!canvasSource)
        return;
    const QImage scene = canvasSource->captureScene();
    if (!scene.isNull()) // a failed capture keeps the last picture
        canvas->setScenePreviewImage(scene);
}

// ---- the drawing and its source ----

void DrawingWindow::onClearClicked()
{
    canvas->clearCanvas();
    // In coop mode the clearing belongs to the shared canvas, so the local composite is not sent
    // to the source from here.
    if (coop) {
        CoopCanvas::instance()->clearLocal(); // and through the session for everybody
        return;
    }
    if (canvasSource)
        canvasSource->setContent(canvas->compositeImage());
}

void DrawingWindow::onStrokesChanged()
{
    // The coop drawing is neither uploaded nor saved by this window's finished strokes.
    if (coop)
        return;
    if (canvasSource) {
        LiveUploadThrottle::shared().cancel(this); // the commit is newer than any live image
        canvasSource->setContent(canvas->compositeImage());
    }
    // Starting a running timer restarts it: changes at 0 s and at 1 s lead to one write at 2.5 s.
    // Without a source the timer still runs, but saveCanvasAsync then finds an empty key and
    // returns.
    saveTimer->start();
}

void DrawingWindow::onDrawingUpdated()
{
    // The window itself is the key of the request, and the same key cancels it in
    // onStrokesChanged, closeEvent and the destructor.
    if (canvasSource)
        LiveUploadThrottle::shared().request(this, [this] { uploadLiveImage(); });
}

void DrawingWindow::uploadLiveImage()
{
    // Checked again here because this runs from the throttle's callback and not directly from the
    // stroke.
    if (!canvasSource)
        return;
    QElapsedTimer timer;
    timer.start();
    const QImage image = canvas->composeForDisplay();
    // restart returns the time so far and begins again from zero, so the upload is measured apart
    // from the composing.
    const qint64 compositeMs = timer.restart();
    canvasSource->setLiveImage(image);
    const qint64 uploadMs = timer.elapsed();
    // Either step alone can trigger the line: 9 ms and 2 ms are logged, 8 ms and 8 ms are not.
    if (compositeMs > kSlowLiveStepMs || uploadMs > kSlowLiveStepMs)
        blog(LOG_INFO, "[QL] onDrawingUpdated: composite %lld ms | upload %lld ms", (long long)compositeMs,
             (long long)uploadMs);
}

// ---- layers ----

void DrawingWindow::onLayersClicked()
{
    // The same button serves two purposes: in coop mode it opens the list of users instead of the
    // layers.
    if (coop) {
        toggleCoopUsersPopup();
        return;
    }
    // While the panel is pinned beside the canvas the popup stays closed, so the click does
    // nothing.
    if (layersPinned || !layersPopup)
        return;
    layersPopupOpen = !layersPopupOpen;
    if (!layersPopupOpen) {
        layersPopup->hide();
        return;
    }
    layersPopup->show();
    // The layouts are brought up to date from the inside out, panel before popup, so that
    // adjustSize measures the present rows and not an older height. The position depends on that
    // size and is therefore set afterwards.
    if (layerPanel->layout())
        layerPanel->layout()->activate();
    if (layersPopup->layout())
        layersPopup->layout()->activate();
    layersPopup->adjustSize();
    positionPopup(layersPopup, layersBtn);
    layersPopup->raise();
}

void DrawingWindow::onLayerPinToggled()
{
    if (!layerPanel || !pinnedLayerPanel)
        return;
    layersPinned = !layersPinned;
    // Both panels get the new state, whichever one was clicked, so the one shown next has its pin
    // drawn correctly.
    layerPanel->setPinned(layersPinned);
    pinnedLayerPanel->setPinned(layersPinned);
    if (layersPinned) {
        // Hiding the popup and clearing its flag go together; a flag left set would make the first
        // click after unpinning close a popup that is not there.
        layersPopup->hide();
        layersPopupOpen = false;
        pinnedLayerPanel->show();
    } else {
        pinnedLayerPanel->hide();
    }
}

void DrawingWindow::repositionLayersPopup()
{
    if (!layersPopupOpen || !layersPopup || layersPopup->isHidden())
        return;
    // Adding or removing layers changes the panel's height. updateGeometry tells the layout that
    // the old size hint no longer holds, and then the same steps as at opening follow.
    layerPanel->updateGeometry();
    if (layerPanel->layout())
        layerPanel->layout()->activate();
    if (layersPopup->layout())
        layersPopup->layout()->activate();
    layersPopup->adjustSize();
    positionPopup(layersPopup, layersBtn);
}

// ---- popups ----

void DrawingWindow::togglePopup(QFrame* popup, bool& open, QWidget* anchor)
{
    // The caller's flag, not the widget's visibility, says whether a popup is open. Code that
    // hides a popup by other means must clear the flag too, or the next click on its button would
    // seem to do nothing.
    open = !open;
    if (!open) {
        popup->hide();
        return;
    }
    positionPopup(popup, anchor);
    popup->show();
    popup->raise();
}

void DrawingWindow::positionPopup(QWidget* popup, QWidget* anchor)
{
    // The popup is a child of this window and moves in its coordinates, so the anchor, which sits
    // deeper in the tool bar, is first mapped into them.
    const QRect anchorInWindow(anchor->mapTo(this, QPoint(0, 0)), anchor->size());
    popup->move(popupPosition(anchorInWindow, popup->size(), size()));
}

void DrawingWindow::repositionColorPicker()
{
    if (colorPickerOpen)
        positionPopup(colorPickerSection, colorToggleBtn);
}

void DrawingWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    repositionColorPicker();
    // Popups belong to no layout and would stay where they were while their buttons move. The open
    // ones are placed again; the pointer test covers the layers popup, which a coop window does
    // not build.
    const struct {
        QFrame* popup;
        bool open;
        QWidget* anchor;
    } popups[] = {
        {jitterPopup, jitterPopupOpen, jitterBtn},   {fillPopup, fillPopupOpen, fbBtn},
        {shapesPopup, shapesPopupOpen, shapesBtn},   {previewPopup, previewPopupOpen, previewBtn},
        {layersPopup, layersPopupOpen, layersBtn},
    };
    for (const auto& entry : popups)
        if (entry.popup && entry.open)
            positionPopup(entry.popup, entry.anchor);
}

void DrawingWindow::closePopupIfOutside(const QPoint& globalPoint, QFrame* popup, bool& open, QWidget* anchor)
{
    if (!open || !popup)
        return;
    // A press on the anchor counts as inside. Closing the popup on the press would let the click
    // that follows toggle it open again.
    if (globalRectContains(popup, globalPoint) || globalRectContains(anchor, globalPoint))
        return;
    open = false;
    popup->hide();
}

void DrawingWindow::closeAllPopupsOutside(const QPoint& globalPoint)
{
    closePopupIfOutside(globalPoint, jitterPopup, jitterPopupOpen, jitterBtn);
    closePopupIfOutside(globalPoint, fillPopup, fillPopupOpen, fbBtn);
    closePopupIfOutside(globalPoint, shapesPopup, shapesPopupOpen, shapesBtn);
    closePopupIfOutside(globalPoint, previewPopup, previewPopupOpen, previewBtn);
    closePopupIfOutside(globalPoint, colorPickerSection, colorPickerOpen, colorToggleBtn);
    closePopupIfOutside(globalPoint, layersPopup, layersPopupOpen, layersBtn);
}

// ---- application-wide events ----

bool DrawingWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    // Qt offers a key first as ShortcutOverride and then as KeyPress; both go to the same handler,
    // which claims the first and acts on the second.
    case QEvent::KeyPress:
        return handleUndoRedoKey(watched, event);
    // One press can pass here more than once, first for the native window and then for the widget
    // under it, so whatever is done here has to bear repeating.
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        // A stroke whose release a modal box took ends at the next press,
        // wherever it lands.
        canvas->commitOpenEditOnPress(*press);
        // Never consumed: the press still reaches its target, and a press on
        // an open popup's anchor leaves the popup to the anchor's own toggle.
        closeAllPopupsOutside(press->globalPosition().toPoint());
        return false;
    }
    default:
        return false;
    }
}

bool DrawingWindow::handleUndoRedoKey(QObject* watched, QEvent* event)
{
    // Undo and redo by keyboard are off in coop mode; the keys go on to whoever would normally get
    // them.
    if (coop || !canvas)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier))
        return false;
    const bool isZ = key->key() == Qt::Key_Z;
    if (!isZ && key->key() != Qt::Key_Y)
        return false;
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    const bool active = isActiveWindow();
    // Logged before the test for the active window, so the log also shows the keys that this
    // editor saw but left to another window.
    blog(LOG_INFO, "[QL-Undo] %-16s key=%s%s | thisActive=%d activeWin=%s focus=%s recv=%s",
         event->type() == QEvent::ShortcutOverride ? "ShortcutOverride" : "KeyPress", isZ ? "Z" : "Y",
         shift ? "+Shift" : "", active ? 1 : 0, className(QApplication::activeWindow()),
         className(QApplication::focusWidget()), className(watched));
    // The filter hears the whole application; a key pressed in another window is passed on
    // untouched. In this window the keys work on the canvas even when a text field has the focus.
    if (!active)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken here so that no application shortcut claims the keys and
        // the key press follows.
        event->accept();
        return true;
    }
    // Ctrl+Z undoes. Ctrl+Y and Ctrl+Shift+Z, and Ctrl+Y with Shift as well, redo.
    if (isZ && !shift) {
        canvas->undo();
        blog(LOG_INFO, "[QL-Undo]   -> canvas UNDO");
    } else {
        canvas->redo();
        blog(LOG_INFO, "[QL-Undo]   -> canvas REDO");
    }
    return true;
}

bool DrawingWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The tablet query is answered before Qt sees the message. True ends its handling with the
    // value in result; other messages take the usual way.
    if (answerTabletGestureQuery(eventType, message, result))
        return true;
    return QDialog::nativeEvent(eventType, message, result);
}

// ---- closing and the source's life ----

void DrawingWindow::closeEvent(QCloseEvent* event)
{
    canvas->commitOpenEdit(); // a stroke whose release never came is kept
    // Comes after the commit above, which may itself report a change, so that neither a live
    // upload nor the save timer outlasts this point.
    LiveUploadThrottle::shared().cancel(this);
    saveSettings();
    saveTimer->stop();
    QString error;
    // The order of the tests decides: a coop drawing and that of a removed source are not saved,
    // and closeUnsaved is asked only after a failed save. When it refuses, the window stays open
    // and the next change starts the autosave timer again.
    if (!coop && !sourceRemoved && !saveCanvasNow(&error) && !closeUnsaved(error)) {
        event->ignore();
        return;
    }
    // QDialog::closeEvent calls reject on a visible dialog. The flag sends that call to the base
    // class; without it reject would call close again from inside the close.
    inCloseEvent = true;
    QDialog::closeEvent(event);
    inCloseEvent = false;
}

void DrawingWindow::closeForObs()
{
    // close runs closeEvent before it returns, so the flag needs to be set just around it. It
    // keeps a failed save from opening a message box that OBS would have to wait for.
    closingForObs = true;
    close();
    closingForObs = false;
}

bool DrawingWindow::closeUnsaved(const QString& error)
{
    const QString folder = QDir::toNativeSeparators(canvasDataDir(sourceKey));
    // The result true means that the window may close. Here nobody is asked, and the log alone
    // records the loss.
    if (closingForObs) {
        blog(LOG_WARNING, "[QL] Canvas files: the editor closes for OBS without its drawing saved in %s (%s)",
             folder.toUtf8().constData(), error.toUtf8().constData());
        return true;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quenlark: Riza"), QString(), QMessageBox::NoButton, this);
    // Folder names and error texts are shown as they are, even if they hold characters that would
    // read as markup.
    box.setTextFormat(Qt::PlainText);
    // The first failed close offers no way to discard the drawing and keeps the window open. From
    // the second on the user may choose, so a folder that stays unwritable cannot hold the window
    // open for good.
    if (++failedCloses == 1) {
        box.setText(QStringLiteral("Your drawing could not be saved to:\n%1\n\n%2\n\nThe editor stays open so "
                                   "that nothing is lost. Close it again to try once more.")
                        .arg(folder, error));
        box.addButton(QMessageBox::Ok);
        box.exec();
        return false;
    }
    box.setText(QStringLiteral("Your drawing still could not be saved to:\n%1\n\n%2\n\nClose the editor anyway? "
                               "What was not saved is lost.")
                    .arg(folder, error));
    QPushButton* keepOpen = box.addButton(QStringLiteral("Keep Open"), QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(QStringLiteral("Close Without Saving"), QMessageBox::DestructiveRole);
    // Enter and Escape both keep the editor open; losing the drawing takes a deliberate click on
    // the other button.
    box.setDefaultButton(keepOpen);
    box.setEscapeButton(keepOpen);
    box.exec();
    return box.clickedButton() == discard;
}

void DrawingWindow::reject()
{
    // Escape arrives here without a close event. It is sent through close, so that the drawing is
    // saved and a failed save can keep the window open, just as with the title bar's button.
    if (inCloseEvent)
        QDialog::reject();
    else
        close();
}

void DrawingWindow::handleSourceRemoved()
{
    // Set before close, so that closeEvent skips the save for a source that is gone. The function
    // is invoked by its name in a string, so renaming it means changing those strings too. It may
    // run twice, as "remove" and "destroy" each queue a call.
    sourceRemoved = true;
    close();
}

void DrawingWindow::sourceRemovedCallback(void* data, calldata_t*)
{
    // Any OBS thread: only the queued call touches the window.
    QMetaObject::invokeMethod(static_cast<DrawingWindow*>(data), "handleSourceRemoved", Qt::QueuedConnection);
}

void DrawingWindow::releaseSource()
{
    // Clearing obsSource at the end makes a second call harmless.
    if (!obsSource)
        return;
    signal_handler_t* handler = obs_source_get_signal_handler(obsSource);
    // Disconnecting takes the same signal, function and data as connecting, and it comes before
    // the release: the handler belongs to the source, which may go with its last reference.
    signal_handler_disconnect(handler, "remove", &DrawingWindow::sourceRemovedCallback, this);
    signal_handler_disconnect(handler, "destroy", &DrawingWindow::sourceRemovedCallback, this);
    obs_source_release(obsSource);
    obsSource = nullptr;
}

// ---- canvas files ----

void DrawingWindow::loadCanvas()
{
    if (!canvasSource) // a source that is gone has no files to read
        return;
    loadCanvasFiles(sourceKeyFor(canvasSource), canvas, canvasSource);
}

void DrawingWindow::saveCanvasAsync()
{
    if (sourceKey.isEmpty())
        return;
    // The snapshot is taken here, on the user-interface thread, and the worker gets just that
    // copy. It never touches the canvas widget, which goes on changing meanwhile.
    writeSnapshotInBackground(makeSaveSnapshot(canvas, sourceKey));
}

bool DrawingWindow::saveCanvasNow(QString* error)
{
    // An empty key counts as success, since there is nothing to save and the window must be able
    // to close. An autosave still running cannot replace this write with an older picture, because
    // its snapshot has the lower generation.
    return sourceKey.isEmpty() || writeSnapshot(makeSaveSnapshot(canvas, sourceKey), error);
}

// ---- tool settings ----

void DrawingWindow::loadSettings()
{
    QSettings store = toolSettingsStore();
    auto intIn = [&store](const char* key, int fallback, int low, int high) {
        // The fallback serves a missing key; stored text that is no number becomes 0. Both are
        // then held to the range: for "jitterAmount", 500 becomes 100 and "abc" becomes 0.
        return std::clamp(store.value(QLatin1String(key), fallback).toInt(), low, high);
    };

    // The spin box holds 1..9999; the canvas gets what it holds, not the
    // raw stored number.
    brushSpin->setValue(store.value(QStringLiteral("brushSize"), 8).toInt());
    // Called by hand because setValue is silent when the value stays the same: with a stored 8 the
    // spin box, already at 8, would tell the canvas nothing.
    onBrushSpinChanged(brushSpin->value());

    const int tool = intIn("tool", Brush, Brush, Shapes);
    if (QAbstractButton* button = toolGroup->button(tool)) {
        button->setChecked(true);
        onToolChanged(tool);
    }

    const int shapeType = intIn("shapeType", Rectangle, Rectangle, Cross);
    const int shapeMode = intIn("shapeMode", Filled, Filled, Outline);
    const bool shapeErase = store.value(QStringLiteral("shapeErase"), false).toBool();
    if (QAbstractButton* button = shapeTypeGroup->button(shapeType))
        button->setChecked(true);
    if (QAbstractButton* button = shapeModeGroup->button(shapeMode))
        button->setChecked(true);
    shapeEraseBtn->setChecked(shapeErase);
    // Checking the buttons above does not fire the groups' idClicked, so the canvas is told
    // directly.
    canvas->setShapeType(shapeType);
    canvas->setShapeMode(shapeMode);
    canvas->setShapeErase(shapeErase);
    updateShapesButtonIcon(shapeMode);

    QColor stored(store.value(QStringLiteral("color"), QStringLiteral("#000000")).toString());
    // Text that names no colour falls back to black instead of passing an invalid colour to the
    // picker and the canvas.
    if (!stored.isValid())
        stored = Qt::black;
    stored.setAlpha(255); // the drawing's alpha comes from "opacity" alone
    color = stored;
    {
        const bool wasBlocked = colorPicker->blockSignals(true);
        colorPicker->setColor(color);
        colorPicker->blockSignals(wasBlocked);
    }

    const int opacity = intIn("opacity", 100, 0, 100);
    opacitySlider->setValue(opacity);
    // Label and colour are set here as well, because the slider already stands at 100 and reports
    // nothing when that is the stored value.
    opacityLabel->setText(QStringLiteral("%1%").arg(opacity));
    applyColor();

    const int tolerance = intIn("fillTolerance", 200, 0, 255);
    fillToleranceSlider->setValue(tolerance);
    fillToleranceSpin->setValue(tolerance);
    canvas->setFillTolerance(tolerance);

    const int amount = intIn("jitterAmount", 50, 0, 100);
    // Both controls are set quietly and the amount is applied once, whether or not the value
    // differs from the one they were built with. The speed below is treated the same way.
    syncQuietly(jitterSlider, amount);
    syncQuietly(jitterSpin, amount);
    applyJitterAmount(amount);

    const int speed = intIn("jitterSpeed", 20, 0, 100);
    syncQuietly(jitterSpeedSlider, speed);
    syncQuietly(jitterSpeedSpin, speed);
    applyJitterSpeed(speed);

    const bool jitterOn = store.value(QStringLiteral("jitterEnabled"), false).toBool();
    jitterBtn->setChecked(jitterOn);
    // setChecked does not emit clicked, so the handler is called directly to pass the state on to
    // the canvas, the source and the shared canvas.
    onJitterBtnClicked(jitterOn);

    // Just the preview's opacity is remembered. Whether it was switched on is not stored, so a new
    // window starts without it.
    const int previewOpacity = intIn("previewOpacity", 100, 0, 100);
    previewOpacitySlider->setValue(previewOpacity);
    previewOpacitySpin->setValue(previewOpacity);
    canvas->setScenePreviewOpacity(float(previewOpacity) / 100.0f);
}

void DrawingWindow::saveSettings()
{
    QSettings store = toolSettingsStore();
    // Taken from the spin box: the slider would store 150 for each larger size.
    store.setValue(QStringLiteral("brushSize"), brushSpin->value());
    store.setValue(QStringLiteral("tool"), toolGroup->checkedId());
    // Written without alpha, which is stored beside it as "opacity"; loadSettings puts the two
    // together again.
    store.setValue(QStringLiteral("color"), color.name(QColor::HexRgb));
    store.setValue(QStringLiteral("opacity"), opacitySlider->value());
    store.setValue(QStringLiteral("fillTolerance"), fillToleranceSlider->value());
    store.setValue(QStringLiteral("jitterAmount"), jitterSlider->value());
    store.setValue(QStringLiteral("jitterSpeed"), jitterSpeedSlider->value());
    store.setValue(QStringLiteral("jitterEnabled"), jitterBtn->isChecked());
    store.setValue(QStringLiteral("shapeType"), shapeTypeGroup->checkedId());
    store.setValue(QStringLiteral("shapeMode"), shapeModeGroup->checkedId());
    store.setValue(QStringLiteral("shapeErase"), shapeEraseBtn->isChecked());
    store.setValue(QStringLiteral("previewOpacity"), previewOpacitySlider->value());
    // Read back by restoreWindowGeometry when the next editor opens, before its other settings are
    // loaded.
    store.setValue(QStringLiteral("windowGeometry"), saveGeometry());
}

