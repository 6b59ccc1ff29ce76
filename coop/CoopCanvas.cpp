#include "coop/CoopCanvas.h"

#include "canvas/StrokeBudget.h"
#include "canvas/StrokePainter.h"
#include "coop/CoopSession.h"

#include <QMutexLocker>
#include <QPainter>

#include <obs.h>

#include <algorithm>
#include <cstring>

CoopCanvas* CoopCanvas::instance()
{
    static CoopCanvas canvas;
    return &canvas;
}

CoopCanvas::CoopCanvas(QObject* parent) : QObject(parent)
{
    // obs_get_video_info dereferences libobs's core without checking that
    // libobs is running, so ask first.
    obs_video_info ovi = {};
    if (obs_initialized() && obs_get_video_info(&ovi) && ovi.base_width > 0 && ovi.base_height > 0) {
        canvasWidth = static_cast<int>(ovi.base_width);
        canvasHeight = static_cast<int>(ovi.base_height);
    }
    work = QImage(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
    work.fill(Qt::transparent);
    published = work.copy();

    CoopSession* session = CoopSession::instance();
    connect(session, &CoopSession::strokeReceived, this, &CoopCanvas::onRemoteStroke);
    connect(session, &CoopSession::clearReceived, this, &CoopCanvas::onRemoteClear);
    connect(session, &CoopSession::canvasStateReceived, this, &CoopCanvas::onCanvasStateReceived);
    connect(session, &CoopSession::sessionEnded, this, &CoopCanvas::onSessionEnded);
    connect(session, &CoopSession::connectedToHost, this, &CoopCanvas::onConnectedToHost);
    connect(session, &CoopSession::roleChanged, this, &CoopCanvas::onRoleChanged);
    session->setCanvasProvider([this] { return snapshot(); });
}

CoopCanvas::~CoopCanvas() = default;

namespace {

// More rectangles than this are merged into their bounding one: a region of
// many scattered pieces costs more to keep than the pixels it saves.
constexpr int kMaxStaleRects = 32;

void copyRect(QImage* dst, const QImage& src, const QRect& rect)
{
    const qsizetype offset = qsizetype(rect.x()) * 4;
    const size_t bytes = size_t(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memcpy(dst->scanLine(y) + offset, src.constScanLine(y) + offset, bytes);
}

} // namespace

QImage CoopCanvas::snapshot() const
{
    QMutexLocker lock(&mutex);
    if (snapshotVersion != publishedVersion) {
        const int next = 1 - lastHandedOut;
        QImage& image = snapshots[next];
        if (image.isDetached() && image.size() == published.size()) {
            image.bits(); // a new cacheKey, whatever is copied
            for (const QRect& rect : stale[next])
                copyRect(&image, published, rect);
        } else {
            image = published.copy(); // never seen, or still held by a caller
        }
        stale[next] = QRegion();
        lastHandedOut = next;
        snapshotVersion = publishedVersion;
    }
    return snapshots[lastHandedOut];
}

void CoopCanvas::setJitterInterval(float seconds)
{
    jitterIntervalSeconds.store(std::max(0.01f, seconds));
}

bool CoopCanvas::applyLocalStroke(const Stroke& s, int tolerance)
{
    Stroke fitted = s;
    if (!fitStrokeToLimits(&fitted)) {
        blog(LOG_WARNING, "[QL-Coop] not drawing a stroke of %zu points (width %.1f): the other participants "
             "would refuse it", s.points.size(), double(s.width));
        return false;
    }
    paintShared(fitted, tolerance);
    markChanged();
    rememberIfConnecting({fitted, tolerance});
    CoopSession::instance()->sendStroke(fitted);
    return true;
}

void CoopCanvas::clearLocal()
{
    clearImage();
    markChanged();
    pendingEdits.clear();
    CoopSession::instance()->sendClear();
}

void CoopCanvas::onRemoteStroke(Stroke s, QString)
{
    paintShared(s, fillTolerance);
    markChanged();
}

void CoopCanvas::onRemoteClear(QString)
{
    clearImage();
    markChanged();
}

void CoopCanvas::onCanvasStateReceived(QImage img)
{
    QImage fitted = img.convertToFormat(QImage::Format_RGBA8888);
    if (fitted.width() != canvasWidth || fitted.height() != canvasHeight) {
        // Crop or pad at the right and bottom; coordinates are absolute pixels.
        QImage sized(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
        sized.fill(Qt::transparent);
        QPainter painter(&sized);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, fitted);
        painter.end();
        fitted = sized;
    }
    adopt(fitted);
    blog(LOG_INFO, "[QL-Coop] adopted host canvas state (%dx%d)", img.width(), img.height());
}

void CoopCanvas::adopt(const QImage& fitted)
{
    work = fitted.copy();
    // What was drawn here while waiting for the welcome goes on top of the
    // host's drawing, in the order it was drawn; the host receives the same
    // edits from the session once the welcome is through.
    for (const PendingEdit& edit : std::as_const(pendingEdits))
        paintStroke(&work, edit.stroke, edit.fillTolerance);
    publish(work.rect());
    adoptedSinceJoin = true;
    markChanged();
    emit canvasAdopted(snapshot());
}

void CoopCanvas::onSessionEnded()
{
    pendingEdits.clear();
    clearImage();
    markChanged();
}

void CoopCanvas::onConnectedToHost()
{
    // A welcome without a drawing (too large for one frame, or one that
    // does not decode): the session starts from a blank canvas, as the
    // host's own drawing is not known here.
    if (!adoptedSinceJoin) {
        QImage blank(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
        blank.fill(Qt::transparent);
        adopt(blank);
        blog(LOG_INFO, "[QL-Coop] the host's welcome carried no canvas; starting from a blank one");
    }
    pendingEdits.clear();
}

void CoopCanvas::onRoleChanged()
{
    // A failed connect ends without sessionEnded; its edits must not be
    // replayed over the canvas of a later session.
    CoopSession* session = CoopSession::instance();
    if (!session->isActive())
        pendingEdits.clear();
    if (session->isConnecting())
        adoptedSinceJoin = false;
}

void CoopCanvas::clearImage()
{
    work.fill(Qt::transparent);
    publish(work.rect());
}

void CoopCanvas::markChanged()
{
    revisionCount.fetch_add(1);
    emit changed();
}

void CoopCanvas::paintShared(const Stroke& s, int tolerance)
{
    paintStroke(&work, s, tolerance);
    publish(strokePaintBounds(s, work.size()));
}

void CoopCanvas::publish(const QRect& rect)
{
    if (rect.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    copyRect(&published, work, rect);
    ++publishedVersion;
    for (QRegion& region : stale) {
        region += rect;
        if (region.rectCount() > kMaxStaleRects)
            region = region.boundingRect();
    }
}

void CoopCanvas::rememberIfConnecting(const PendingEdit& edit)
{
    if (CoopSession::instance()->isConnecting())
        pendingEdits.append(edit);
}
