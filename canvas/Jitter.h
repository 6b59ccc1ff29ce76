#pragma once
// The jitter ("wiggle"): a coarse grid of random whole-pixel displacements,
// one per 24x24 cell, and a warp that moves every pixel by the displacement
// interpolated from the grid. Used by the editor view and both OBS sources;
// each caller owns its grids and its generator.

#include "canvas/SimdKernel.h"

#include <QImage>

#include <cstdint>
#include <random>
#include <vector>

constexpr int kJitterCellSize = 24;

void generateJitterGrids(int w, int h, float amount, std::mt19937& rng, std::vector<float>& dx,
                         std::vector<float>& dy, int& gridW, int& gridH);

QImage warpImage(const QImage& src, const std::vector<float>& dx, const std::vector<float>& dy,
                 int gridW, int gridH);

// The warp on one code path (SimdKernel.h); the one above takes the best.
QImage warpImage(const QImage& src, const std::vector<float>& dx, const std::vector<float>& dy,
                 int gridW, int gridH, SimdKernel kernel);

// The stored jitter percentages (0..100) as the animation uses them: the
// mean displacement in pixels (0 gives 0.1, 50 gives 2.05, 100 gives 4.0)
// and the steps per second (0 gives 1, 20 gives 6, 100 gives 30).
float jitterAmountFromPercent(int percent);
int jitterFpsFromPercent(int percent);

// Seed for a jitter generator: the low 32 bits of the steady clock in ns.
std::uint32_t jitterSeed();
