#pragma once
// The one blend of the canvas: straight-alpha RGBA8888 layers composed
// source-over, bottom first, each at its opacity, over transparency. The
// split caches, the flat composite and the composites with the live drawing
// are all made by it, so a pixel gets the same value in each of them and a
// commit moves no pixel outside what it drew.
//
// Each source pixel is premultiplied on the fly into a row of 16-bit
// channels, the sources are accumulated there and the row goes back to
// straight alpha once; blocks of transparent source pixels are skipped. The
// result is within one level per premultiplied channel of the same blend in
// double precision. A result pixel depends only on the sources' pixels at its
// own place, so a composite made in pieces equals one made whole, bit for bit.

#include "canvas/SimdKernel.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <span>
#include <vector>

// Where an image may hold pixels that are not transparent, by tiles of
// kBlendTileWidth x kBlendTileHeight pixels from its top-left corner, row by
// row: 0 for a tile known to be transparent. A blend skips such tiles
// without reading them, and learns the map of an image it reads whole.
constexpr int kBlendTileWidth = 64;
constexpr int kBlendTileHeight = 8;
struct BlendTiles {
    QSize size; // of the image it maps
    int columns = 0;
    std::vector<std::uint8_t> occupied;
    void reset(QSize imageSize);
    // Every tile that `rect` touches may hold pixels.
    void mark(const QRect& rect);
};

struct BlendSource {
    // An image at an opacity (0 .. 1), shown only where `mask` covers, or,
    // with maskErases, cleared where it covers.
    BlendSource(const QImage* image, float opacity = 1.0f, const QImage* mask = nullptr,
                bool maskErases = false)
        : image(image), opacity(opacity), mask(mask), maskErases(maskErases)
    {
    }
    // One colour everywhere, through `mask`.
    explicit BlendSource(const QColor& colour, const QImage* mask = nullptr, float opacity = 1.0f)
        : colour(colour), opacity(opacity), mask(mask)
    {
    }

    // Format_RGBA8888 (straight alpha), placed at the target's top-left
    // corner and transparent beyond its edges; without one, `colour`
    // (straight alpha) everywhere.
    const QImage* image = nullptr;
    QColor colour;
    float opacity = 1.0f;
    // Format_ARGB32_Premultiplied of the target's size whose alpha is a
    // coverage.
    const QImage* mask = nullptr;
    bool maskErases = false;
    // The image's map, when known; else, when the pass reads the whole
    // image without a mask and not from an earlier target, `learnTiles` is
    // made its map.
    const BlendTiles* tiles = nullptr;
    BlendTiles* learnTiles = nullptr;
};

// Replaces the pixels of `rect` in `target` (Format_RGBA8888) by the blend of
// the sources there. Sources of another format, masks of another size, and
// sources with nothing to show are left out.
void blendLayers(QImage* target, const QRect& rect, std::span<const BlendSource> sources,
                 SimdKernel kernel = SimdKernel::Auto);

// Several composites made in one pass over the rows, in order. A source may
// be the image of an earlier target: it is read from the row just made, so
// that a stack of caches and the composite of them costs one read of each
// layer. The targets must be distinct images of one size.
struct BlendTarget {
    QImage* image = nullptr;
    std::vector<BlendSource> sources;
};
void blendComposites(std::span<const BlendTarget> targets, const QRect& rect,
                     SimdKernel kernel = SimdKernel::Auto);

// Result pixels that blendLayers wrote in this process, so that tests and
// benchmarks can tell how much an operation composed.
std::uint64_t blendedPixelCount();
