// The jitter grid and warp, as pure functions: no libobs, no window.

#include "canvas/Jitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// Each pixel holds its own coordinates, so a result pixel names its source.
QImage coordinateImage(int w, int h)
{
    // The format has four bytes per pixel, so one quint32 covers a pixel. The column goes into the
    // low 16 bits and the row into the high 16: pixel (3, 2) holds 0x00020003. Both sides must
    // stay below 65536 for the two not to mix.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = quint32(x) | (quint32(y) << 16);
    }
    return image;
}

struct Source {
    int x;
    int y;
};

// Undoes the packing of coordinateImage: 0x00020003 gives x = 3 and y = 2. The result tells where
// the warp fetched the pixel from, not just that it changed.
Source sourceOf(const QImage& warped, int x, int y)
{
    const quint32 v = reinterpret_cast<const quint32*>(warped.constScanLine(y))[x];
    return {int(v & 0xffff), int(v >> 16)};
}

// The warp rule written out plainly, with roundf, as the reference.
QImage referenceWarp(const QImage& src, const std::vector<float>& dx,
                     const std::vector<float>& dy, int gridW, int gridH)
{
    const int w = src.width();
    const int h = src.height();
    QImage out(w, h, QImage::Format_RGBA8888);
    // Finds the two neighbouring cells of a pixel and its weight between their centres, which lie
    // at 12, 36, 60 and so on. Pixel 24 gives g = 0.5, so cells 0 and 1 with t = 0.5.
    auto coord = [](int p, int cells, int& c0, int& c1, float& t) {
        float g = float(p - 12) / 24.0f;
        // Pixels before the first centre or after the last use that one cell alone. With two
        // cells, pixel 150 gives g = 5.75, held to 1, so c0 and c1 are both 1 and t is 0.
        g = std::min(std::max(g, 0.0f), float(cells - 1));
        c0 = int(std::floor(g));
        c1 = std::min(c0 + 1, cells - 1);
        t = g - float(c0);
    };
    for (int y = 0; y < h; ++y) {
        int r0, r1;
        float ty;
        coord(y, gridH, r0, r1, ty);
        for (int x = 0; x < w; ++x) {
            int c0, c1;
            float tx;
            coord(x, gridW, c0, c1, tx);
            auto at = [&](const std::vector<float>& g, int c, int r) { return g[r * gridW + c]; };
            // The order of the multiplications and additions matters: float results depend on it,
            // and the tests below compare the warp with this sum pixel by pixel.
            const float Dx = (1 - tx) * at(dx, c0, r0) * (1 - ty) + tx * at(dx, c1, r0) * (1 - ty)
                             + (1 - tx) * at(dx, c0, r1) * ty + tx * at(dx, c1, r1) * ty;
            const float Dy = (1 - tx) * at(dy, c0, r0) * (1 - ty) + tx * at(dy, c1, r0) * (1 - ty)
                             + (1 - tx) * at(dy, c0, r1) * ty + tx * at(dy, c1, r1) * ty;
            // roundf takes halves away from zero, so 0.5 moves by 1 and -0.5 by -1. The sum of
            // position and shift is clamped, which repeats the edge pixels.
            const int sx = std::clamp(x + int(std::roundf(Dx)), 0, w - 1);
            const int sy = std::clamp(y + int(std::roundf(Dy)), 0, h - 1);
            reinterpret_cast<quint32*>(out.scanLine(y))[x] =
                reinterpret_cast<const quint32*>(src.constScanLine(sy))[sx];
        }
    }
    return out;
}

} // namespace

// An image size and the number of cells it must be divided into.
struct GridSizeCase {
    int w, h, gridW, gridH;
};

class JitterGridSize : public testing::TestWithParam<GridSizeCase> {};

TEST_P(JitterGridSize, CoversTheImageWithWholeCells)
{
    const GridSizeCase c = GetParam();
    std::mt19937 rng;
    // Leftover entries and grid sizes of -1 show that the generator replaces what it is given and
    // does not append to it.
    std::vector<float> dx{1, 2, 3}, dy;
    int gridW = -1, gridH = -1;
    generateJitterGrids(c.w, c.h, 2.0f, rng, dx, dy, gridW, gridH);
    EXPECT_EQ(gridW, c.gridW);
    EXPECT_EQ(gridH, c.gridH);
    EXPECT_EQ(dx.size(), size_t(c.gridW * c.gridH));
    EXPECT_EQ(dy.size(), size_t(c.gridW * c.gridH));
}

// A partial cell counts as a whole one: 25 pixels need (25 + 23) / 24 = 2 cells, and 1080 need 45.
// A side of 0 gives 0 cells, so 0 x 100 reports 5 rows but both vectors stay empty.
INSTANTIATE_TEST_SUITE_P(Sizes, JitterGridSize,
                         testing::Values(GridSizeCase{1920, 1080, 80, 45}, GridSizeCase{1, 1, 1, 1},
                                         GridSizeCase{25, 24, 2, 1}, GridSizeCase{24, 25, 1, 2},
                                         GridSizeCase{0, 0, 0, 0}, GridSizeCase{0, 100, 0, 5}));

TEST(JitterGrid, DrawsFourNumbersPerCellFromTheGenerator)
{
    // Default-seeded std::mt19937, a 3 x 2 grid, cells in index order.
    struct Case {
        float amount;
        std::vector<float> dx, dy;
    };
    // Every case starts from the same seed, so the first two agree in all signs and differ only in
    // size: 2.5 gives 2 or 3, and 1.75 gives 1 or 2. A change in the order of the draws would
    // alter these numbers.
    const std::vector<Case> cases = {
        {2.5f, {-2, -3, 2, -3, -2, -3}, {-3, 2, -3, -3, -2, -2}},
        {1.75f, {-1, -2, 2, -2, -1, -2}, {-2, 1, -2, -2, -1, -2}},
        {0.1f, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        std::mt19937 rng;
        std::vector<float> dx, dy;
        int gridW = 0, gridH = 0;
        generateJitterGrids(72, 48, c.amount, rng, dx, dy, gridW, gridH);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
        // Exactly 4 draws per cell: the generator is where 24 draws leave it.
        std::mt19937 expected;
        expected.discard(24);
        // Comparing the next number shows where the generator stands: 6 cells times 4 draws is 24,
        // and one draw more or less would give another value.
        EXPECT_EQ(rng(), expected());
    }
}

TEST(JitterGrid, MagnitudesAreTheWholePixelsAroundTheAmount)
{
    struct Case {
        float amount;
        std::set<float> magnitudes;
    };
    // A fractional amount is reached by mixing its two neighbouring whole numbers. 2.5 uses 2 and
    // 3 about equally often, while 0.1 is mostly 0 with a 1 in about one of ten. A whole amount
    // has one magnitude.
    const std::vector<Case> cases = {{0.0f, {0.0f}}, {2.5f, {2.0f, 3.0f}}, {3.0f, {3.0f}},
                                     {0.1f, {0.0f, 1.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        std::mt19937 rng(1234);
        std::vector<float> dx, dy;
        int gridW = 0, gridH = 0;
        // This size gives 80 x 45 = 3600 cells and so 7200 magnitudes, enough for averages to come
        // within the 0.05 allowed below.
        generateJitterGrids(1920, 1080, c.amount, rng, dx, dy, gridW, gridH);
        std::set<float> seen;
        double sum = 0;
        int negative = 0;
        for (size_t i = 0; i < dx.size(); ++i) {
            seen.insert(std::fabs(dx[i]));
            seen.insert(std::fabs(dy[i]));
            sum += std::fabs(dx[i]) + std::fabs(dy[i]);
            // signbit also sees the sign of negative zero. With amount 0 all values equal zero,
            // and a test for less than zero would count none of them.
            negative += std::signbit(dx[i]) ? 1 : 0;
        }
        EXPECT_EQ(seen, c.magnitudes);
        EXPECT_NEAR(sum / double(2 * dx.size()), c.amount, 0.05);
        EXPECT_NEAR(double(negative) / double(dx.size()), 0.5, 0.05); // signs are a coin toss
    }
}

// Amounts reach the grid from settings and peers unchecked; converting NaN,
// infinity or a value beyond int range to int would be undefined (the
// sanitizer build traps it).
TEST(JitterGrid, AmountsOutOfRangeGiveDefinedGridsThatTheWarpCanApply)
{
    struct Case {
        float amount;
        float magnitude; // every cell's |dx| and |dy|
    };
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities are treated as no jitter, whereas a finite amount that is too large
    // is limited to 16777216 in either direction.
    const std::vector<Case> cases = {{std::nanf(""), 0.0f}, {inf, 0.0f},        {-inf, 0.0f},
                                     {3e9f, 16777216.0f},   {-3e9f, 16777216.0f}, {1e38f, 16777216.0f}};
    const QImage source = coordinateImage(40, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        std::mt19937 rng(7);
        std::vector<float> dx, dy;
        int gridW = 0, gridH = 0;
        generateJitterGrids(40, 30, c.amount, rng, dx, dy, gridW, gridH);
        // 40 x 30 needs two cells each way: 63 / 24 and 53 / 24 both give 2.
        ASSERT_EQ(dx.size(), 4u);
        for (size_t i = 0; i < dx.size(); ++i) {
            EXPECT_EQ(std::fabs(dx[i]), c.magnitude);
            EXPECT_EQ(std::fabs(dy[i]), c.magnitude);
        }
        // Displacements far outside the image repeat its edge pixels.
        const QImage warped = warpImage(source, dx, dy, gridW, gridH);
        ASSERT_EQ(warped.size(), source.size());
        // The sampled rows and columns miss 24, the point half way between the centres 12 and 36,
        // where opposite signs in two cells would cancel out and leave the pixel in place.
        for (int y = 0; y < 30; y += 7)
            for (int x = 0; x < 40; x += 9) {
                const Source from = sourceOf(warped, x, y);
                if (c.magnitude == 0.0f) {
                    EXPECT_EQ(from.x, x);
                    EXPECT_EQ(from.y, y);
                } else {
                    // The signs are random, so either edge is correct, but no pixel from between
                    // them is.
                    EXPECT_TRUE(from.x == 0 || from.x == 39) << from.x;
                    EXPECT_TRUE(from.y == 0 || from.y == 29) << from.y;
                }
            }
    }
}

// Runs generator and warp together: zeros of either sign in the grid must give back an identical
// image in the same format.
TEST(JitterWarp, ZeroAmountLeavesEveryPixelInPlace)
{
    std::mt19937 rng;
    std::vector<float> dx, dy;
    int gridW = 0, gridH = 0;
    generateJitterGrids(100, 70, 0.0f, rng, dx, dy, gridW, gridH);
    const QImage src = coordinateImage(100, 70);
    const QImage warped = warpImage(src, dx, dy, gridW, gridH);
    EXPECT_EQ(warped.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(warped, src);
}

// One row of cells: the displacement at column x for a two-cell grid whose
// centres (x = 12 and x = 36) hold `left` and `right`.
struct BorderCase {
    float left, right;
    int x;
    int expectedShift;
};

class JitterWarpColumns : public testing::TestWithParam<BorderCase> {};

TEST_P(JitterWarpColumns, InterpolatesBetweenCellCentres)
{
    const BorderCase c = GetParam();
    // Much wider than the 48 pixels two cells cover, which leaves room to test columns far beyond
    // the last centre.
    const QImage src = coordinateImage(200, 30);
    const std::vector<float> dx{c.left, c.right}, dy{0, 0};
    const QImage warped = warpImage(src, dx, dy, 2, 1);
    // With a single row of cells the choice of row has no influence on the shift, and dy is zero,
    // so the row must come back as 5.
    const Source s = sourceOf(warped, c.x, 5);
    EXPECT_EQ(s.x, std::clamp(c.x + c.expectedShift, 0, 199));
    EXPECT_EQ(s.y, 5);
}

// The shift is left + (right - left) * (x - 12) / 24 between the centres, then rounded. For 4 and
// 8 at column 24 that is 4 + 4 * 0.5 = 6, and for -3 and 3 the halves cancel to 0.
INSTANTIATE_TEST_SUITE_P(
    Borders, JitterWarpColumns,
    testing::Values(BorderCase{4, 8, 0, 4},    // left of the first centre: cell 0 alone
                    BorderCase{4, 8, 11, 4}, BorderCase{4, 8, 12, 4},
                    BorderCase{4, 8, 13, 4},   // 4 + 4/24 rounds to 4
                    BorderCase{4, 8, 24, 6},   // half way
                    BorderCase{4, 8, 36, 8}, BorderCase{4, 8, 37, 8},
                    BorderCase{4, 8, 150, 8},  // right of the last centre
                    BorderCase{0, 1, 24, 1},   // exactly 0.5 moves by one
                    BorderCase{0, -1, 24, -1}, // exactly -0.5 moves by minus one
                    BorderCase{0, 1, 23, 0},   // 11/24 stays
                    BorderCase{-3, 3, 24, 0}));

TEST(JitterWarp, RowsInterpolateLikeColumns)
{
    const QImage src = coordinateImage(30, 120);
    const std::vector<float> dx{0, 0}, dy{-2, 2};
    const QImage warped = warpImage(src, dx, dy, 1, 2);
    // At row 30 the weight is (30 - 12) / 24 = 0.75, so -2 * 0.25 + 2 * 0.75 = 1. Row 0 would be
    // fetched from -2 and is held at 0.
    const struct {
        int y, shift;
    } rows[] = {{0, -2}, {5, -2}, {12, -2}, {24, 0}, {30, 1}, {36, 2}, {100, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.y);
        const Source s = sourceOf(warped, 7, r.y);
        EXPECT_EQ(s.y, std::clamp(r.y + r.shift, 0, 119));
        EXPECT_EQ(s.x, 7);
    }
}

TEST(JitterWarp, DisplacementOutsideTheImageRepeatsTheEdge)
{
    const QImage src = coordinateImage(40, 30);
    const QImage warped = warpImage(src, {5}, {-3}, 1, 1); // one cell: every pixel moves alike
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const Source s = sourceOf(warped, x, y);
            // Column 37 would be fetched from 42 and gets 39, the last one; likewise row 1 would
            // come from -2 and gets 0.
            ASSERT_EQ(s.x, std::min(x + 5, 39)) << x << "," << y;
            ASSERT_EQ(s.y, std::max(y - 3, 0)) << x << "," << y;
        }
    }
}

TEST(JitterWarp, MatchesThePlainRuleBitForBit)
{
    // Random grids of several amounts, images not a multiple of the cell
    // size, and grids made for smaller images than the one warped.
    const struct {
        int w, h, gridForW, gridForH;
        float amount;
    } cases[] = {{257, 131, 257, 131, 2.05f}, {300, 200, 120, 48, 4.0f},
                 {97, 61, 97, 61, 17.5f},     {64, 64, 1, 1, 3.0f},
                 {1920, 1080, 1920, 1080, 4.0f}, {1000, 563, 1000, 563, 0.1f},
                 {203, 37, 203, 37, 30.0f},   {7, 300, 7, 300, 2.05f}};
    // Every code path the processor can run gives the same pixels.
    for (SimdKernel kernel : {SimdKernel::Auto, SimdKernel::Baseline, SimdKernel::Avx2}) {
        if (!simdKernelSupported(kernel)) {
            // The skip is printed because the test passes either way, and the output should show
            // which kernels really ran.
            std::printf("warp kernel %d is not supported here; skipped\n", int(kernel));
            continue;
        }
        // Seeded again for every kernel, so all of them warp with the same grids. The cases share
        // the generator, so inserting one changes the grids of those after it.
        std::mt19937 rng(99);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", " << c.w << "x" << c.h);
            std::vector<float> dx, dy;
            int gridW = 0, gridH = 0;
            generateJitterGrids(c.gridForW, c.gridForH, c.amount, rng, dx, dy, gridW, gridH);
            const QImage src = coordinateImage(c.w, c.h);
            EXPECT_EQ(warpImage(src, dx, dy, gridW, gridH, kernel), referenceWarp(src, dx, dy, gridW, gridH));
        }
    }
}

TEST(JitterWarp, GridsOfFractionalValuesStayExact)
{
    // Grids that are not whole pixels (callers may pass their own) land on
    // rounding halves and near-halves, where any change of operation order
    // or fused multiply-add would show.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-6.0f, 6.0f);
    const int w = 517, h = 203;
    // 22 x 9 cells, as both sides are rounded up: 540 / 24 is 22.5 and 226 / 24 is a little over
    // 9. The last cells are only partly covered by the image.
    const int gridW = (w + 23) / 24, gridH = (h + 23) / 24;
    std::vector<float> dx(std::size_t(gridW) * gridH), dy(dx.size());
    for (std::size_t i = 0; i < dx.size(); ++i) {
        // Fixed halves are spread among the random values. At the centre of such a cell the
        // displacement is exactly 2.5 or -1.5, which must become 3 and -2; rounding to even would
        // give 2 for the first.
        dx[i] = i % 7 == 0 ? 2.5f : value(rng);
        dy[i] = i % 5 == 0 ? -1.5f : value(rng);
    }
    const QImage src = coordinateImage(w, h);
    for (SimdKernel kernel : {SimdKernel::Baseline, SimdKernel::Avx2}) {
        if (!simdKernelSupported(kernel))
            continue;
        SCOPED_TRACE(int(kernel));
        EXPECT_EQ(warpImage(src, dx, dy, gridW, gridH, kernel), referenceWarp(src, dx, dy, gridW, gridH));
    }
}

// A null image has no pixels to fetch, so the result is null as well, even with a usable grid.
TEST(JitterWarp, NullSourceGivesNullImage)
{
    EXPECT_TRUE(warpImage(QImage(), {1}, {1}, 1, 1).isNull());
}

TEST(JitterWarp, LeavesTheSourceAndItsSharersUntouched)
{
    const QImage original = coordinateImage(50, 50);
    QImage shared = original; // a shallow copy: one buffer
    // constBits is used throughout because bits() on a shared image would detach it and change the
    // very pointer being compared.
    const uchar* before = original.constBits();
    const QImage warped = warpImage(shared, {3}, {3}, 1, 1);
    EXPECT_EQ(shared.constBits(), before); // not detached
    EXPECT_EQ(original.constBits(), before);
    EXPECT_EQ(shared, coordinateImage(50, 50));
    // The result needs a buffer of its own: writing in place would overwrite pixels that later
    // ones still have to fetch.
    EXPECT_NE(warped.constBits(), before);
}

TEST(JitterWarp, GridWithoutCellsMovesNothing)
{
    const QImage src = coordinateImage(30, 20);
    EXPECT_EQ(warpImage(src, {}, {}, 0, 0), src);
    // A 2 x 2 grid needs four values per axis but only one is given. Such a grid counts as empty,
    // as reading it would run past the end of the vectors.
    EXPECT_EQ(warpImage(src, {1}, {1}, 2, 2), src); // fewer entries than cells
}

TEST(JitterMappings, PercentagesBecomePixelsAndStepsPerSecond)
{
    // The pixel values lie on a line from 0.1 to 4.0: 20 percent is 0.1 + 3.9 * 0.2 = 0.88. At 0
    // percent the rate is still one step per second, so its inverse is a finite interval.
    const struct {
        int percent;
        float pixels;
        int fps;
    } cases[] = {{0, 0.1f, 1}, {20, 0.88f, 6}, {50, 2.05f, 15}, {100, 4.0f, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_FLOAT_EQ(jitterAmountFromPercent(c.percent), c.pixels);
        EXPECT_EQ(jitterFpsFromPercent(c.percent), c.fps);
    }
}

TEST(JitterWarp, NonFiniteGridValuesMovePixelsNowhere)
{
    // A grid no generator makes, but one a caller could hand in: every
    // pixel stays inside the image, a NaN displacement counts as none.
    const int w = 120, h = 80;
    const int gridW = (w + 23) / 24, gridH = (h + 23) / 24;
    const QImage src = coordinateImage(w, h);
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        // Every horizontal displacement is the bad value and every vertical one zero, so no finite
        // neighbour can hide it.
        std::vector<float> dx(std::size_t(gridW) * gridH, bad), dy(dx.size(), 0.0f);
        const QImage out = warpImage(src, dx, dy, gridW, gridH);
        ASSERT_EQ(out.size(), src.size());
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 5) {
                const Source s = sourceOf(out, x, y);
                // The stored row also proves that the pixel came from the source image, since the
                // vertical displacement is zero everywhere.
                EXPECT_EQ(s.y, y);
                // The column is fixed for NaN only. Infinity times a weight of 0 is NaN while
                // times any other weight it stays infinite, so its result may differ between
                // pixels.
                if (std::isnan(bad)) {
                    EXPECT_EQ(s.x, x) << x << "," << y;
                }
            }
    }
}
