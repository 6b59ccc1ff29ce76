// The live path of the editor on a 1920 x 1080 canvas with 5 layers, on the
// real libobs: a pointer move on the canvas (the stroke grows, the window
// composes the layers with the live stroke and hands the image to the
// source), then the source's render, which uploads that image into its
// texture. Every figure is a ratio to a memcpy of one layer measured in the
// same run from memory ("cold"; the warm copy is given too, MemcpyBaseline.h).
// The GPU is idle before each timed step: the target's clear and the draws
// are waited for outside the timing, so that neither the upload waits for
// them nor software OpenGL's threads run beside the move.
//   handover_median, _mean   composing and handing over the live image
//                            (the window's live update) per move; the mean
//                            includes the moves that bake
//   handover_cpu_median, _mean  the same in this thread's processor time: on
//                            a loaded machine a preempted thread's wall clock
//                            adds milliseconds to a few moves
//   move_median, _mean       the plug-in's own work per pointer move: the
//                            canvas's input handling and the above
//   upload_median            the source's render that puts the image into
//                            the texture, the whole canvas at once
//   whole_move_median        move and upload
//   upload_floor_median      one gs_texture_set_image of a whole frame into
//                            a texture of its own, the same waits around it:
//                            what the graphics driver takes for the upload
//                            the source makes, whatever the plug-in does
//   whole_move_over_floor    whole_move_median less upload_floor_median
//   move_cpu_median          the move in this thread's processor time

#include "bench/MemcpyBaseline.h"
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
    gs_stagesurf_t* stage = nullptr;
    gs_texture_t* bareTexture = nullptr;
    std::vector<unsigned char> bareFrame;
    qint64 nowMs = 0;
    double handOverSeconds = 0; // of the last move
    double handOverCpuSeconds = 0;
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
        timeHandOver();
        obs_enter_graphics();
        target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        stage = gs_stagesurface_create(kW, kH, GS_RGBA);
        bareTexture = gs_texture_create(kW, kH, GS_RGBA, 1, nullptr, GS_DYNAMIC);
        obs_leave_graphics();
        bareFrame.assign(size_t(kW) * kH * 4, 0x40);
        ready = canvas && record && target && stage && bareTexture;
    }

    ~LivePath()
    {
        LiveUploadThrottle::shared().setClock(nullptr);
        window.reset();
        obs_enter_graphics();
        gs_texture_destroy(bareTexture);
        gs_stagesurface_destroy(stage);
        gs_texrender_destroy(target);
        obs_leave_graphics();
        if (source)
            ObsHost::releaseSource(source);
        host.stop();
    }

    // The window's live update, run from here so that it is timed on its own.
    void timeHandOver()
    {
        if (!canvas)
            return;
        DrawingWindow* w = window.get();
        QObject::disconnect(canvas, &CanvasWidget::strokeUpdated, w, nullptr);
        QObject::connect(canvas, &CanvasWidget::strokeUpdated, w, [this, w] {
            const double c0 = threadCpuSeconds();
            const auto t0 = Clock::now();
            QMetaObject::invokeMethod(w, "onDrawingUpdated", Qt::DirectConnection);
            handOverSeconds = secondsSince(t0);
            handOverCpuSeconds = threadCpuSeconds() - c0;
        });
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

    // Outside the timing: the target cleared, and the GPU done with it and
    // with the last draw from the source's texture.
    void prepareFrame()
    {
        obs_enter_graphics();
        gs_texrender_reset(target);
        if (gs_texrender_begin(target, kW, kH)) {
            vec4 clear = {};
            gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
            gs_texrender_end(target);
        }
        obs_leave_graphics();
        waitForGpu();
    }

    // Reading the target back waits for everything drawn into it.
    void waitForGpu()
    {
        obs_enter_graphics();
        gs_stage_texture(stage, gs_texrender_get_texture(target));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize))
            gs_stagesurface_unmap(stage);
        obs_leave_graphics();
    }

    // A frame as OBS renders it, into a target of the base size, with
    // `draw(effect)` as the one source in it. Returns the seconds of the
    // draw alone.
    template <typename Draw>
    double timedFrame(Draw&& draw)
    {
        double seconds = 0;
        obs_enter_graphics();
        gs_texrender_reset(target);
        if (gs_texrender_begin(target, kW, kH)) {
            gs_ortho(0.0f, float(kW), 0.0f, float(kH), -100.0f, 100.0f);
            gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
            while (gs_effect_loop(effect, "Draw")) {
                const auto t0 = Clock::now();
                draw(effect);
                seconds += secondsSince(t0);
            }
            gs_texrender_end(target);
        }
        gs_flush();
        obs_leave_graphics();
        return seconds;
    }

    // The source's render: the upload of the newest live image and the draw.
    double render()
    {
        return timedFrame([this](gs_effect_t* effect) { record->render(effect); });
    }

    // The same upload with no plug-in code around it: a frame from memory
    // into a dynamic texture of the frame's size, then drawn.
    double bareUpload()
    {
        prepareFrame();
        evictFromCaches(bareFrame.data(), bareFrame.size());
        const double seconds = timedFrame([this](gs_effect_t* effect) {
            gs_texture_set_image(bareTexture, bareFrame.data(), uint32_t(kW * 4), false);
            gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), bareTexture);
            gs_draw_sprite(bareTexture, 0, kW, kH);
        });
        waitForGpu();
        return seconds;
    }
};

LivePath& livePath()
{
    static LivePath* path = new LivePath; // lives to the end of the process
    return *path;
}

void BM_LiveUpload(benchmark::State& state)
{
    LivePath& path = livePath();
    if (!path.ready) {
        state.SkipWithError("no host");
        return;
    }
    const MemcpyBaseline baseline = measureMemcpy(size_t(kW) * kH * 4);
    path.press();
    std::vector<double> handOver, handOverCpu, move, moveCpu, upload, whole;
    for (auto _ : state) {
        path.handOverSeconds = 0;
        const double c0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        path.move();
        move.push_back(secondsSince(t0));
        moveCpu.push_back(threadCpuSeconds() - c0);
        handOver.push_back(path.handOverSeconds);
        handOverCpu.push_back(path.handOverCpuSeconds);
        path.prepareFrame();
        upload.push_back(path.render());
        path.waitForGpu(); // the next move runs with the GPU idle too
        whole.push_back(move.back() + upload.back());
        state.SetIterationTime(whole.back());
    }
    path.release();
    QCoreApplication::processEvents();
    std::vector<double> floor;
    for (int i = 0; i < 31; ++i)
        floor.push_back(path.bareUpload());
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    const double cold = baseline.coldSeconds;
    reportBaseline(state, baseline);
    state.counters["handover_median"] = medianOf(handOver) / cold;
    state.counters["handover_mean"] = mean(handOver) / cold;
    state.counters["handover_cpu_median"] = medianOf(handOverCpu) / cold;
    state.counters["handover_cpu_mean"] = mean(handOverCpu) / cold;
    state.counters["move_median"] = medianOf(move) / cold;
    state.counters["move_mean"] = mean(move) / cold;
    state.counters["move_cpu_median"] = medianOf(moveCpu) / cold;
    state.counters["upload_median"] = medianOf(upload) / cold;
    state.counters["whole_move_median"] = medianOf(whole) / cold;
    state.counters["upload_floor_median"] = medianOf(floor) / cold;
    state.counters["whole_move_over_floor"] = (medianOf(whole) - medianOf(floor)) / cold;
}

} // namespace

BENCHMARK(BM_LiveUpload)->Unit(benchmark::kMillisecond)->UseManualTime();
