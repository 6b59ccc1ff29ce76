// <execution> pulls in TBB, whose headers use the word Qt defines as `emit`:
// it comes before any Qt header.
#include <execution>

#include "canvas/Jitter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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
    if (std::isnan(v))
        return 0;
    v = std::clamp(v, -16777216.0f, 16777216.0f);
    int i = int(v);
    const float rest = v - float(i);
    if (rest >= 0.5f)
        ++i;
    else if (rest <= -0.5f)
        --i;
    return i;
}

// One band of rows shares its two grid rows, so each column's four corner
// products ((1 - tx) * corner, tx * corner) are made once per band; a pixel
// then needs only the products with (1 - ty) and ty and their sum, in the
// same order as the plain rule, which keeps the result bit for bit.
struct BandTerms {
    std::vector<float> px, qx, rx, sx; // dx: (1-tx)*dx0[c0], tx*dx0[c1], (1-tx)*dx1[c0], tx*dx1[c1]
    std::vector<float> py, qy, ry, sy; // the same for dy
    std::vector<std::int32_t> offsets;   // one row's source offsets, fast path only
};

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
    // Pixels at least this far from every edge cannot be displaced out of
    // the image, so they need no clamps; the rest take the clamped path.
    int margin;
};

void makeBandTerms(const WarpJob& job, int c0Row, int c1Row, BandTerms& t)
{
    const float* dx0 = job.dx + std::size_t(c0Row) * job.gridW;
    const float* dx1 = job.dx + std::size_t(c1Row) * job.gridW;
    const float* dy0 = job.dy + std::size_t(c0Row) * job.gridW;
    const float* dy1 = job.dy + std::size_t(c1Row) * job.gridW;
    for (auto* v : {&t.px, &t.qx, &t.rx, &t.sx, &t.py, &t.qy, &t.ry, &t.sy})
        v->resize(std::size_t(job.w));
    t.offsets.resize(std::size_t(job.w));
    for (int x = 0; x < job.w; ++x) {
        const ColumnEntry& col = job.columns[x];
        const float oneMinusTx = 1.0f - col.tx;
        t.px[x] = oneMinusTx * dx0[col.c0];
        t.qx[x] = col.tx * dx0[col.c1];
        t.rx[x] = oneMinusTx * dx1[col.c0];
        t.sx[x] = col.tx * dx1[col.c1];
        t.py[x] = oneMinusTx * dy0[col.c0];
        t.qy[x] = col.tx * dy0[col.c1];
        t.ry[x] = oneMinusTx * dy1[col.c0];
        t.sy[x] = col.tx * dy1[col.c1];
    }
}

// The plain per-pixel rule with clamps, for columns [x0, x1) of row y.
void warpSpanClamped(const WarpJob& job, const BandTerms& t, int y, float ty, int x0, int x1)
{
    const float oneMinusTy = 1.0f - ty;
    std::uint32_t* out = job.dst + y * job.dstStride;
    const int maxX = job.w - 1;
    const int maxY = job.h - 1;
    for (int x = x0; x < x1; ++x) {
        const float Dx = t.px[x] * oneMinusTy + t.qx[x] * oneMinusTy + t.rx[x] * ty + t.sx[x] * ty;
        const float Dy = t.py[x] * oneMinusTy + t.qy[x] * oneMinusTy + t.ry[x] * ty + t.sy[x] * ty;
        const int sx = std::clamp(x + roundToInt(Dx), 0, maxX);
        const int sy = std::clamp(y + roundToInt(Dy), 0, maxY);
        out[x] = job.src[sy * job.srcStride + sx];
    }
}

// Eight pixels at a time with GCC's vector extensions; the same code is
// compiled once for the x86-64 baseline (SSE2) and once for AVX2, chosen at
// run time. Only for interior pixels: no clamps, and |D| stays far below
// 2^24, so truncation through int is exact.
#if defined(__GNUC__)
// The helpers below are always inlined, so how a 32-byte vector would be
// passed between functions never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline F8 load8(const float* p)
{
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// roundf (halves away from zero) of whole lanes, as an int.
[[gnu::always_inline]] inline I8 round8(F8 v)
{
    const I8 i = __builtin_convertvector(v, I8);
    const F8 rest = v - __builtin_convertvector(i, F8);
    const F8 half = F8{} + 0.5f;
    // Comparisons give -1 for true.
    return i - (rest >= half) + (rest <= -half);
}

// Offsets from (x, y) to the source pixels of x .. x + 7.
[[gnu::always_inline]] inline I8 sourceOffsets8(const BandTerms& t, int x, F8 vomty, F8 vty, I8 stride)
{
    const F8 Dx = load8(&t.px[x]) * vomty + load8(&t.qx[x]) * vomty + load8(&t.rx[x]) * vty
                  + load8(&t.sx[x]) * vty;
    const F8 Dy = load8(&t.py[x]) * vomty + load8(&t.qy[x]) * vomty + load8(&t.ry[x]) * vty
                  + load8(&t.sy[x]) * vty;
    return round8(Dy) * stride + round8(Dx);
}

// Offsets of a span into a row buffer, then a plain fetch pass: lanes never
// leave the vector registers one by one, and the fetch loop is three memory
// operations a pixel.
[[gnu::always_inline]] inline void warpSpanInteriorBody(const WarpJob& job, const BandTerms& t, int y,
                                                        float ty, int x0, int x1, std::int32_t* offsets)
{
    const F8 vty = F8{} + ty;
    const F8 vomty = F8{} + (1.0f - ty);
    const I8 stride = I8{} + std::int32_t(job.srcStride);
    const int n = (x1 - x0) / 8 * 8;
    for (int i = 0; i < n; i += 8) {
        const I8 offset = sourceOffsets8(t, x0 + i, vomty, vty, stride);
        std::memcpy(offsets + i, &offset, sizeof offset);
    }
    const std::uint32_t* at = job.src + y * job.srcStride + x0;
    std::uint32_t* out = job.dst + y * job.dstStride + x0;
    for (int i = 0; i < n; ++i)
        out[i] = at[i + offsets[i]];
    warpSpanClamped(job, t, y, ty, x0 + n, x1);
}

void warpSpanInteriorBaseline(const WarpJob& job, const BandTerms& t, int y, float ty, int x0, int x1,
                              std::int32_t* offsets)
{
    warpSpanInteriorBody(job, t, y, ty, x0, x1, offsets);
}

#if QL_HAVE_AVX2_KERNELS
__attribute__((target("avx2"))) void warpSpanInteriorAvx2(const WarpJob& job, const BandTerms& t, int y,
                                                          float ty, int x0, int x1, std::int32_t* offsets)
{
    warpSpanInteriorBody(job, t, y, ty, x0, x1, offsets);
}
#endif

using InteriorSpan = void (*)(const WarpJob&, const BandTerms&, int, float, int, int, std::int32_t*);

InteriorSpan interiorSpanFor(SimdKernel kernel)
{
#if QL_HAVE_AVX2_KERNELS
    if (useAvx2Kernel(kernel))
        return warpSpanInteriorAvx2;
#else
    (void)kernel;
#endif
    return warpSpanInteriorBaseline;
}

// Row y of a band: interior pixels on the fast path, the edges clamped.
void warpRow(const WarpJob& job, InteriorSpan interior, BandTerms& terms, int y)
{
    const float ty = cellCoord(y, job.gridH).t;
    const int m = job.margin;
    if (job.w <= 2 * m || y < m || y >= job.h - m) {
        warpSpanClamped(job, terms, y, ty, 0, job.w);
        return;
    }
    warpSpanClamped(job, terms, y, ty, 0, m);
    interior(job, terms, y, ty, m, job.w - m, terms.offsets.data());
    warpSpanClamped(job, terms, y, ty, job.w - m, job.w);
}

// The rows [y0, y1) that share the grid rows c0Row and c1Row.
void warpBand(const WarpJob& job, InteriorSpan interior, int y0, int y1, int c0Row, int c1Row)
{
    BandTerms terms;
    makeBandTerms(job, c0Row, c1Row, terms);
    for (int y = y0; y < y1; ++y)
        warpRow(job, interior, terms, y);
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
    return warpImage(src, dx, dy, gridW, gridH, SimdKernel::Auto);
}

QImage warpImage(const QImage& src, const std::vector<float>& dx, const std::vector<float>& dy,
                 int gridW, int gridH, SimdKernel kernel)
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

    // The largest displacement any pixel can get: the interpolation never
    // leaves the range of the grid's values.
    float maxAbs = 0.0f;
    for (std::size_t i = 0; i < cells; ++i)
        maxAbs = std::max({maxAbs, std::fabs(dx[i]), std::fabs(dy[i])});
    bool finite = true;
    for (std::size_t i = 0; i < cells; ++i)
        finite = finite && std::isfinite(dx[i]) && std::isfinite(dy[i]);
    int margin = finite && maxAbs < 65536.0f ? int(std::ceil(maxAbs)) + 1 : std::max(w, h);
    // The fast path adds offsets of up to margin rows in 32 bits.
    if (double(margin + 1) * double(rgba.bytesPerLine() / 4) > 1e9)
        margin = std::max(w, h);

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
                      columns.data(),
                      margin};

    // Bands of consecutive rows that interpolate between the same two grid
    // rows; they run in parallel.
    struct Band {
        int y0, y1, c0, c1;
    };
    std::vector<Band> bands;
    for (int y = 0; y < h; ++y) {
        const CellCoord r = cellCoord(y, gridH);
        if (bands.empty() || bands.back().c0 != r.c0 || bands.back().c1 != r.c1)
            bands.push_back({y, y + 1, r.c0, r.c1});
        else
            bands.back().y1 = y + 1;
    }
    const InteriorSpan interior = interiorSpanFor(kernel);
    std::for_each(std::execution::par, bands.begin(), bands.end(), [&](const Band& b) {
        warpBand(job, interior, b.y0, b.y1, b.c0, b.c1);
    });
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
