#pragma once
// "quenlark_canvas": the OBS input source that shows one drawing. The editor
// pushes images and jitter settings in from the user-interface thread; OBS's
// graphics thread uploads the newest one to the texture on render and, with
// jitter on, warps it at the jitter rate on tick.

#include "plugin/SourcePerfStats.h"

#include <obs-module.h>

#include <QImage>
#include <QMutex>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

struct CanvasSource {
    explicit CanvasSource(obs_source_t* source);
    ~CanvasSource();
    CanvasSource(const CanvasSource&) = delete;
    CanvasSource& operator=(const CanvasSource&) = delete;

    // User-interface thread. An image of another size than the canvas is
    // cropped or padded with transparency at the right and bottom.
    void setContent(const QImage& image);
    void setLiveImage(const QImage& image);
    void setJitterEnabled(bool on);
    void setJitterAmount(float px);
    void setJitterInterval(float seconds);
    // The current scene without this canvas, width x height RGBA8888 with
    // straight alpha; null without a current scene or on failure.
    QImage captureScene();

    // Graphics thread (render also inside another canvas's captureScene).
    void render(gs_effect_t* effect);
    void tick(float seconds);
    void uploadImage(const QImage& image); // inside the graphics context

    obs_source_t* source;
    gs_texture_t* texture = nullptr;
    uint32_t width = 1920; // fixed for the source's life
    uint32_t height = 1080;

    QMutex mutex; // guards the images, the three dirty flags, jitterAmount, jitterInterval
    QImage image;       // the committed drawing
    QImage liveImage;   // the editor's latest live composite; null after setContent
    QImage jitterImage; // the last warped frame
    bool imageDirty = false;
    bool jitterReady = false;
    bool liveDirty = false;
    // Written under `mutex`; tick reads it without, hence atomic.
    std::atomic<bool> jitterEnabled{false};
    float jitterAmount = 2.5f;
    float jitterElapsed = 0.0f; // tick only
    float jitterInterval = 1.0f / 6.0f;
    // Set only by captureScene inside the graphics context, so that this
    // canvas's render, reached through the scene, draws nothing.
    std::atomic<bool> capturing{false};

    // tick only
    std::vector<float> jitterDX;
    std::vector<float> jitterDY;
    int jitterGridW = 0; // 0: no grid yet
    int jitterGridH = 0;
    std::mt19937 rng;

    // The figures of the "[QL-Perf]" line.
    SourcePerfStats perf;
};

// The "quenlark_canvas" source type, ready for obs_register_source.
obs_source_info makeCanvasSourceInfo();
