// The jitter warp of a 1080p frame against a memcpy of the same frame, both
// measured in this run; "ratio_vs_memcpy" is the warp's time over the copy's.
// Serial runs the thread pool with one thread; parallel with all of them.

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

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Frame {
    QImage image;
    std::vector<float> dx, dy;
    int gridW = 0, gridH = 0;
    std::vector<unsigned char> copyTarget;

    Frame() : image(kW, kH, QImage::Format_RGBA8888), copyTarget(size_t(kW) * kH * 4)
    {
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < kW; ++x)
                row[x] = rng();
        }
        generateJitterGrids(kW, kH, 2.05f, rng, dx, dy, gridW, gridH);
    }
};

Frame& frame()
{
    static Frame f;
    return f;
}

// Seconds per memcpy of the frame, measured now with the same loop shape.
double memcpySeconds()
{
    Frame& f = frame();
    const int rounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(f.copyTarget.data(), f.image.constBits(), f.copyTarget.size());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void warp(benchmark::State& state, bool parallel)
{
    Frame& f = frame();
    std::unique_ptr<tbb::global_control> oneThread;
    if (!parallel)
        oneThread = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, 1);
    const double copy = memcpySeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QImage out = warpImage(f.image, f.dx, f.dy, f.gridW, f.gridH);
        benchmark::DoNotOptimize(out.constBits());
    }
    const double warpSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
        / double(state.iterations());
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["ratio_vs_memcpy"] = warpSeconds / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_MemcpyFrame(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        std::memcpy(f.copyTarget.data(), f.image.constBits(), f.copyTarget.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_WarpFrameSerial(benchmark::State& state)
{
    warp(state, false);
}

void BM_WarpFrameParallel(benchmark::State& state)
{
    warp(state, true);
}

} // namespace

BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarpFrameSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpFrameParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
