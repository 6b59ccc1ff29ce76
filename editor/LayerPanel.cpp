/*
 * Turns the canvas's layers into rows, and presses, drags and button clicks into calls on the
 * canvas. The handlers never reorder rows themselves: the canvas signals a change, and rebuild()
 * discards the rows and makes new ones. A drag begins in a row's DragDetector, which arms the
 * panel; the panel then filters the application's events, follows the slot under the pointer and
 * asks the canvas for the move on release. rowWidgets, thumbLabels and rowLayers are filled side
 * by side, so one row number indexes all three. The slot arithmetic sits in free functions that
 * need no widget.
 */
#include "editor/LayerPanel.h"

#include "canvas/CanvasWidget.h"
#include "canvas/ReadableColor.h"
#include "editor/EditorIcons.h"

#include <util/base.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

using namespace LayerPanelMetrics;

namespace
{

// Scoped to the row itself: unscoped, the dashed border of a dragged row
// would frame every button and label inside it as well.
const QString kRowName = QStringLiteral("layerRow");
// Used by both rebuild() and updateRowStyles(), so the active row looks the same after a drag as
// after a rebuild.
const QString kActiveRowStyle = QStringLiteral("#layerRow { background: palette(highlight); }");

// The dragged row's dashed frame on its Mid background. Its dashes are one
// pixel thin and drawn only partly covered, so they take whichever of black
// and white stands out most when the role does not stand out that far.
QString draggedRowStyle()
{
    constexpr double kStrongest = 21.0;
    return QStringLiteral("#layerRow { background: palette(mid); border: 1px dashed %1; }")
        .arg(readableRole(QPalette::BrightText, {QPalette::Mid}, kStrongest));
}

// The active row's name, on the highlight, and on Mid while it is dragged.
QString activeNameStyle()
{
    // One colour has to suit both backgrounds: updateRowStyles() restyles the row during a drag
    // but leaves the label's own style as rebuild() set it.
    return QStringLiteral("color: %1;")
        .arg(readableRole(QPalette::HighlightedText, {QPalette::Highlight, QPalette::Mid}, kTextContrast));
}

constexpr int kIndicatorHeight = 4;
constexpr QSize kThumbSize(kThumbWidth, kThumbHeight);

QToolButton* makeBarButton(QWidget* parent, const QString& text, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setFixedSize(24, 24);
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(tip);
    return button;
}

QToolButton* makeArrowButton(QWidget* parent, const QString& text, const QString& tip, bool enabled)
{
    auto* button = new QToolButton(parent);
    button->setFixedSize(18, 18);
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(tip);
    button->setEnabled(enabled);
    return button;
}

// A layer name cut with "…" to the room its row leaves it. It asks for no
// width of its own, so that a long name never widens the row past the panel
// and pushes the row's buttons out of view. Names come from canvas files:
// never read as rich text.
class LayerNameLabel : public QLabel
{
public:
    // The plain format is set before the text, so the name is never parsed as markup. The full
    // name stands until the first resize cuts it.
    LayerNameLabel(const QString& name, QWidget* parent)
        : QLabel(parent)
        , name(name)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(name);
    }

protected:
    // Cuts from the stored name, not from text(), which may already be shortened: a label that
    // grows again gets its letters back.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(name, Qt::ElideRight, width()));
    }

private:
    const QString name;
};

} // namespace

// With a pitch of 39, y = 19 gives 38 / 39 = slot 0 and y = 20 gives 39 / 39 = slot 1. Points
// above the list end at slot 0, points far below at rowCount. A negative rowCount counts as 0,
// because std::clamp needs its upper bound not to lie under the lower one.
int layerDropSlot(int y, int rowCount)
{
    // Adding half a pitch picks the nearer row boundary.
    return std::clamp((y + kRowPitch / 2) / kRowPitch, 0, std::max(rowCount, 0));
}

bool dropSlotMovesRow(int slot, int dragRow)
{
    return slot != dragRow && slot != dragRow + 1;
}

// Taking the dragged row out moves the rows below it up by one, so a slot below it loses one. With
// 4 rows, row 0 (layer 3) dropped at slot 3 ends in row 2, which is layer 4 - 1 - 2 = 1. Upwards
// nothing shifts: row 3 dropped at slot 1 becomes row 1, layer 2. A dropRow still at -1 fails the
// range check, so such a drop moves nothing.
int droppedLayerIndex(int dragRow, int slot, int rowCount)
{
    if (dragRow < 0 || dragRow >= rowCount || slot < 0 || slot > rowCount || !dropSlotMovesRow(slot, dragRow))
        return -1;
    const int destinationRow = std::clamp(slot > dragRow ? slot - 1 : slot, 0, rowCount - 1);
    return rowCount - 1 - destinationRow;
}

// No layers still give one row's height, 38; 3 layers give 117; 10 layers would need 390 and are
// held at 380, from where the list scrolls.
int layerListMinimumHeight(int layerCount)
{
    return std::max(kRowHeight, std::min(layerCount * kRowPitch, kMaxListHeight));
}

// The last row has no spacing after it: with 3 rows it ends at 2 * 39 + 38 = 116, one less than 3
// * 39. An empty list keeps 0.
int dropIndicatorListY(int slot, int rowCount)
{
    const int y = slot * kRowPitch;
    return (slot == rowCount && rowCount > 0) ? y - 1 : y;
}

ClickCatcher::ClickCatcher(std::function<void()> onClick, QObject* parent)
    : QObject(parent)
    , onClick(std::move(onClick))
{
}

ClickCatcher::~ClickCatcher() = default;

// The callback can lead to rebuild(), which discards the row that owns this filter while the
// filter is still running. The row's deferred deletion keeps the filter and its closure alive
// until the call returns.
bool ClickCatcher::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        onClick();
    return false;
}

DragDetector::DragDetector(int row, OnPress onPress, QObject* parent)
    : QObject(parent)
    , row(row)
    , onPress(std::move(onPress))
{
}

DragDetector::~DragDetector() = default;

// Time and global position travel with the row number so that LayerPanel::eventFilter() can tell
// this same press, seen again through the application filter, from a new one.
bool DragDetector::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            onPress(row, mouse->globalPosition().toPoint(), mouse->timestamp());
    }
    return false;
}

LayerPanel::LayerPanel(CanvasWidget* canvas, QWidget* parent)
    : QWidget(parent)
    , canvas(canvas)
{
    setMinimumWidth(220);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(388);
    // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
    list = new QWidget;
    listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The spacing has to stay kRowPitch - kRowHeight: the slot functions assume that row r starts
    // at r * kRowPitch.
    listLayout->setSpacing(kRowPitch - kRowHeight);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);

    // A child of the viewport, not of the list: it stays out of the row layout, survives rebuild()
    // and is placed in viewport coordinates.
    dropIndicator = new QFrame(scroll->viewport());
    dropIndicator->setFixedHeight(kIndicatorHeight);
    dropIndicator->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                                     .arg(readableRole(QPalette::Highlight, {QPalette::Window}, kMarkContrast)));
    dropIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropIndicator->hide();

    auto* bar = new QWidget(this);
    bar->setFixedHeight(32);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    barLayout->setSpacing(4);
    pinButton = makeBarButton(bar, QString(), QStringLiteral("Pin panel to the side"));
    pinButton->setCheckable(true);
    pinButton->setIcon(makePinIcon(QGuiApplication::palette().color(QPalette::ButtonText), QSize(18, 18)));
    pinButton->setIconSize(QSize(18, 18));
    // A click flips the button's own check mark and emits the signal, but pinned changes only when
    // setPinned() is called.
    connect(pinButton, &QToolButton::clicked, this, &LayerPanel::pinToggled);
    barLayout->addWidget(pinButton);
    barLayout->addStretch(1);
    deleteButton = makeBarButton(bar, QStringLiteral("\u2212"), QStringLiteral("Delete active layer"));
    deleteButton->setEnabled(false);
    connect(deleteButton, &QToolButton::clicked, this, &LayerPanel::onDeleteLayer);
    barLayout->addWidget(deleteButton);
    addButton = makeBarButton(bar, QStringLiteral("+"), QStringLiteral("Add layer"));
    connect(addButton, &QToolButton::clicked, this, &LayerPanel::onAddLayer);
    barLayout->addWidget(addButton);
    outer->addWidget(bar);

    // Changes to the layers or the active layer replace all rows; a stroke change renews just one
    // thumbnail.
    connect(canvas, &CanvasWidget::layersChanged, this, &LayerPanel::rebuild);
    connect(canvas, &CanvasWidget::activeLayerChanged, this, &LayerPanel::rebuild);
    connect(canvas, &CanvasWidget::strokesChanged, this, &LayerPanel::refreshActiveThumbnail);

    // The panel is not visible yet, so this call merely sets rebuildPending; the first showEvent()
    // builds the rows.
    rebuild();
}

LayerPanel::~LayerPanel()
{
    // The panel may be destroyed between a press and its release, before endDrag() has removed the
    // filter.
    if (filteringApp)
        QCoreApplication::instance()->removeEventFilter(this);
}

// Replaces all rows from the canvas's present state and drops any drag, since its row numbers
// would no longer hold. While the panel is hidden, repeated calls collapse into one pending
// rebuild.
void LayerPanel::rebuild()
{
    if (!isVisible()) {
        rebuildPending = true;
        return;
    }
    rebuildPending = false;
    QElapsedTimer timer;
    timer.start();

    if (dragging) {
        dragging = false;
        QCoreApplication::instance()->removeEventFilter(this);
        filteringApp = false;
    }
    // A press that is armed but not yet a drag loses its row here. Its filter stays on, yet with
    // dragRow at -1 moves do nothing, and the next release removes it.
    dragRow = -1;
    dropRow = -1;
    dropIndicator->hide();

    // A row whose press or click is still being delivered must stay valid,
    // so rows go later; hidden now so they never show under the new ones.
    while (QLayoutItem* item = listLayout->takeAt(0)) {
        // The stretch at the end of the layout is an item without a widget. takeAt() passes
        // ownership of the item, so it is deleted in either case.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    rowWidgets.clear();
    thumbLabels.clear();
    rowLayers.clear();
    // The thumbnails made below are fresh, which also settles a refresh postponed during a drag.
    thumbnailStale = false;

    const QList<Layer>& layers = canvas->layers();
    const int n = int(layers.size());
    const int active = canvas->activeLayer();
    const QPalette palette = QGuiApplication::palette();
    for (int i = n - 1; i >= 0; --i) {
        const int r = n - 1 - i;
        const bool isActive = i == active;
        const Layer& layer = layers.at(i);

        auto* row = new QWidget(list);
        row->setObjectName(kRowName);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setFixedHeight(kRowHeight);
        row->setAutoFillBackground(true);
        row->setStyleSheet(isActive ? kActiveRowStyle : QString());
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 3, 4, 3);
        rowLayout->setSpacing(5);

        // An active row's eye sits on the highlight, or, checked, on its own
        // button face.
        const QColor iconColor =
            isActive ? readableOn(palette.color(QPalette::HighlightedText),
                                  {palette.color(QPalette::Highlight), palette.color(QPalette::Button)}, kMarkContrast)
                     : palette.color(QPalette::ButtonText);
        auto* eye = new QToolButton(row);
        eye->setFixedSize(20, 20);
        eye->setAutoRaise(true);
        eye->setCheckable(true);
        // Set before toggled is connected, so that building the row does not call
        // setLayerVisible().
        eye->setChecked(layer.visible);
        eye->setIconSize(QSize(14, 14));
        eye->setIcon(layer.visible ? makeEyeIcon(iconColor, QSize(16, 16)) : makeEyeClosedIcon(iconColor, QSize(16, 16)));
        // The index is fixed in the closure and holds only for the present order; layersChanged
        // replaces the row with its closures. With the eye as context, the connection ends with
        // the button.
        connect(eye, &QToolButton::toggled, eye, [this, i](bool on) { canvas->setLayerVisible(i, on); });
        rowLayout->addWidget(eye);

        auto* thumb = new QLabel(row);
        thumb->setFixedSize(kThumbSize);
        thumb->setPixmap(canvas->layerThumbnail(i, kThumbSize));
        // A press on the thumbnail reaches the row beneath, so it selects the layer and can start
        // a drag; the name below does the same.
        thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(thumb);

        auto* name = new LayerNameLabel(layer.name, row);
        if (isActive)
            name->setStyleSheet(activeNameStyle());
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(name, 1);

        // The list shows the highest index on top, so up means towards n - 1. The top and bottom
        // rows each have one arrow disabled, a single layer both.
        auto* up = makeArrowButton(row, QStringLiteral("\u25B2"), QStringLiteral("Move layer up"), i < n - 1);
        connect(up, &QToolButton::clicked, up, [this, i] { canvas->moveLayerUp(i); });
        rowLayout->addWidget(up);
        auto* down = makeArrowButton(row, QStringLiteral("\u25BC"), QStringLiteral("Move layer down"), i > 0);
        connect(down, &QToolButton::clicked, down, [this, i] { canvas->moveLayerDown(i); });
        rowLayout->addWidget(down);

        // Qt runs the filter installed last first: the press selects the
        // row's layer (whose rebuild resets any drag), then arms a drag of
        // that same row, so any row can be dragged with one press.
        row->installEventFilter(
            new DragDetector(
                r, [this](int pressedRow, QPoint global, quint64 time) { beginLayerDrag(pressedRow, global, time); },
                row));
        row->installEventFilter(new ClickCatcher([this, i] { canvas->setActiveLayer(i); }, row));

        rowWidgets.append(row);
        thumbLabels.append(thumb);
        rowLayers.append(i);
        listLayout->addWidget(row);
    }
    // Takes up spare height, so that a few rows in a tall pinned panel stay at the top at their
    // fixed pitch.
    listLayout->addStretch(1);
    deleteButton->setEnabled(n > 1);

    blog(LOG_INFO, "[QL] LayerPanel::rebuild: %d layers in %lld ms", n, static_cast<long long>(timer.elapsed()));
    // The minimum height follows the layer count; a pinned list keeps the free range that
    // setPinned() gave it.
    if (!pinned)
        applyUnpinnedHeights();
}

// Counts the canvas's layers rather than the rows, which may be out of date while a rebuild is
// pending.
void LayerPanel::applyUnpinnedHeights()
{
    scroll->setMinimumHeight(layerListMinimumHeight(int(canvas->layers().size())));
    scroll->setMaximumHeight(kMaxListHeight);
}

// Takes the state from the caller and makes the button match without signals. Pinned, the list has
// no height limits and fills its room; unpinned, it returns to the range for its layer count.
void LayerPanel::setPinned(bool p)
{
    pinned = p;
    {
        const QSignalBlocker blocker(pinButton);
        pinButton->setChecked(p);
    }
    if (p) {
        scroll->setMinimumHeight(0);
        scroll->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        applyUnpinnedHeights();
    }
}

void LayerPanel::onAddLayer()
{
    canvas->addLayer();
}

void LayerPanel::onDeleteLayer()
{
    // The button is disabled for a single layer, but this public slot can be called directly, so
    // the last layer is protected here too.
    if (canvas->layers().size() < 2)
        return;
    canvas->deleteLayer(canvas->activeLayer());
}

// Only arms the drag; eventFilter() starts it once the pointer has moved far enough. The filter
// sits on the application because the press may already have replaced the row that received it.
// Installing it again while it is on does not make it run twice.
void LayerPanel::beginLayerDrag(int row, QPoint globalPos, quint64 pressTimestamp)
{
    dragRow = row;
    dropRow = -1;
    dragStartGlobal = globalPos;
    dragPressTimestamp = pressTimestamp;
    dragging = false;
    QCoreApplication::instance()->installEventFilter(this);
    filteringApp = true;
}

// Watches without consuming, so buttons and other widgets still get their events. Moves start or
// steer a drag, a foreign press cancels it, and a release ends it.
bool LayerPanel::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint g = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (dragging) {
            // From a press at (100, 100), a move to (103, 104) adds up to 7 and stays a click;
            // (103, 105) reaches 8 and starts the drag.
            updateDropTarget(g);
        } else if (dragRow >= 0 &&
                   std::abs(g.x() - dragStartGlobal.x()) + std::abs(g.y() - dragStartGlobal.y()) >= kDragDistance) {
            dragging = true;
            updateRowStyles();
            updateDropTarget(g);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        // Any other press cancels: the release may have gone to a modal box,
        // and the press is the user's next action, never a drop.
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->timestamp() != dragPressTimestamp || press->globalPosition().toPoint() != dragStartGlobal)
            endDrag(false);
        break;
    }
    case QEvent::MouseButtonRelease:
        // Releasing another button ends the drag without a drop.
        endDrag(static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton);
        break;
    default:
        break;
    }
    return false;
}

// The drop comes first, because it reads dragRow and dropRow, which are reset afterwards. The move
// can run rebuild() inside this call; the resets and the filter removal may then happen twice,
// which does no harm.
void LayerPanel::endDrag(bool commit)
{
    if (dragging && commit)
        commitLayerDrop();
    dragging = false;
    dragRow = -1;
    dropRow = -1;
    QCoreApplication::instance()->removeEventFilter(this);
    filteringApp = false;
    updateRowStyles();
    // A stroke changed during the drag (an undo key, say) and no rebuild
    // followed the drop: bring the active thumbnail up to date now.
    if (thumbnailStale)
        refreshActiveThumbnail();
}

void LayerPanel::updateDropTarget(QPoint globalPos)
{
    // Mapping to the list, not the viewport, includes the scroll offset, so the slot is right in a
    // scrolled list.
    const int slot = layerDropSlot(list->mapFromGlobal(globalPos).y(), int(rowWidgets.size()));
    if (slot != dropRow) {
        dropRow = slot;
        updateRowStyles();
    }
}

// Derives all row styles and the indicator from dragging, dragRow and dropRow, so callers set
// these first. The dragged look wins over the active one.
void LayerPanel::updateRowStyles()
{
    const int active = canvas->activeLayer();
    for (int r = 0; r < rowWidgets.size(); ++r) {
        QString style;
        if (dragging && r == dragRow)
            style = draggedRowStyle();
        else if (rowLayers.value(r, -1) == active)
            style = kActiveRowStyle;
        rowWidgets[r]->setStyleSheet(style);
    }

    if (!dragging || dropRow < 0 || !dropSlotMovesRow(dropRow, dragRow)) {
        dropIndicator->hide();
        return;
    }
    QWidget* viewport = scroll->viewport();
    const int y = dropIndicatorListY(dropRow, int(rowWidgets.size()));
    const QPoint p = list->mapTo(viewport, QPoint(0, y));
    // Centres the bar on the boundary, then keeps it inside the viewport: slot 0 unscrolled gives
    // 0 - 2 = -2, raised to 0.
    const int top = std::max(std::min(p.y() - kIndicatorHeight / 2, viewport->height() - kIndicatorHeight), 0);
    dropIndicator->setGeometry(3, top, viewport->width() - 6, kIndicatorHeight);
    dropIndicator->raise();
    dropIndicator->show();
}

// Both indices are worked out before the canvas is called, since the move can replace the row
// lists.
void LayerPanel::commitLayerDrop()
{
    dropIndicator->hide();
    const int from = rowLayers.value(dragRow, -1);
    const int to = droppedLayerIndex(dragRow, dropRow, int(rowLayers.size()));
    if (from < 0 || to < 0)
        return;
    canvas->moveLayer(from, to);
}

// Skips a hidden panel, as showEvent() catches up. During a drag it just leaves a mark for
// endDrag() or rebuild(). An active layer without a row gives -1 and changes nothing.
void LayerPanel::refreshActiveThumbnail()
{
    if (!isVisible())
        return;
    if (dragging) {
        thumbnailStale = true;
        return;
    }
    thumbnailStale = false;
    const int active = canvas->activeLayer();
    const int r = int(rowLayers.indexOf(active));
    if (r >= 0 && r < thumbLabels.size())
        thumbLabels[r]->setPixmap(canvas->layerThumbnail(active, kThumbSize));
}

void LayerPanel::refreshAllThumbnails()
{
    if (!isVisible())
        return;
    thumbnailStale = false;
    for (int r = 0; r < rowLayers.size() && r < thumbLabels.size(); ++r)
        if (rowLayers[r] >= 0)
            thumbLabels[r]->setPixmap(canvas->layerThumbnail(rowLayers[r], kThumbSize));
}

// Qt marks the widget visible before this event, so rebuild() passes its own visibility check.
// Without a pending rebuild the rows still fit, but strokes may have changed while hidden.
void LayerPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (rebuildPending)
        rebuild();
    else
        refreshAllThumbnails();
}
