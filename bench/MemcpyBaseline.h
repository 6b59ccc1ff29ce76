#pragma once
// The baseline of the pixel benchmarks: a memcpy of one frame, measured in
// the same run cold (source and destination first evicted from every cache
// level, as a frame that was not touched lately is) and warm (the same copy
// again at once). Figures are reported as ratios to the cold copy, and the
// warm copy too, so that the gap between the two shows how much of a figure
// memory may explain.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Evicts [p, p + bytes) from the caches.
inline void evictFromCaches(const void* p, std::size_t bytes)
{
#if defined(__x86_64__) || defined(_M_X64)
    const auto* at = static_cast<const char*>(p);
    for (std::size_t i = 0; i < bytes; i += 64)
        _mm_clflush(at + i);
    _mm_mfence();
#else
    // Elsewhere: enough other memory read to push it out.
    static std::vector<char> other(std::size_t(256) << 20, 1);
    volatile char sink = 0;
    for (std::size_t i = 0; i < other.size(); i += 64)
        sink = sink + other[i];
    (void)p;
    (void)bytes;
#endif
}

struct MemcpyBaseline {
    double coldSeconds = 0;
    double warmSeconds = 0;
    double warmVsCold() const { return warmSeconds / coldSeconds; }
};

inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Medians of `rounds` cold and warm copies of `bytes`, measured now.
inline MemcpyBaseline measureMemcpy(std::size_t bytes, int rounds = 9)
{
    using Clock = std::chrono::steady_clock;
    std::vector<unsigned char> from(bytes, 1);
    std::vector<unsigned char> to(bytes, 2);
    std::vector<double> cold;
    std::vector<double> warm;
    for (int i = 0; i < rounds; ++i) {
        evictFromCaches(from.data(), bytes);
        evictFromCaches(to.data(), bytes);
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        cold.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        warm.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return {medianOf(cold), medianOf(warm)};
}

// The baseline's own counters on a benchmark.
inline void reportBaseline(benchmark::State& state, const MemcpyBaseline& baseline)
{
    state.counters["memcpy_cold_us"] = baseline.coldSeconds * 1e6;
    state.counters["memcpy_warm_vs_cold"] = baseline.warmVsCold();
}
