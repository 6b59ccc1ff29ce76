// What one painted piece costs the shared co-op image, and what the worst
// strokes the editor can send cost to paint at 3840x2160, each against a
// memcpy of the same frame measured in the same run:
// - BM_SharedPiece: CoopCanvas::applyLocalStroke of a short segment (paint
//   in place, publish the dirty rectangle) against the bare paintStroke and
//   against the former way (a copy of the whole image per piece);
// - BM_SnapshotAfterPiece: the co-op source's snapshot after one such
//   segment, taken and released as the rendering thread does;
// - BM_WorstEditorStroke: paintStroke of the costliest strokes within the
//   editor's limits (brush up to 9999 px, shapes and segments reaching the
//   coordinate bound), one case per argument.

#include "canvas/StrokeBudget.h"
#include "canvas/StrokePainter.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Makes the one QGuiApplication of the process unless an application object exists already, so
// each benchmark can call this first at no cost. argc and argv are static because Qt keeps
// references to them for as long as the application lives.
void ensureGuiApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "bench_coop_canvas";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
}

// The i-th test segment, always the same for the same i, so the loops being compared paint
// identical strokes. Starts are scattered over x 100 to 1799 and y 100 to 999: i = 50 gives 1850 %
// 1700 + 100 = 250 and 2650 % 900 + 100 = 950. A start recurs only after 15300 pieces, and a
// benchmark here draws 2000.
Stroke piece(int i)
{
    Stroke s;
    const float x = float(100 + (i * 37) % 1700);
    const float y = float(100 + (i * 53) % 900);
    s.points = {{x, y}, {x + 6, y + 4}};
    s.color = QColor(200, 30, 90, 255);
    s.width = 8;
    return s;
}

// Mean seconds of one copy of src's pixels over `rounds` copies; rounds must be above zero. The
// target is allocated before the timer starts, and constBits() reads src without detaching it.
double memcpySeconds(const QImage& src, int rounds)
{
    QImage dst(src.size(), src.format());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(dst.bits(), src.constBits(), size_t(src.sizeInBytes()));
        // Makes the copied pixels count as used, so the compiler can't drop the copy.
        benchmark::DoNotOptimize(dst.bits());
    }
    return double(t.nsecsElapsed()) / 1e9 / rounds;
}

// Each round paints the same 200 pieces in three ways, timed apart, then times a plain frame copy.
// None of the images is cleared between rounds, so all three gather the same strokes.
void BM_SharedPiece(benchmark::State& state)
{
    ensureGuiApp();
    CoopCanvas* canvas = CoopCanvas::instance();
    // The session and canvas are singletons that outlive a benchmark, so the session is stopped
    // and the canvas emptied before measuring.
    CoopSession::instance()->stop();
    canvas->clearLocal();
    QImage bare(canvas->width(), canvas->height(), QImage::Format_RGBA8888);
    bare.fill(Qt::transparent);
    QImage former = bare.copy();
    constexpr int kPieces = 200;
    double shared = 0, paint = 0, copying = 0, frame = 0;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kPieces; ++i)
            canvas->applyLocalStroke(piece(round * kPieces + i), 200);
        shared += double(t.nsecsElapsed()) / 1e9;

        t.restart();
        for (int i = 0; i < kPieces; ++i)
            paintStroke(&bare, piece(round * kPieces + i), 200);
        paint += double(t.nsecsElapsed()) / 1e9;

        // The former way: the whole image copied for every piece, with a
        // reader holding the previous one.
        t.restart();
        // The assignments copy no pixels: held, work and former share one buffer until paintStroke
        // first writes to work, which detaches it and copies the whole image. That copy is the
        // cost measured here.
        for (int i = 0; i < kPieces; ++i) {
            const QImage held = former;
            QImage work = former;
            paintStroke(&work, piece(round * kPieces + i), 200);
            former = work;
            benchmark::DoNotOptimize(held.constBits());
        }
        copying += double(t.nsecsElapsed()) / 1e9;
        frame += memcpySeconds(bare, 5);
        ++round;
        state.SetIterationTime(shared / round);
    }
    // Times are summed over all pieces, while frame gains one mean per round, hence the different
    // divisors: 10 rounds make n = 2000, so 0.04 s in shared would be 20 us a piece.
    const double n = double(round) * kPieces;
    state.counters["shared_piece_us"] = shared / n * 1e6;
    state.counters["paint_only_us"] = paint / n * 1e6;
    state.counters["former_copy_us"] = copying / n * 1e6;
    state.counters["frame_memcpy_us"] = frame / round * 1e6;
    state.counters["shared_vs_paint"] = paint > 0 ? shared / paint : 0;
    state.counters["former_vs_paint"] = paint > 0 ? copying / paint : 0;
    state.counters["shared_vs_memcpy"] = frame > 0 ? (shared / n) / (frame / round) : 0;
}
// Manual time reports only what SetIterationTime is given, which keeps the comparison loops and
// the memcpy out of the benchmark's own figure.
BENCHMARK(BM_SharedPiece)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

void BM_SnapshotAfterPiece(benchmark::State& state)
{
    ensureGuiApp();
    CoopCanvas* canvas = CoopCanvas::instance();
    CoopSession::instance()->stop();
    canvas->clearLocal();
    // Taken and dropped untimed, so whatever the first snapshot costs stays out of the figures.
    canvas->snapshot();
    constexpr int kPieces = 200;
    double snapshots = 0, frame = 0;
    int round = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (int i = 0; i < kPieces; ++i) {
            canvas->applyLocalStroke(piece(round * kPieces + i), 200);
            // Started after the stroke, so painting and publishing the piece are not counted.
            QElapsedTimer t;
            t.start();
            {
                // The inner block ends the snapshot's life before the timer is read, so its
                // release is timed too.
                const QImage taken = canvas->snapshot();
                benchmark::DoNotOptimize(taken.constBits());
            }
            seconds += double(t.nsecsElapsed()) / 1e9;
        }
        snapshots += seconds;
        frame += memcpySeconds(canvas->snapshot(), 5);
        ++round;
        state.SetIterationTime(seconds / kPieces);
    }
    const double n = double(round) * kPieces;
    state.counters["snapshot_us"] = snapshots / n * 1e6;
    state.counters["frame_memcpy_us"] = frame / round * 1e6;
    state.counters["snapshot_vs_memcpy"] = frame > 0 ? (snapshots / n) / (frame / round) : 0;
}
BENCHMARK(BM_SnapshotAfterPiece)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

// The name must be a string literal: the case is copied out of a temporary vector and the pointer
// has to outlive it.
struct WorstCase {
    const char* name;
    Stroke stroke;
};

// A case's position is its benchmark argument, so adding or removing one means changing the
// DenseRange at the registration as well.
std::vector<WorstCase> worstCases()
{
    constexpr float L = float(kMaxStrokeCoordinate);
    auto seg = [](float x0, float y0, float x1, float y1, float w) {
        Stroke s;
        s.points = {{x0, y0}, {x1, y1}};
        s.color = QColor(30, 200, 90, 200);
        s.width = w;
        return s;
    };
    // The two points are opposite corners of the shape's box. As used below, mode 0 is filled and
    // 1 outlined.
    auto shape = [&](float x0, float y0, float x1, float y1, float w, int type, int mode) {
        Stroke s = seg(x0, y0, x1, y1, w);
        s.shape = true;
        s.shapeType = type;
        s.shapeMode = mode;
        return s;
    };
    Stroke dot = seg(1920, 1080, 1920, 1080, 9999);
    // seg always gives two points; cutting to one makes this a dot, and the fill below a single
    // seed.
    dot.points.resize(1);
    Stroke fill = seg(5, 5, 5, 5, 8);
    fill.points.resize(1);
    fill.fill = true;
    return {
        {"segment corner to corner of the coordinate bound, 8 px", seg(-L, -L, L, L, 8)},
        {"segment corner to corner of the coordinate bound, 9999 px", seg(-L, -L, L, L, 9999)},
        {"segment across the canvas, 9999 px", seg(0, 0, 3840, 2160, 9999)},
        {"dot, 9999 px", dot},
        {"fill of the whole canvas", fill},
        {"filled triangle over the coordinate bound", shape(-L, -L, L, L, 8, 2, 0)},
        {"outlined triangle over the coordinate bound, 9999 px", shape(-L, -L, L, L, 9999, 2, 1)},
        {"outlined star, thin band through the canvas, 9999 px", shape(-L, 1000, L, 1100, 9999, 4, 1)},
        {"outlined heart, thin band through the canvas, 9999 px", shape(-L, 1000, L, 1100, 9999, 8, 1)},
        {"outlined ellipse, thin band through the canvas, 9999 px", shape(-L, 1000, L, 1100, 9999, 1, 1)},
    };
}

void BM_WorstEditorStroke(benchmark::State& state)
{
    ensureGuiApp();
    const WorstCase c = worstCases()[size_t(state.range(0))];
    state.SetLabel(c.name);
    QImage canvas(3840, 2160, QImage::Format_RGBA8888);
    Stroke fitted = c.stroke;
    // Fitting may change the stroke, so it works on a copy and before any timing; what gets
    // painted is the fitted stroke.
    if (!fitStrokeToLimits(&fitted)) {
        state.SkipWithError("refused by the limits");
        return;
    }
    double paint = 0, frame = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Cleared outside the timing, so every round starts from the same pixels and the fill case
        // again finds one region covering the whole canvas.
        canvas.fill(Qt::transparent);
        QElapsedTimer t;
        t.start();
        paintStroke(&canvas, fitted, 200);
        const double s = double(t.nsecsElapsed()) / 1e9;
        paint += s;
        frame += memcpySeconds(canvas, 3);
        ++rounds;
        state.SetIterationTime(s);
    }
    state.counters["paint_ms"] = paint / rounds * 1e3;
    state.counters["frame_memcpy_ms"] = frame / rounds * 1e3;
    // Both sums hold one value per round, so the round count cancels out: 0.5 s of painting over
    // 0.05 s of copying gives 10.
    state.counters["ratio_vs_memcpy"] = frame > 0 ? paint / frame : 0;
}
BENCHMARK(BM_WorstEditorStroke)->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
