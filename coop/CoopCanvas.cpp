#include "coop/CoopCanvas.h"

#include "canvas/StrokePainter.h"
#include "coop/CoopSession.h"

#include <QMutexLocker>
#include <QPainter>

#include <obs.h>

#include <algorithm>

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
    image = QImage(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);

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

QImage CoopCanvas::snapshot() const
{
    QMutexLocker lock(&mutex);
    return image;
}

void CoopCanvas::setJitterInterval(float seconds)
{
    jitterIntervalSeconds.store(std::max(0.01f, seconds));
}

void CoopCanvas::applyLocalStroke(const Stroke& s, int tolerance)
{
    paintShared(s, tolerance);
    markChanged();
    rememberIfConnecting({false, s, tolerance});
    CoopSession::instance()->sendStroke(s);
}

void CoopCanvas::clearLocal()
{
    clearImage();
    markChanged();
    rememberIfConnecting({true, {}, 0});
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
    QImage adopted = img.convertToFormat(QImage::Format_RGBA8888);
    if (adopted.width() != canvasWidth || adopted.height() != canvasHeight) {
        // Crop or pad at the right and bottom; coordinates are absolute pixels.
        QImage fitted(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
        fitted.fill(Qt::transparent);
        QPainter painter(&fitted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, adopted);
        painter.end();
        adopted = fitted;
    }
    // What was drawn here while waiting for the welcome goes on top of the
    // host's drawing, in the order it was drawn; the host receives the same
    // edits from the session once the welcome is through.
    for (const PendingEdit& edit : pendingEdits) {
        if (edit.clear)
            adopted.fill(Qt::transparent);
        else
            paintStroke(&adopted, edit.stroke, edit.fillTolerance);
    }
    {
        QMutexLocker lock(&mutex);
        image = adopted;
    }
    markChanged();
    blog(LOG_INFO, "[QL-Coop] adopted host canvas state (%dx%d)", img.width(), img.height());
}

void CoopCanvas::onSessionEnded()
{
    pendingEdits.clear();
    clearImage();
    markChanged();
}

void CoopCanvas::onConnectedToHost()
{
    pendingEdits.clear();
}

void CoopCanvas::onRoleChanged()
{
    // A failed connect ends without sessionEnded; its edits must not be
    // replayed over the canvas of a later session.
    if (!CoopSession::instance()->isActive())
        pendingEdits.clear();
}

void CoopCanvas::clearImage()
{
    // A fresh image rather than a fill in place: the old one may be shared
    // with snapshots, and the lock is held only for the swap.
    QImage blank(canvasWidth, canvasHeight, QImage::Format_RGBA8888);
    blank.fill(Qt::transparent);
    QMutexLocker lock(&mutex);
    image = blank;
}

void CoopCanvas::markChanged()
{
    revisionCount.fetch_add(1);
    emit changed();
}

void CoopCanvas::paintShared(const Stroke& s, int tolerance)
{
    QImage work;
    {
        QMutexLocker lock(&mutex);
        work = image;
    }
    // Painting detaches work from the shared image, so readers keep the old
    // pixels until the swap. All painting happens on this thread, so no
    // other paint can land between the copy and the swap.
    paintStroke(&work, s, tolerance);
    QMutexLocker lock(&mutex);
    image = work;
}

void CoopCanvas::rememberIfConnecting(const PendingEdit& edit)
{
    if (CoopSession::instance()->isConnecting())
        pendingEdits.append(edit);
}
