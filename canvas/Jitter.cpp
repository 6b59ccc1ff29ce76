// <execution> pulls in TBB, whose headers use the word Qt defines as `emit`:
// it comes before any Qt header.
#include <execution>

#include "canvas/Jitter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace {

// One column's place between two cell centres, computed once per warp.
struct ColumnEntry {
    int c0;
    int c1;
    float tx;
};

struct CellCoord {
    int c0;
    int c1;
    float t;
};

// Cell coordinate of pixel p along an axis of `cells` cells: left of the first
// centre and right of the last it holds that cell's displacement.
CellCoord cellCoord(int p, int cells)
{
    const float g = std::clamp(float(p - 12) / 24.0f, 0.0f, float(cells - 1));
    const int c0 = int(std::floor(g));
    return {c0, std::min(c0 + 1, cells - 1), g - float(c0)};
}

// roundf (halves away from zero) without the library call: v - trunc(v) is
// exact for |v| < 2^23. Values beyond ±2^24 land outside any image anyway,
// so they are limited first, which keeps the int conversion defined.
inline int roundToInt(float v)
{
    v = std::clamp(v, -16777216.0f, 16777216.0f);
    int i = int(v);
    const float rest = v - float(i);
    if (rest >= 0.5f)
        ++i;
    else if (rest <= -0.5f)
        --i;
    return i;
}

struct WarpJob {
    const std::uint32_t* src;
    std::uint32_t* dst;
    qsizetype srcStride; // in pixels
    qsizetype dstStride;
    int w;
    int h;
    const float* dx;
    const float* dy;
    int gridW;
    int gridH;
    const ColumnEntry* columns;
};

void warpRow(const WarpJob& job, int y)
{
    const CellCoord row = cellCoord(y, job.gridH);
    const float ty = row.t;
    const float oneMinusTy = 1.0f - ty;
    const float* dx0 = job.dx + std::size_t(row.c0) * job.gridW;
    const float* dx1 = job.dx + std::size_t(row.c1) * job.gridW;
    const float* dy0 = job.dy + std::size_t(row.c0) * job.gridW;
    const float* dy1 = job.dy + std::size_t(row.c1) * job.gridW;
    std::uint32_t* out = job.dst + y * job.dstStride;
    const int maxX = job.w - 1;
    const int maxY = job.h - 1;
    for (int x = 0; x < job.w; ++x) {
        const ColumnEntry& col = job.columns[x];
        const float tx = col.tx;
        const float oneMinusTx = 1.0f - tx;
        const float Dx = oneMinusTx * dx0[col.c0] * oneMinusTy + tx * dx0[col.c1] * oneMinusTy
                         + oneMinusTx * dx1[col.c0] * ty + tx * dx1[col.c1] * ty;
        const float Dy = oneMinusTx * dy0[col.c0] * oneMinusTy + tx * dy0[col.c1] * oneMinusTy
                         + oneMinusTx * dy1[col.c0] * ty + tx * dy1[col.c1] * ty;
        const int sx = std::clamp(x + roundToInt(Dx), 0, maxX);
        const int sy = std::clamp(y + roundToInt(Dy), 0, maxY);
        out[x] = job.src[sy * job.srcStride + sx];
    }
}

} // namespace

void generateJitterGrids(int w, int h, float amount, std::mt19937& rng, std::vector<float>& dx,
                         std::vector<float>& dy, int& gridW, int& gridH)
{
    gridW = std::max(0, (w + 23) / 24);
    gridH = std::max(0, (h + 23) / 24);
    // Amounts come from user settings and peers. One that is not a number
    // moves nothing; beyond the largest shift the warp applies (2^24, see
    // roundToInt) it is held there, so the conversion to int is defined.
    if (!std::isfinite(amount))
        amount = 0.0f;
    amount = std::clamp(amount, -16777216.0f, 16777216.0f);
    const int base = int(amount);
    const float frac = amount - float(base);
    const std::size_t cells = std::size_t(gridW) * std::size_t(gridH);
    dx.resize(cells);
    dy.resize(cells);
    auto unit = [&rng] { return float(std::uint32_t(rng()) >> 8) * 0x1p-24f; };
    for (std::size_t i = 0; i < cells; ++i) {
        const float u1 = unit();
        const float u2 = unit();
        const float u3 = unit();
        const float u4 = unit();
        const float mx = float(frac > u1 ? base + 1 : base);
        const float my = float(frac > u2 ? base + 1 : base);
        dx[i] = u3 < 0.5f ? mx : -mx;
        dy[i] = u4 < 0.5f ? my : -my;
    }
}

QImage warpImage(const QImage& src, const std::vector<float>& dx, const std::vector<float>& dy,
                 int gridW, int gridH)
{
    if (src.isNull())
        return QImage();
    const QImage rgba = src.format() == QImage::Format_RGBA8888
                            ? src
                            : src.convertToFormat(QImage::Format_RGBA8888);
    const std::size_t cells = std::size_t(std::max(gridW, 0)) * std::size_t(std::max(gridH, 0));
    if (cells == 0 || dx.size() < cells || dy.size() < cells)
        return rgba; // no usable grid: nothing moves

    const int w = rgba.width();
    const int h = rgba.height();
    std::vector<ColumnEntry> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const CellCoord c = cellCoord(x, gridW);
        columns[std::size_t(x)] = {c.c0, c.c1, c.t};
    }

    QImage result(w, h, QImage::Format_RGBA8888);
    if (result.isNull())
        return QImage();
    const WarpJob job{reinterpret_cast<const std::uint32_t*>(rgba.constBits()),
                      reinterpret_cast<std::uint32_t*>(result.bits()),
                      rgba.bytesPerLine() / 4,
                      result.bytesPerLine() / 4,
                      w,
                      h,
                      dx.data(),
                      dy.data(),
                      gridW,
                      gridH,
                      columns.data()};
    std::vector<int> rows(static_cast<std::size_t>(h));
    std::iota(rows.begin(), rows.end(), 0);
    std::for_each(std::execution::par, rows.begin(), rows.end(),
                  [&job](int y) { warpRow(job, y); });
    return result;
}

std::uint32_t jitterSeed()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return std::uint32_t(std::uint64_t(ns.count()));
}

float jitterAmountFromPercent(int percent)
{
    return float(percent) * 0.039f + 0.1f;
}

int jitterFpsFromPercent(int percent)
{
    return std::max(1, percent * 29 / 100 + 1);
}
