/*
 * Exercises floodFill first on small hand-computed images, then against a slow breadth-first fill
 * that acts as the oracle. Pixels are handled throughout as whole 32-bit words, so expectations
 * compare all four channels exactly, including the colour hidden under zero alpha. The helpers
 * build and address such words, and the randomised test at the end runs both fills on separate
 * copies of one image and demands identical results. A change to the matching rule has to be made
 * in the oracle as well as in the expected values of the cases.
 */
#include "canvas/FloodFill.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// Red goes in the lowest byte, which on a little-endian host gives the R, G, B, A byte order of
// Format_RGBA8888: word(255, 0, 0, 255) is 0xFF0000FF. Channels must be 0 to 255, since nothing is
// masked and a larger value would spill into the next one.
quint32 word(int r, int g, int b, int a)
{
    return quint32(r) | quint32(g) << 8 | quint32(b) << 16 | quint32(a) << 24;
}

// Needs a 32-bit format and coordinates inside the image; neither is checked. scanLine detaches a
// shared image first, so a write through this reference never shows in earlier copies.
quint32& px(QImage& image, int x, int y)
{
    return reinterpret_cast<quint32*>(image.scanLine(y))[x];
}

// constScanLine does not detach, so reading a const image leaves its sharing as it was.
quint32 px(const QImage& image, int x, int y)
{
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

QImage filled(int w, int h, quint32 colour)
{
    // A new QImage has uninitialised pixels, hence the loop over every one.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px(image, x, y) = colour;
    return image;
}

// The plain breadth-first fill the fast one must agree with pixel for pixel.
void referenceFill(QImage* image, int x, int y, quint32 fill, int tolerance)
{
    const int w = image->width(), h = image->height();
    if (x < 0 || y < 0 || x >= w || y >= h)
        return;
    // Matching reads this copy, so colours already written have no influence on which neighbours
    // join.
    const QImage before = image->copy();
    const quint32 seed = px(before, x, y);
    if (seed == fill)
        return;
    const int seedAlpha = int(seed >> 24);
    auto matches = [&](quint32 c) {
        // A seed with alpha 32 or more is compared by the largest difference over the four
        // channels: red against (250, 10, 0, 255) gives 5, 10, 0, 0, so 10. Below 32 only the
        // candidate's alpha counts.
        if (seedAlpha >= 32) {
            int d = 0;
            for (int s = 0; s < 32; s += 8)
                d = std::max(d, std::abs(int((c >> s) & 0xFF) - int((seed >> s) & 0xFF)));
            return d <= tolerance;
        }
        return int(c >> 24) <= tolerance;
    };
    std::vector<char> seen(size_t(w) * h, 0);
    // The seed is queued without asking matches(), so it is written even when the tolerance is
    // negative.
    std::vector<int> queue{y * w + x};
    seen[size_t(y) * w + x] = 1;
    // Walks by index because push_back inside the loop may reallocate the vector.
    for (size_t head = 0; head < queue.size(); ++head) {
        // Undoes y * w + x: with w = 7, index 17 is column 3, row 2.
        const int px0 = queue[head] % w, py0 = queue[head] / w;
        px(*image, px0, py0) = fill;
        const int nx[] = {px0 - 1, px0 + 1, px0, px0};
        const int ny[] = {py0, py0, py0 - 1, py0 + 1};
        for (int i = 0; i < 4; ++i) {
            // Must come before the index is formed, otherwise x = -1 would land on the last pixel
            // of the row above.
            if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h)
                continue;
            const int idx = ny[i] * w + nx[i];
            if (!seen[size_t(idx)] && matches(px(before, nx[i], ny[i]))) {
                // Marked when queued rather than when visited, so a pixel reached from two sides
                // enters the queue once.
                seen[size_t(idx)] = 1;
                queue.push_back(idx);
            }
        }
    }
}

const quint32 kRed = word(255, 0, 0, 255);
const quint32 kBlue = word(0, 0, 255, 255);

} // namespace

TEST(FloodFill, SeedOutsideTheImageLeavesItUntouchedAndUnconverted)
{
    // Deliberately not RGBA8888, so a conversion done ahead of the bounds check would show up in
    // the format.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QImage before = image;
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, 3}, {0, -1}, {-5, -5}}) {
        floodFill(&image, x, y, kRed, 255);
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image, before);
    }
    // A null image has zero width and height, which puts even (0, 0) outside.
    QImage null;
    floodFill(&null, 0, 0, kRed, 255);
    EXPECT_TRUE(null.isNull());
}

TEST(FloodFill, OtherFormatsAreConvertedToRgbaAndFilled)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::white);
    floodFill(&image, 1, 1, kRed, 0);
    // Fatal on mismatch, because px would read another format's words with the channels in
    // different places.
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px(image, x, y), kRed);
}

TEST(FloodFill, FillingWithTheSeedsOwnWordChangesNothingButAlphaZeroColoursDiffer)
{
    QImage same = filled(5, 5, kBlue);
    // Shares the pixel buffer with the original; the pointers stay equal only while neither image
    // detaches.
    const QImage sharedCopy = same;
    floodFill(&same, 2, 2, kBlue, 255);
    EXPECT_EQ(same.constBits(), sharedCopy.constBits()); // not even detached

    // Transparent black over transparent white: different words, so it runs.
    QImage clearWhite = filled(5, 5, word(255, 255, 255, 0));
    floodFill(&clearWhite, 0, 0, 0u, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(clearWhite, x, y), 0u);
}

TEST(FloodFill, WritesExactlyTheFillWordAndKeepsEarlierCopies)
{
    QImage image = filled(6, 6, word(10, 20, 30, 255));
    const QImage snapshot = image;
    // Partly transparent, so blending with the old colour would give a different word from the one
    // expected.
    const quint32 halfGreen = word(0, 255, 0, 128);
    floodFill(&image, 3, 3, halfGreen, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(px(image, x, y), halfGreen);
            EXPECT_EQ(px(snapshot, x, y), word(10, 20, 30, 255));
        }
}

// Left half red, right half a border colour at the given channel distance.
TEST(FloodFill, VisibleSeedMatchesByLargestChannelDifference)
{
    // The border's distance from red is 10 in the first four rows, 12 in the fifth and 255 in the
    // last, where alpha drops to 0 but the visible seed still keeps the channel rule.
    struct Case {
        quint32 border;
        int tolerance;
        bool crosses;
    };
    const Case cases[] = {
        {word(250, 10, 0, 255), 9, false},  {word(250, 10, 0, 255), 10, true},
        {word(255, 0, 0, 245), 9, false},   {word(255, 0, 0, 245), 10, true},
        {word(255, 0, 12, 255), 11, false}, {word(0, 255, 255, 0), 255, true},
    };
    for (const Case& c : cases) {
        QImage image = filled(8, 4, kRed);
        for (int y = 0; y < 4; ++y)
            for (int x = 4; x < 8; ++x)
                px(image, x, y) = c.border;
        floodFill(&image, 0, 0, kBlue, c.tolerance);
        EXPECT_EQ(px(image, 3, 2), kBlue);
        EXPECT_EQ(px(image, 6, 1), c.crosses ? kBlue : c.border) << "tolerance " << c.tolerance;
    }
}

TEST(FloodFill, SeedAlphaBelow32SwitchesToTheAlphaRule)
{
    struct Case {
        quint32 seed;
        quint32 neighbour;
        int tolerance;
        bool neighbourFilled;
    };
    const Case cases[] = {
        // alpha 32 is visible: distance to a clear pixel is 32 > 31
        {word(0, 0, 0, 32), word(0, 0, 0, 0), 31, false},
        // alpha 31 is transparent: the clear pixel's alpha 0 <= 31
        {word(0, 0, 0, 31), word(0, 0, 0, 0), 31, true},
        // the candidate's colour plays no part under the alpha rule
        {word(0, 0, 0, 0), word(255, 128, 7, 30), 30, true},
        {word(0, 0, 0, 0), word(255, 128, 7, 31), 30, false},
        {word(9, 9, 9, 0), word(0, 0, 0, 200), 200, true},
        {word(9, 9, 9, 0), word(0, 0, 0, 201), 200, false},
        // the seed's own alpha plays no part either
        {word(0, 0, 0, 20), word(0, 0, 0, 20), 10, false},
        {word(0, 0, 0, 20), word(0, 0, 0, 10), 10, true},
    };
    for (const Case& c : cases) {
        // A single row with the seed at x = 0, so x = 1 can be reached only directly from it.
        QImage image = filled(3, 1, c.neighbour);
        px(image, 0, 0) = c.seed;
        floodFill(&image, 0, 0, kRed, c.tolerance);
        EXPECT_EQ(px(image, 0, 0), kRed) << "the seed is always written";
        EXPECT_EQ(px(image, 1, 0), c.neighbourFilled ? kRed : c.neighbour)
            << std::hex << c.seed << " " << c.neighbour << std::dec << " tol " << c.tolerance;
    }
}

TEST(FloodFill, NegativeToleranceWritesTheSeedAloneAndFullToleranceEverything)
{
    QImage image = filled(5, 5, kBlue);
    // Identical neighbours differ by 0, which is still greater than -1.
    floodFill(&image, 2, 2, kRed, -1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(image, x, y), (x == 2 && y == 2) ? kRed : kBlue);

    QImage noisy(7, 5, QImage::Format_RGBA8888);
    std::mt19937 rng(3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            px(noisy, x, y) = rng();
    // Guarantees a seed that differs from the fill, so the call cannot end as a no-op.
    px(noisy, 3, 2) = kBlue;
    floodFill(&noisy, 3, 2, kRed, 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(px(noisy, x, y), kRed);

    QImage single = filled(1, 1, kBlue);
    floodFill(&single, 0, 0, kRed, 0);
    EXPECT_EQ(px(single, 0, 0), kRed);
}

TEST(FloodFill, RegionsTouchingOnlyAtACornerStayApart)
{
    // Two red squares meeting at one corner on a blue ground.
    QImage image = filled(6, 6, kBlue);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            px(image, x, y) = kRed;
            // The squares cover 0 to 2 and 3 to 5 on both axes, so (2, 2) and (3, 3) touch only
            // diagonally.
            px(image, x + 3, y + 3) = kRed;
        }
    floodFill(&image, 0, 0, 0u, 0);
    EXPECT_EQ(px(image, 2, 2), 0u);
    EXPECT_EQ(px(image, 3, 3), kRed);
    EXPECT_EQ(px(image, 5, 5), kRed);
    EXPECT_EQ(px(image, 3, 0), kBlue);
}

// Images with holes, diagonal walls, spirals, gradients across the tolerance
// and random speckle; every seed of a grid and several tolerances.
TEST(FloodFill, MatchesThePlainBreadthFirstFillOnVariedImages)
{
    // The fixed seed makes every run produce the same images, so a reported failure can be
    // repeated.
    std::mt19937 rng(20240611);
    const quint32 palette[] = {kRed,
                               word(250, 10, 0, 255),
                               word(0, 0, 0, 0),
                               word(255, 255, 255, 0),
                               word(0, 0, 0, 30),
                               word(40, 40, 40, 120)};
    auto randomImage = [&](int w, int h, int style) {
        QImage image(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Drawn for every style, even where it is overwritten; skipping it would shift the
                // random sequence and change all later images.
                quint32 c = palette[rng() % 6];
                switch (style) {
                case 0: // speckle
                    break;
                case 1: // diagonal walls with gaps
                    c = ((x + y) % 5 == 0 && rng() % 7 != 0) ? kBlue : palette[0];
                    break;
                case 2: // anti-diagonal checker, corner contacts only
                    c = ((x + y) % 2 == 0) ? kRed : kBlue;
                    break;
                case 3: // horizontal gradient across the tolerance
                    // Distance is measured from the seed, not from pixel to pixel: starting at x =
                    // 0 with tolerance 10, the fill takes x = 2 (difference 8) and stops at x = 3
                    // (12).
                    c = word(std::min(255, x * 4), 0, 0, 255);
                    break;
                case 4: // alpha gradient for the transparent-seed rule
                    c = word(int(rng() % 256), 0, 0, std::min(255, (x * 7 + y * 3) % 256));
                    break;
                case 5: // rectangular holes in a ring
                    // Blue blocks 4 wide and 3 high, the first at x 4 to 7 and y 3 to 5, on a
                    // clear ground that puts clear seeds under the alpha rule.
                    c = ((x / 4) % 3 == 1 && (y / 3) % 2 == 1) ? kBlue : word(0, 0, 0, 0);
                    break;
                default: { // a spiral wall
                    // Distance to the nearest edge, which numbers concentric rings from 0. Even
                    // rings are blue walls with a one-pixel red opening at (d, d + 1), so the
                    // outermost opens at (0, 1).
                    const int d = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
                    c = (d % 2 == 0 && !(y == d + 1 && x == d)) ? kBlue : kRed;
                    break;
                }
                }
                px(image, x, y) = c;
            }
        return image;
    };
    const int sizes[][2] = {{1, 1}, {1, 17}, {23, 1}, {16, 16}, {37, 29}, {64, 9}, {130, 11}};
    // Style 6 reaches the default branch; a new case needs this bound raised too.
    for (int style = 0; style <= 6; ++style)
        for (const auto& size : sizes) {
            const QImage image = randomImage(size[0], size[1], style);
            for (int tolerance : {-1, 0, 5, 10, 30, 120, 200, 255})
                for (int sy = 0; sy < size[1]; sy += 4)
                    for (int sx = 0; sx < size[0]; sx += 3) {
                        // Alternates between a nearly transparent fill and opaque red, which on
                        // red seeds also covers the early return.
                        const quint32 fill = (sx + sy) % 2 ? word(1, 2, 3, 4) : kRed;
                        // copy() is deep, so neither fill can affect the other or the source image
                        // reused for the next seed.
                        QImage fast = image.copy();
                        QImage slow = image.copy();
                        floodFill(&fast, sx, sy, fill, tolerance);
                        referenceFill(&slow, sx, sy, fill, tolerance);
                        ASSERT_EQ(fast, slow)
                            << "style " << style << " size " << size[0] << "x" << size[1]
                            << " seed " << sx << "," << sy << " tolerance " << tolerance;
                    }
        }
}
