// The live path of the editor on a 1920 x 1080 canvas with 5 layers, on the
// real libobs: a pointer move on the canvas (the stroke grows, the window
// composes the layers with the live stroke and hands the image to the
// source), then the source's render, which uploads that image into its
// texture. Measured against a memcpy of one layer in the same run:
//   ratio_vs_memcpy   one live upload (compose + setLiveImage + upload) over the copy
//   of_throttle       the same time as a share of the 33 ms live-upload interval
//   update_ms         pointer move to the image handed to the source
//   upload_ms         the source's render that puts it into the texture
//   cpu_ratio_vs_memcpy  the same ratio in this thread's processor time, which a
//                        busy machine inflates less than the wall clock

#include "canvas/CanvasWidget.h"
#include "editor/DrawingWindow.h"
#include "editor/LiveUploadThrottle.h"
#include "host/ObsHost.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kLayers = 5;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One editor window on one canvas source, built once for the whole run.
struct LivePath {
    QTemporaryDir settingsDir;
    std::unique_ptr<QApplication> app;
    ObsHost host;
    obs_source_t* source = nullptr;
    CanvasSource* record = nullptr;
    std::unique_ptr<DrawingWindow> window;
    CanvasWidget* canvas = nullptr;
    gs_texrender_t* target = nullptr;
    qint64 nowMs = 0;
    int step = 0;
    bool ready = false;

    LivePath()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        static int argc = 1;
        static char name[] = "bench_live_path";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        if (!host.start(kW, kH)) {
            std::fprintf(stderr, "host: %s\n", host.lastError().c_str());
            return;
        }
        static const obs_source_info info = makeCanvasSourceInfo();
        obs_register_source(&info);
        source = obs_source_create("quenlark_canvas", "bench", nullptr, nullptr);
        record = findCanvasSource(source);
        window = std::make_unique<DrawingWindow>(record, nullptr, false);
        window->resize(1600, 950);
        window->show();
        QCoreApplication::processEvents();
        canvas = window->findChild<CanvasWidget*>();
        fillLayers();
        LiveUploadThrottle::shared().setClock([this] { return nowMs; });
        obs_enter_graphics();
        target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        obs_leave_graphics();
        ready = canvas && record && target;
    }

    ~LivePath()
    {
        LiveUploadThrottle::shared().setClock(nullptr);
        window.reset();
        if (target) {
            obs_enter_graphics();
            gs_texrender_destroy(target);
            obs_leave_graphics();
        }
        if (source)
            ObsHost::releaseSource(source);
        host.stop();
    }

    // Five layers of scattered translucent discs, the third one active.
    void fillLayers()
    {
        QList<Layer> layers;
        for (int i = 0; i < kLayers; ++i) {
            Layer layer(kW, kH, QStringLiteral("Layer %1").arg(i + 1));
            QPainter p(&layer.image);
            p.setRenderHint(QPainter::Antialiasing);
            for (int d = 0; d < 60; ++d) {
                p.setBrush(QColor::fromHsv((d * 37 + i * 60) % 360, 200, 230, 160));
                p.setPen(Qt::NoPen);
                p.drawEllipse(QPointF((d * 331 + i * 97) % kW, (d * 173 + i * 53) % kH), 60, 60);
            }
            p.end();
            layers.append(layer);
        }
        canvas->setLayers(layers, 2);
    }

    QPoint widgetPoint(double x, double y) const
    {
        const QPointF origin = canvas->widgetToCanvas(QPoint(0, 0));
        const QPointF far = canvas->widgetToCanvas(QPoint(1000, 1000));
        return QPoint(int(std::lround((x - origin.x()) * 1000.0 / (far.x() - origin.x()))),
                      int(std::lround((y - origin.y()) * 1000.0 / (far.y() - origin.y()))));
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(at), QPointF(canvas->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }

    void press() { mouse(QEvent::MouseButtonPress, widgetPoint(200, 540), Qt::LeftButton, Qt::LeftButton); }
    void release() { mouse(QEvent::MouseButtonRelease, widgetPoint(200, 540), Qt::LeftButton, Qt::NoButton); }

    // One pointer move along a wave across the canvas; far enough from the
    // last point that the canvas always takes it.
    void move()
    {
        ++step;
        const double x = 200 + (step * 6) % 1500;
        const double y = 540 + 300 * std::sin(step * 0.05);
        nowMs += LiveUploadThrottle::kIntervalMs; // every move is due
        mouse(QEvent::MouseMove, widgetPoint(x, y), Qt::NoButton, Qt::LeftButton);
    }

    // The source's render as OBS runs it for a frame, into a target of the
    // base size: the upload of the newest live image and the draw.
    void render()
    {
        obs_enter_graphics();
        gs_texrender_reset(target);
        if (gs_texrender_begin(target, kW, kH)) {
            vec4 clear = {};
            gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
            gs_ortho(0.0f, float(kW), 0.0f, float(kH), -100.0f, 100.0f);
            gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
            while (gs_effect_loop(effect, "Draw"))
                record->render(effect);
            gs_texrender_end(target);
        }
        gs_flush();
        obs_leave_graphics();
    }
};

LivePath& livePath()
{
    static LivePath* path = new LivePath; // lives to the end of the process
    return *path;
}

std::vector<unsigned char>& layerCopy()
{
    static std::vector<unsigned char> bytes(size_t(kW) * kH * 4);
    return bytes;
}

struct Seconds {
    double wall = 0;
    double cpu = 0;
};

// Seconds per memcpy of one layer, measured now.
Seconds memcpyLayerSeconds()
{
    const QImage& layer = livePath().canvas->layers().first().image;
    const int rounds = 20;
    const auto t0 = Clock::now();
    const double c0 = threadCpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(layerCopy().data(), layer.constBits(), layerCopy().size());
        benchmark::ClobberMemory();
    }
    return {secondsSince(t0) / rounds, (threadCpuSeconds() - c0) / rounds};
}

void BM_MemcpyOneLayer(benchmark::State& state)
{
    LivePath& path = livePath();
    if (!path.ready) {
        state.SkipWithError("no host");
        return;
    }
    const QImage& layer = path.canvas->layers().first().image;
    for (auto _ : state) {
        std::memcpy(layerCopy().data(), layer.constBits(), layerCopy().size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_LiveUpload(benchmark::State& state)
{
    LivePath& path = livePath();
    if (!path.ready) {
        state.SkipWithError("no host");
        return;
    }
    const Seconds copy = memcpyLayerSeconds();
    path.press();
    const double c0 = threadCpuSeconds();
    double updateSeconds = 0;
    double uploadSeconds = 0;
    const int uploadsBefore = path.record->perf.uploads;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        path.move();
        const auto t1 = Clock::now();
        path.render();
        updateSeconds += std::chrono::duration<double>(t1 - t0).count();
        uploadSeconds += secondsSince(t1);
    }
    const double cpu = threadCpuSeconds() - c0;
    path.release();
    QCoreApplication::processEvents();
    const double n = double(state.iterations());
    const double total = (updateSeconds + uploadSeconds) / n;
    state.counters["update_ms"] = updateSeconds / n * 1e3;
    state.counters["upload_ms"] = uploadSeconds / n * 1e3;
    state.counters["memcpy_us"] = copy.wall * 1e6;
    state.counters["ratio_vs_memcpy"] = total / copy.wall;
    state.counters["cpu_ratio_vs_memcpy"] = cpu / n / copy.cpu;
    state.counters["of_throttle"] = total / (LiveUploadThrottle::kIntervalMs / 1000.0);
    state.counters["uploads_per_move"] = double(path.record->perf.uploads - uploadsBefore) / n;
}

} // namespace

BENCHMARK(BM_MemcpyOneLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
