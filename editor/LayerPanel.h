#pragma once
// The editor's list of canvas layers: one row per layer, top layer first,
// with a visibility toggle, a thumbnail, the name and up/down arrows; a
// press selects a row's layer, dragging a row reorders the layers, and a bar
// under the list holds the pin, delete and add buttons. The panel keeps no
// layer data: it reads its CanvasWidget, calls its layer operations and
// rebuilds its rows when the canvas signals a change. A hidden panel defers
// its rebuild until it is shown.
//
// Rows count from the top, layers from the bottom: with n layers row r shows
// layer n - 1 - r. Drop slot k lies before row k; slot n after the last row.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QWidget>

#include <functional>

class CanvasWidget;
class QFrame;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace LayerPanelMetrics
{
constexpr int kRowHeight = 38;
constexpr int kRowPitch = kRowHeight + 1; // row height plus list spacing
constexpr int kMaxListHeight = 380;
constexpr int kDragDistance = 8; // Manhattan pixels from the press
constexpr int kThumbWidth = 40;
constexpr int kThumbHeight = 28;
} // namespace LayerPanelMetrics

// The drop slot nearest to y (in list coordinates), clamped to 0..rowCount.
int layerDropSlot(int y, int rowCount);
// A drop at slot moves the dragged row (its own slot and the one just below
// it would leave the order unchanged).
bool dropSlotMovesRow(int slot, int dragRow);
// The layer index a row dragged to slot lands at; -1 when the drop moves
// nothing or the row or slot is out of range.
int droppedLayerIndex(int dragRow, int slot, int rowCount);
// The unpinned list's minimum height for a layer count.
int layerListMinimumHeight(int layerCount);
// Top of the drop indicator in list coordinates: the slot's boundary, the
// last slot drawn just inside the list's end.
int dropIndicatorListY(int slot, int rowCount);

// Calls onClick on every left press of the object it filters; never
// consumes the event.
class ClickCatcher : public QObject
{
    Q_OBJECT

public:
    ClickCatcher(std::function<void()> onClick, QObject* parent);
    ~ClickCatcher() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onClick;
};

// Calls onPress(row, global position, timestamp) on every left press of the
// object it filters; never consumes the event.
class DragDetector : public QObject
{
public:
    using OnPress = std::function<void(int, QPoint, quint64)>;
    DragDetector(int row, OnPress onPress, QObject* parent);
    ~DragDetector() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int row;
    OnPress onPress;
};

class LayerPanel : public QWidget
{
    Q_OBJECT

public:
    LayerPanel(CanvasWidget* canvas, QWidget* parent = nullptr);
    ~LayerPanel() override;

    void setPinned(bool pinned);
    bool isPinned() const { return pinned; }

    // What the rows show, row 0 at the top.
    const QList<QWidget*>& rows() const { return rowWidgets; }
    const QList<QLabel*>& thumbnails() const { return thumbLabels; }
    const QList<int>& rowLayerIndices() const { return rowLayers; }
    bool isDragging() const { return dragging; }
    int dropSlot() const { return dropRow; }
    const QFrame* dropIndicatorBar() const { return dropIndicator; }
    QScrollArea* scrollArea() const { return scroll; }
    QToolButton* pinToolButton() const { return pinButton; }
    QToolButton* deleteToolButton() const { return deleteButton; }
    QToolButton* addToolButton() const { return addButton; }

signals:
    void pinToggled();

public slots:
    void rebuild();
    void onAddLayer();
    void onDeleteLayer();
    void refreshActiveThumbnail();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void beginLayerDrag(int row, QPoint globalPos, quint64 pressTimestamp);
    void updateDropTarget(QPoint globalPos);
    void updateRowStyles();
    void commitLayerDrop();
    void refreshAllThumbnails();
    // Leaves a drag or an armed press; a drag's drop is committed when asked.
    void endDrag(bool commit);
    void applyUnpinnedHeights();

    CanvasWidget* canvas; // not owned
    QScrollArea* scroll = nullptr;
    QWidget* list = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QToolButton* pinButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QToolButton* addButton = nullptr;
    bool pinned = false;
    bool rebuildPending = false;
    QList<QWidget*> rowWidgets;
    QList<QLabel*> thumbLabels;
    QList<int> rowLayers;
    int dragRow = -1;
    int dropRow = -1;
    QPoint dragStartGlobal;
    // The arming press also reaches the row's parents, through the
    // application filter, as copies with its time and position.
    quint64 dragPressTimestamp = 0;
    bool dragging = false;
    // The panel filters the application's events from a press on a row
    // until the next release.
    bool filteringApp = false;
    // A thumbnail refresh was skipped during a drag.
    bool thumbnailStale = false;
    QFrame* dropIndicator = nullptr;
};
