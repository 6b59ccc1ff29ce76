#pragma once
// The editor's drawing surface and the model of one canvas: an ordered list
// of canvas-sized layers (index 0 at the bottom), each with its own undo and
// redo history of whole images, and cached composites of those layers.
//
// Caches: splitBelow and splitAbove hold the visible layers below and above
// the active one; the flat composite (all visible layers) and the composites
// with the live drawing are made from them and the active layer. Only the
// active layer can be edited, so an edit changes those composites only where
// it drew, and they are brought up to date there alone; the split caches are
// rebuilt when the layer set, order, visibility or the active index changes.
// One blend (LayerBlend.h) makes all of them, so a pixel has the same value
// in each. Composites handed to other threads are double-buffered
// (CompositeBuffers.h): an image someone still reads is never written.
//
// View: the canvas is fitted into the widget at zoom 1 (letterboxed, whole-
// pixel offsets), zoomed about the cursor with the wheel and panned with the
// middle button; the pure mapping lives in CanvasView.h.
//
// Input: mouse and pen draw into the active layer, one undo step per
// press-release; the live freehand stroke stays an overlay (baked into the
// layer in chunks once it grows long) until the release commits it.
//
// History: undoStack and redoStack are the active layer's; every other layer
// keeps its own parked in its Layer record. Switching layers moves the lists
// (never copies them), so each image is held once and the active layer's
// record holds no history while it is active.

#include "canvas/CompositeBuffers.h"
#include "canvas/LayerBlend.h"
#include "canvas/Stroke.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <random>
#include <unordered_map>
#include <vector>

class QMouseEvent;
class QPainter;
class QTimer;

class CanvasWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxHistorySteps = 20;
    // Live drawing larger than this on screen (widget pixels), which only
    // extreme zooms give, is cut to the visible canvas pixels before it is
    // drawn: the rasteriser's time grows with the size of what it draws.
    static constexpr float kMaxOnScreenExtent = 4096.0f;

    CanvasWidget(int width, int height, QWidget* parent = nullptr);
    ~CanvasWidget() override;

    // ---- view ----
    // Widget pixels to canvas pixels, not clamped to the canvas.
    QPointF widgetToCanvas(QPoint p) const;
    void updateFitTransform();
    void clampPan();

    // ---- tool settings ----
    void setTool(int tool);
    void setColor(const QColor& c);
    void setBrushSize(float px);
    void setFillTolerance(int t);
    void setShapeType(int type);
    void setShapeMode(int mode);
    void setShapeErase(bool erase);
    void setJitterEnabled(bool on);
    void setJitterAmount(float px);
    void setJitterInterval(int ms);
    void setScenePreviewEnabled(bool on);
    // Co-op: every piece is brought into the limits all participants paint
    // by (fitStrokeToLimits) before it is painted here and emitted, and one
    // those limits refuse is neither painted nor emitted.
    void setSharedStrokeLimits(bool on) { sharedStrokeLimits = on; }
    void setScenePreviewImage(const QImage& img);
    void setScenePreviewOpacity(float o);

    // Commits the open freehand stroke or shape as it stands, one undo step,
    // as its release would have; nothing when no edit is open. For a release
    // that never came (a modal box took it).
    void commitOpenEdit();
    // A press anywhere says whether the left button is up: a left press, or
    // buttons held without the left one, commit the open edit. A middle
    // press during a left drag changes nothing.
    void commitOpenEditOnPress(const QMouseEvent& press);

    // Moves all but the newest points of a long live stroke into the layer.
    void bakeLiveStroke();
    // Paints a stroke that came from a co-op peer: no undo step, no signal.
    void applyRemoteStroke(const Stroke& s);

    // The canvas-size composite with the live shape or stroke in its place
    // in the layer order: what the OBS source shows while the user draws.
    // Brought up to date only where something changed since the last one;
    // the image stays as it is while the caller holds it.
    QImage composeForDisplay();
    // A new jitter frame with new grids at once, without repaint.
    void refreshJitterFrame();

    QSize canvasSize() const { return {canvasWidth, canvasHeight}; }
    const QList<Layer>& layers() const { return layerList; }
    int activeLayer() const { return activeIndex; }

    // Layer operations; an index out of range makes a call do nothing at all.
    void addLayer();
    void deleteLayer(int index);
    void setActiveLayer(int index);
    void moveLayerUp(int index);
    void moveLayerDown(int index);
    void moveLayer(int from, int to);
    void setLayerVisible(int index, bool visible);
    void setLayerName(int index, const QString& name);
    // Replaces the layers (a canvas loaded from files): each image is fitted
    // to the canvas size, an empty list gives one transparent layer, the
    // active index is clamped and a new history starts.
    void setLayers(const QList<Layer>& layers, int active);
    // One layer "Layer 1" holding image at its own size; a new history starts.
    void resetCanvas(const QImage& image);
    // Clears the active layer as one undoable step (with history on).
    void clearCanvas();

    // One undo transaction per edit: begin at the press, commit when the
    // edit is done. A transaction never committed is replaced by the next.
    // With history off (the co-op editor, which offers no undo) no edit or
    // clear keeps a copy of the layer, and the history held so far goes.
    void setHistoryEnabled(bool on);
    void beginUndoSnapshot();
    void commitUndoSnapshot();
    void undo();
    void redo();

    // Paints s into the active layer with the canvas's fill tolerance.
    void applyStroke(const Stroke& s);

    // The composite of all visible layers. The reference is valid until the
    // next call that changes the canvas; compositeImage() is a copy to keep.
    const QImage& flatComposite();
    void rebuildSplitCaches();
    QImage compositeImage();
    void invalidateComposite();
    // The active layer's image, detached from any shared copy for writing.
    QImage* activeLayerImage();
    // The layer scaled into size over a checkerboard; null for a bad index.
    QPixmap layerThumbnail(int index, QSize size) const;

public slots:
    void onJitterTick();

signals:
    void strokesChanged();
    void strokeUpdated();
    // By value: a receiver that edits the canvas (an undo, say) must not
    // change the stroke that later receivers see.
    void strokeCommitted(Stroke s);
    void coopStrokeSegment(Stroke seg);
    void undoAvailabilityChanged(bool available);
    void redoAvailabilityChanged(bool available);
    void layersChanged();
    void activeLayerChanged(int idx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;

private:
    void parkHistory();
    void loadHistory();
    void dropPendingSnapshot();
    void dirtyAll();
    void startNewCanvas();
    void restoreActiveLayerImage(const QImage& image);
    // Composites: what changed in the active layer, the sources of each.
    void activePixelsChanged(const QRect& rect);
    void compositesChangedEverywhere();
    BlendSource layerSource(const Layer& layer);
    void appendLayerSources(std::vector<BlendSource>* sources, int first, int last);
    std::vector<BlendSource> flatSources();
    // After a write to the active layer within `rect`: its tile map follows
    // the image from its cache key before the write.
    void followTiles(qint64 keyBefore, const QRect& rect);
    void forgetTilesOfOtherImages();
    // Rebuilds the dirty split caches in one pass, with `also` composed in
    // the same pass from them (the flat composite), and logs the rebuilds.
    void rebuildSplitCachesWith(QImage* also, const QRect& rect);
    QImage transparentCanvas() const;
    QImage fittedToCanvas(const QImage& image) const;

    // Input.
    void pressFill(QPointF c);
    void pressShape(QPointF c, Qt::KeyboardModifiers modifiers);
    void pressFreehand(QPointF c);
    void moveFreehand(QPointF c);
    void releaseShape(Qt::KeyboardModifiers modifiers);
    Stroke shapeStroke(QPointF end) const;
    void releaseFreehand();
    // False (logged) when the shared limits refuse s; s is fitted to them.
    bool fitToSharedLimits(Stroke* s) const;
    // A pointer position for a freehand stroke, fitted like its pieces.
    bool fitPointToSharedLimits(QPointF* c) const;

    // Painting and the jitter view.
    struct ViewGeometry;
    ViewGeometry viewGeometry() const;
    QSize displaySize() const;
    bool liveBrushStroke() const;
    bool shapeDragged() const;
    bool anyVisibleLayerAbove() const;
    void paintLayers(QPainter& painter, const ViewGeometry& view);
    void paintLiveStroke(QPainter& painter, const ViewGeometry& view,
                         const std::vector<StrokePoint>& points) const;
    void paintShapePreview(QPainter& painter, const ViewGeometry& view) const;
    void paintHugeShapePreview(QPainter& painter, const ViewGeometry& view, const QRectF& r,
                               int direction) const;
    void paintCursorMark(QPainter& painter, const ViewGeometry& view) const;
    // The live drawing that composeForDisplay shows: a freehand stroke or a
    // dragged shape, drawn as a coverage mask into `overlayMask`.
    struct LiveOverlay {
        enum Kind { None, Freehand, Shape } kind = None;
        // The freehand points, colour and width; or the shape as it would be
        // committed, previewed in shapeRect.
        Stroke stroke;
        QRectF shapeRect;
        QRect bounds; // the canvas pixels it may cover
        // Everything but the points and the shape's rectangle alike.
        bool sameLook(const LiveOverlay& other) const;
    };
    LiveOverlay liveOverlay() const;
    QRect overlayChange(const LiveOverlay& overlay) const;
    void drawOverlayMask(const LiveOverlay& overlay, const QRect& clip);
    void drawFreehandMask(const Stroke& stroke, const QRect& r);
    QImage composeWithOverlay(const LiveOverlay& overlay);
    const QImage& liveOverlayBase();
    void drawShapeOverlay(QPainter& painter, const LiveOverlay& overlay) const;
    // After a commit: the jitter frame warped from the flat composite (or,
    // withLiveDrawing, from composeForDisplay) with the grids it already has,
    // so the drawing shows at once without the pattern jumping. Nothing is
    // composed while the jitter is off.
    void rewarpJitterFrame(bool withLiveDrawing);
    static QImage makeJitterFrame(const QImage& src, float amount, std::mt19937& rng,
                                  std::vector<float>& dx, std::vector<float>& dy, int& gridW,
                                  int& gridH);

    QList<QImage> undoStack;
    QList<QImage> redoStack;
    QImage undoSnapshot;
    bool undoSnapshotPending = false;
    bool historyEnabled = true;
    QList<Layer> layerList;
    int activeIndex = 0;
    // The flat composite, what compositeImage() hands out.
    CompositeBuffers flatCache{2};
    QImage splitBelow;
    QImage splitAbove;
    bool splitBelowDirty = true;
    bool splitAboveDirty = true;
    const int canvasWidth;
    const int canvasHeight;

    // Live drawing, tools, jitter view and view transform: driven by the
    // pointer input and painting of the widget.
    QImage jitterFrame;
    Stroke currentStroke;
    bool drawing = false;
    bool strokeMoved = false;
    QColor brushColor = Qt::black;
    float brushSize = 8.0f;
    int tool = Brush;
    int shapeType = Rectangle;
    int shapeMode = Filled;
    bool shapeErase = false;
    QPointF shapeStart;
    QPointF shapeEnd;
    bool shapeSquare = false;
    int fillTolerance = 200;
    bool jitterEnabled = false;
    float jitterAmount = 2.5f;
    bool scenePreviewEnabled = false;
    float scenePreviewOpacity = 1.0f;
    QImage scenePreviewImage;
    QTimer* jitterTimer = nullptr;
    std::mt19937 jitterRng;
    size_t jitterPointsRendered = 0;
    std::vector<float> jitterDX;
    std::vector<float> jitterDY;
    int jitterGridW = 0;
    int jitterGridH = 0;
    float fitScaleX = 1.0f;
    float fitScaleY = 1.0f;
    int fitOffsetX = 0;
    int fitOffsetY = 0;
    float zoom = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    bool panning = false;
    QPoint panPressPos;
    float panStartX = 0.0f;
    float panStartY = 0.0f;
    QPoint cursorPos;
    bool cursorInside = false;
    QPixmap toolIcon;
    bool tabletPenDown = false;
    bool sharedStrokeLimits = false;

    // composeForDisplay's composites, handed to the OBS source; a third
    // buffer for when the source's jitter still warps an older one.
    CompositeBuffers liveComposites{3};
    // The layers below and the active one, under the live stroke painted at
    // the view's scale.
    CompositeBuffers liveBase{1};
    // Where each layer image may hold pixels, learned as the caches read it
    // whole, by its cache key (which every write changes), so that a
    // rebuild does not read the layers' transparent parts again.
    std::unordered_map<qint64, BlendTiles> layerTiles;
    // The live drawing's coverage (premultiplied black, alpha the coverage),
    // transparent beyond overlayDrawn.bounds, and what it holds.
    QImage overlayMask;
    LiveOverlay overlayDrawn;
    // Canvas-sized and transparent between uses: the freehand stroke is
    // painted here and its changed pixels copied into the mask.
    QImage strokeScratch;
};
