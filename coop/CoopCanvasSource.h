#pragma once
// The "quenlark_coop_canvas" OBS source: every instance shows the one shared
// co-op drawing, with its own texture, jitter animation and statistics. When
// the last instance goes away, a running co-op session is stopped.

#include <obs.h>

#include <QImage>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

// Per-instance state. OBS calls tick and render one after the other on its
// rendering thread, so these fields carry no lock of their own; the shared
// drawing is reached only through CoopCanvas's thread-safe interface.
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
    quint64 lastUploadRevision = 0;
    float jitterElapsed = 0.0f;
    std::mt19937 jitterRng;
    std::vector<float> jitterDX;
    std::vector<float> jitterDY;
    int jitterGridW = 0;
    int jitterGridH = 0;
    QImage jitterImage;
    bool jitterReady = false;
    bool forceUpload = false;
    quint64 lastJitterRevision = 0;
    int64_t perfWindowStartNs = 0;
    int32_t renderCalls = 0;
    int64_t renderTotalNs = 0;
    int64_t renderMaxNs = 0;
    int32_t tickCalls = 0;
    int64_t tickTotalNs = 0;
    int64_t tickMaxNs = 0;
    int32_t uploads = 0;
    int32_t jitters = 0;
};

// Number of live CoopCanvasSource objects in the process.
extern std::atomic<int> liveCoopSources;

// Runs on the session's thread: stops an active session when no co-op
// source is left.
void stopSessionIfNoCoopSource();

obs_source_info makeCoopSourceInfo();
