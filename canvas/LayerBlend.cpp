// <execution> pulls in TBB, whose headers use the word Qt defines as `emit`:
// it comes before any Qt header.
#include <execution>

#include "canvas/LayerBlend.h"

#include <emmintrin.h>
#if QL_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

// Numbers, all in 16-bit lanes, four per pixel in the order R, G, B, A:
// - accumulated values, premultiplied, in 8.8 fixed point: level * 256, so
//   an opaque alpha is 65280 and rounding back to a level is (v + 128) >> 8;
// - factors (alphas that multiply), 0 .. 65535 standing for 0 .. 1, applied
//   with mulhi (v * f >> 16). A straight alpha a is the factor a * 257.
// One source pixel p with factor f over the accumulated d gives
//   d' = p * f + d - d * f,
// which leaves d exactly as it was where f is 0: skipping a transparent
// pixel gives the same result as blending it.

namespace {

constexpr int kBlock = 8; // pixels per block: every source is read in blocks of 8
constexpr int kPrefetchBytes = 1024;
constexpr int kChunkRows = 8; // rows blended source by source
static_assert(kChunkRows == kBlendTileHeight, "a chunk of rows is one row of tiles");
constexpr int kBlockLanes = kBlock * 4;
enum MaskUse { NoMask, MaskCovers, MaskErases };

std::atomic<std::uint64_t> blendedPixels{0};

// One source, ready for the rows: pointers at the rectangle's left edge.
struct PreparedSource {
    const std::uint8_t* bits = nullptr; // null: a colour source, or an earlier target's row
    qsizetype bytesPerLine = 0;
    int width = 0; // pixels of each row it has, from the rectangle's left edge
    int rows = 0;  // rows it has, from the rectangle's top
    // Its tile map, known or being learned, when the rectangle starts at a
    // tile's corner.
    const std::uint8_t* tiles = nullptr;
    std::uint8_t* learnTiles = nullptr;
    int tileColumns = 0;
    int firstTileRow = 0;
    int earlierTarget = -1;             // the target whose row this source reads
    const std::uint8_t* mask = nullptr;
    qsizetype maskBytesPerLine = 0;
    MaskUse maskUse = NoMask;
    bool scaled = false;          // opacity below 1
    std::uint16_t opacity = 0;    // its factor
    std::uint16_t colour[4] = {}; // a colour source: straight channels << 8, alpha lane 0xFF00
    std::uint16_t colourFactor = 0;
};

struct PreparedTarget {
    std::uint8_t* bits; // at the rectangle's top-left pixel
    qsizetype bytesPerLine;
    std::vector<PreparedSource> sources;
    bool rowKept = false; // a later target reads its rows
};

struct BlendJob {
    int width;
    const std::vector<PreparedTarget>* targets;
    // Whole rows of large images go past the cache: a store that does not
    // first read the line it writes saves a third of the traffic.
    bool streamRows;
};

std::uint64_t readUnaligned64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Copies one row of `bytes` bytes; streamed, the aligned middle goes past
// the cache.
void storeRow(std::uint8_t* out, const std::uint8_t* row, size_t bytes, bool stream)
{
    if (!stream) {
        std::memcpy(out, row, bytes);
        return;
    }
    const size_t head = std::min(bytes, size_t((16 - (reinterpret_cast<quintptr>(out) & 15)) & 15));
    std::memcpy(out, row, head);
    size_t i = head;
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
    std::memcpy(out + i, row + i, bytes - i);
}

// The kernel once for each code path (LayerBlendKernel.inc).
namespace baseline
{
struct Isa {
    using V = __m128i;
    static constexpr int kPixels = 2; // per vector of 16-bit lanes

    static V zero() { return _mm_setzero_si128(); }
    static V set1(std::uint16_t v) { return _mm_set1_epi16(short(v)); }
    static V pixel(const std::uint16_t c[4])
    {
        return _mm_setr_epi16(short(c[0]), short(c[1]), short(c[2]), short(c[3]), short(c[0]),
                              short(c[1]), short(c[2]), short(c[3]));
    }
    static V alphaLanes() { return _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1); }
    static V load(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(std::uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    // kPixels 8-bit pixels as 16-bit lanes.
    static V expand(const std::uint8_t* p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(p)), zero());
    }
    // Each pixel's alpha lane in all four of its lanes.
    static V alphas(V v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }
    static V mullo(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V bitOr(V a, V b) { return _mm_or_si128(a, b); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V andNot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V shl8(V a) { return _mm_slli_epi16(a, 8); }
    static V toLevels(V v) { return _mm_srli_epi16(_mm_adds_epu16(v, set1(128)), 8); }
    static bool equal(V a, V b) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a, b)) == 0xFFFF; }
    static V isZero(V a) { return _mm_cmpeq_epi16(a, zero()); }

    // Whether the alpha bytes (byte 3 of each 4) of a block are all 0, or all
    // 255; of four blocks, all 0.
    static bool alphasAllZero(const std::uint8_t* p)
    {
        const V a = _mm_loadu_si128(reinterpret_cast<const V*>(p));
        const V b = _mm_loadu_si128(reinterpret_cast<const V*>(p + 16));
        const V m = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(int(0xFF000000u)));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(m, zero())) == 0xFFFF;
    }
    static bool alphasAllZero128(const std::uint8_t* p)
    {
        V any = zero();
        for (int i = 0; i < 128; i += 16)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const V*>(p + i)));
        const V m = _mm_and_si128(any, _mm_set1_epi32(int(0xFF000000u)));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(m, zero())) == 0xFFFF;
    }
    static bool alphasAllFull(const std::uint8_t* p)
    {
        const V a = _mm_loadu_si128(reinterpret_cast<const V*>(p));
        const V b = _mm_loadu_si128(reinterpret_cast<const V*>(p + 16));
        const V full = _mm_set1_epi32(int(0xFF000000u));
        const V m = _mm_and_si128(_mm_and_si128(a, b), full);
        return _mm_movemask_epi8(_mm_cmpeq_epi32(m, full)) == 0xFFFF;
    }

    // Straight colour levels of one vector of accumulated pixels whose alpha
    // levels are `levels`: round(c * 255 / (256 * alpha)), at most 255.
    static V straight(V d, V levels)
    {
        const V alpha = alphas(levels);
        const __m128 scale = _mm_set1_ps(255.0f / 256.0f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 inv0 = _mm_div_ps(scale, _mm_max_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(alpha, zero())), one));
        const __m128 inv1 = _mm_div_ps(scale, _mm_max_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(alpha, zero())), one));
        const __m128i c0 = _mm_cvttps_epi32(
            _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(d, zero())), inv0), half));
        const __m128i c1 = _mm_cvttps_epi32(
            _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(d, zero())), inv1), half));
        return _mm_packs_epi32(c0, c1); // saturates; the bytes saturate again below
    }
    // Two vectors of 16-bit levels (2 * kPixels pixels) to bytes.
    static void storeBytes(std::uint8_t* out, V a, V b)
    {
        _mm_storeu_si128(reinterpret_cast<V*>(out), _mm_packus_epi16(a, b));
    }
};

#include "canvas/LayerBlendKernel.inc"
} // namespace baseline

#if QL_HAVE_AVX2_KERNELS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2
{
struct Isa {
    using V = __m256i;
    static constexpr int kPixels = 4;

    static V zero() { return _mm256_setzero_si256(); }
    static V set1(std::uint16_t v) { return _mm256_set1_epi16(short(v)); }
    static V pixel(const std::uint16_t c[4])
    {
        return _mm256_set1_epi64x(std::int64_t(std::uint64_t(c[0]) | std::uint64_t(c[1]) << 16 |
                                                std::uint64_t(c[2]) << 32 | std::uint64_t(c[3]) << 48));
    }
    static V alphaLanes() { return _mm256_set1_epi64x(std::int64_t(0xFFFF000000000000ull)); }
    static V load(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(std::uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V expand(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V alphas(V v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }
    static V mullo(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V shl8(V a) { return _mm256_slli_epi16(a, 8); }
    static V toLevels(V v) { return _mm256_srli_epi16(_mm256_adds_epu16(v, set1(128)), 8); }
    static bool equal(V a, V b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)) == -1; }
    static V isZero(V a) { return _mm256_cmpeq_epi16(a, zero()); }

    static bool alphasAllZero(const std::uint8_t* p)
    {
        return _mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const V*>(p)),
                                  _mm256_set1_epi32(int(0xFF000000u)));
    }
    static bool alphasAllZero128(const std::uint8_t* p)
    {
        const V* at = reinterpret_cast<const V*>(p);
        const V any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)),
                                      _mm256_or_si256(_mm256_loadu_si256(at + 2), _mm256_loadu_si256(at + 3)));
        return _mm256_testz_si256(any, _mm256_set1_epi32(int(0xFF000000u)));
    }
    static bool alphasAllFull(const std::uint8_t* p)
    {
        return _mm256_testc_si256(_mm256_loadu_si256(reinterpret_cast<const V*>(p)),
                                  _mm256_set1_epi32(int(0xFF000000u)));
    }

    // The first and the last two pixels as 32-bit lanes.
    static V low(V v) { return _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)); }
    static V high(V v) { return _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)); }

    // The same arithmetic as the baseline's straight(), lane for lane.
    static V straight(V d, V levels)
    {
        const V alpha = alphas(levels);
        const __m256 scale = _mm256_set1_ps(255.0f / 256.0f);
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 half = _mm256_set1_ps(0.5f);
        const __m256 inv0 = _mm256_div_ps(scale, _mm256_max_ps(_mm256_cvtepi32_ps(low(alpha)), one));
        const __m256 inv1 = _mm256_div_ps(scale, _mm256_max_ps(_mm256_cvtepi32_ps(high(alpha)), one));
        const __m256i c0 =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(low(d)), inv0), half));
        const __m256i c1 =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(high(d)), inv1), half));
        // packs works within 128-bit halves; the permute puts the pixels back in order.
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c1), 0xD8);
    }
    static void storeBytes(std::uint8_t* out, V a, V b)
    {
        _mm256_storeu_si256(reinterpret_cast<V*>(out),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
};
#include "canvas/LayerBlendKernel.inc"
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

bool sameSize(const QImage& image, const QImage& target)
{
    return image.width() == target.width() && image.height() == target.height();
}

// The sources that show anything, with their pointers at the rectangle.
std::vector<PreparedSource> prepare(std::span<const BlendSource> sources, std::span<const BlendTarget> earlier,
                                    const QImage& target, const QRect& rect, std::vector<PreparedTarget>* made)
{
    std::vector<PreparedSource> out;
    for (const BlendSource& s : sources) {
        // NaN is not above 0 either.
        if (!(s.opacity > 0.0f))
            continue;
        PreparedSource p;
        p.width = rect.width();
        p.rows = rect.height();
        p.scaled = s.opacity < 1.0f;
        p.opacity = std::uint16_t(std::clamp(std::lround(double(s.opacity) * 65536.0), 0L, 65535L));
        if (p.scaled && p.opacity == 0)
            continue;
        if (s.image) {
            // Of another size it covers the target from the top-left corner,
            // transparent beyond its edges.
            p.width = std::clamp(s.image->width() - rect.x(), 0, rect.width());
            p.rows = std::clamp(s.image->height() - rect.y(), 0, rect.height());
            if (s.image->format() != QImage::Format_RGBA8888 || p.width == 0 || p.rows == 0)
                continue;
            for (size_t t = 0; t < earlier.size(); ++t) {
                if (earlier[t].image == s.image) {
                    p.earlierTarget = int(t);
                    (*made)[t].rowKept = true;
                }
            }
            p.bytesPerLine = s.image->bytesPerLine();
            p.bits = s.image->constBits() + rect.y() * p.bytesPerLine + rect.x() * 4;
            // Tiles line up with the blocks and rows only from a tile's
            // corner; a map is learned only from a read of the whole image.
            const bool aligned = rect.x() == 0 && rect.y() % kBlendTileHeight == 0;
            const QSize size = s.image->size();
            if (aligned && s.tiles && s.tiles->size == size) {
                p.tiles = s.tiles->occupied.data();
                p.tileColumns = s.tiles->columns;
            } else if (s.learnTiles && !s.mask && p.earlierTarget < 0 && rect == QRect(QPoint(0, 0), size)
                       && rect.size() == target.size()) {
                s.learnTiles->reset(size);
                std::fill(s.learnTiles->occupied.begin(), s.learnTiles->occupied.end(), std::uint8_t(0));
                p.learnTiles = s.learnTiles->occupied.data();
                p.tileColumns = s.learnTiles->columns;
            }
            p.firstTileRow = rect.y() / kBlendTileHeight;
        } else {
            if (!s.colour.isValid() || s.colour.alpha() == 0)
                continue;
            const QColor c = s.colour.toRgb();
            p.colour[0] = std::uint16_t(c.red() << 8);
            p.colour[1] = std::uint16_t(c.green() << 8);
            p.colour[2] = std::uint16_t(c.blue() << 8);
            p.colour[3] = 0xFF00;
            const unsigned factor = unsigned(c.alpha()) * 257u;
            p.colourFactor = std::uint16_t(p.scaled ? factor * p.opacity >> 16 : factor);
        }
        if (s.mask) {
            if (s.mask->format() != QImage::Format_ARGB32_Premultiplied || !sameSize(*s.mask, target))
                continue;
            p.maskUse = s.maskErases ? MaskErases : MaskCovers;
            p.maskBytesPerLine = s.mask->bytesPerLine();
            p.mask = s.mask->constBits() + rect.y() * p.maskBytesPerLine + rect.x() * 4;
        }
        out.push_back(p);
    }
    return out;
}

} // namespace

void blendComposites(std::span<const BlendTarget> targets, const QRect& rect, SimdKernel kernel)
{
    if (targets.empty())
        return;
    const QImage* first = targets.front().image;
    for (const BlendTarget& t : targets) {
        if (!t.image || t.image->isNull() || t.image->format() != QImage::Format_RGBA8888 ||
            !sameSize(*t.image, *first))
            return;
    }
    const QRect r = rect.intersected(first->rect());
    if (r.isEmpty())
        return;
    std::vector<PreparedTarget> prepared;
    for (size_t t = 0; t < targets.size(); ++t) {
        QImage* image = targets[t].image;
        const qsizetype bpl = image->bytesPerLine();
        prepared.push_back({image->bits() + r.y() * bpl + r.x() * 4, bpl, {}, false});
        prepared.back().sources = prepare(targets[t].sources, targets.first(t), *image, r, &prepared);
    }
    const bool wholeRows = r.width() == first->width();
    const BlendJob job{r.width(), &prepared, wholeRows && qint64(r.width()) * r.height() >= 512 * 1024};

    auto rows = baseline::blendRows;
#if QL_HAVE_AVX2_KERNELS
    if (useAvx2Kernel(kernel))
        rows = avx2::blendRows;
#else
    (void)kernel;
#endif
    // Bands of rows on the thread pool once there is enough to share out.
    constexpr int kBandRows = 16;
    if (qint64(r.width()) * r.height() < 64 * 1024) {
        rows(job, 0, r.height());
    } else {
        std::vector<int> bands;
        for (int y = 0; y < r.height(); y += kBandRows)
            bands.push_back(y);
        std::for_each(std::execution::par, bands.begin(), bands.end(), [&](int y0) {
            rows(job, y0, std::min(y0 + kBandRows, r.height()));
        });
    }
    blendedPixels.fetch_add(std::uint64_t(r.width()) * std::uint64_t(r.height()) * targets.size(),
                            std::memory_order_relaxed);
}

void blendLayers(QImage* target, const QRect& rect, std::span<const BlendSource> sources,
                 SimdKernel kernel)
{
    const BlendTarget one{target, std::vector<BlendSource>(sources.begin(), sources.end())};
    blendComposites(std::span<const BlendTarget>(&one, 1), rect, kernel);
}

void BlendTiles::reset(QSize imageSize)
{
    size = imageSize;
    columns = (imageSize.width() + kBlendTileWidth - 1) / kBlendTileWidth;
    const int tileRows = (imageSize.height() + kBlendTileHeight - 1) / kBlendTileHeight;
    occupied.assign(size_t(std::max(columns, 0)) * size_t(std::max(tileRows, 0)), std::uint8_t(1));
}

void BlendTiles::mark(const QRect& rect)
{
    const QRect r = rect.intersected(QRect(QPoint(0, 0), size));
    if (r.isEmpty())
        return;
    for (int row = r.top() / kBlendTileHeight; row <= r.bottom() / kBlendTileHeight; ++row)
        for (int column = r.left() / kBlendTileWidth; column <= r.right() / kBlendTileWidth; ++column)
            occupied[size_t(row) * size_t(columns) + size_t(column)] = 1;
}

std::uint64_t blendedPixelCount()
{
    return blendedPixels.load(std::memory_order_relaxed);
}
