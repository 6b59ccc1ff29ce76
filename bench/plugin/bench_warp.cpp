// The jitter warp of a 1080p frame (the canvas sources) and of a 1000x563
// frame (the editor's jitter view) against a memcpy of the same frame, both
// measured in this run; "ratio_vs_memcpy" is the warp's time over the copy's.
// Serial runs the thread pool with one thread; parallel with all of them.
// The kernel variants show each code path the processor can run.

#include <tbb/global_control.h>

#include "canvas/Jitter.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Frame {
    QImage image;
    std::vector<float> dx, dy;
    int gridW = 0, gridH = 0;
    std::vector<unsigned char> copyTarget;

    Frame(int w, int h) : image(w, h, QImage::Format_RGBA8888), copyTarget(size_t(w) * h * 4)
    {
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = rng();
        }
        generateJitterGrids(w, h, 2.05f, rng, dx, dy, gridW, gridH);
    }
    int64_t bytes() const { return int64_t(copyTarget.size()); }
};

Frame& frame(bool editorSize = false)
{
    static Frame full(1920, 1080);
    static Frame editor(1000, 563);
    return editorSize ? editor : full;
}

// Seconds per memcpy of the frame, measured now with the same loop shape.
double memcpySeconds(Frame& f)
{
    const int rounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(f.copyTarget.data(), f.image.constBits(), f.copyTarget.size());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void warp(benchmark::State& state, bool parallel, bool editorSize = false,
          SimdKernel kernel = SimdKernel::Auto)
{
    Frame& f = frame(editorSize);
    if (!simdKernelSupported(kernel)) {
        state.SkipWithError("this processor lacks the kernel's instructions");
        return;
    }
    std::unique_ptr<tbb::global_control> oneThread;
    if (!parallel)
        oneThread = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, 1);
    const double copy = memcpySeconds(f);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QImage out = warpImage(f.image, f.dx, f.dy, f.gridW, f.gridH, kernel);
        benchmark::DoNotOptimize(out.constBits());
    }
    const double warpSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
        / double(state.iterations());
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["ratio_vs_memcpy"] = warpSeconds / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes());
}

void BM_MemcpyFrame(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        std::memcpy(f.copyTarget.data(), f.image.constBits(), f.copyTarget.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes());
}

void BM_WarpFrameSerial(benchmark::State& state)
{
    warp(state, false);
}

void BM_WarpFrameParallel(benchmark::State& state)
{
    warp(state, true);
}

void BM_WarpFrameSerialBaselineKernel(benchmark::State& state)
{
    warp(state, false, false, SimdKernel::Baseline);
}

void BM_WarpFrameSerialAvx2Kernel(benchmark::State& state)
{
    warp(state, false, false, SimdKernel::Avx2);
}

void BM_WarpEditorViewSerial(benchmark::State& state)
{
    warp(state, false, true);
}

void BM_WarpEditorViewParallel(benchmark::State& state)
{
    warp(state, true, true);
}

} // namespace

BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarpFrameSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpFrameParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpFrameSerialBaselineKernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpFrameSerialAvx2Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpEditorViewSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpEditorViewParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
