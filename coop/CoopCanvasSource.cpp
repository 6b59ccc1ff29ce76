/*
 * Shows the shared co-op drawing as an OBS video source through one dynamic texture. With jitter
 * off, render uploads a canvas snapshot when the canvas revision has moved. With jitter on, tick
 * warps a snapshot and leaves the frame for render, handed over under frameMutex. The callbacks at
 * the end forward OBS's calls to the CoopCanvasSource that create returned. A count of live
 * sources lets the destruction of the last one end the co-op session.
 */
#include "coop/CoopCanvasSource.h"

#include "canvas/Jitter.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

std::atomic<int> liveCoopSources{0};

CoopCanvasSource::CoopCanvasSource(obs_source_t* obsSource) : source(obsSource), jitterRng(jitterSeed())
{
    liveCoopSources.fetch_add(1);
    CoopCanvas* canvas = CoopCanvas::instance();
    width = static_cast<uint32_t>(canvas->width());
    height = static_cast<uint32_t>(canvas->height());
    // The revision before the image, as render does: OBS may create sources
    // off the user-interface thread, and an edit landing in between must
    // count as not uploaded yet.
    lastUploadRevision = canvas->revision();
    const QImage first = canvas->snapshot();

    // Creating and filling a texture needs the graphics context, which this thread may not hold
    // yet. GS_DYNAMIC is what permits the later gs_texture_set_image calls. If creation fails the
    // source still exists, but render returns at once.
    obs_enter_graphics();
    texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    if (texture && !first.isNull() && first.width() == static_cast<int>(width) &&
        first.height() == static_cast<int>(height))
        gs_texture_set_image(texture, first.constBits(), static_cast<uint32_t>(first.bytesPerLine()), false);
    obs_leave_graphics();
}

CoopCanvasSource::~CoopCanvasSource()
{
    obs_enter_graphics();
    gs_texture_destroy(texture);
    obs_leave_graphics();
    texture = nullptr;

    // OBS may destroy sources on any thread; the session is touched only on
    // its own thread, so the check is queued there.
    if (liveCoopSources.fetch_sub(1) == 1)
        QMetaObject::invokeMethod(CoopSession::instance(), &stopSessionIfNoCoopSource, Qt::QueuedConnection);
}

// Runs later than the destructor that queued it, so the count is read again: if the last source
// goes (1 to 0) and a new one is created before this runs (0 to 1), the session carries on.
void stopSessionIfNoCoopSource()
{
    CoopSession* session = CoopSession::instance();
    if (liveCoopSources.load() == 0 && session->isActive())
        session->stop();
}

// Must be called inside the graphics context, which render already has. The texture keeps the size
// it was created with, so an image of another size is ignored and the previous picture stays.
void CoopCanvasSource::uploadImage(const QImage& image)
{
    if (!texture || image.isNull() || image.width() != static_cast<int>(width) ||
        image.height() != static_cast<int>(height))
        return;
    gs_texture_set_image(texture, image.constBits(), static_cast<uint32_t>(image.bytesPerLine()), false);
}

void CoopCanvasSource::render(gs_effect_t* effect)
{
    if (!texture || !effect)
        return;
    const int64_t t0 = steadyNowNs();
    CoopCanvas* canvas = CoopCanvas::instance();

    if (!canvas->jitterEnabled()) {
        // The revision is read before the snapshot, so an edit landing in
        // between is uploaded again on the next frame.
        const quint64 rev = canvas->revision();
        if (rev != lastUploadRevision || forceUpload) {
            uploadImage(canvas->snapshot());
            lastUploadRevision = rev;
            forceUpload = false;
            ++perf.uploads;
        }
    } else {
        QImage frame;
        {
            QMutexLocker lock(&frameMutex);
            if (jitterReady) {
                frame = jitterImage;
                jitterReady = false;
            }
        }
        // A null frame means tick has produced nothing new; the texture still holds the last
        // upload and is drawn again.
        if (!frame.isNull()) {
            uploadImage(frame);
            forceUpload = true; // show the plain drawing again once jitter is off
            ++perf.uploads;
        }
    }

    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
    gs_draw_sprite(texture, 0, width, height);

    const int64_t t1 = steadyNowNs();
    if (const auto window = perf.addRender(t1 - t0, t1, canvas->jitterEnabled())) {
        const char* name = source ? obs_source_get_name(source) : nullptr;
        const QString line =
            formatCanvasPerfLine(QString::fromUtf8(name ? name : ""), *window, "CO-OP ");
        blog(LOG_INFO, "%s", line.toUtf8().constData());
    }
}

void CoopCanvasSource::tick(float seconds)
{
    CoopCanvas* canvas = CoopCanvas::instance();
    if (!canvas->jitterEnabled())
        return;
    const int64_t t0 = steadyNowNs();

    jitterElapsed += seconds;
    // The remainder is dropped, not carried over: with an interval of 0.1 s and ticks of 0.04 s,
    // the third tick (0.12) steps and the count restarts at 0. A long stall therefore causes one
    // step, not a burst.
    const bool stepDue = jitterElapsed >= canvas->jitterInterval();
    if (stepDue)
        jitterElapsed = 0.0f;

    // Read before the snapshot, so an edit landing in between differs from lastJitterRevision and
    // is warped on the next tick.
    const quint64 rev = canvas->revision();
    auto countTick = [&] { perf.addTick(steadyNowNs() - t0); };
    if (!stepDue && rev == lastJitterRevision) {
        countTick();
        return;
    }

    const QImage snapshot = canvas->snapshot();
    if (snapshot.isNull())
        return;
    // Between steps the grid is kept, so a change of the drawing shows at
    // once with the same displacement.
    if (stepDue || jitterGridW == 0)
        generateJitterGrids(snapshot.width(), snapshot.height(), canvas->jitterAmount(), jitterRng, jitterDX,
                            jitterDY, jitterGridW, jitterGridH);
    // Warped before the lock is taken, so render waits only for the handover. A frame not yet
    // fetched is replaced by the newer one.
    const QImage frame = warpImage(snapshot, jitterDX, jitterDY, jitterGridW, jitterGridH);
    {
        QMutexLocker lock(&frameMutex);
        jitterImage = frame;
        jitterReady = true;
    }
    lastJitterRevision = rev;
    ++perf.jitters;
    countTick();
}

namespace {

const char* coopSourceGetName(void*)
{
    return "Quenlark: Riza Co-op";
}

void* coopSourceCreate(obs_data_t*, obs_source_t* source)
{
    return new CoopCanvasSource(source);
}

void coopSourceDestroy(void* data)
{
    delete static_cast<CoopCanvasSource*>(data);
}

uint32_t coopSourceGetWidth(void* data)
{
    return static_cast<CoopCanvasSource*>(data)->width;
}

uint32_t coopSourceGetHeight(void* data)
{
    return static_cast<CoopCanvasSource*>(data)->height;
}

void coopSourceVideoTick(void* data, float seconds)
{
    static_cast<CoopCanvasSource*>(data)->tick(seconds);
}

void coopSourceVideoRender(void* data, gs_effect_t* effect)
{
    static_cast<CoopCanvasSource*>(data)->render(effect);
}

} // namespace

obs_source_info makeCoopSourceInfo()
{
    obs_source_info info = {};
    info.id = "quenlark_coop_canvas";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Without OBS_SOURCE_CUSTOM_DRAW, OBS passes render the effect to draw with; render draws
    // nothing when it is null.
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = coopSourceGetName;
    info.create = coopSourceCreate;
    info.destroy = coopSourceDestroy;
    info.get_width = coopSourceGetWidth;
    info.get_height = coopSourceGetHeight;
    info.video_tick = coopSourceVideoTick;
    info.video_render = coopSourceVideoRender;
    return info;
}
