#pragma once
// The figures behind a source's "[QL-Perf]" line: render and tick timings,
// uploads and warped frames over a window of at least 5 s of rendering.
// Render and tick run on different threads (render also on the user-interface
// thread while another canvas captures a scene, and render resets the tick
// figures), so every counter is atomic.

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

constexpr int64_t kPerfWindowNs = 5'000'000'000;

// The steady clock in nanoseconds.
int64_t steadyNowNs();

// One finished statistics window.
struct CanvasPerfWindow {
    double seconds;
    int32_t renderCalls;
    int64_t renderTotalNs;
    int64_t renderMaxNs;
    int32_t tickCalls;
    int64_t tickTotalNs;
    int64_t tickMaxNs;
    int32_t uploads;
    int32_t jitters;
    bool wiggle;
};

struct SourcePerfStats {
    std::atomic<int64_t> perfWindowStartNs{0}; // 0: no counted render yet
    std::atomic<int32_t> renderCalls{0};
    std::atomic<int64_t> renderTotalNs{0};
    std::atomic<int64_t> renderMaxNs{0};
    std::atomic<int32_t> tickCalls{0};
    std::atomic<int64_t> tickTotalNs{0};
    std::atomic<int64_t> tickMaxNs{0};
    std::atomic<int32_t> uploads{0};
    std::atomic<int32_t> jitters{0};

    void addTick(int64_t spentNs);
    // Counts a render that took spentNs and ended at endNs. The first one
    // starts the window; once the window spans 5 s, returns its figures and
    // starts the next window at endNs with every counter at 0.
    std::optional<CanvasPerfWindow> addRender(int64_t spentNs, int64_t endNs, bool wiggle);
};

// The "[QL-Perf]" line of one window; `label` goes between the tag and the
// name ("CO-OP " for the co-op source).
QString formatCanvasPerfLine(const QString& name, const CanvasPerfWindow& window,
                             const char* label = "");
