// Canvas engine costs against a memcpy of one 1920 x 1080 layer measured in
// the same run, cold (from memory) and warm (MemcpyBaseline.h): each figure
// "vs_cold_memcpy" is its time over the cold copy's. The bucket fill, a stroke
// commit, the flat composite after an edit and rebuilt whole (on one thread
// and on all), a repaint and the live composite while drawing; the undo
// history's memory against the budget of 20 whole images per layer, and what
// clears from co-op peers leave held.

#include <tbb/global_control.h>

#include "bench/MemcpyBaseline.h"
#include "canvas/CanvasWidget.h"
#include "canvas/FloodFill.h"
#include "canvas/StrokePainter.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>
#include <util/base.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace
{

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr size_t kLayerBytes = size_t(kW) * kH * 4;

using Clock = std::chrono::steady_clock;

void quietLog(int, const char*, va_list, void*) {}

void ensureApp()
{
    static int argc = 1;
    static char name[] = "bench_canvas";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        base_set_log_handler(&quietLog, nullptr); // rebuild lines on every iteration
        // Nothing is shown, so no display is needed to run the benchmarks.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
}

// Runs body once per iteration with setup outside the timing, and reports
// the mean time of body as a ratio to a cold memcpy of one layer measured
// just before.
template <typename Setup, typename Body>
void timedRatio(benchmark::State& state, Setup&& setup, Body&& body)
{
    const MemcpyBaseline baseline = measureMemcpy(kLayerBytes);
    reportBaseline(state, baseline);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        body();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double mean = total / double(state.iterations());
    state.counters["vs_cold_memcpy"] = mean / baseline.coldSeconds;
    state.counters["ms"] = mean * 1e3;
}

QImage transparentLayer()
{
    QImage image(kW, kH, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    return image;
}

Stroke longStroke()
{
    Stroke s;
    s.color = QColor(200, 30, 30, 255);
    s.width = 12.0f;
    for (int i = 0; i < 200; ++i)
        s.points.push_back(
            {200.0f + 7.0f * float(i), 540.0f + 300.0f * std::sin(float(i) * 0.05f)});
    return s;
}

// The whole canvas in one region: arg 0 a transparent layer (the alpha
// rule), arg 1 an opaque one (the colour distance).
void BM_FloodFillFullCanvas(benchmark::State& state)
{
    const bool opaque = state.range(0) != 0;
    QImage image = transparentLayer();
    const quint32 colours[2][2] = {{0x00000000u, 0x00FFFFFFu}, {0xFF0000FFu, 0xFFFF0000u}};
    QImage start = image;
    start.fill(colours[opaque][0]);
    timedRatio(
        state, [&] { image = start.copy(); },
        [&] {
            floodFill(&image, 960, 540, colours[opaque][1], opaque ? 200 : 0);
            benchmark::DoNotOptimize(image.constBits());
        });
}
BENCHMARK(BM_FloodFillFullCanvas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A fill bounded by a drawing: spans are short and many.
void BM_FloodFillAroundStrokes(benchmark::State& state)
{
    QImage drawn = transparentLayer();
    for (int row = 0; row < 12; ++row) {
        Stroke s = longStroke();
        for (StrokePoint& p : s.points)
            p.y += float(row * 90 - 540);
        paintStroke(&drawn, s, 0);
    }
    QImage image;
    timedRatio(
        state, [&] { image = drawn.copy(); },
        [&] {
            floodFill(&image, 5, 5, 0xFF00FF00u, 30);
            benchmark::DoNotOptimize(image.constBits());
        });
}
BENCHMARK(BM_FloodFillAroundStrokes)->Unit(benchmark::kMillisecond);

// One freehand stroke committed into a layer: snapshot, paint, commit.
void BM_StrokeCommit(benchmark::State& state)
{
    ensureApp();
    CanvasWidget canvas(kW, kH);
    const Stroke stroke = longStroke();
    timedRatio(
        state, [] {},
        [&] {
            canvas.beginUndoSnapshot();
            canvas.applyStroke(stroke);
            canvas.commitUndoSnapshot();
        });
}
BENCHMARK(BM_StrokeCommit)->Unit(benchmark::kMillisecond);

CanvasWidget* layeredCanvas(int layers)
{
    auto* canvas = new CanvasWidget(kW, kH);
    for (int i = 1; i < layers; ++i)
        canvas->addLayer();
    for (int i = 0; i < layers; ++i) {
        canvas->setActiveLayer(i);
        Stroke s = longStroke();
        for (StrokePoint& p : s.points)
            p.y += float(i * 20 - 100);
        canvas->applyStroke(s);
    }
    canvas->setActiveLayer(layers / 2);
    return canvas;
}

// The flat composite after an edit of the active layer: the path of every
// live upload and jitter tick.
void BM_FlatCompositeAfterEdit(benchmark::State& state)
{
    ensureApp();
    std::unique_ptr<CanvasWidget> canvas(layeredCanvas(int(state.range(0))));
    canvas->flatComposite();
    const Stroke touch = [] {
        Stroke s;
        s.points = {{10, 10}};
        s.color = Qt::black;
        return s;
    }();
    timedRatio(
        state, [&] { canvas->applyStroke(touch); },
        [&] { benchmark::DoNotOptimize(canvas->flatComposite().constBits()); });
}
BENCHMARK(BM_FlatCompositeAfterEdit)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// Every cache rebuilt: after a layer is added, moved, shown or hidden. Args:
// the layers; 1 for one thread, 0 for all; 1 when the canvas has read its
// layers before (it then skips their transparent tiles), 0 for the first
// rebuild of newly loaded layers, each read whole. Five runs, of which the
// median counts.
void BM_FlatCompositeFullRebuild(benchmark::State& state)
{
    ensureApp();
    std::unique_ptr<tbb::global_control> oneThread;
    if (state.range(1) == 1)
        oneThread = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    const bool readBefore = state.range(2) == 1;
    std::unique_ptr<CanvasWidget> canvas(layeredCanvas(int(state.range(0))));
    const QList<Layer> drawn = canvas->layers();
    const int active = canvas->activeLayer();
    timedRatio(
        state,
        [&] {
            if (readBefore) {
                canvas->invalidateComposite();
                return;
            }
            QList<Layer> loaded = drawn;
            for (Layer& layer : loaded)
                layer.image = layer.image.copy();
            canvas->setLayers(loaded, active);
        },
        [&] { benchmark::DoNotOptimize(canvas->flatComposite().constBits()); });
}
BENCHMARK(BM_FlatCompositeFullRebuild)
    ->Args({3, 0, 1})
    ->Args({10, 0, 1})
    ->Args({10, 1, 1})
    ->Args({10, 1, 0})
    ->ArgNames({"layers", "one_thread", "read_before"})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Bytes of distinct pixel data the parked histories hold after 25 edits on
// each of two layers, switching between them, as a ratio to the budget of
// 20 whole images per layer.
void BM_UndoHistoryMemory(benchmark::State& state)
{
    ensureApp();
    const Stroke stroke = longStroke();
    double ratio = 0;
    for (auto _ : state) {
        CanvasWidget canvas(kW, kH);
        canvas.addLayer();
        for (int i = 0; i < 25; ++i)
            for (int layer = 0; layer < 2; ++layer) {
                canvas.setActiveLayer(layer);
                canvas.beginUndoSnapshot();
                canvas.applyStroke(stroke);
                canvas.commitUndoSnapshot();
            }
        canvas.undo();
        canvas.addLayer(); // parks the last active layer's history too
        std::set<const uchar*> distinct;
        for (const Layer& layer : canvas.layers()) {
            for (const QImage& image : layer.undoStack)
                distinct.insert(image.constBits());
            for (const QImage& image : layer.redoStack)
                distinct.insert(image.constBits());
        }
        ratio = double(distinct.size() * kLayerBytes) / double(2 * 20 * kLayerBytes);
    }
    state.counters["ratio_vs_budget"] = ratio;
}
BENCHMARK(BM_UndoHistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// What 20 clears from another participant cost a co-op editor's canvas,
// each after a stroke of theirs, with history off (arg 0, the co-op editor)
// and on (arg 1): whole layers the history holds afterwards, and the time of
// one stroke and clear against a memcpy of one layer.
void BM_RemoteClears(benchmark::State& state)
{
    ensureApp();
    const bool history = state.range(0) != 0;
    const Stroke stroke = longStroke();
    const MemcpyBaseline baseline = measureMemcpy(kLayerBytes);
    double seconds = 0, heldLayers = 0;
    for (auto _ : state) {
        CanvasWidget canvas(kW, kH);
        canvas.setHistoryEnabled(history);
        const auto t0 = Clock::now();
        for (int i = 0; i < 20; ++i) {
            canvas.applyRemoteStroke(stroke);
            canvas.clearCanvas();
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count() / 20;
        canvas.addLayer(); // parks the first layer's history where it can be counted
        std::set<const uchar*> distinct;
        for (const QImage& image : canvas.layers().front().undoStack)
            distinct.insert(image.constBits());
        heldLayers = double(distinct.size());
    }
    const double mean = seconds / double(state.iterations());
    state.counters["held_layers"] = heldLayers;
    state.counters["held_MB"] = heldLayers * double(kLayerBytes) / 1e6;
    reportBaseline(state, baseline);
    state.counters["clear_vs_cold_memcpy"] = mean / baseline.coldSeconds;
}
BENCHMARK(BM_RemoteClears)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the editor view while drawing ----------------------------------------

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Widget pixels of a wavy line across the view, strokes apart from one another.
QPoint strokePoint(int stroke, int i)
{
    return {40 + i * 18, 100 + (stroke * 37) % 700 + int(40 * std::sin(i * 0.3))};
}

// Ten layers, `strokes` strokes drawn with the mouse on the active one, and a
// live stroke of 80 points in progress, in a 1600 x 900 view.
std::unique_ptr<CanvasWidget> canvasWhileDrawing(int strokes)
{
    ensureApp();
    std::unique_ptr<CanvasWidget> canvas(layeredCanvas(10));
    canvas->resize(1600, 900);
    canvas->show();
    canvas->setBrushSize(10.0f);
    canvas->setColor(QColor(30, 90, 200));
    for (int s = 0; s < strokes; ++s) {
        sendMouse(canvas.get(), QEvent::MouseButtonPress, strokePoint(s, 0), Qt::LeftButton,
                  Qt::LeftButton);
        for (int i = 1; i < 30; ++i)
            sendMouse(canvas.get(), QEvent::MouseMove, strokePoint(s, i), Qt::NoButton,
                      Qt::LeftButton);
        sendMouse(canvas.get(), QEvent::MouseButtonRelease, strokePoint(s, 29), Qt::LeftButton,
                  Qt::NoButton);
    }
    sendMouse(canvas.get(), QEvent::MouseButtonPress, strokePoint(strokes, 0), Qt::LeftButton,
              Qt::LeftButton);
    for (int i = 1; i < 80; ++i)
        sendMouse(canvas.get(), QEvent::MouseMove, strokePoint(strokes, i), Qt::NoButton,
                  Qt::LeftButton);
    return canvas;
}

// One repaint of the view during a live stroke, into an image of the
// window's format. The bar: within a 60 Hz frame, and the same however many
// strokes were drawn before (arg 0).
void BM_RepaintDuringLiveStroke(benchmark::State& state)
{
    std::unique_ptr<CanvasWidget> canvas = canvasWhileDrawing(int(state.range(0)));
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    canvas->render(&target); // caches built
    timedRatio(
        state, [] {},
        [&] {
            canvas->render(&target);
            benchmark::DoNotOptimize(target.constBits());
        });
    state.counters["frame_share_60hz"] = state.counters["ms"] / (1000.0 / 60.0);
}
BENCHMARK(BM_RepaintDuringLiveStroke)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);

// One repaint while the pointer only moves over the canvas (the cursor mark
// follows it), after the same strokes.
void BM_RepaintWhileHovering(benchmark::State& state)
{
    std::unique_ptr<CanvasWidget> canvas = canvasWhileDrawing(int(state.range(0)));
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(800, 450), Qt::LeftButton,
              Qt::NoButton);
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    canvas->render(&target);
    int step = 0;
    timedRatio(
        state,
        [&] {
            ++step;
            sendMouse(canvas.get(), QEvent::MouseMove, QPoint(400 + step % 400, 450),
                      Qt::NoButton, Qt::NoButton);
        },
        [&] {
            canvas->render(&target);
            benchmark::DoNotOptimize(target.constBits());
        });
    state.counters["frame_share_60hz"] = state.counters["ms"] / (1000.0 / 60.0);
}
BENCHMARK(BM_RepaintWhileHovering)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);

// The canvas-size composite with the live stroke, which the editor hands to
// the OBS source at most every 33 ms while the user draws: after each move
// of the pointer (outside the timing), the older one still held as the
// source holds it. Bakes come every 61 moves.
void BM_ComposeForDisplayDuringLiveStroke(benchmark::State& state)
{
    std::unique_ptr<CanvasWidget> canvas = canvasWhileDrawing(int(state.range(0)));
    QImage held = canvas->composeForDisplay();
    int step = 80;
    timedRatio(
        state,
        [&] {
            // Back and forth along the wave, as a hand draws.
            ++step;
            const int along = step % 160 < 80 ? step % 80 : 79 - step % 80;
            sendMouse(canvas.get(), QEvent::MouseMove, strokePoint(int(state.range(0)), along),
                      Qt::NoButton, Qt::LeftButton);
        },
        [&] { held = canvas->composeForDisplay(); });
}
BENCHMARK(BM_ComposeForDisplayDuringLiveStroke)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
