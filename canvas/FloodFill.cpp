#include "canvas/FloodFill.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// A scanline fill: each run of matching pixels on a row is filled as one
// span, and the rows above and below are scanned along it for new runs.
// Every test reads a pixel that has not been written yet (written pixels are
// always marked visited first), so the filled region is exactly the
// 4-connected component of pixels that matched before the fill.
template <bool AlphaRule> class ScanlineFill
{
public:
    ScanlineFill(QImage* image, quint32 seedColor, quint32 fill, int tolerance)
        : w(image->width()),
          h(image->height()),
          stride(image->bytesPerLine()),
          bits(image->bits()),
          visited((size_t(w) * size_t(h) + 63) / 64, 0),
          fill(fill),
          tolerance(tolerance)
    {
        // The colour distance (the largest channel difference) is within
        // the tolerance exactly when every channel is: one table per channel.
        if constexpr (!AlphaRule) {
            for (int k = 0; k < 4; ++k) {
                const int seedChannel = int((seedColor >> (8 * k)) & 0xFFu);
                for (int v = 0; v < 256; ++v)
                    channelMatches[k][v] = std::abs(v - seedChannel) <= tolerance;
            }
        }
    }

    void run(int x, int y)
    {
        // The seed enters without a match test, as a run of its own.
        fillRun({x, x, y});
        while (!pending.empty()) {
            const Run r = pending.back();
            pending.pop_back();
            // Runs are maximal on their row, so a span that reached any part
            // of this one has covered all of it.
            if (!isVisited(r.left, r.y))
                fillRun(r);
        }
    }

private:
    // Pixels left .. right of row y, all unvisited and matching when queued.
    struct Run {
        int left;
        int right;
        int y;
    };

    quint32* row(int y) const { return reinterpret_cast<quint32*>(bits + qsizetype(y) * stride); }

    // A visible seed matches by colour distance, a (nearly) transparent one
    // by the candidate's alpha alone.
    bool fillMatches(quint32 c) const
    {
        if constexpr (AlphaRule) {
            return int(c >> 24) <= tolerance;
        } else {
            return channelMatches[0][c & 0xFFu] & channelMatches[1][(c >> 8) & 0xFFu] &
                   channelMatches[2][(c >> 16) & 0xFFu] & channelMatches[3][c >> 24];
        }
    }

    size_t index(int x, int y) const { return size_t(y) * size_t(w) + size_t(x); }
    bool isVisited(int x, int y) const
    {
        const size_t i = index(x, y);
        return (visited[i >> 6] >> (i & 63)) & 1u;
    }

    bool open(const quint32* r, int x, int y) const
    {
        return !isVisited(x, y) && fillMatches(r[x]);
    }

    // The first x in from .. to - 1 of row y whose visited bit is `state`, or to.
    template <bool state> int nextWithVisited(int y, int from, int to) const
    {
        const size_t base = index(0, y);
        size_t i = base + size_t(from);
        const size_t end = base + size_t(to);
        while (i < end) {
            const std::uint64_t word = state ? visited[i >> 6] : ~visited[i >> 6];
            const std::uint64_t hits = word >> (i & 63);
            if (hits != 0) {
                i += size_t(std::countr_zero(hits));
                break;
            }
            i = (i | 63) + 1;
        }
        return int(std::min(i, end) - base);
    }

    // The first x in from .. limit - 1 that does not match, or limit.
    int matchEnd(const quint32* r, int x, int limit) const
    {
        if constexpr (AlphaRule) {
            // Eight alpha tests at a time without an early exit, which the
            // compiler turns into vector code; the first miss ends the run.
            while (x + 8 <= limit) {
                unsigned hits = 0;
                for (int k = 0; k < 8; ++k)
                    hits |= unsigned(fillMatches(r[x + k])) << k;
                if (hits != 0xFFu)
                    return x + std::countr_one(hits);
                x += 8;
            }
        }
        while (x < limit && fillMatches(r[x]))
            ++x;
        return x;
    }

    // The end of the run of unvisited matching pixels that starts at x,
    // taken one word of visited bits at a time.
    int openRunEnd(const quint32* r, int y, int x) const
    {
        while (x < w) {
            const int wordEnd = std::min(w, x + int(64 - (index(x, y) & 63)));
            x = matchEnd(r, x, nextWithVisited<true>(y, x, wordEnd));
            if (x < wordEnd)
                break;
        }
        return x;
    }

    void markVisited(int y, int left, int right)
    {
        size_t i = index(left, y);
        const size_t end = index(right, y) + 1;
        while (i < end && (i & 63) != 0) {
            visited[i >> 6] |= std::uint64_t(1) << (i & 63);
            ++i;
        }
        for (; i + 64 <= end; i += 64)
            visited[i >> 6] = ~std::uint64_t(0);
        for (; i < end; ++i)
            visited[i >> 6] |= std::uint64_t(1) << (i & 63);
    }

    void fillRun(Run run)
    {
        quint32* r = row(run.y);
        int left = run.left;
        while (left > 0 && open(r, left - 1, run.y))
            --left;
        const int right = openRunEnd(r, run.y, run.right + 1) - 1;
        markVisited(run.y, left, right);
        std::fill(r + left, r + right + 1, fill);
        if (run.y > 0)
            queueRuns(run.y - 1, left, right);
        if (run.y < h - 1)
            queueRuns(run.y + 1, left, right);
    }

    void queueRuns(int y, int left, int right)
    {
        const quint32* r = row(y);
        int x = left;
        while (x <= right) {
            x = nextWithVisited<false>(y, x, right + 1);
            if (x > right)
                break;
            if (!fillMatches(r[x])) {
                ++x;
                continue;
            }
            // The run may reach past right; it is queued whole, so one pop
            // fills all of it and a copy queued from the other side is
            // skipped as visited.
            const int end = openRunEnd(r, y, x + 1);
            pending.push_back({x, end - 1, y});
            x = end;
        }
    }

    const int w;
    const int h;
    const qsizetype stride;
    uchar* const bits;
    std::vector<std::uint64_t> visited;
    std::vector<Run> pending;
    const quint32 fill;
    const int tolerance;
    bool channelMatches[4][256] = {};
};

} // namespace

void floodFill(QImage* image, int x, int y, quint32 fill, int tolerance)
{
    if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return;
    if (image->format() != QImage::Format_RGBA8888)
        *image = image->convertToFormat(QImage::Format_RGBA8888);

    const quint32 seedColor = reinterpret_cast<const quint32*>(image->constScanLine(y))[x];
    if (seedColor == fill)
        return;

    if ((seedColor >> 24) < 32)
        ScanlineFill<true>(image, seedColor, fill, tolerance).run(x, y);
    else
        ScanlineFill<false>(image, seedColor, fill, tolerance).run(x, y);
}
