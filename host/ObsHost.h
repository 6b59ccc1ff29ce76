#pragma once
// The stand-in OBS host: the real libobs started on an X display with the
// OpenGL renderer, modules loaded from files, and sources rendered into
// images. Used by the demo (riza-host) and as the fixture of every test that
// needs libobs.
//
//   ObsHost host;
//   ASSERT_TRUE(host.start(640, 360)) << host.lastError();  // display, obs_startup, obs_reset_video
//   ASSERT_TRUE(host.loadModule(ObsHost::builtModulePath(), ObsHost::builtModuleDataPath()));
//   obs_source_t* canvas = obs_source_create("quenlark_canvas", "canvas", nullptr, nullptr);
//   QImage frame = host.renderSource(canvas);               // RGBA8888, base size, row 0 on top
//   obs_source_release(canvas);
//   host.stop();                                            // obs_shutdown
//   EXPECT_EQ(host.leakedAllocations(), 0);
//
// libobs must only be started once at a time per process; start/stop may be
// repeated. The front end's state (main window, current scene, docks) is in
// host/Frontend.h. A test that registers a source type of its own calls
// obs_register_source(&info) after start() and before creating the source.

#include <obs.h>

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>

// A render target with its read-back buffer, made once and drawn into many
// times, as a benchmark's loop does (renderSource makes one per call).
// Used on any thread but the graphics thread; it enters the graphics
// context itself.
class ObsRenderTarget {
public:
    ObsRenderTarget(uint32_t width, uint32_t height);
    ~ObsRenderTarget();
    ObsRenderTarget(const ObsRenderTarget&) = delete;
    ObsRenderTarget& operator=(const ObsRenderTarget&) = delete;

    // Clears the target to transparent and runs `draw` on it with the
    // projection 0..viewW, 0..viewH and normal alpha blending. The GPU may
    // still be drawing when it returns. False when the target is unusable.
    bool draw(uint32_t viewW, uint32_t viewH, const std::function<void()>& draw);
    // Waits for the GPU and reads the last drawing back (RGBA8888, row 0 on
    // top); null on failure.
    QImage read();

private:
    uint32_t w;
    uint32_t h;
    gs_texrender_t* texrender = nullptr;
    gs_stagesurf_t* stage = nullptr;
};

class ObsHost {
public:
    ObsHost() = default;
    ~ObsHost(); // stops libobs if it is still running
    ObsHost(const ObsHost&) = delete;
    ObsHost& operator=(const ObsHost&) = delete;

    // Opens the X display ($DISPLAY), starts libobs and resets its video to
    // baseWidth x baseHeight (output the same size, RGBA, 30 fps) with
    // "libobs-opengl". False, with lastError() set, when any step fails.
    bool start(uint32_t baseWidth = 1920, uint32_t baseHeight = 1080);
    // Changes the base (and output) size of a running host.
    bool resetVideo(uint32_t baseWidth, uint32_t baseHeight);
    bool running() const { return started; }

    // obs_open_module + obs_init_module + obs_post_load_modules on the module
    // file binaryPath with its data folder dataPath, then the front end's
    // OBS_FRONTEND_EVENT_FINISHED_LOADING, as OBS Studio sends it after loading.
    bool loadModule(const std::string& binaryPath, const std::string& dataPath);
    // The module file and data folder this build made (quenlark-riza.so, module/data).
    static std::string builtModulePath();
    static std::string builtModuleDataPath();

    // Renders a source (a scene's source too) into a w x h RGBA texture
    // cleared to transparent and reads it back; w or h 0 means the base
    // size. The pixels are as libobs composes them (premultiplied alpha where
    // a source blends). Null image on failure. Safe from any thread but the
    // graphics thread; it enters the graphics context itself.
    QImage renderSource(obs_source_t* source, uint32_t w = 0, uint32_t h = 0);
    // Renders the whole base-sized picture of a source (a scene, normally)
    // scaled into a w x h image, as a preview shows it. Null image on failure.
    QImage renderScaled(obs_source_t* source, uint32_t w, uint32_t h);

    // Runs `draw` inside a pass of the default effect's "Draw" technique on a
    // cleared w x h target (projection 0..w, 0..h) and reads it back: how a
    // test drives a source's render callback by hand, e.g.
    //   host.renderDrawing(w, h, [&](gs_effect_t* e) { canvas.render(e); });
    QImage renderDrawing(uint32_t w, uint32_t h, const std::function<void(gs_effect_t*)>& draw);

    // Reads a GS_RGBA texture's bytes back unchanged (row 0 on top), e.g. a
    // source's own texture. Null image on failure or another format.
    QImage readTexture(gs_texture_t* texture);

    // obs_source_remove + obs_source_release, then waits for libobs's destroy
    // queue: libobs runs the destroy callback on a thread of its own, and
    // when this returns it has run (if that was the last reference).
    static void releaseSource(obs_source_t* source);

    // Blocks until libobs's graphics thread has run `count` more video ticks
    // (every source ticks once per frame); false when that takes longer than
    // timeoutMs (a stuck host, not a speed measure).
    bool waitForTicks(int count, int timeoutMs = 10000);

    // Drops the front end's current scene and docks, shuts libobs down and
    // closes the display. Afterwards leakedAllocations() tells how many
    // libobs allocations were never freed.
    void stop();
    long leakedAllocations() const { return leaked; }

    const std::string& lastError() const { return error; }

private:
    // Draws into a cleared w x h target whose projection spans viewW x viewH.
    QImage renderInto(uint32_t w, uint32_t h, uint32_t viewW, uint32_t viewH,
                      const std::function<void()>& draw);
    static void onTick(void* param, float seconds);

    bool started = false;
    void* display = nullptr; // X11 Display*
    long leaked = 0;
    std::string error;
};
