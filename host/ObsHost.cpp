/*
 * Runs libobs inside this process and turns what it renders into images. ObsHost::start opens the
 * X display, then libobs, its audio and its video, and stop closes the display last; renderInto
 * and readTexture refuse to work outside that span. The three render methods differ in size,
 * projection and callback but share renderInto, which draws into a short-lived ObsRenderTarget and
 * reads it back through a staging surface. Ticks from the graphics thread reach waitForTicks
 * through a counter guarded by a mutex.
 */
#include "host/ObsHost.h"

#include "host/Frontend.h"

#include <obs-nix-platform.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Counts the graphics thread's ticks for waitForTicks.
std::mutex tickMutex;
std::condition_variable tickSignal;
// Carries on across stop and start, since each wait measures from the value it finds.
long long tickCount = 0; // guarded by tickMutex

// Copies a mapped staging surface into a new image, row 0 on top.
QImage imageFromStage(gs_stagesurf_t* stage, uint32_t w, uint32_t h)
{
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    if (!gs_stagesurface_map(stage, &data, &linesize))
        return QImage();
    QImage image(int(w), int(h), QImage::Format_RGBA8888);
    // Copied row by row because linesize may exceed w * 4: a row 3 pixels wide copies 12 bytes,
    // yet the next one begins linesize bytes further on.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(image.scanLine(int(y)), data + size_t(y) * linesize, size_t(w) * 4);
    gs_stagesurface_unmap(stage);
    return image;
}

} // namespace

ObsHost::~ObsHost()
{
    if (started)
        stop();
}

bool ObsHost::start(uint32_t baseWidth, uint32_t baseHeight)
{
    if (started) {
        error = "libobs is already running";
        return false;
    }
    // An X server resets when its last client leaves and refuses connections
    // for that moment; a process that starts again right after stop() (or
    // while other processes come and go) may meet it.
    Display* x = XOpenDisplay(nullptr);
    // At most 100 tries 20 ms apart, so about 2 seconds; without DISPLAY the loop is skipped and
    // the failure is immediate.
    for (int attempt = 0; !x && attempt < 100 && std::getenv("DISPLAY"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        x = XOpenDisplay(nullptr);
    }
    if (!x) {
        error = "cannot open the X display (is DISPLAY set? run under xvfb-run)";
        return false;
    }
    display = x;
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    // libobs draws through this connection from here on, which is why it is closed only after
    // obs_shutdown.
    obs_set_nix_platform_display(x);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        error = "obs_startup failed";
        XCloseDisplay(x);
        display = nullptr;
        return false;
    }
    // Set before audio and video are up, because stop returns at once while this is false and the
    // failure paths below rely on it for the teardown.
    started = true;
    // libobs's audio thread also paces the release of destroyed sources.
    obs_audio_info oai = {};
    oai.samples_per_sec = 48000;
    oai.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&oai)) {
        stop();
        error = "obs_reset_audio failed";
        return false;
    }
    if (!resetVideo(baseWidth, baseHeight)) {
        const std::string why = error;
        stop();
        error = why;
        return false;
    }
    obs_add_tick_callback(&ObsHost::onTick, this);
    return true;
}

bool ObsHost::resetVideo(uint32_t baseWidth, uint32_t baseHeight)
{
    obs_video_info ovi = {};
    ovi.graphics_module = "libobs-opengl";
    // 30 frames a second make a tick about 33 ms, so waitForTicks(3) normally takes around 100 ms.
    ovi.fps_num = 30;
    ovi.fps_den = 1;
    ovi.base_width = baseWidth;
    ovi.base_height = baseHeight;
    ovi.output_width = baseWidth;
    ovi.output_height = baseHeight;
    ovi.output_format = VIDEO_FORMAT_RGBA;
    ovi.adapter = 0;
    ovi.gpu_conversion = false;
    ovi.colorspace = VIDEO_CS_SRGB;
    ovi.range = VIDEO_RANGE_FULL;
    ovi.scale_type = OBS_SCALE_BICUBIC;
    const int result = obs_reset_video(&ovi);
    if (result != OBS_VIDEO_SUCCESS) {
        error = "obs_reset_video failed with code " + std::to_string(result);
        return false;
    }
    return true;
}

bool ObsHost::loadModule(const std::string& binaryPath, const std::string& dataPath)
{
    obs_module_t* module = nullptr;
    const int opened = obs_open_module(&module, binaryPath.c_str(), dataPath.c_str());
    if (opened != MODULE_SUCCESS) {
        error = "obs_open_module(" + binaryPath + ") failed with code " + std::to_string(opened);
        return false;
    }
    if (!obs_init_module(module)) {
        error = "obs_init_module(" + binaryPath + ") failed";
        return false;
    }
    // The module's obs_module_post_load creates the dock and registers its event callback here, so
    // an event sent any earlier would not reach it.
    obs_post_load_modules();
    // As OBS Studio's front end reports once it has loaded everything.
    hostSendFrontendEvent(OBS_FRONTEND_EVENT_FINISHED_LOADING);
    return true;
}

std::string ObsHost::builtModulePath()
{
    return QL_MODULE_FILE;
}

std::string ObsHost::builtModuleDataPath()
{
    return QL_MODULE_DATA;
}

QImage ObsHost::renderSource(obs_source_t* source, uint32_t w, uint32_t h)
{
    if (!source)
        return QImage();
    // One zero replaces both sides: 320 x 0 on a 960 x 540 base renders 960 x 540, not 320 x 180.
    if (w == 0 || h == 0) {
        obs_video_info ovi = {};
        if (!obs_get_video_info(&ovi))
            return QImage();
        w = ovi.base_width;
        h = ovi.base_height;
    }
    return renderInto(w, h, w, h, [source] { obs_source_video_render(source); });
}

QImage ObsHost::renderScaled(obs_source_t* source, uint32_t w, uint32_t h)
{
    obs_video_info ovi = {};
    if (!source || !obs_get_video_info(&ovi))
        return QImage();
    // The projection spans the base size whatever the target's size: on a 960 x 540 base, a 480 x
    // 270 target puts source position 100,100 at pixel 50,50.
    return renderInto(w, h, ovi.base_width, ovi.base_height,
                      [source] { obs_source_video_render(source); });
}

QImage ObsHost::renderDrawing(uint32_t w, uint32_t h, const std::function<void(gs_effect_t*)>& draw)
{
    // Capturing `draw` by reference is enough, as renderInto runs the lambda before it returns.
    // `draw` is called once for each pass that begins.
    return renderInto(w, h, w, h, [&draw] {
        gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
        gs_technique_t* technique = gs_effect_get_technique(effect, "Draw");
        const size_t passes = gs_technique_begin(technique);
        for (size_t pass = 0; pass < passes; ++pass) {
            if (gs_technique_begin_pass(technique, pass)) {
                draw(effect);
                gs_technique_end_pass(technique);
            }
        }
        gs_technique_end(technique);
    });
}

ObsRenderTarget::ObsRenderTarget(uint32_t width, uint32_t height) : w(width), h(height)
{
    obs_enter_graphics();
    texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    stage = gs_stagesurface_create(w, h, GS_RGBA);
    obs_leave_graphics();
}

ObsRenderTarget::~ObsRenderTarget()
{
    // Destroying graphics objects needs the context, so a target must be gone before ObsHost::stop
    // shuts libobs down.
    obs_enter_graphics();
    gs_stagesurface_destroy(stage);
    gs_texrender_destroy(texrender);
    obs_leave_graphics();
}

bool ObsRenderTarget::draw(uint32_t viewW, uint32_t viewH, const std::function<void()>& draw)
{
    if (!texrender || !stage || w == 0 || h == 0 || viewW == 0 || viewH == 0)
        return false;
    obs_enter_graphics();
    // A texrender that has been drawn refuses to begin again until it is reset; without this a
    // second draw on the same target would return false.
    gs_texrender_reset(texrender);
    const bool began = gs_texrender_begin(texrender, w, h);
    if (began) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(viewW), 0.0f, float(viewH), -100.0f, 100.0f);
        // Normal alpha blending, set outright: until the graphics thread's
        // first frame OpenGL's blending can still be off while libobs believes it on,
        // so gs_reset_blend_state would leave it off.
        gs_blend_state_push();
        gs_enable_blending(true);
        // Alpha has a source factor of ONE so that it is not multiplied by itself. Red 1.0 at
        // alpha 0.5 over the transparent clear gives red 0.5 and alpha 0.5, which is
        // premultiplied; GS_BLEND_SRCALPHA there would give alpha 0.25.
        gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
                                   GS_BLEND_INVSRCALPHA);
        gs_blend_op(GS_BLEND_OP_ADD);
        gs_enable_depth_test(false);
        gs_set_cull_mode(GS_NEITHER);
        draw();
        gs_blend_state_pop();
        gs_texrender_end(texrender);
    }
    obs_leave_graphics();
    return began;
}

QImage ObsRenderTarget::read()
{
    if (!texrender || !stage)
        return QImage();
    obs_enter_graphics();
    gs_stage_texture(stage, gs_texrender_get_texture(texrender));
    QImage result = imageFromStage(stage, w, h);
    obs_leave_graphics();
    return result;
}

QImage ObsHost::renderInto(uint32_t w, uint32_t h, uint32_t viewW, uint32_t viewH,
                           const std::function<void()>& draw)
{
    // Checked before the target is made, because its constructor already enters the graphics
    // context.
    if (!started || w == 0 || h == 0 || viewW == 0 || viewH == 0)
        return QImage();
    ObsRenderTarget target(w, h);
    return target.draw(viewW, viewH, draw) ? target.read() : QImage();
}

QImage ObsHost::readTexture(gs_texture_t* texture)
{
    if (!started || !texture)
        return QImage();
    QImage result;
    obs_enter_graphics();
    const uint32_t w = gs_texture_get_width(texture);
    const uint32_t h = gs_texture_get_height(texture);
    // The staging surface must match the texture's format, and imageFromStage copies four bytes
    // per pixel, so other formats end as a null image.
    if (gs_texture_get_color_format(texture) == GS_RGBA && w > 0 && h > 0) {
        gs_stagesurf_t* stage = gs_stagesurface_create(w, h, GS_RGBA);
        if (stage) {
            gs_stage_texture(stage, texture);
            result = imageFromStage(stage, w, h);
            gs_stagesurface_destroy(stage);
        }
    }
    obs_leave_graphics();
    return result;
}

void ObsHost::releaseSource(obs_source_t* source)
{
    if (!source)
        return;
    // Removing comes first, while our reference still keeps the pointer valid; it asks other
    // holders to let go, and the release may then drop the last reference.
    obs_source_remove(source);
    obs_source_release(source);
    obs_wait_for_destroy_queue();
}

void ObsHost::onTick(void*, float)
{
    {
        std::lock_guard<std::mutex> lock(tickMutex);
        ++tickCount;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    tickSignal.notify_all();
}

bool ObsHost::waitForTicks(int count, int timeoutMs)
{
    if (!started)
        return false;
    std::unique_lock<std::mutex> lock(tickMutex);
    // With tickCount at 120 and a count of 3 the wait ends at 123. The lock is released while
    // waiting so onTick can count; calling this on the graphics thread would hold up the very
    // ticks it waits for.
    const long long target = tickCount + count;
    return tickSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return tickCount >= target; });
}

void ObsHost::stop()
{
    if (!started)
        return;
    // The front end lets go of its scene and docks while libobs is still there to free them.
    hostResetFrontend();
    obs_remove_tick_callback(&ObsHost::onTick, this);
    obs_shutdown();
    started = false;
    // Read after the shutdown, so that memory libobs frees on its way out is not counted as
    // leaked.
    leaked = bnum_allocs();
    if (display) {
        XCloseDisplay(static_cast<Display*>(display));
        display = nullptr;
    }
}
