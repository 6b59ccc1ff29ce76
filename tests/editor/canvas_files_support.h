#pragma once
// Pieces shared by the canvas-file tests and their writer process: canvases
// of noise that PNG cannot squeeze (so encoding takes a while) and that each
// round and layer makes differently, so a file can be told apart from a
// half-written one and from another round's.

#include "editor/CanvasFiles.h"

#include <QImage>
#include <QString>

#include <cstdint>

// The layers a writer round k saves: 3 on odd rounds, 2 on even ones.
inline int roundLayerCount(int round)
{
    return round % 2 ? 3 : 2;
}

// Opaque noise, distinct for every (round, layer).
inline QImage noiseImage(int w, int h, int round, int layer)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    uint32_t x = 0x9E3779B9u * uint32_t(round * 64 + layer + 1);
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(row));
        for (int col = 0; col < w; ++col) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            line[col] = x | 0xFF000000u; // alpha is the top byte on little-endian
        }
    }
    return image;
}

// Round k's snapshot for dir, with generation k.
inline SaveSnapshot roundSnapshot(const QString& dir, int w, int h, int round)
{
    SaveSnapshot s;
    s.dir = dir;
    const int n = roundLayerCount(round);
    for (int i = 0; i < n; ++i) {
        s.layerImages.append(noiseImage(w, h, round, i));
        s.layerNames.append(QStringLiteral("round %1 layer %2").arg(round).arg(i));
        s.layerVisible.append(true);
        s.layerOpacity.append(1.0f);
    }
    s.activeLayer = n - 1;
    s.flatImage = s.layerImages.last(); // the opaque top layer covers the rest
    s.generation = uint64_t(round);
    return s;
}
