#include "canvas/CanvasWidget.h"

#include "canvas/CanvasView.h"
#include "canvas/FloodFill.h"
#include "canvas/Jitter.h"
#include "canvas/LayerBlend.h"
#include "canvas/ReadableColor.h"
#include "canvas/Shapes.h"
#include "canvas/StrokeBudget.h"
#include "canvas/StrokePainter.h"
#include "canvas/TintedSvgIcon.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPolygonF>
#include <QTabletEvent>
#include <QTimer>
#include <QTransform>
#include <QWheelEvent>

#include <util/base.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{

// What lies behind the drawing: a grey around the canvas and a checkerboard
// of two darker greys under its transparent pixels.
const QColor kBackdropGrey(40, 40, 40);
const QColor kCheckerDark(48, 48, 48);
const QColor kCheckerLight(64, 64, 64);

void appendCapped(QList<QImage>& list, QImage image)
{
    list.append(std::move(image));
    while (list.size() > CanvasWidget::kMaxHistorySteps)
        list.removeFirst();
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
    setTool(Brush); // the brush's cursor mark
    jitterTimer->setInterval(50);
    connect(jitterTimer, &QTimer::timeout, this, &CanvasWidget::onJitterTick);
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

void CanvasWidget::setHistoryEnabled(bool on)
{
    historyEnabled = on;
    if (on)
        return;
    dropPendingSnapshot();
    undoStack.clear();
    redoStack.clear();
    for (Layer& layer : layerList) {
        layer.undoStack.clear();
        layer.redoStack.clear();
    }
    emit undoAvailabilityChanged(false);
    emit redoAvailabilityChanged(false);
}

void CanvasWidget::beginUndoSnapshot()
{
    // A snapshot shares the layer's pixels, so the next paint copies them.
    if (!historyEnabled)
        return;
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
    activePixelsChanged(QRect(QPoint(0, 0), canvasSize()));
    // An edit in progress ends without being committed.
    currentStroke.points.clear();
    drawing = false;
    jitterFrame = QImage();
    if (jitterEnabled)
        refreshJitterFrame();
    update();
    emit strokesChanged();
}

// ---- layer operations ----------------------------------------------------

void CanvasWidget::dirtyAll()
{
    splitBelowDirty = true;
    splitAboveDirty = true;
    compositesChangedEverywhere();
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
    QImage* image = activeLayerImage();
    image->fill(Qt::transparent);
    BlendTiles& tiles = layerTiles[image->cacheKey()];
    tiles.reset(image->size());
    std::fill(tiles.occupied.begin(), tiles.occupied.end(), std::uint8_t(0));
    activePixelsChanged(QRect(QPoint(0, 0), canvasSize()));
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
    QImage* image = activeLayerImage();
    const qint64 before = image->cacheKey();
    paintStroke(image, s, fillTolerance);
    const QRect bounds = strokePaintBounds(s, image->size());
    followTiles(before, bounds);
    activePixelsChanged(bounds);
}

void CanvasWidget::followTiles(qint64 keyBefore, const QRect& rect)
{
    const QImage& image = layerList.at(activeIndex).image;
    const auto known = layerTiles.find(keyBefore);
    if (known == layerTiles.end() || known->second.size != image.size() || keyBefore == image.cacheKey())
        return;
    BlendTiles tiles = std::move(known->second);
    layerTiles.erase(known);
    tiles.mark(rect);
    layerTiles[image.cacheKey()] = std::move(tiles);
}

void CanvasWidget::forgetTilesOfOtherImages()
{
    for (auto it = layerTiles.begin(); it != layerTiles.end();) {
        const bool current = std::any_of(layerList.begin(), layerList.end(), [&](const Layer& layer) {
            return layer.image.cacheKey() == it->first;
        });
        it = current ? std::next(it) : layerTiles.erase(it);
    }
}

BlendSource CanvasWidget::layerSource(const Layer& layer)
{
    BlendSource source(&layer.image, layer.opacity);
    BlendTiles& tiles = layerTiles[layer.image.cacheKey()];
    if (tiles.size == layer.image.size())
        source.tiles = &tiles;
    else
        source.learnTiles = &tiles;
    return source;
}

void CanvasWidget::activePixelsChanged(const QRect& rect)
{
    flatCache.changed(rect);
    liveComposites.changed(rect);
    liveBase.changed(rect);
}

void CanvasWidget::compositesChangedEverywhere()
{
    flatCache.changedEverywhere();
    liveComposites.changedEverywhere();
    liveBase.changedEverywhere();
}

void CanvasWidget::appendLayerSources(std::vector<BlendSource>* sources, int first, int last)
{
    for (int i = first; i < last; ++i) {
        const Layer& layer = layerList.at(i);
        if (layer.visible && !layer.image.isNull())
            sources->push_back(layerSource(layer));
    }
}

// The split caches and the active layer; a cache without a visible layer is
// null, and all transparent if it were made.
std::vector<BlendSource> CanvasWidget::flatSources()
{
    std::vector<BlendSource> sources;
    if (!splitBelow.isNull())
        sources.emplace_back(&splitBelow);
    const Layer& active = layerList.at(activeIndex);
    if (active.visible)
        sources.push_back(layerSource(active));
    if (!splitAbove.isNull())
        sources.emplace_back(&splitAbove);
    return sources;
}

void CanvasWidget::rebuildSplitCaches()
{
    rebuildSplitCachesWith(nullptr, QRect());
}

void CanvasWidget::rebuildSplitCachesWith(QImage* also, const QRect& rect)
{
    const bool below = splitBelowDirty;
    const bool above = splitAboveDirty;
    if (!below && !above && !also)
        return;
    QElapsedTimer timer;
    timer.start();
    const int count = int(layerList.size());
    std::vector<BlendTarget> targets;
    const auto rebuild = [&](QImage* cache, int first, int last) {
        std::vector<BlendSource> sources;
        appendLayerSources(&sources, first, last);
        if (sources.empty()) {
            *cache = QImage();
            return;
        }
        if (cache->size() != canvasSize() || !cache->isDetached())
            *cache = QImage(canvasSize(), QImage::Format_RGBA8888);
        targets.push_back({cache, std::move(sources)});
    };
    if (below)
        rebuild(&splitBelow, 0, activeIndex);
    if (above)
        rebuild(&splitAbove, activeIndex + 1, count);
    // In the same pass, the composite of them reads each cache row as it is
    // made instead of the whole cache once more.
    if (also)
        targets.push_back({also, flatSources()});
    blendComposites(targets, below || above ? QRect(QPoint(0, 0), canvasSize()) : rect);
    forgetTilesOfOtherImages();
    splitBelowDirty = false;
    splitAboveDirty = false;
    if (!below && !above)
        return;
    // Every composite is made from the caches as they are now: one made
    // from the old ones, where a layer may have been on the other side of
    // the active one, may round differently.
    compositesChangedEverywhere();
    // The counts include hidden layers. Rebuilt together, each line gives
    // the time of the pass that rebuilt them.
    const long long ms = static_cast<long long>(timer.elapsed());
    if (below)
        blog(LOG_INFO, "[QL] SplitBelow: rebuilt %d layers in %lld ms", activeIndex, ms);
    if (above)
        blog(LOG_INFO, "[QL] SplitAbove: rebuilt %d layers in %lld ms", count - activeIndex - 1, ms);
}

const QImage& CanvasWidget::flatComposite()
{
    if (!flatCache.stale())
        return flatCache.current();
    QElapsedTimer timer;
    timer.start();
    const QImage& flat = flatCache.update(canvasSize(), [this](QImage* image, const QRect& rect) {
        rebuildSplitCachesWith(image, rect);
    });
    blog(LOG_INFO, "[QL] FlatComposite: rebuilt (3-blit) in %lld ms",
         static_cast<long long>(timer.elapsed()));
    return flat;
}

QImage CanvasWidget::compositeImage()
{
    return flatComposite();
}

void CanvasWidget::invalidateComposite()
{
    dirtyAll();
    // The live drawing's mask is drawn anew as well.
    overlayMask = QImage();
    overlayDrawn = LiveOverlay();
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


// ---- view ------------------------------------------------------------------

QPointF CanvasWidget::widgetToCanvas(QPoint p) const
{
    return QPointF(widgetToCanvasAxis(p.x(), fitOffsetX, panX, zoom, fitScaleX),
                   widgetToCanvasAxis(p.y(), fitOffsetY, panY, zoom, fitScaleY));
}

void CanvasWidget::updateFitTransform()
{
    const ViewFit fit = fitCanvasInWidget(width(), height(), canvasWidth, canvasHeight);
    fitScaleX = fit.scale;
    fitScaleY = fit.scale;
    fitOffsetX = fit.offsetX;
    fitOffsetY = fit.offsetY;
    // A larger widget lowers the zoom the numbers allow.
    zoom = float(std::min(double(zoom), maxViewZoom(canvasWidth, canvasHeight, fitScaleX)));
}

void CanvasWidget::clampPan()
{
    panX = clampPanAxis(panX, zoom, canvasWidth, fitScaleX);
    panY = clampPanAxis(panY, zoom, canvasHeight, fitScaleY);
}

void CanvasWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateFitTransform();
    clampPan();
    jitterFrame = QImage();
    jitterPointsRendered = 0;
}

void CanvasWidget::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const ZoomStep step =
        wheelZoomStep(zoom, panX, panY, fitOffsetX, fitOffsetY, event->position(),
                      event->angleDelta().y(), maxViewZoom(canvasWidth, canvasHeight, fitScaleX));
    if (!step.changed)
        return;
    zoom = step.zoom;
    panX = step.panX;
    panY = step.panY;
    clampPan();
    update();
}

void CanvasWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    cursorInside = true;
    update();
}

void CanvasWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    cursorInside = false;
    update();
}

// ---- tool settings -----------------------------------------------------------

void CanvasWidget::setTool(int newTool)
{
    commitOpenEdit(); // an edit ends with the tool that began it
    tool = newTool;
    setCursor(Qt::BlankCursor);
    // The mark is drawn beside the pointer on the dark checkerboard, which a
    // light theme's button text would not show on.
    const QColor colour =
        readableOn(QGuiApplication::palette().brush(QPalette::Current, QPalette::ButtonText).color(),
                   {kCheckerDark, kCheckerLight}, kMarkContrast);
    const char* svg = newTool == Brush        ? brushIconSvg
                      : newTool == Eraser     ? eraserIconSvg
                      : newTool == FillBucket ? bucketIconSvg
                                              : nullptr;
    // The Shapes tool keeps the mark of the tool before it.
    if (svg)
        toolIcon = makeTintedSvgIcon(svg, colour, QSize(16, 16))
                       .pixmap(16, 16, QIcon::Normal, QIcon::Off);
    update();
}

void CanvasWidget::setColor(const QColor& c)
{
    brushColor = c;
}

void CanvasWidget::setBrushSize(float px)
{
    brushSize = px;
    update();
}

void CanvasWidget::setFillTolerance(int t)
{
    fillTolerance = t;
}

void CanvasWidget::setShapeType(int type)
{
    shapeType = type;
}

void CanvasWidget::setShapeMode(int mode)
{
    shapeMode = mode;
}

void CanvasWidget::setShapeErase(bool erase)
{
    shapeErase = erase;
}

void CanvasWidget::setJitterEnabled(bool on)
{
    jitterEnabled = on;
    if (on) {
        jitterTimer->start(); // the first tick makes the first frame
        return;
    }
    jitterTimer->stop();
    jitterFrame = QImage();
    update();
}

void CanvasWidget::setJitterAmount(float px)
{
    jitterAmount = px;
    if (jitterEnabled)
        refreshJitterFrame();
}

void CanvasWidget::setJitterInterval(int ms)
{
    jitterTimer->setInterval(std::max(ms, 17));
}

void CanvasWidget::setScenePreviewEnabled(bool on)
{
    scenePreviewEnabled = on;
    update();
}

void CanvasWidget::setScenePreviewImage(const QImage& img)
{
    scenePreviewImage = img;
    if (scenePreviewEnabled)
        update();
}

void CanvasWidget::setScenePreviewOpacity(float o)
{
    scenePreviewOpacity = std::clamp(o, 0.0f, 1.0f);
    if (scenePreviewEnabled)
        update();
}

// ---- pointer input -----------------------------------------------------------

void CanvasWidget::commitOpenEdit()
{
    if (!drawing)
        return;
    if (tool == Shapes)
        releaseShape(shapeSquare ? Qt::ShiftModifier : Qt::NoModifier); // as the preview shows it
    else
        releaseFreehand();
}

void CanvasWidget::commitOpenEditOnPress(const QMouseEvent& press)
{
    if (press.button() == Qt::LeftButton || !press.buttons().testFlag(Qt::LeftButton))
        commitOpenEdit();
}

void CanvasWidget::mousePressEvent(QMouseEvent* event)
{
    commitOpenEditOnPress(*event); // its release may have been lost
    if (event->button() == Qt::MiddleButton) {
        panning = true;
        panPressPos = event->pos();
        panStartX = panX;
        panStartY = panY;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF c = widgetToCanvas(event->pos());
    if (tool == FillBucket)
        pressFill(c);
    else if (tool == Shapes)
        pressShape(c, event->modifiers());
    else
        pressFreehand(c);
}

void CanvasWidget::pressFill(QPointF c)
{
    // Truncation toward zero, checked on the double so that no conversion
    // to int sees a value outside the canvas (or NaN).
    if (!(c.x() > -1.0) || !(c.x() < double(canvasWidth)) || !(c.y() > -1.0) ||
        !(c.y() < double(canvasHeight)))
        return;
    const int ix = int(c.x());
    const int iy = int(c.y());
    beginUndoSnapshot();
    floodFill(activeLayerImage(), ix, iy, colorToRgba8888(brushColor), fillTolerance);
    activePixelsChanged(QRect(QPoint(0, 0), canvasSize()));
    Stroke fill;
    fill.fill = true;
    fill.color = brushColor;
    fill.points = {{float(ix), float(iy)}};
    rewarpJitterFrame(false);
    jitterPointsRendered = 0;
    update();
    commitUndoSnapshot();
    emit strokeCommitted(fill);
    emit coopStrokeSegment(fill);
    emit strokesChanged();
}

void CanvasWidget::pressShape(QPointF c, Qt::KeyboardModifiers modifiers)
{
    drawing = true;
    beginUndoSnapshot();
    shapeStart = c;
    shapeEnd = c;
    shapeSquare = modifiers.testFlag(Qt::ShiftModifier);
    update();
}

void CanvasWidget::pressFreehand(QPointF c)
{
    if (!fitPointToSharedLimits(&c))
        return;
    drawing = true;
    strokeMoved = false;
    beginUndoSnapshot();
    jitterPointsRendered = 0;
    currentStroke.points.clear();
    currentStroke.color = brushColor;
    currentStroke.width = brushSize;
    currentStroke.eraser = tool == Eraser;
    currentStroke.fill = false;
    currentStroke.points.push_back({float(c.x()), float(c.y())});
    if (currentStroke.eraser) {
        applyStroke(currentStroke); // a cleared disc of the brush size
        emit strokeUpdated();
    }
    update();
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event)
{
    cursorPos = event->pos();
    cursorInside = true;
    if (!event->buttons().testFlag(Qt::LeftButton))
        commitOpenEdit(); // its release was lost
    if (panning) {
        panX = float(event->pos().x() - panPressPos.x()) + panStartX;
        panY = float(event->pos().y() - panPressPos.y()) + panStartY;
        clampPan();
        update();
        return;
    }
    if (drawing && tool == Shapes) {
        shapeEnd = widgetToCanvas(event->pos());
        shapeSquare = event->modifiers().testFlag(Qt::ShiftModifier);
        update();
        emit strokeUpdated();
        return;
    }
    if (tool == FillBucket || !drawing || !event->buttons().testFlag(Qt::LeftButton)) {
        update(); // the cursor mark moved
        return;
    }
    moveFreehand(widgetToCanvas(event->pos()));
}

void CanvasWidget::moveFreehand(QPointF c)
{
    if (!fitPointToSharedLimits(&c))
        return;
    std::vector<StrokePoint>& points = currentStroke.points;
    if (!points.empty() && !isSpacedFrom(points.back(), c)) {
        update();
        return;
    }
    points.push_back({float(c.x()), float(c.y())});
    if (currentStroke.eraser) {
        if (points.size() >= 2) {
            Stroke segment;
            segment.points = {points[points.size() - 2], points.back()};
            segment.width = currentStroke.width;
            segment.eraser = true;
            applyStroke(segment);
            emit coopStrokeSegment(segment);
        }
    } else {
        bakeLiveStroke();
        if (points.size() >= 2) {
            Stroke segment;
            segment.points = {points[points.size() - 2], points.back()};
            segment.color = currentStroke.color;
            segment.width = currentStroke.width;
            emit coopStrokeSegment(segment);
        }
    }
    strokeMoved = true;
    update();
    emit strokeUpdated();
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && drawing) {
        if (tool == Shapes)
            releaseShape(event->modifiers());
        else
            releaseFreehand();
    } else if (!event->buttons().testFlag(Qt::LeftButton)) {
        commitOpenEdit(); // the left release was lost
    }
    if (event->button() == Qt::MiddleButton) {
        panning = false;
        setCursor(Qt::BlankCursor);
        event->accept();
    }
}

void CanvasWidget::releaseShape(Qt::KeyboardModifiers modifiers)
{
    drawing = false;
    if (shapeEnd != shapeStart) {
        // Shift at the release decides whether the committed shape is square.
        const QPointF end = modifiers.testFlag(Qt::ShiftModifier)
                                ? squaredShapeEnd(shapeStart, shapeEnd)
                                : shapeEnd;
        Stroke shape = shapeStroke(end);
        if (fitToSharedLimits(&shape)) {
            applyStroke(shape);
            commitUndoSnapshot();
            emit strokeCommitted(shape);
            emit coopStrokeSegment(shape);
            emit strokesChanged();
        }
    }
    shapeStart = QPointF();
    shapeEnd = QPointF();
    rewarpJitterFrame(false);
    jitterPointsRendered = 0;
    update();
}

void CanvasWidget::releaseFreehand()
{
    drawing = false;
    std::vector<StrokePoint>& points = currentStroke.points;
    if (!points.empty()) {
        if (!strokeMoved) {
            Stroke dot;
            dot.points = {points.front()};
            dot.color = currentStroke.color;
            dot.width = currentStroke.width;
            dot.eraser = currentStroke.eraser;
            emit coopStrokeSegment(dot);
        }
        if (points.size() == 1)
            points.push_back(points.front()); // a committed dot has two equal points
        if (!currentStroke.eraser) // an eraser stroke was applied segment by segment
            applyStroke(currentStroke);
        commitUndoSnapshot();
        emit strokeCommitted(currentStroke);
        emit strokesChanged();
    }
    currentStroke.points.clear();
    rewarpJitterFrame(false);
    jitterPointsRendered = 0;
    update();
}

// The dragged shape with the current settings, as it is committed; its
// arrow points the way of the drag as it was, before any squaring.
Stroke CanvasWidget::shapeStroke(QPointF end) const
{
    Stroke shape;
    shape.points = {{float(shapeStart.x()), float(shapeStart.y())}, {float(end.x()), float(end.y())}};
    shape.color = brushColor;
    shape.width = brushSize;
    shape.shape = true;
    shape.shapeType = shapeType;
    shape.shapeMode = shapeMode;
    shape.shapeErase = shapeErase;
    shape.arrowDirection = dragArrowDirection(shapeStart, shapeEnd);
    return shape;
}

void CanvasWidget::bakeLiveStroke()
{
    BakeSplit split;
    if (!bakeSplit(currentStroke.points.size(), &split))
        return;
    Stroke baked = currentStroke;
    baked.points.resize(split.bakedCount);
    QElapsedTimer timer;
    timer.start();
    applyStroke(baked);
    blog(LOG_INFO, "[QL] bake: %zu pts in %lld ms | brush %.0f px | canvas %dx%d", split.liveFrom,
         static_cast<long long>(timer.elapsed()), double(brushSize), canvasWidth, canvasHeight);
    // The last baked point is also the first live one, so the smoothed path
    // continues without a gap.
    currentStroke.points.erase(currentStroke.points.begin(),
                               currentStroke.points.begin() + std::ptrdiff_t(split.liveFrom));
    rewarpJitterFrame(true);
    jitterPointsRendered = currentStroke.points.size();
}

bool CanvasWidget::fitToSharedLimits(Stroke* s) const
{
    if (!sharedStrokeLimits || fitStrokeToLimits(s))
        return true;
    blog(LOG_WARNING, "[QL-Coop] not drawing a piece of %zu points (width %.1f): the other participants "
         "would refuse it", s->points.size(), double(s->width));
    return false;
}

bool CanvasWidget::fitPointToSharedLimits(QPointF* c) const
{
    if (!sharedStrokeLimits)
        return true;
    Stroke probe;
    probe.points = {{float(c->x()), float(c->y())}};
    probe.width = brushSize;
    if (!fitToSharedLimits(&probe))
        return false;
    *c = QPointF(probe.points.front().x, probe.points.front().y);
    return true;
}

void CanvasWidget::applyRemoteStroke(const Stroke& s)
{
    applyStroke(s);
    jitterFrame = QImage();
    update();
}

void CanvasWidget::tabletEvent(QTabletEvent* event)
{
    // The pen is replayed as a left-button mouse through the mouse handlers;
    // pressure, tilt and the pen's own buttons play no part.
    const auto replay = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent mouse(type, event->position(), event->globalPosition(), button, buttons,
                          event->modifiers(), QPointingDevice::primaryPointingDevice());
        if (type == QEvent::MouseButtonPress)
            mousePressEvent(&mouse);
        else if (type == QEvent::MouseMove)
            mouseMoveEvent(&mouse);
        else
            mouseReleaseEvent(&mouse);
    };
    switch (event->type()) {
    case QEvent::TabletPress:
        tabletPenDown = true;
        replay(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        break;
    case QEvent::TabletMove:
        replay(QEvent::MouseMove, Qt::NoButton, tabletPenDown ? Qt::LeftButton : Qt::NoButton);
        break;
    case QEvent::TabletRelease:
        replay(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        tabletPenDown = false;
        break;
    default:
        break;
    }
    // Accepted, so that Qt synthesises no mouse event of its own.
    event->accept();
}

// ---- painting --------------------------------------------------------------

namespace
{

// Made once per process and tiled by the painter: 16-pixel squares.
const QBrush& checkerboardBrush()
{
    static const QBrush* brush = [] {
        QPixmap tile(32, 32);
        tile.fill(kCheckerDark);
        QPainter painter(&tile);
        painter.fillRect(0, 0, 16, 16, kCheckerLight);
        painter.fillRect(16, 16, 16, 16, kCheckerLight);
        painter.end();
        return new QBrush(tile); // kept to the end of the process
    }();
    return *brush;
}

QPen roundPen(const QColor& colour, double width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Freehand points as the rasteriser paints them: one smoothed round-capped
// path, or the one-point disc when they never leave the first point (a pen
// draws nothing for a path without length). Mapped by (x*sx+tx, y*sy+ty).
void drawFreehandPoints(QPainter& painter, const std::vector<StrokePoint>& points,
                        const QColor& colour, float width, float sx, float tx, float sy, float ty)
{
    if (points.empty())
        return;
    if (staysOnFirstPoint(points)) {
        const double radius = double(width) * 0.5 * double(sx);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        painter.drawEllipse(QPointF(points[0].x * sx + tx, points[0].y * sy + ty), radius,
                            radius);
        painter.setBrush(Qt::NoBrush);
        return;
    }
    painter.setPen(roundPen(colour, double(sx * width)));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    buildStrokePath(&path, points, sx, tx, sy, ty);
    painter.drawPath(path);
}

// A thin light line in Difference mode over a darker one stays visible over
// any colour.
void drawVisibleOutline(QPainter& painter, const QPainterPath& path)
{
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QBrush(QColor(0, 0, 0, 180)), 2.5, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    painter.drawPath(path);
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(QPen(QBrush(Qt::white), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(path);
}

// One set of counters for the jitter ticks of every editor window, reported
// once per 5-second window.
struct EditorJitterStats {
    bool started = false;
    std::chrono::steady_clock::time_point windowStart;
    int ticks = 0;
    double totalMs = 0.0;
    double maxMs = 0.0;
};

EditorJitterStats& editorJitterStats()
{
    static EditorJitterStats stats;
    return stats;
}

} // namespace

struct CanvasWidget::ViewGeometry {
    float sx = 1.0f;
    float sy = 1.0f;
    int ox = 0;
    int oy = 0;
    int dw = 0;
    int dh = 0;

    QRect rect() const { return QRect(ox, oy, dw, dh); }
};

CanvasWidget::ViewGeometry CanvasWidget::viewGeometry() const
{
    ViewGeometry view;
    view.sx = zoom * fitScaleX;
    view.sy = zoom * fitScaleY;
    view.ox = saturatingInt(double(float(fitOffsetX) + panX));
    view.oy = saturatingInt(double(float(fitOffsetY) + panY));
    view.dw = saturatingInt(double(float(canvasWidth) * view.sx));
    view.dh = saturatingInt(double(float(canvasHeight) * view.sy));
    return view;
}

QSize CanvasWidget::displaySize() const
{
    return QSize(std::max(1, saturatingInt(double(float(canvasWidth) * fitScaleX))),
                 std::max(1, saturatingInt(double(float(canvasHeight) * fitScaleY))));
}

bool CanvasWidget::liveBrushStroke() const
{
    return drawing && !currentStroke.eraser && !currentStroke.points.empty();
}

bool CanvasWidget::shapeDragged() const
{
    return drawing && tool == Shapes && shapeEnd != shapeStart;
}

bool CanvasWidget::anyVisibleLayerAbove() const
{
    for (int i = activeIndex + 1; i < layerList.size(); ++i)
        if (layerList.at(i).visible)
            return true;
    return false;
}

void CanvasWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackdropGrey);
    const ViewGeometry view = viewGeometry();
    const QRect canvasRect = view.rect();

    if (scenePreviewEnabled && !scenePreviewImage.isNull()) {
        // The grey shows through a translucent preview; no checkerboard under it.
        painter.setOpacity(double(scenePreviewOpacity));
        painter.drawImage(canvasRect, scenePreviewImage);
        painter.setOpacity(1.0);
    } else {
        // Squares of 16 widget pixels whatever the zoom, aligned at the canvas corner.
        painter.setBrushOrigin(view.ox, view.oy);
        painter.fillRect(canvasRect, checkerboardBrush());
        painter.setBrushOrigin(0, 0);
    }
    paintLayers(painter, view);
    paintShapePreview(painter, view);
    paintCursorMark(painter, view);
}

void CanvasWidget::paintLayers(QPainter& painter, const ViewGeometry& view)
{
    const QRect canvasRect = view.rect();
    // A live eraser stroke is already in the layer: the layers are shown
    // unjittered so that erased pixels go at once, not at the next tick.
    const bool liveErase = drawing && currentStroke.eraser;
    if (jitterEnabled && !jitterFrame.isNull() && !liveErase) {
        painter.drawImage(canvasRect, jitterFrame);
        // Only the points the frame does not hold yet, from the last one it
        // does, so the tail joins the jittered stroke; not over a visible
        // layer above, which the tail would wrongly cover.
        if (!liveBrushStroke() || anyVisibleLayerAbove())
            return;
        const std::vector<StrokePoint>& points = currentStroke.points;
        const qsizetype n = qsizetype(points.size());
        const qsizetype rendered = qsizetype(jitterPointsRendered);
        const qsizetype start = std::min(std::max<qsizetype>(rendered - 1, 0), n - 1);
        if (n - start >= 2 || rendered == 0) {
            const std::vector<StrokePoint> tail(points.begin() + start, points.end());
            paintLiveStroke(painter, view, tail);
        }
        return;
    }

    // Each image drawn here is scaled to the view, which costs far more than
    // the drawing it holds: the fewest that show the same are drawn.
    if (!liveBrushStroke()) {
        painter.drawImage(canvasRect, flatComposite());
        return;
    }
    // The live stroke shows even on a hidden layer until the release.
    rebuildSplitCaches();
    painter.drawImage(canvasRect, liveOverlayBase());
    paintLiveStroke(painter, view, currentStroke.points);
    // A split cache with no visible layer in it is null.
    if (!splitAbove.isNull())
        painter.drawImage(canvasRect, splitAbove);
}

void CanvasWidget::paintLiveStroke(QPainter& painter, const ViewGeometry& view,
                                   const std::vector<StrokePoint>& points) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const float tx = float(view.ox);
    const float ty = float(view.oy);
    if (view.sx * currentStroke.width <= kMaxOnScreenExtent) {
        drawFreehandPoints(painter, points, currentStroke.color, currentStroke.width, view.sx, tx,
                           view.sy, ty);
        return;
    }
    // Zoomed in so far that the pen is wider than any screen: stroking it at
    // that size would take the stroker seconds. The visible canvas pixels are
    // painted at canvas resolution and scaled up instead, as the committed
    // stroke will look.
    const double left = std::floor((0.0 - tx) / double(view.sx)) - 1.0;
    const double top = std::floor((0.0 - ty) / double(view.sy)) - 1.0;
    const double right = std::ceil((double(width()) - tx) / double(view.sx)) + 1.0;
    const double bottom = std::ceil((double(height()) - ty) / double(view.sy)) + 1.0;
    const QRect visible = QRect(QPoint(saturatingInt(left), saturatingInt(top)),
                                QPoint(saturatingInt(right) - 1, saturatingInt(bottom) - 1))
                              .intersected(QRect(0, 0, canvasWidth, canvasHeight));
    if (visible.isEmpty())
        return;
    QImage patch(visible.size(), QImage::Format_ARGB32_Premultiplied);
    patch.fill(Qt::transparent);
    {
        QPainter patchPainter(&patch);
        patchPainter.setRenderHint(QPainter::Antialiasing, true);
        drawFreehandPoints(patchPainter, points, currentStroke.color, currentStroke.width, 1.0f,
                           -float(visible.x()), 1.0f, -float(visible.y()));
    }
    painter.drawImage(QRectF(double(tx) + visible.x() * double(view.sx),
                             double(ty) + visible.y() * double(view.sy),
                             visible.width() * double(view.sx), visible.height() * double(view.sy)),
                      patch);
}

void CanvasWidget::paintShapePreview(QPainter& painter, const ViewGeometry& view) const
{
    if (!shapeDragged())
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = shapeRect(shapeStart, shapeEnd, shapeSquare);
    const QRectF onScreen(r.left() * view.sx + view.ox, r.top() * view.sy + view.oy,
                          r.width() * view.sx, r.height() * view.sy);
    const int direction = dragArrowDirection(shapeStart, shapeEnd);
    const double penWidth = double(view.sx * brushSize);
    if (std::max(onScreen.width(), onScreen.height()) + penWidth > double(kMaxOnScreenExtent)) {
        paintHugeShapePreview(painter, view, r, direction);
        return;
    }
    if (!shapeErase) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (shapeMode == Outline) {
            painter.setPen(roundPen(brushColor, penWidth));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QBrush(brushColor));
        }
        zariShape(&painter, shapeType, onScreen, direction);
        return;
    }
    // An erasing shape previews the outline of what it will clear.
    painter.setBrush(Qt::NoBrush);
    QPainterPath path = shapePath(shapeType, onScreen, direction);
    if (shapeMode == Outline) {
        QPainterPathStroker stroker;
        stroker.setWidth(penWidth);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        path = stroker.createStroke(path).simplified();
    }
    drawVisibleOutline(painter, path);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A shape far larger than the widget, zoomed in: its area (the band along
// its outline, for Outline mode) is cut to the visible canvas pixels first,
// in canvas coordinates, and then mapped to the widget, so the rasteriser
// never sees the whole giant path. The cut edges lie a canvas pixel outside
// the widget, out of sight.
void CanvasWidget::paintHugeShapePreview(QPainter& painter, const ViewGeometry& view,
                                         const QRectF& r, int direction) const
{
    const QTransform toWidget(double(view.sx), 0.0, 0.0, double(view.sy), double(view.ox),
                              double(view.oy));
    QPainterPath visible;
    visible.addRect(toWidget.inverted().mapRect(QRectF(rect())).adjusted(-1.0, -1.0, 1.0, 1.0));
    QPainterPath area = shapePath(shapeType, r, direction);
    if (shapeMode == Outline) {
        QPainterPathStroker stroker;
        stroker.setWidth(double(brushSize));
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        area = stroker.createStroke(area);
    }
    area = toWidget.map(area.intersected(visible));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (shapeErase) {
        // The cut leaves its outlines open; closed, every edge is drawn.
        QPainterPath outline;
        for (const QPolygonF& polygon : area.toSubpathPolygons()) {
            outline.addPolygon(polygon);
            outline.closeSubpath();
        }
        painter.setBrush(Qt::NoBrush);
        drawVisibleOutline(painter, outline);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(brushColor));
        painter.drawPath(area);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void CanvasWidget::paintCursorMark(QPainter& painter, const ViewGeometry& view) const
{
    if (!cursorInside || panning)
        return;
    const QPointF c(cursorPos);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const QPen dark(QBrush(QColor(0, 0, 0, 180)), 2.5, Qt::SolidLine, Qt::SquareCap,
                    Qt::BevelJoin);
    const QPen light(QBrush(Qt::white), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    if (tool == FillBucket || tool == Shapes) {
        const QLineF arms[] = {QLineF(c.x() - 9, c.y(), c.x() + 9, c.y()),
                               QLineF(c.x(), c.y() - 9, c.x(), c.y() + 9)};
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(dark);
        painter.drawLines(arms, 2);
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.setPen(light);
        painter.drawLines(arms, 2);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (tool == FillBucket && !toolIcon.isNull())
            painter.drawPixmap(QPoint(int(c.x()) + 5, int(c.y()) + 5), toolIcon);
    } else {
        // The brush's footprint on screen, and the icon's corner on the circle
        // below and right of the centre.
        const float radius = std::max(brushSize * 0.5f * view.sx, 2.0f);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(dark);
        painter.drawEllipse(c, double(radius), double(radius));
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.setPen(light);
        painter.drawEllipse(c, double(radius), double(radius));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!toolIcon.isNull()) {
            const double corner = double(radius) * 0.7071;
            painter.drawPixmap(QPoint(saturatingInt(c.x() + corner), saturatingInt(c.y() + corner)),
                               toolIcon);
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---- composites with the live drawing ------------------------------------------

bool CanvasWidget::LiveOverlay::sameLook(const LiveOverlay& other) const
{
    if (kind != other.kind || stroke.color != other.stroke.color || stroke.width != other.stroke.width)
        return false;
    const Stroke& a = stroke;
    const Stroke& b = other.stroke;
    return kind != Shape || (a.shapeType == b.shapeType && a.shapeMode == b.shapeMode &&
                             a.shapeErase == b.shapeErase && a.arrowDirection == b.arrowDirection);
}

CanvasWidget::LiveOverlay CanvasWidget::liveOverlay() const
{
    LiveOverlay overlay;
    if (shapeDragged()) {
        const QRectF r = shapeRect(shapeStart, shapeEnd, shapeSquare);
        if (r.width() >= 0.5 || r.height() >= 0.5) {
            overlay.kind = LiveOverlay::Shape;
            overlay.stroke = shapeStroke(shapeEnd);
            overlay.shapeRect = r;
            overlay.bounds = shapePaintBounds(shapeType, shapeMode, brushSize, r,
                                              overlay.stroke.arrowDirection, canvasSize());
            return overlay;
        }
    }
    if (liveBrushStroke()) {
        overlay.kind = LiveOverlay::Freehand;
        overlay.stroke.points = currentStroke.points;
        overlay.stroke.color = currentStroke.color;
        overlay.stroke.width = currentStroke.width;
        overlay.bounds = strokePaintBounds(overlay.stroke, canvasSize());
    }
    return overlay;
}

namespace
{

// The runs of a path's segments that come within `reach` of `region`, each
// with the segment before and after it, as subpaths of their own (the path
// is one open subpath). Painted with a pen that reaches no farther than
// `reach`, they give every pixel of `region` what the whole path does: a
// wide pen's outline fill counts the same passes there; and where a run is
// cut off, in a far segment, neither its cap nor the different first step
// of the thin pen's line walk comes near.
QPainterPath pathNear(const QPainterPath& path, const QRectF& region, double reach)
{
    struct Segment {
        int first; // elements [first, last]; it starts at element first - 1
        int last;
        bool near;
    };
    std::vector<Segment> segments;
    const QRectF within = region.adjusted(-reach, -reach, reach, reach);
    for (int i = 1; i < path.elementCount();) {
        const int last = path.elementAt(i).isCurveTo() ? i + 2 : i;
        // The segment lies within the hull of its points, which their
        // bounding box holds.
        double x0 = path.elementAt(i - 1).x, x1 = x0, y0 = path.elementAt(i - 1).y, y1 = y0;
        for (int e = i; e <= last; ++e) {
            x0 = std::min(x0, path.elementAt(e).x);
            x1 = std::max(x1, path.elementAt(e).x);
            y0 = std::min(y0, path.elementAt(e).y);
            y1 = std::max(y1, path.elementAt(e).y);
        }
        segments.push_back({i, last, x1 >= within.left() && x0 <= within.right() && y1 >= within.top() &&
                                         y0 <= within.bottom()});
        i = last + 1;
    }
    const int n = int(segments.size());
    const auto near = [&](int s) { return s < n && segments[size_t(s)].near; };
    QPainterPath pieces;
    for (int s = 0; s < n; ++s) {
        if (!near(s))
            continue;
        const int from = std::max(0, s - 1);
        // Runs one far segment apart share it and stay one.
        while (near(s + 1) || near(s + 2))
            ++s;
        const int to = std::min(n - 1, s + 1);
        pieces.moveTo(path.elementAt(segments[size_t(from)].first - 1));
        for (int t = from; t <= to; ++t) {
            const Segment& segment = segments[size_t(t)];
            if (segment.first == segment.last)
                pieces.lineTo(path.elementAt(segment.first));
            else
                pieces.cubicTo(path.elementAt(segment.first), path.elementAt(segment.first + 1),
                               path.elementAt(segment.last));
        }
        s = to;
    }
    return pieces;
}

} // namespace

// The overlay's coverage within `clip`, as if drawn whole: no pixel's
// coverage depends on the clip, so the mask can be redrawn piece by piece.
void CanvasWidget::drawOverlayMask(const LiveOverlay& overlay, const QRect& clip)
{
    if (overlayMask.size() != canvasSize()) {
        overlayMask = QImage(canvasSize(), QImage::Format_ARGB32_Premultiplied);
        overlayMask.fill(Qt::transparent);
    }
    const QRect r = clip.intersected(overlayMask.rect());
    if (overlayMask.isNull() || r.isEmpty())
        return;
    if (overlay.kind == LiveOverlay::Freehand) {
        drawFreehandMask(overlay.stroke, r);
        return;
    }
    // A shape is drawn whole on the mask, clipped: its fill may take the
    // painter's other rasteriser, which is exact only with the canvas's own
    // coordinates.
    QPainter painter(&overlayMask);
    painter.setClipRect(r);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(r, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawShapeOverlay(painter, overlay);
}

// The freehand stroke's coverage within `r`, as its commit paints the layer:
// the same pen on an image of the canvas's size, unclipped, so the painter
// takes the same steps. Only the part of the path near `r` is painted, into
// the scratch image, so that pixels beyond `r` are not painted twice; a
// growing stroke then costs the same at every move.
void CanvasWidget::drawFreehandMask(const Stroke& stroke, const QRect& r)
{
    if (strokeScratch.size() != canvasSize()) {
        strokeScratch = QImage(canvasSize(), QImage::Format_ARGB32_Premultiplied);
        strokeScratch.fill(Qt::transparent);
    }
    // Half the pen, and the pixel its antialiased edge spills into.
    const double reach = double(stroke.width) * 0.5 + 2.0;
    const bool dot = staysOnFirstPoint(stroke.points);
    QPainterPath near;
    QRectF drawn(stroke.points[0].x, stroke.points[0].y, 0.0, 0.0);
    if (!dot) {
        QPainterPath whole;
        buildStrokePath(&whole, stroke.points, 1.0f, 0.0f, 1.0f, 0.0f);
        near = pathNear(whole, QRectF(r), reach);
        drawn = near.controlPointRect();
    }
    QRect painted;
    if (dot || !near.isEmpty()) {
        painted = drawn.adjusted(-reach, -reach, reach, reach).toAlignedRect().intersected(strokeScratch.rect());
        QPainter painter(&strokeScratch);
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (dot) {
            drawFreehandPoints(painter, stroke.points, Qt::black, stroke.width, 1.0f, 0.0f, 1.0f, 0.0f);
        } else {
            painter.setPen(roundPen(Qt::black, double(stroke.width)));
            painter.drawPath(near);
        }
    }
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(overlayMask.scanLine(y) + r.x() * 4, strokeScratch.constScanLine(y) + r.x() * 4,
                    size_t(r.width()) * 4);
    for (int y = painted.top(); y <= painted.bottom(); ++y)
        std::memset(strokeScratch.scanLine(y) + painted.x() * 4, 0, size_t(painted.width()) * 4);
}

// The part of the mask that differs between what it holds and `overlay`: a
// longer stroke changes only from its last drawn segment on (that segment is
// smoothed anew); anything else, within the old and the new bounds.
QRect CanvasWidget::overlayChange(const LiveOverlay& overlay) const
{
    if (!overlay.sameLook(overlayDrawn))
        return overlayDrawn.bounds | overlay.bounds;
    if (overlay.kind == LiveOverlay::Shape)
        return overlay.shapeRect == overlayDrawn.shapeRect ? QRect() : overlayDrawn.bounds | overlay.bounds;
    const std::vector<StrokePoint>& drawn = overlayDrawn.stroke.points;
    const std::vector<StrokePoint>& points = overlay.stroke.points;
    const auto samePoint = [](const StrokePoint& a, const StrokePoint& b) { return a.x == b.x && a.y == b.y; };
    if (drawn.size() > points.size() || !std::equal(drawn.begin(), drawn.end(), points.begin(), samePoint))
        return overlayDrawn.bounds | overlay.bounds;
    if (drawn.size() == points.size())
        return QRect();
    Stroke tail = overlay.stroke;
    tail.points.assign(points.begin() + std::ptrdiff_t(drawn.size() >= 2 ? drawn.size() - 2 : 0), points.end());
    return strokePaintBounds(tail, canvasSize());
}

QImage CanvasWidget::composeWithOverlay(const LiveOverlay& overlay)
{
    rebuildSplitCaches();
    const QRect changed = overlayChange(overlay);
    if (!changed.isEmpty()) {
        drawOverlayMask(overlay, changed);
        liveComposites.changed(changed);
    }
    overlayDrawn = overlay;
    if (overlayMask.isNull())
        return flatComposite();

    const Layer& active = layerList.at(activeIndex);
    // An erasing shape clears only the active layer's own pixels, seen at
    // the layer's opacity; on a hidden layer it shows nothing (drawn into
    // the composite it would clear the layers below, which the commit leaves
    // alone). Painted drawing lands at full opacity between the active layer
    // and the layers above, also when the active layer is hidden.
    const bool erasing = overlay.kind == LiveOverlay::Shape && overlay.stroke.shapeErase;
    std::vector<BlendSource> sources;
    if (!splitBelow.isNull())
        sources.emplace_back(&splitBelow);
    if (active.visible)
        sources.emplace_back(&active.image, active.opacity, erasing ? &overlayMask : nullptr, true);
    if (!erasing)
        sources.emplace_back(overlay.stroke.color, &overlayMask);
    if (!splitAbove.isNull())
        sources.emplace_back(&splitAbove);
    return liveComposites.update(canvasSize(), [&](QImage* image, const QRect& rect) {
        blendLayers(image, rect, sources);
    });
}

const QImage& CanvasWidget::liveOverlayBase()
{
    return liveBase.update(canvasSize(), [this](QImage* image, const QRect& rect) {
        std::vector<BlendSource> sources;
        if (!splitBelow.isNull())
            sources.emplace_back(&splitBelow);
        const Layer& active = layerList.at(activeIndex);
        if (active.visible)
            sources.emplace_back(&active.image, active.opacity);
        blendLayers(image, rect, sources);
    });
}

void CanvasWidget::drawShapeOverlay(QPainter& painter, const LiveOverlay& overlay) const
{
    // The shape rules of the rasteriser, in opaque black: the coverage.
    const Stroke& shape = overlay.stroke;
    if (shape.shapeMode == Outline) {
        painter.setPen(roundPen(Qt::black, double(shape.width)));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::black));
    }
    const QRectF& r = overlay.shapeRect;
    if (r.width() < 0.5 && r.height() < 0.5)
        return;
    painter.drawPath(shapePath(shape.shapeType, r, shape.arrowDirection));
}

QImage CanvasWidget::composeForDisplay()
{
    const LiveOverlay overlay = liveOverlay();
    if (overlay.kind == LiveOverlay::None)
        return flatComposite(); // a live eraser stroke is already in the layer
    return composeWithOverlay(overlay);
}

// ---- jitter view -------------------------------------------------------------

QImage CanvasWidget::makeJitterFrame(const QImage& src, float amount, std::mt19937& rng,
                                     std::vector<float>& dx, std::vector<float>& dy, int& gridW,
                                     int& gridH)
{
    generateJitterGrids(src.width(), src.height(), amount, rng, dx, dy, gridW, gridH);
    return warpImage(src, dx, dy, gridW, gridH);
}

void CanvasWidget::rewarpJitterFrame(bool withLiveDrawing)
{
    if (!jitterEnabled || jitterDX.empty())
        return;
    const QImage source = withLiveDrawing ? composeForDisplay() : QImage(flatComposite());
    const QImage scaled =
        source.scaled(displaySize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    jitterFrame = warpImage(scaled, jitterDX, jitterDY, jitterGridW, jitterGridH);
}

void CanvasWidget::refreshJitterFrame()
{
    if (fitScaleX <= 0.0f || fitScaleY <= 0.0f)
        return;
    const QImage scaled =
        composeForDisplay().scaled(displaySize(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    jitterFrame = makeJitterFrame(scaled, jitterAmount * fitScaleX, jitterRng, jitterDX, jitterDY,
                                  jitterGridW, jitterGridH);
    jitterPointsRendered = drawing ? currentStroke.points.size() : 0;
}

void CanvasWidget::onJitterTick()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const QSize display = displaySize();
    // During a shape drag the dragged shape is not shaken.
    const QImage source = drawing && tool == Shapes ? QImage(flatComposite()) : composeForDisplay();
    const QImage scaled = source.scaled(display, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The frame is in display pixels, the amount in canvas pixels.
    jitterFrame = makeJitterFrame(scaled, jitterAmount * fitScaleX, jitterRng, jitterDX, jitterDY,
                                  jitterGridW, jitterGridH);
    jitterPointsRendered = drawing ? currentStroke.points.size() : 0;
    update();

    EditorJitterStats& stats = editorJitterStats();
    const Clock::time_point now = Clock::now();
    if (!stats.started) {
        stats.started = true;
        stats.windowStart = now;
    }
    const double ms = std::chrono::duration<double, std::milli>(now - t0).count();
    ++stats.ticks;
    stats.totalMs += ms;
    stats.maxMs = std::max(stats.maxMs, ms);
    const double elapsed = std::chrono::duration<double>(now - stats.windowStart).count();
    if (elapsed >= 5.0) {
        blog(LOG_INFO,
             "[QL-Perf] editor-jitter %.1fs | %d ticks, %.1f ms total (avg %.2f ms, max %.2f ms) "
             "| disp %dx%d",
             elapsed, stats.ticks, stats.totalMs,
             stats.ticks > 0 ? stats.totalMs / stats.ticks : 0.0, stats.maxMs, display.width(),
             display.height());
        stats.windowStart = now;
        stats.ticks = 0;
        stats.totalMs = 0.0;
        stats.maxMs = 0.0;
    }
}
