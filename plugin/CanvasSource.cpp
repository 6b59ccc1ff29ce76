/*
 * Keeps one drawing in memory and shows it through a single texture. The image setters store a
 * picture and raise a flag under the mutex; render later uploads at most one pending picture and
 * draws the texture. With jitter on, tick warps the live or committed image outside the lock and
 * hands the result to render through jitterReady. captureScene draws the current scene off-screen
 * while its flag keeps this canvas out. The callbacks at the end connect these methods to OBS and
 * tie each record's life to its source.
 */
#include "plugin/CanvasSource.h"

#include "canvas/Jitter.h"
#include "plugin/CanvasFolder.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/ObsCompat.h"
#include "plugin/SourcePerfStats.h"

#include <obs-frontend-api.h>

#include <QMutexLocker>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

QImage transparentImage(uint32_t w, uint32_t h)
{
    QImage image(int(w), int(h), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    return image;
}

void enableNormalBlending()
{
    gs_enable_blending(true);
    // Alpha has its own source factor, ONE, so that coverage adds up: 0.5 over 0.5 gives 0.5 + 0.5
    // * 0.5 = 0.75, where GS_BLEND_SRCALPHA would give 0.5.
    gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
                               GS_BLEND_INVSRCALPHA);
    gs_blend_op(GS_BLEND_OP_ADD);
}

// `image` as RGBA8888 of exactly w x h: the texture upload copies the
// texture's rows from it, so a smaller image would be read past its end.
// Another size is cropped at the right and bottom or padded there with
// transparent pixels; a null image stays null.
QImage fitToCanvas(const QImage& image, uint32_t w, uint32_t h)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull() || (rgba.width() == int(w) && rgba.height() == int(h)))
        return rgba;
    // For a 1920 x 1080 canvas, a 2000 x 1000 image loses 80 columns and gains 80 transparent
    // rows.
    return rgba.copy(0, 0, int(w), int(h));
}

} // namespace

CanvasSource::CanvasSource(obs_source_t* obsSource) : source(obsSource), rng(jitterSeed())
{
    obs_video_info ovi = {};
    // When this fails, the 1920 x 1080 defaults of the members stay.
    if (obs_get_video_info(&ovi)) {
        width = ovi.base_width;
        height = ovi.base_height;
    }
    image = transparentImage(width, height);

    const QImage saved = readCanvasImage(sourceUuid(source)).convertToFormat(QImage::Format_RGBA8888);
    // A saved image of another size is not fitted as in setContent: the canvas then starts
    // transparent.
    if (saved.width() == int(width) && saved.height() == int(height))
        image = saved;

    const QSettings settings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
    jitterEnabled = settings.value(QStringLiteral("jitterEnabled"), false).toBool();
    jitterAmount = jitterAmountFromPercent(
        std::clamp(settings.value(QStringLiteral("jitterAmount"), 50).toInt(), 0, 100));
    jitterInterval = 1.0f / float(jitterFpsFromPercent(
                                std::clamp(settings.value(QStringLiteral("jitterSpeed"), 20).toInt(), 0, 100)));

    obs_enter_graphics();
    texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    // imageDirty starts false, so render would not upload the saved drawing by itself; the new
    // texture gets its first pixels here.
    if (texture)
        uploadImage(image);
    obs_leave_graphics();
}

CanvasSource::~CanvasSource()
{
    obs_enter_graphics();
    gs_texture_destroy(texture);
    texture = nullptr;
    obs_leave_graphics();
}

void CanvasSource::setContent(const QImage& newImage)
{
    QMutexLocker lock(&mutex);
    image = fitToCanvas(newImage, width, height);
    // tick prefers liveImage whenever it is not null, so it must go for the new content to be the
    // one warped.
    liveImage = QImage();
    imageDirty = true;
    liveDirty = false;
}

void CanvasSource::setLiveImage(const QImage& newImage)
{
    // Converted before locking, so that render and tick do not wait for it; width and height never
    // change and need no lock.
    const QImage rgba = fitToCanvas(newImage, width, height);
    QMutexLocker lock(&mutex);
    liveImage = rgba;
    liveDirty = true;
}

void CanvasSource::setJitterEnabled(bool on)
{
    QMutexLocker lock(&mutex);
    jitterEnabled = on;
    // The texture may still hold a warped frame, so another upload is requested.
    if (!on)
        imageDirty = true;
}

void CanvasSource::setJitterAmount(float px)
{
    QMutexLocker lock(&mutex);
    jitterAmount = px;
}

void CanvasSource::setJitterInterval(float seconds)
{
    QMutexLocker lock(&mutex);
    // NaN compares false too, so it also becomes the floor.
    jitterInterval = seconds > 0.01f ? seconds : 0.01f;
}

void CanvasSource::uploadImage(const QImage& upload)
{
    const QImage rgba = upload.convertToFormat(QImage::Format_RGBA8888);
    gs_texture_set_image(texture, rgba.constBits(), uint32_t(rgba.bytesPerLine()), false);
}

void CanvasSource::render(gs_effect_t* effect)
{
    if (capturing || !texture || !effect)
        return;

    const int64_t t0 = steadyNowNs();
    {
        // Held until the upload is done, because `upload` points at a member image that a setter
        // could replace.
        QMutexLocker lock(&mutex);
        const QImage* upload = nullptr;
        if (jitterEnabled) {
            if (jitterReady) {
                upload = &jitterImage;
                // The other flags are cleared too; a leftover imageDirty would put the unwarped
                // image over this frame at the next render.
                imageDirty = jitterReady = liveDirty = false;
            } else if (imageDirty) {
                // No warped frame is waiting, so the plain image is shown until tick delivers one.
                upload = &image;
                imageDirty = false;
            }
        } else if (liveDirty && !liveImage.isNull()) {
            upload = &liveImage;
            // The live image replaces a committed one still pending. After setContent and then
            // setLiveImage, one render uploads the live image and the next uploads nothing.
            liveDirty = imageDirty = false;
        } else if (imageDirty) {
            upload = &image;
            imageDirty = false;
        }
        if (upload) {
            uploadImage(*upload);
            ++perf.uploads;
        }
    }

    // Also reached without an upload: the texture keeps its last content.
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
    gs_draw_sprite(texture, 0, width, height);

    const int64_t t1 = steadyNowNs();
    if (const auto window = perf.addRender(t1 - t0, t1, jitterEnabled)) {
        const QString line =
            formatCanvasPerfLine(QString::fromUtf8(obs_source_get_name(source)), *window);
        blog(LOG_INFO, "%s", line.toUtf8().constData());
    }
}

void CanvasSource::tick(float seconds)
{
    if (!jitterEnabled)
        return;

    const int64_t t0 = steadyNowNs();
    auto countTick = [this, t0] { perf.addTick(steadyNowNs() - t0); };

    QImage frameSource;
    float amount = 0.0f;
    bool stepDue = false;
    {
        QMutexLocker lock(&mutex);
        jitterElapsed += seconds;
        if (jitterElapsed >= jitterInterval) {
            stepDue = true;
            // The overshoot is dropped, not carried over. With an interval of 0.25 and ticks of
            // 0.1, the third tick steps at 0.3, and a long stall causes one step, not a burst.
            jitterElapsed = 0.0f;
        }
        if (!stepDue && !liveDirty) {
            countTick();
            return;
        }
        // This copy shares its pixels with the member, so it is cheap, and a setter that replaces
        // the member meanwhile does not disturb the warp below.
        frameSource = !liveImage.isNull() ? liveImage : image;
        if (frameSource.isNull())
            return;
        liveDirty = false;
        amount = jitterAmount;
    }

    // A live image arriving between steps is warped with the grids already there, so drawing does
    // not speed up the jitter. Before the first step there are none, hence the second test.
    if (stepDue || jitterGridW == 0)
        generateJitterGrids(frameSource.width(), frameSource.height(), amount, rng, jitterDX,
                            jitterDY, jitterGridW, jitterGridH);
    const QImage frame = warpImage(frameSource, jitterDX, jitterDY, jitterGridW, jitterGridH);

    {
        QMutexLocker lock(&mutex);
        jitterImage = frame;
        jitterReady = true;
    }
    ++perf.jitters;
    countTick();
}

QImage CanvasSource::captureScene()
{
    // This call adds a reference, which obs_source_release gives back at the end.
    obs_source_t* scene = obs_frontend_get_current_scene();
    if (!scene)
        return QImage();
    const uint32_t w = width;
    const uint32_t h = height;
    QImage result;

    obs_enter_graphics();
    // Set and cleared while the graphics context is held, so the graphics thread's ordinary
    // frames, which need the same context, do not skip this canvas.
    capturing = true;
    gs_texrender_t* texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_stagesurf_t* stage = gs_stagesurface_create(w, h, GS_RGBA);
    if (texrender && stage && gs_texrender_begin(texrender, w, h)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        // One unit is one pixel, with no scaling: whatever the scene draws beyond w x h is cut
        // off.
        gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
        // Known state, whatever the graphics thread left: normal alpha
        // blending (the scene composes premultiplied), and no culling, since
        // this projection flips the winding and culling would drop sprites.
        // The blend calls are made outright: gs_reset_blend_state skips what
        // libobs believes is set, and until the graphics thread's first
        // frame OpenGL's blending can still be off while libobs believes it on.
        gs_blend_state_push();
        enableNormalBlending();
        const gs_cull_mode cull = gs_get_cull_mode();
        gs_set_cull_mode(GS_NEITHER);
        obs_source_video_render(scene);
        gs_set_cull_mode(cull);
        gs_blend_state_pop();
        gs_texrender_end(texrender);
        gs_stage_texture(stage, gs_texrender_get_texture(texrender));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
            // The scene is composed with premultiplied alpha.
            QImage premultiplied(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
            // Copied row by row because mapped rows may be padded. At width 1366 a row has 5464
            // bytes of pixels; with a linesize of 5632, row 2 starts at byte 11264.
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(premultiplied.scanLine(int(y)), data + size_t(y) * linesize,
                            size_t(w) * 4);
            gs_stagesurface_unmap(stage);
            // Divides colour by alpha: a premultiplied red of 64 at alpha 128 becomes about 128.
            result = premultiplied.convertToFormat(QImage::Format_RGBA8888);
        }
    }
    gs_stagesurface_destroy(stage);
    gs_texrender_destroy(texrender);
    capturing = false;
    obs_leave_graphics();

    obs_source_release(scene);
    return result;
}

// --- the obs_source_info callbacks -------------------------------------------

namespace {

const char* canvasSourceGetName(void*)
{
    return "Quenlark Canvas";
}

void* canvasSourceCreate(obs_data_t* settings, obs_source_t* source)
{
    // Comes before the constructor, which looks up the saved image by sourceUuid(source).
    claimSourceUuid(settings, source);
    auto* data = new CanvasSource(source);
    registerCanvasSource(source, data);
    return data;
}

void canvasSourceDestroy(void* data)
{
    auto* canvas = static_cast<CanvasSource*>(data);
    // Removed from the registry first, so that no later lookup returns a record being deleted.
    unregisterCanvasSource(canvas->source);
    releaseSourceUuid(canvas->source);
    delete canvas;
}

uint32_t canvasSourceGetWidth(void* data)
{
    return static_cast<CanvasSource*>(data)->width;
}

uint32_t canvasSourceGetHeight(void* data)
{
    return static_cast<CanvasSource*>(data)->height;
}

void canvasSourceVideoTick(void* data, float seconds)
{
    static_cast<CanvasSource*>(data)->tick(seconds);
}

void canvasSourceVideoRender(void* data, gs_effect_t* effect)
{
    static_cast<CanvasSource*>(data)->render(effect);
}

} // namespace

obs_source_info makeCanvasSourceInfo()
{
    obs_source_info info = {};
    info.id = "quenlark_canvas";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Without OBS_SOURCE_CUSTOM_DRAW, OBS runs its default effect around video_render, so render
    // only sets "image" and draws the sprite.
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = canvasSourceGetName;
    info.create = canvasSourceCreate;
    info.destroy = canvasSourceDestroy;
    info.get_width = canvasSourceGetWidth;
    info.get_height = canvasSourceGetHeight;
    info.video_tick = canvasSourceVideoTick;
    info.video_render = canvasSourceVideoRender;
    return info;
}
