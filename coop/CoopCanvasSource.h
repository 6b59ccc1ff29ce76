#pragma once
// The "quenlark_coop_canvas" OBS source: every instance shows the one shared
// co-op drawing, with its own texture, jitter animation and statistics. When
// the last instance goes away, a running co-op session is stopped.

#include "plugin/SourcePerfStats.h"

#include <obs.h>

#include <QImage>
#include <QMutex>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

// Per-instance state. OBS calls tick on its graphics thread and render inside
// the graphics context, which is usually the same thread; but another
// canvas's scene capture renders this source on the user-interface thread
// while the graphics thread may tick it. The warped frame is therefore handed
// over under `frameMutex`, and the statistics are atomic. The shared drawing
// is reached only through CoopCanvas's thread-safe interface.
struct CoopCanvasSource {
    explicit CoopCanvasSource(obs_source_t* source);
    ~CoopCanvasSource();
    CoopCanvasSource(const CoopCanvasSource&) = delete;
    CoopCanvasSource& operator=(const CoopCanvasSource&) = delete;

    void render(gs_effect_t* effect);
    void tick(float seconds);
    // Called only from render, inside the graphics context OBS holds there.
    void uploadImage(const QImage& image);

    obs_source_t* source = nullptr;
    gs_texture_t* texture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // render only (renders never overlap: each holds the graphics context)
    quint64 lastUploadRevision = 0;
    bool forceUpload = false;
    // tick only
    float jitterElapsed = 0.0f;
    std::mt19937 jitterRng;
    std::vector<float> jitterDX;
    std::vector<float> jitterDY;
    int jitterGridW = 0;
    int jitterGridH = 0;
    quint64 lastJitterRevision = 0;

    QMutex frameMutex; // guards jitterImage and jitterReady
    QImage jitterImage;
    bool jitterReady = false;

    // The figures of the "[QL-Perf] CO-OP" line.
    SourcePerfStats perf;
};

// Number of live CoopCanvasSource objects in the process.
extern std::atomic<int> liveCoopSources;

// Runs on the session's thread: stops an active session when no co-op
// source is left.
void stopSessionIfNoCoopSource();

obs_source_info makeCoopSourceInfo();
