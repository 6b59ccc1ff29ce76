/*
 * Shows the current scene in a widget, refreshed by a timer. Each timeout of a visible window has
 * refreshPreview ask ScenePreview::frameRect how large the picture appears, render the scene at
 * that size through the host and hand the image to setFrame; paintEvent draws it later from the
 * event loop. A null image means no picture and leaves the bare checkerboard.
 */
#include "host/HostWindow.h"

#include "host/Frontend.h"
#include "host/ObsHost.h"

#include <QMenuBar>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kFrameIntervalMs = 33;
constexpr int kCheckerCell = 16;

} // namespace

ScenePreview::ScenePreview(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 180);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScenePreview::setFrame(const QImage& frame)
{
    shown = frame;
    // The image arrives labelled as straight alpha although blending has already multiplied its
    // colours; relabelling, with the bytes unchanged, keeps QPainter from multiplying them again.
    if (!shown.isNull())
        shown.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied);
    update();
}

QRect ScenePreview::frameRect(const QSize& frameSize) const
{
    if (frameSize.isEmpty())
        return QRect();
    const QSize fitted = frameSize.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void ScenePreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 31, 36));
    const QRect target = frameRect(shown.isNull() ? QSize(16, 9) : shown.size());
    p.setClipRect(target);
    // Parity counts cells from the target's corner: offset 16,0 gives 1, dark, and 16,16 gives 2,
    // light. The clip trims cells that overhang.
    for (int y = target.top(); y <= target.bottom(); y += kCheckerCell)
        for (int x = target.left(); x <= target.right(); x += kCheckerCell)
            p.fillRect(x, y, kCheckerCell, kCheckerCell,
                       ((x - target.left() + y - target.top()) / kCheckerCell) % 2
                           ? QColor(70, 70, 78)
                           : QColor(96, 96, 106));
    if (!shown.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, shown);
    }
}

HostWindow::HostWindow(ObsHost& host, QWidget* parent)
    : QMainWindow(parent), host(host), scenePreview(new ScenePreview(this))
{
    setWindowTitle(QStringLiteral("riza-host — Quenlark: Riza on libobs"));
    setCentralWidget(scenePreview);
    hostDocksMenu(this);
    frameTimer.setInterval(kFrameIntervalMs);
    connect(&frameTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            refreshPreview();
    });
    frameTimer.start();
}

void HostWindow::refreshPreview()
{
    obs_source_t* scene = hostCurrentScene();
    obs_video_info ovi = {};
    if (!scene || !host.running() || !obs_get_video_info(&ovi)) {
        obs_source_release(scene);
        scenePreview->setFrame(QImage());
        return;
    }
    // Rendered at the size it is shown (never above the base size), so a
    // small preview stays cheap.
    const QSize base(int(ovi.base_width), int(ovi.base_height));
    // With a 960 x 540 base fitted to 640 x 360, a pixel ratio of 1.5 renders 960 x 540; a ratio
    // of 2 would give 1280 and falls back to the base.
    QSize size = scenePreview->frameRect(base).size() * scenePreview->devicePixelRatioF();
    if (size.width() > base.width())
        size = base;
    size = size.expandedTo(QSize(1, 1));
    scenePreview->setFrame(host.renderScaled(scene, uint32_t(size.width()), uint32_t(size.height())));
    obs_source_release(scene);
}
