/*
 * Checks blendLayers and blendComposites in two ways: against a slow double-precision blend, which
 * allows an error of one level, and against themselves, where different routes to the same picture
 * must give identical pixels. Random images from fixed seeds feed lists of BlendSource, blended()
 * turns such a list into a picture, and largestError() measures it against referenceBlend().
 * Sources hold pointers to images, masks and tile maps, so those objects must outlive the list.
 * Most tests repeat for each kernel that kernels() reports as usable on the machine.
 */
#include "canvas/LayerBlend.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

// Returns the raw 32-bit word with no bounds check, so the image must have 32-bit pixels and
// contain x, y. On a little-endian machine an RGBA8888 word has red in its low byte and alpha in
// its top byte: 0x80FF2010 is red 0x10, green 0x20, blue 0xFF, alpha 0x80. ARGB32 formats also
// keep alpha in the top byte, which is why layers and masks can share the alpha shift.
quint32 pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// Random alphas, a third 0, a third 255, the rest anything, in runs so that
// whole blocks of each kind occur: a straight RGBA8888 image of random
// colours, or a coverage mask (premultiplied black).
QImage randomAlphas(int w, int h, std::mt19937& rng, bool mask)
{
    QImage image(w, h, mask ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888);
    // 0 is transparent, 1 opaque, 2 any alpha. It carries over from row to row and is drawn again
    // about once in 11 pixels, possibly as the same kind.
    int kind = 0;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (rng() % 11 == 0)
                kind = int(rng() % 3);
            const quint32 rgb = rng() & 0x00FFFFFFu;
            const quint32 alpha = kind == 0 ? 0u : kind == 1 ? 255u : rng() % 256;
            // Transparent layer pixels keep their random colour, so a blend that lets the colour
            // of an alpha 0 pixel through gives a visible error. Mask pixels need zero colour,
            // since a premultiplied channel may not exceed its alpha.
            row[x] = (mask ? 0u : rgb) | alpha << 24;
        }
    }
    return image;
}

QImage randomLayer(int w, int h, std::mt19937& rng)
{
    return randomAlphas(w, h, rng, false);
}

QImage randomMask(int w, int h, std::mt19937& rng)
{
    return randomAlphas(w, h, rng, true);
}

std::vector<QImage> randomLayers(int count, QSize size, std::mt19937& rng)
{
    std::vector<QImage> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(randomLayer(size.width(), size.height(), rng));
    return layers;
}

struct Premultiplied {
    double r = 0, g = 0, b = 0, a = 0; // 0 .. 1
};

// The same blend in double precision, at one pixel.
Premultiplied referenceBlend(const std::vector<BlendSource>& sources, int x, int y)
{
    Premultiplied d;
    for (const BlendSource& s : sources) {
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // opacities.
        if (!(s.opacity > 0.0f))
            continue;
        double c[4];
        if (s.image) {
            const quint32 p = pixelAt(*s.image, x, y);
            for (int i = 0; i < 4; ++i)
                c[i] = double((p >> (8 * i)) & 0xFF) / 255.0;
        } else {
            c[0] = s.colour.redF();
            c[1] = s.colour.greenF();
            c[2] = s.colour.blueF();
            c[3] = s.colour.alphaF();
        }
        double alpha = c[3] * double(s.opacity);
        if (s.mask) {
            // Only the mask's alpha counts. A mask alpha of 51 is coverage 0.2: it lets a fifth of
            // a painted colour through, but leaves four fifths of a layer it erases.
            const double coverage = double(pixelAt(*s.mask, x, y) >> 24) / 255.0;
            alpha *= s.maskErases ? 1.0 - coverage : coverage;
        }
        // The source colour is straight and is multiplied by its alpha here, while d is
        // premultiplied already and is only dimmed. White at alpha 0.5 over opaque red gives r =
        // 0.5 + 0.5 = 1, g = b = 0.5 and a = 0.5 + 0.5 = 1.
        d.r = c[0] * alpha + d.r * (1.0 - alpha);
        d.g = c[1] * alpha + d.g * (1.0 - alpha);
        d.b = c[2] * alpha + d.b * (1.0 - alpha);
        d.a = alpha + d.a * (1.0 - alpha);
    }
    return d;
}

// The largest difference, in levels of 0 .. 255, between the result's
// premultiplied channels and the reference's.
double largestError(const QImage& result, const std::vector<BlendSource>& sources)
{
    double worst = 0.0;
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const quint32 p = pixelAt(result, x, y);
            const double a = double(p >> 24);
            const Premultiplied ref = referenceBlend(sources, x, y);
            const double channels[4] = {ref.r, ref.g, ref.b, ref.a};
            for (int i = 0; i < 3; ++i) {
                // The result is straight, so its colour is weighted by its own alpha before
                // comparing. At low alpha a straight colour is coarse but hardly shows: at alpha
                // 2, the values 200 and 120 differ by 80, yet only by 80 * 2 / 255 = 0.63 of a
                // level once premultiplied.
                const double premultiplied = double((p >> (8 * i)) & 0xFF) * a / 255.0;
                worst = std::max(worst, std::fabs(premultiplied - channels[i] * 255.0));
            }
            worst = std::max(worst, std::fabs(a - channels[3] * 255.0));
        }
    }
    return worst;
}

QImage blended(const std::vector<BlendSource>& sources, QSize size, SimdKernel kernel = SimdKernel::Auto)
{
    QImage out(size, QImage::Format_RGBA8888);
    out.fill(0x5A5A5A5Au); // every pixel must be written
    blendLayers(&out, out.rect(), sources, kernel);
    return out;
}

// An unsupported kernel is reported and passed over instead of failing, so a machine without AVX2
// runs fewer comparisons. Auto is not in the list; a test that needs it must name it.
std::vector<SimdKernel> kernels()
{
    std::vector<SimdKernel> out;
    for (SimdKernel k : {SimdKernel::Baseline, SimdKernel::Avx2}) {
        if (simdKernelSupported(k))
            out.push_back(k);
        else
            std::printf("blend kernel %d is not supported here; skipped\n", int(k));
    }
    return out;
}

// Covers both ends, ordinary fractions, and values near the limits of 8 bits: at 1/255 an opaque
// pixel adds a single level of alpha, and at 1e-6 it adds far less than one.
const float kOpacities[] = {1.0f, 0.0f, 0.5f, 1.0f / 255.0f, 0.999f, 0.25f, 0.73f, 1e-6f};

} // namespace

TEST(LayerBlend, StaysWithinOneLevelOfTheDoublePrecisionBlend)
{
    std::mt19937 rng(17);
    // Widths that leave partial blocks; stacks of one to ten layers, each
    // at one of the opacities; some layers left out as hidden ones are.
    const QSize sizes[] = {{37, 13}, {8, 5}, {3, 7}, {64, 9}};
    for (SimdKernel kernel : kernels()) {
        for (int layers = 1; layers <= 10; ++layers) {
            // The remainder picks the size, so one layer uses 8x5 and four layers use 37x13. The
            // opacity index below shifts with the layer count too: the bottom image of three takes
            // entry 3, which is 1/255.
            const QSize size = sizes[size_t(layers) % std::size(sizes)];
            const std::vector<QImage> images = randomLayers(layers, size, rng);
            std::vector<BlendSource> sources;
            for (int i = 0; i < layers; ++i) {
                // Every layer may be dropped this way, in which case the empty list must come out
                // as transparency, as the reference has it.
                if (rng() % 5 == 0)
                    continue; // hidden
                sources.emplace_back(&images[size_t(i)],
                                     kOpacities[(size_t(i) + size_t(layers)) % std::size(kOpacities)]);
            }
            SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", " << layers << " layers");
            EXPECT_LE(largestError(blended(sources, size, kernel), sources), 1.0);
        }
    }
}

TEST(LayerBlend, MasksLimitAColourOrEraseALayer)
{
    std::mt19937 rng(3);
    const QSize size(29, 11);
    const QImage below = randomLayer(size.width(), size.height(), rng);
    const QImage layer = randomLayer(size.width(), size.height(), rng);
    const QImage above = randomLayer(size.width(), size.height(), rng);
    const QImage mask = randomMask(size.width(), size.height(), rng);
    const QColor colours[] = {QColor(200, 30, 30, 255), QColor(10, 250, 90, 77), QColor(0, 0, 0, 1)};
    for (SimdKernel kernel : kernels()) {
        for (const QColor& colour : colours) {
            for (float opacity : kOpacities) {
                SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", colour "
                                                << colour.name(QColor::HexArgb).toStdString()
                                                << ", opacity " << opacity);
                const BlendSource stroke(colour, &mask);
                // The masked colour sits between layers, as a stroke in progress would, so its
                // result also has to serve as the backdrop for the half-opaque layer above.
                const std::vector<BlendSource> painted = {
                    {&below}, {&layer, opacity}, stroke, {&above, 0.5f}};
                EXPECT_LE(largestError(blended(painted, size, kernel), painted), 1.0);
                const std::vector<BlendSource> erased = {{&below}, {&layer, opacity, &mask, true}};
                EXPECT_LE(largestError(blended(erased, size, kernel), erased), 1.0);
            }
        }
    }
}

TEST(LayerBlend, EveryCodePathGivesTheSamePixels)
{
    std::mt19937 rng(8);
    const QSize size(53, 17);
    const std::vector<QImage> images = randomLayers(6, size, rng);
    const QImage mask = randomMask(size.width(), size.height(), rng);
    const std::vector<BlendSource> sources = {{&images[0]},
                                              {&images[1], 0.3f},
                                              BlendSource(QColor(12, 200, 99, 180), &mask),
                                              {&images[2], 0.8f, &mask, true},
                                              {&images[3]},
                                              {&images[4], 1.0f / 255.0f},
                                              {&images[5], 0.999f}};
    // The yardstick for the exact comparisons below. No tolerance is allowed here, so a kernel
    // that rounds differently fails even when it stays within one level of the reference.
    const QImage baseline = blended(sources, size, SimdKernel::Baseline);
    for (SimdKernel kernel : kernels())
        EXPECT_EQ(blended(sources, size, kernel), baseline) << int(kernel);
    EXPECT_EQ(blended(sources, size, SimdKernel::Auto), baseline);
}

TEST(LayerBlend, ACompositeMadeInPiecesEqualsOneMadeWhole)
{
    std::mt19937 rng(21);
    const QSize size(300, 260); // large enough for the thread pool
    const std::vector<QImage> images = randomLayers(4, size, rng);
    const QImage mask = randomMask(size.width(), size.height(), rng);
    const std::vector<BlendSource> sources = {
        {&images[0]}, {&images[1], 0.6f, &mask, true}, BlendSource(QColor(255, 0, 0, 128), &mask),
        {&images[2], 0.4f}, {&images[3]}};
    for (SimdKernel kernel : kernels()) {
        const QImage whole = blended(sources, size, kernel);
        QImage pieces(size, QImage::Format_RGBA8888);
        // Differs from the fill used in blended(), so a pixel that neither call wrote would not
        // compare equal by chance.
        pieces.fill(0x12345678u);
        // Overlapping rectangles at every alignment, then the rest in strips.
        for (int i = 0; i < 60; ++i) {
            // Corners range from -5 to 294 across and -5 to 254 down, with sides of 1 to 40, so
            // some rectangles hang over an edge and must be clipped.
            const QRect r(int(rng() % 300) - 5, int(rng() % 260) - 5, 1 + int(rng() % 40), 1 + int(rng() % 40));
            blendLayers(&pieces, r, sources, kernel);
        }
        // The strips reach every row; the last starts at 259 and has one row inside the image.
        // They run over pixels that were composited before, so a blend that mixed with the
        // target's old content instead of replacing it would show.
        for (int y = 0; y < size.height(); y += 7)
            blendLayers(&pieces, QRect(0, y, size.width(), 7), sources, kernel);
        EXPECT_EQ(pieces, whole) << int(kernel);
    }
}

TEST(LayerBlend, OpaqueAndTransparentPixelsAndLayersStayExact)
{
    std::mt19937 rng(5);
    const QSize size(19, 6);
    const QImage layer = randomLayer(size.width(), size.height(), rng);
    QImage clear(size, QImage::Format_RGBA8888);
    clear.fill(0u);
    // Setting the alpha bits keeps the random colours, so the opaque layer can be compared exactly
    // later.
    QImage opaque = randomLayer(size.width(), size.height(), rng);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            reinterpret_cast<quint32*>(opaque.scanLine(y))[x] |= 0xFF000000u;

    // Nothing gives transparency; a transparent layer or one at opacity 0
    // changes nothing.
    EXPECT_EQ(blended({}, size), clear);
    // Not compared with the layer itself: the layer has colour in its alpha 0 pixels, which the
    // result must not keep.
    const QImage alone = blended({{&layer}}, size);
    EXPECT_EQ(blended({{&clear}, {&layer}, {&clear}, {&opaque, 0.0f}}, size), alone);
    // An opaque layer at full opacity shows as itself, whatever is under it,
    // and over an opaque one any layer stays opaque.
    EXPECT_EQ(blended({{&layer}, {&opaque}}, size), opaque);
    // In exact arithmetic alpha + 1 * (1 - alpha) is 1 for any alpha; the integer blend must not
    // round that down to 254.
    const QImage over = blended({{&opaque}, {&layer, 0.37f}}, size);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            EXPECT_EQ(pixelAt(over, x, y) >> 24, 255u);
    // A transparent result pixel is all zero.
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (pixelAt(alone, x, y) >> 24 == 0) {
                EXPECT_EQ(pixelAt(alone, x, y), 0u);
            }
        }
    }
}

TEST(LayerBlend, ImagesOfAnotherSizeLieAtTheTopLeftCorner)
{
    std::mt19937 rng(6);
    const QSize size(21, 9);
    const QImage under = randomLayer(size.width(), size.height(), rng);
    // Smaller both ways, wider but shorter, narrower but taller, and larger both ways, so each
    // edge is tried with both padding and cropping.
    for (const QSize other : {QSize(13, 5), QSize(30, 4), QSize(5, 20), QSize(40, 40)}) {
        const QImage layer = randomLayer(other.width(), other.height(), rng);
        QImage placed(size, QImage::Format_RGBA8888);
        placed.fill(0u);
        for (int y = 0; y < std::min(size.height(), other.height()); ++y)
            for (int x = 0; x < std::min(size.width(), other.width()); ++x)
                reinterpret_cast<quint32*>(placed.scanLine(y))[x] = pixelAt(layer, x, y);
        EXPECT_EQ(blended({{&under}, {&layer, 0.6f}}, size), blended({{&under}, {&placed, 0.6f}}, size))
            << other.width() << "x" << other.height();
    }
}

TEST(LayerBlend, SourcesThatDoNotFitAreLeftOut)
{
    std::mt19937 rng(2);
    const QSize size(16, 4);
    const QImage layer = randomLayer(size.width(), size.height(), rng);
    // Half the target's width. Unlike a layer image, which may have another size, a mask that does
    // not match drops its whole source.
    const QImage smallMask = randomMask(8, 4, rng);
    const QImage premultiplied = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage wrongMask = layer; // a mask must be premultiplied
    const QImage expected = blended({{&layer}}, size);
    // Of the seven sources only the first may count. A further copy of the layer would show in its
    // translucent pixels: alpha 0.5 over alpha 0.5 gives 0.75.
    EXPECT_EQ(blended({{&layer}, {&layer, 1.0f, &smallMask}, {&premultiplied}, BlendSource(QColor()),
                       {&layer, std::nanf("")}, {&layer, -1.0f}, {&layer, 1.0f, &wrongMask}},
                      size),
              expected);
    // The rectangle is cut to the target; a target of another format is left alone.
    QImage out = blended({{&layer}}, size);
    blendLayers(&out, QRect(-100, -100, 1000, 1000), std::vector<BlendSource>{{&layer}});
    EXPECT_EQ(out, expected);
    QImage other(size, QImage::Format_ARGB32);
    other.fill(0x11223344u);
    // The copy shares its pixels with the other image only until one of them is written through
    // QImage, so it still holds the old content if the blend touches its target.
    const QImage before = other;
    blendLayers(&other, other.rect(), std::vector<BlendSource>{{&layer}});
    EXPECT_EQ(other, before);
}

TEST(LayerBlend, CountsTheResultPixels)
{
    std::mt19937 rng(1);
    const QImage layer = randomLayer(10, 10, rng);
    QImage out(10, 10, QImage::Format_RGBA8888);
    // The counter is a running total that other blends also raise, so only the difference means
    // anything.
    const std::uint64_t before = blendedPixelCount();
    blendLayers(&out, QRect(2, 3, 4, 5), std::vector<BlendSource>{{&layer}});
    // Clipping to the 10x10 target leaves 2x2 of this rectangle, which gives the 4 below; the
    // first lies wholly inside and gives 4 * 5 = 20.
    blendLayers(&out, QRect(8, 8, 10, 10), std::vector<BlendSource>{{&layer}});
    EXPECT_EQ(blendedPixelCount() - before, 20u + 4u);
}

TEST(LayerBlend, CompositesOfCompositesInOnePassEqualThemMadeInTurn)
{
    // Split caches and the composite of them, as the canvas makes them: a
    // canvas large enough that whole rows are streamed past the cache.
    std::mt19937 rng(4);
    const QSize size(1030, 530);
    const std::vector<QImage> layers = randomLayers(5, size, rng);
    QImage below(size, QImage::Format_RGBA8888), above(size, QImage::Format_RGBA8888),
        flat(size, QImage::Format_RGBA8888);
    // The third target reads the first two, so it must come after them, and their pixels must be
    // finished before it uses them.
    const std::vector<BlendTarget> targets = {
        {&below, {{&layers[0]}, {&layers[1], 0.5f}}},
        {&above, {{&layers[3], 0.2f}, {&layers[4]}}},
        {&flat, {{&below}, {&layers[2], 0.7f}, {&above}}}};
    for (SimdKernel kernel : kernels()) {
        for (const QRect& rect : {QRect(QPoint(0, 0), size), QRect(3, 17, 501, 203)}) {
            SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", " << rect.width() << " wide");
            // Resets all three for every round, so no result of the previous kernel or rectangle
            // can pass for a new one.
            for (QImage* image : {&below, &above, &flat})
                image->fill(0x33333333u);
            blendComposites(targets, rect, kernel);
            // Outside the rectangle these copies match from the start; inside it they are blended
            // again. Detaching gives each its own pixels, so the blends in turn cannot write into
            // the images they are compared with.
            QImage belowInTurn = below, aboveInTurn = above, flatInTurn = flat;
            belowInTurn.detach();
            aboveInTurn.detach();
            flatInTurn.detach();
            blendLayers(&belowInTurn, rect, targets[0].sources, kernel);
            blendLayers(&aboveInTurn, rect, targets[1].sources, kernel);
            // Reads the caches made in turn, not those of the single pass, so the two routes stay
            // independent of each other.
            blendLayers(&flatInTurn, rect,
                        std::vector<BlendSource>{{&belowInTurn}, {&layers[2], 0.7f}, {&aboveInTurn}}, kernel);
            EXPECT_EQ(below, belowInTurn);
            EXPECT_EQ(above, aboveInTurn);
            EXPECT_EQ(flat, flatInTurn);
            // Only the rectangle is compared, because outside it flat still holds its fill colour
            // while blended() composes the whole size.
            EXPECT_EQ(flat.copy(rect), blended(targets[2].sources, size, kernel).copy(rect));
        }
    }
}

TEST(LayerBlend, TileMapsAreLearnedFromWholeReadsAndSkipOnlyTransparentTiles)
{
    std::mt19937 rng(9);
    const QSize size(300, 70); // partial tiles at the right and bottom
    QImage sparse(size, QImage::Format_RGBA8888);
    sparse.fill(0u);
    // One patch inside a single tile, one that crosses tile borders, and the very last pixel,
    // which falls in the partial corner tile, index 8 * 5 + 4 = 44.
    const QRect drawn[] = {QRect(5, 3, 2, 2), QRect(130, 30, 70, 9), QRect(299, 69, 1, 1)};
    for (const QRect& r : drawn)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                reinterpret_cast<quint32*>(sparse.scanLine(y))[x] = 0x80FF2010u;
    const QImage under = randomLayer(size.width(), size.height(), rng);
    for (SimdKernel kernel : kernels()) {
        // A fresh map for every kernel, so each has to learn it by itself.
        BlendTiles tiles;
        BlendSource learning(&sparse, 0.7f);
        learning.learnTiles = &tiles;
        QImage out(size, QImage::Format_RGBA8888);
        // A part of the image teaches nothing; the whole image does.
        blendLayers(&out, QRect(0, 0, 100, 70), std::vector<BlendSource>{{&under}, learning}, kernel);
        EXPECT_TRUE(tiles.occupied.empty());
        blendLayers(&out, out.rect(), std::vector<BlendSource>{{&under}, learning}, kernel);
        // These stop the test on failure, because the indexing below relies on 5 columns and 9
        // rows.
        ASSERT_EQ(tiles.size, size);
        ASSERT_EQ(tiles.columns, 5);
        ASSERT_EQ(tiles.occupied.size(), 5u * 9u);
        // A tile is expected to be occupied if a drawn rectangle touches it at all. QRect's
        // right() and bottom() are the last pixels inside, so dividing them gives the last tile
        // touched, not the one after.
        std::vector<std::uint8_t> expected(tiles.occupied.size(), 0);
        for (const QRect& r : drawn)
            for (int y = r.top() / kBlendTileHeight; y <= r.bottom() / kBlendTileHeight; ++y)
                for (int x = r.left() / kBlendTileWidth; x <= r.right() / kBlendTileWidth; ++x)
                    expected[size_t(y * 5 + x)] = 1;
        EXPECT_EQ(tiles.occupied, expected) << int(kernel);

        // With the map, the same pixels, whole or in pieces from a tile's corner.
        BlendSource known(&sparse, 0.7f);
        known.tiles = &tiles;
        const QImage without = blended({{&under}, {&sparse, 0.7f}}, size, kernel);
        EXPECT_EQ(blended({{&under}, known}, size, kernel), without);
        QImage pieces(size, QImage::Format_RGBA8888);
        // The first two rectangles cover the image between them, split at row 16. The third goes
        // over finished pixels again from a corner that is not a tile's, so skipping must also
        // work from the middle of a tile.
        for (const QRect& r : {QRect(0, 0, 300, 16), QRect(0, 16, 300, 54), QRect(3, 5, 200, 30)})
            blendLayers(&pieces, r, std::vector<BlendSource>{{&under}, known}, kernel);
        EXPECT_EQ(pieces, without);
        // Marking a rectangle opens every tile it touches.
        BlendTiles marked = tiles;
        // Columns 60 to 69 and rows 7 to 8 straddle a tile border both ways, so four tiles open: 0
        // and 1 in the first row, 5 and 6 in the second.
        marked.mark(QRect(60, 7, 10, 2));
        EXPECT_EQ(marked.occupied[0], 1);
        EXPECT_EQ(marked.occupied[1], 1);
        EXPECT_EQ(marked.occupied[5], 1);
        EXPECT_EQ(marked.occupied[6], 1);

        // A masked read does not see every pixel the way a plain one does:
        // it teaches nothing, and blending with what it left still shows all.
        QImage noErase(size, QImage::Format_ARGB32_Premultiplied);
        // Coverage 0 in an erasing mask leaves the layer at 1 - 0 = 1, so the masked blend hides
        // nothing of the image.
        noErase.fill(Qt::transparent);
        BlendTiles maskedTiles;
        BlendSource masked(&sparse, 0.7f, &noErase, true);
        masked.learnTiles = &maskedTiles;
        blendLayers(&out, out.rect(), std::vector<BlendSource>{{&under}, masked}, kernel);
        BlendSource after(&sparse, 0.7f);
        // A map that was never filled has to mean that nothing is known, not that every tile is
        // transparent; otherwise the layer would vanish here.
        after.tiles = &maskedTiles;
        EXPECT_EQ(blended({{&under}, after}, size, kernel), without) << int(kernel);
    }
}
