// The cost of a save, each against a baseline measured in this run on the
// same 1080p canvas of three drawn layers:
// - Snapshot: what the user-interface thread pays per autosave, against a
//   memcpy of one frame ("ratio_vs_memcpy").
// - Write: the whole save through staged files, the journal and renames,
//   against the same PNGs saved in place by QImage::save ("ratio_vs_in_place").
// - WriteSmall: the same for twelve 8x8 layers, where the file operations
//   rather than the PNG encoding make the cost.

#include "canvas/CanvasWidget.h"
#include "editor/CanvasFiles.h"
#include "plugin/CanvasDataDir.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
const QString kKey = QStringLiteral("bench-canvas");

struct Setup {
    QTemporaryDir config;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<CanvasWidget> canvas;
    std::vector<unsigned char> copyTarget = std::vector<unsigned char>(size_t(kW) * kH * 4);

    Setup()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_canvas_files";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        canvas = std::make_unique<CanvasWidget>(kW, kH);
        QList<Layer> layers;
        for (int i = 0; i < 3; ++i) {
            Layer layer(kW, kH, QStringLiteral("Layer %1").arg(i + 1));
            QPainter p(&layer.image);
            p.setRenderHint(QPainter::Antialiasing);
            for (int s = 0; s < 60; ++s) {
                p.setPen(QPen(QColor::fromHsv((s * 37 + i * 90) % 360, 220, 230), 4 + s % 12,
                              Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF((s * 131 + i * 17) % kW, (s * 71) % kH),
                           QPointF((s * 53 + 400) % kW, (s * 97 + i * 300) % kH));
            }
            layers.append(layer);
        }
        canvas->setLayers(layers, 2);
        canvas->compositeImage(); // the flat cache, as it stands after drawing
        QDir().mkpath(canvasDataDir(kKey));
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

template <typename F>
double secondsPer(int rounds, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

double secondsSince(std::chrono::steady_clock::time_point t0, int64_t iterations)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
           / double(iterations);
}

void Snapshot(benchmark::State& state)
{
    Setup& s = setup();
    const QImage frame = s.canvas->compositeImage();
    const double copy = secondsPer(50, [&] {
        std::memcpy(s.copyTarget.data(), frame.constBits(), s.copyTarget.size());
        benchmark::ClobberMemory();
    });
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SaveSnapshot snapshot = makeSaveSnapshot(s.canvas.get(), kKey);
        benchmark::DoNotOptimize(snapshot.layerImages.constData());
    }
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["ratio_vs_memcpy"] = secondsSince(t0, state.iterations()) / copy;
}

// The save of `snapshot`, again and again, against its PNGs saved in place.
void measureWrite(benchmark::State& state, const SaveSnapshot& snapshot)
{
    const QString inPlace = snapshot.dir + QStringLiteral("/in-place");
    QDir().mkpath(inPlace);
    const double baseline = secondsPer(3, [&] {
        for (qsizetype i = 0; i < snapshot.layerImages.size(); ++i)
            snapshot.layerImages[i].save(inPlace + QStringLiteral("/canvas_layer_%1.png").arg(i), "PNG");
        snapshot.flatImage.save(inPlace + QStringLiteral("/canvas.png"), "PNG");
    });
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SaveSnapshot next = snapshot;
        next.generation = 0; // every round is written
        writeSnapshot(next);
    }
    state.counters["in_place_ms"] = baseline * 1e3;
    state.counters["ratio_vs_in_place"] = secondsSince(t0, state.iterations()) / baseline;
}

void Write(benchmark::State& state)
{
    Setup& s = setup();
    measureWrite(state, makeSaveSnapshot(s.canvas.get(), kKey));
}

void WriteSmall(benchmark::State& state)
{
    setup();
    SaveSnapshot snapshot;
    snapshot.dir = canvasDataDir(QStringLiteral("bench-small-canvas"));
    for (int i = 0; i < 12; ++i) {
        QImage image(8, 8, QImage::Format_RGBA8888);
        image.fill(QColor::fromHsv(i * 30, 200, 200));
        snapshot.layerImages.append(image);
        snapshot.layerNames.append(QStringLiteral("Layer %1").arg(i + 1));
        snapshot.layerVisible.append(true);
        snapshot.layerOpacity.append(1.0f);
    }
    snapshot.flatImage = snapshot.layerImages.last();
    QDir().mkpath(snapshot.dir);
    measureWrite(state, snapshot);
}

} // namespace

BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(Write)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WriteSmall)->Unit(benchmark::kMillisecond)->Iterations(20);
