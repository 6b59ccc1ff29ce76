#pragma once
// The jitter ("wiggle"): a coarse grid of random whole-pixel displacements,
// one per 24x24 cell, and a warp that moves every pixel by the displacement
// interpolated from the grid. Used by the editor view and both OBS sources;
// each caller owns its grids and its generator.

#include <QImage>

#include <cstdint>
#include <random>
#include <vector>

constexpr int kJitterCellSize = 24;

void generateJitterGrids(int w, int h, float amount, std::mt19937& rng, std::vector<float>& dx,
                         std::vector<float>& dy, int& gridW, int& gridH);

QImage warpImage(const QImage& src, const std::vector<float>& dx, const std::vector<float>& dy,
                 int gridW, int gridH);

// Seed for a jitter generator: the low 32 bits of the steady clock in ns.
std::uint32_t jitterSeed();
