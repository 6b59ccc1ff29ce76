#include "canvas/CanvasWidget.h"

#include "canvas/Jitter.h"
#include "canvas/StrokePainter.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTabletEvent>
#include <QTimer>

#include <util/base.h>

#include <algorithm>
#include <utility>

namespace
{

void appendCapped(QList<QImage>& list, QImage image)
{
    list.append(std::move(image));
    while (list.size() > CanvasWidget::kMaxHistorySteps)
        list.removeFirst();
}

// Draws each visible layer of layers[first .. last) over image, at its opacity.
void drawLayers(QImage* image, const QList<Layer>& layers, int first, int last)
{
    if (image->isNull())
        return;
    QPainter painter(image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int i = first; i < last; ++i) {
        const Layer& layer = layers.at(i);
        if (!layer.visible || layer.image.isNull())
            continue;
        painter.setOpacity(layer.opacity);
        painter.drawImage(0, 0, layer.image);
    }
}

} // namespace

CanvasWidget::CanvasWidget(int width, int height, QWidget* parent)
    : QWidget(parent),
      canvasWidth(width),
      canvasHeight(height),
      jitterRng(jitterSeed())
{
    jitterTimer = new QTimer(this);
    layerList.append(Layer(canvasWidth, canvasHeight, QStringLiteral("Layer 1")));
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_TabletTracking);
    setCursor(Qt::BlankCursor); // the widget paints its own cursor mark
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    jitterTimer->setInterval(50);
}

CanvasWidget::~CanvasWidget() = default;

// ---- history -------------------------------------------------------------

void CanvasWidget::parkHistory()
{
    Layer& layer = layerList[activeIndex];
    layer.undoStack = std::exchange(undoStack, {});
    layer.redoStack = std::exchange(redoStack, {});
}

void CanvasWidget::loadHistory()
{
    Layer& layer = layerList[activeIndex];
    undoStack = std::exchange(layer.undoStack, {});
    redoStack = std::exchange(layer.redoStack, {});
}

void CanvasWidget::dropPendingSnapshot()
{
    undoSnapshot = QImage();
    undoSnapshotPending = false;
}

void CanvasWidget::beginUndoSnapshot()
{
    undoSnapshot = layerList.at(activeIndex).image;
    undoSnapshotPending = true;
}

void CanvasWidget::commitUndoSnapshot()
{
    if (!undoSnapshotPending)
        return;
    appendCapped(undoStack, std::exchange(undoSnapshot, {}));
    redoStack.clear();
    undoSnapshotPending = false;
    emit undoAvailabilityChanged(true);
    emit redoAvailabilityChanged(false);
}

void CanvasWidget::undo()
{
    if (undoStack.isEmpty())
        return;
    appendCapped(redoStack, layerList.at(activeIndex).image);
    restoreActiveLayerImage(undoStack.takeLast());
    emit undoAvailabilityChanged(!undoStack.isEmpty());
    emit redoAvailabilityChanged(true);
}

void CanvasWidget::redo()
{
    if (redoStack.isEmpty())
        return;
    appendCapped(undoStack, layerList.at(activeIndex).image);
    restoreActiveLayerImage(redoStack.takeLast());
    emit undoAvailabilityChanged(true);
    emit redoAvailabilityChanged(!redoStack.isEmpty());
}

void CanvasWidget::restoreActiveLayerImage(const QImage& image)
{
    if (image.isNull())
        return;
    *activeLayerImage() = image.convertToFormat(QImage::Format_RGBA8888);
    flatDirty = true;
    // An edit in progress ends without being committed.
    currentStroke.points.clear();
    drawing = false;
    jitterFrame = QImage();
    update();
    emit strokesChanged();
}

// ---- layer operations ----------------------------------------------------

void CanvasWidget::dirtyAll()
{
    flatDirty = true;
    splitBelowDirty = true;
    splitAboveDirty = true;
}

void CanvasWidget::addLayer()
{
    parkHistory();
    const QString name = QStringLiteral("Layer %1").arg(layerList.size() + 1);
    layerList.append(Layer(canvasWidth, canvasHeight, name));
    activeIndex = int(layerList.size()) - 1;
    undoStack.clear();
    redoStack.clear();
    dropPendingSnapshot();
    dirtyAll();
    emit undoAvailabilityChanged(false);
    emit redoAvailabilityChanged(false);
    emit layersChanged();
    emit activeLayerChanged(activeIndex);
    update();
}

void CanvasWidget::deleteLayer(int index)
{
    const int count = int(layerList.size());
    if (count < 2 || index < 0 || index >= count)
        return;
    parkHistory();
    layerList.removeAt(index);
    if (activeIndex >= index)
        --activeIndex;
    activeIndex = std::clamp(activeIndex, 0, count - 2);
    loadHistory();
    dropPendingSnapshot();
    dirtyAll();
    emit undoAvailabilityChanged(!undoStack.isEmpty());
    emit redoAvailabilityChanged(!redoStack.isEmpty());
    emit layersChanged();
    emit activeLayerChanged(activeIndex);
    update();
}

void CanvasWidget::setActiveLayer(int index)
{
    if (index == activeIndex || index < 0 || index >= layerList.size())
        return;
    parkHistory();
    activeIndex = index;
    loadHistory();
    dropPendingSnapshot();
    splitBelowDirty = true;
    splitAboveDirty = true;
    emit undoAvailabilityChanged(!undoStack.isEmpty());
    emit redoAvailabilityChanged(!redoStack.isEmpty());
    emit activeLayerChanged(activeIndex);
    update();
}

void CanvasWidget::moveLayerUp(int index)
{
    if (index < 0 || index >= layerList.size() - 1)
        return;
    moveLayer(index, index + 1);
}

void CanvasWidget::moveLayerDown(int index)
{
    if (index <= 0 || index >= layerList.size())
        return;
    moveLayer(index, index - 1);
}

void CanvasWidget::moveLayer(int from, int to)
{
    const int count = int(layerList.size());
    if (from == to || from < 0 || from >= count || to < 0 || to >= count)
        return;
    // The active layer's live history belongs to the layer, so the active
    // index follows it; parked histories travel inside their records.
    layerList.move(from, to);
    if (activeIndex == from)
        activeIndex = to;
    else if (from < to && from < activeIndex && activeIndex <= to)
        --activeIndex;
    else if (from > to && to <= activeIndex && activeIndex < from)
        ++activeIndex;
    dirtyAll();
    emit layersChanged();
    emit activeLayerChanged(activeIndex);
    update();
}

void CanvasWidget::setLayerVisible(int index, bool visible)
{
    if (index < 0 || index >= layerList.size())
        return;
    layerList[index].visible = visible;
    dirtyAll();
    jitterFrame = QImage();
    emit layersChanged();
    emit strokesChanged();
    update();
}

void CanvasWidget::setLayerName(int index, const QString& name)
{
    if (index < 0 || index >= layerList.size())
        return;
    layerList[index].name = name;
    emit layersChanged();
}

QImage CanvasWidget::transparentCanvas() const
{
    QImage image(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    return image;
}

// Crops or pads an image to the canvas size, anchored at the top-left.
QImage CanvasWidget::fittedToCanvas(const QImage& image) const
{
    if (!image.isNull() && image.width() == canvasWidth && image.height() == canvasHeight)
        return image.convertToFormat(QImage::Format_RGBA8888);
    QImage fitted = transparentCanvas();
    if (!image.isNull() && !fitted.isNull()) {
        QPainter painter(&fitted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, image.convertToFormat(QImage::Format_RGBA8888));
    }
    return fitted;
}

// After the whole layer list was replaced: every cache and the history go.
void CanvasWidget::startNewCanvas()
{
    dirtyAll();
    jitterFrame = QImage();
    undoStack.clear();
    redoStack.clear();
    dropPendingSnapshot();
    emit undoAvailabilityChanged(false);
    emit redoAvailabilityChanged(false);
    emit layersChanged();
    emit activeLayerChanged(activeIndex);
    update();
}

void CanvasWidget::setLayers(const QList<Layer>& layers, int active)
{
    layerList = layers;
    if (layerList.isEmpty())
        layerList.append(Layer(canvasWidth, canvasHeight, QStringLiteral("Layer 1")));
    for (Layer& layer : layerList)
        layer.image = fittedToCanvas(layer.image);
    activeIndex = std::clamp(active, 0, int(layerList.size()) - 1);
    startNewCanvas();
}

void CanvasWidget::resetCanvas(const QImage& image)
{
    layerList.clear();
    layerList.append(Layer(canvasWidth, canvasHeight, QStringLiteral("Layer 1")));
    activeIndex = 0;
    if (!image.isNull())
        layerList[0].image = image.convertToFormat(QImage::Format_RGBA8888);
    startNewCanvas();
}

void CanvasWidget::clearCanvas()
{
    beginUndoSnapshot();
    commitUndoSnapshot();
    activeLayerImage()->fill(Qt::transparent);
    flatDirty = true;
    jitterFrame = QImage();
    emit layersChanged();
    update();
    emit strokesChanged();
}

// ---- drawing and compositing ---------------------------------------------

QImage* CanvasWidget::activeLayerImage()
{
    return &layerList[activeIndex].image;
}

void CanvasWidget::applyStroke(const Stroke& s)
{
    if (s.points.empty())
        return;
    flatDirty = true;
    paintStroke(activeLayerImage(), s, fillTolerance);
}

void CanvasWidget::rebuildSplitCaches()
{
    const int count = int(layerList.size());
    rebuildSplitCache(&splitBelow, &splitBelowDirty, 0, activeIndex, "SplitBelow");
    rebuildSplitCache(&splitAbove, &splitAboveDirty, activeIndex + 1, count, "SplitAbove");
}

void CanvasWidget::rebuildSplitCache(QImage* cache, bool* dirty, int first, int last,
                                     const char* name)
{
    if (!*dirty)
        return;
    QElapsedTimer timer;
    timer.start();
    *cache = transparentCanvas();
    drawLayers(cache, layerList, first, last);
    *dirty = false;
    // The count includes hidden layers.
    blog(LOG_INFO, "[QL] %s: rebuilt %d layers in %lld ms", name, last - first,
         static_cast<long long>(timer.elapsed()));
}

const QImage& CanvasWidget::flatComposite()
{
    if (!flatDirty && !flatCache.isNull())
        return flatCache;
    QElapsedTimer timer;
    timer.start();
    rebuildSplitCaches();

    QImage composite = transparentCanvas();
    if (!composite.isNull()) {
        QPainter painter(&composite);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!splitBelow.isNull())
            painter.drawImage(0, 0, splitBelow);
        const Layer& active = layerList.at(activeIndex);
        if (active.visible) {
            painter.setOpacity(active.opacity);
            painter.drawImage(0, 0, active.image);
            painter.setOpacity(1.0);
        }
        if (!splitAbove.isNull())
            painter.drawImage(0, 0, splitAbove);
    }
    flatCache = composite;
    flatDirty = false;
    blog(LOG_INFO, "[QL] FlatComposite: rebuilt (3-blit) in %lld ms",
         static_cast<long long>(timer.elapsed()));
    return flatCache;
}

QImage CanvasWidget::compositeImage()
{
    return flatComposite();
}

void CanvasWidget::invalidateComposite()
{
    dirtyAll();
}

QPixmap CanvasWidget::layerThumbnail(int index, QSize size) const
{
    if (index < 0 || index >= layerList.size())
        return QPixmap();
    QImage thumb(size, QImage::Format_RGBA8888);
    if (thumb.isNull())
        return QPixmap::fromImage(thumb);
    const quint32 light = colorToRgba8888(QColor(240, 240, 240));
    const quint32 dark = colorToRgba8888(QColor(180, 180, 180));
    for (int y = 0; y < thumb.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(thumb.scanLine(y));
        for (int x = 0; x < thumb.width(); ++x)
            row[x] = ((x / 8 + y / 8) % 2) != 0 ? light : dark;
    }
    const QImage& image = layerList.at(index).image;
    if (!image.isNull()) {
        const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
        QPainter painter(&thumb);
        painter.drawImage((size.width() - scaled.width()) / 2,
                          (size.height() - scaled.height()) / 2, scaled);
    }
    return QPixmap::fromImage(thumb);
}

// ---- view, input and painting (being filled in) ----------------------------

QPointF CanvasWidget::widgetToCanvas(QPoint p) const
{
    return QPointF(p);
}
void CanvasWidget::updateFitTransform() {}
void CanvasWidget::clampPan() {}
void CanvasWidget::setTool(int t) { tool = t; }
void CanvasWidget::setColor(const QColor& c) { brushColor = c; }
void CanvasWidget::setBrushSize(float px) { brushSize = px; }
void CanvasWidget::setFillTolerance(int t) { fillTolerance = t; }
void CanvasWidget::setShapeType(int type) { shapeType = type; }
void CanvasWidget::setShapeMode(int mode) { shapeMode = mode; }
void CanvasWidget::setShapeErase(bool erase) { shapeErase = erase; }
void CanvasWidget::setJitterEnabled(bool on) { jitterEnabled = on; }
void CanvasWidget::setJitterAmount(float px) { jitterAmount = px; }
void CanvasWidget::setJitterInterval(int ms) { jitterTimer->setInterval(std::max(ms, 17)); }
void CanvasWidget::setScenePreviewEnabled(bool on) { scenePreviewEnabled = on; }
void CanvasWidget::setScenePreviewImage(const QImage& img) { scenePreviewImage = img; }
void CanvasWidget::setScenePreviewOpacity(float o) { scenePreviewOpacity = std::clamp(o, 0.0f, 1.0f); }
void CanvasWidget::bakeLiveStroke() {}
void CanvasWidget::applyRemoteStroke(const Stroke& s) { applyStroke(s); }
QImage CanvasWidget::composeForDisplay() { return flatComposite(); }
void CanvasWidget::refreshJitterFrame() {}
void CanvasWidget::onJitterTick() {}
void CanvasWidget::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void CanvasWidget::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }
void CanvasWidget::wheelEvent(QWheelEvent* event) { QWidget::wheelEvent(event); }
void CanvasWidget::enterEvent(QEnterEvent* event) { QWidget::enterEvent(event); }
void CanvasWidget::leaveEvent(QEvent* event) { QWidget::leaveEvent(event); }
void CanvasWidget::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }
void CanvasWidget::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
void CanvasWidget::tabletEvent(QTabletEvent* event) { event->accept(); }
