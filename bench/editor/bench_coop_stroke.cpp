// A co-op stroke from the pointer to the other side's co-op source at
// 1920x1080, on 127.0.0.1, against the round trip of a bare framed echo
// over the same kind of loopback sockets, timed in the same iterations.
//
// The drawing side is a co-op CanvasWidget (pieces fitted to the shared
// limits) whose pieces go out through a client session, as the co-op
// editor's do; the other side is this process's hosting session with the
// shared co-op canvas and a "quenlark_coop_canvas" source on the real
// libobs. One iteration, timed: a pointer move that makes one piece, the
// event loop until the shared canvas has painted it, the snapshot the
// source takes of it, and a render of the source (texture upload and draw,
// done by libobs and here by software OpenGL) into a render target made
// once. Then, untimed, the GPU is waited for and the target read back
// until the piece's pixel is there. The product's own share is the part up
// to the snapshot; the figure with the render is reported beside it.

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopCanvasSource.h"
#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"
#include "host/ObsHost.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

bool spinUntil(const std::function<bool()>& done, int deadlineMs = 10000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// A framed echo: the server sends every whole frame straight back.
struct FramedEcho {
    QTcpServer server;
    QTcpSocket* served = nullptr;
    QTcpSocket client;
    QByteArray echoBuffer;
    QByteArray clientBuffer;

    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!spinUntil([&] { return server.hasPendingConnections(); }))
            return false;
        served = server.nextPendingConnection();
        served->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(served, &QTcpSocket::readyRead, served, [this] {
            echoBuffer.append(served->readAll());
            while (echoBuffer.size() >= 4) {
                const qsizetype len = qsizetype(qFromBigEndian<quint32>(echoBuffer.constData())) + 4;
                if (echoBuffer.size() < len)
                    break;
                served->write(echoBuffer.left(len));
                echoBuffer.remove(0, len);
            }
        });
        return spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; });
    }

    // One frame out and back.
    bool roundTrip(const QByteArray& frame)
    {
        client.write(frame);
        return spinUntil([&] {
            clientBuffer.append(client.readAll());
            if (clientBuffer.size() < frame.size())
                return false;
            clientBuffer.remove(0, frame.size());
            return true;
        });
    }
};

struct CoopStrokePath {
    QTemporaryDir settingsDir;
    std::unique_ptr<QApplication> app;
    ObsHost host;
    obs_source_t* source = nullptr;
    std::unique_ptr<CoopSession> drawer;
    std::unique_ptr<CanvasWidget> canvas;
    std::unique_ptr<ObsRenderTarget> target;
    FramedEcho echo;
    QByteArray sampleFrame;
    bool ready = false;
    int step = 0;
    // Summed over the pieces: pointer move to the shared canvas painted,
    // the source's snapshot, its render, and (untimed) the GPU wait and
    // read-back.
    double toSharedSeconds = 0.0;
    double snapshotSeconds = 0.0;
    double renderSeconds = 0.0;
    double readBackSeconds = 0.0;

    CoopStrokePath()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
        static int argc = 1;
        static char name[] = "bench_coop_stroke";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        registerStrokeMetaType();
        if (!host.start(kW, kH)) {
            std::fprintf(stderr, "host: %s\n", host.lastError().c_str());
            return;
        }
        static const obs_source_info info = makeCoopSourceInfo();
        obs_register_source(&info);
        source = obs_source_create("quenlark_coop_canvas", "bench coop", nullptr, nullptr);
        CoopSession* session = CoopSession::instance();
        CoopCanvas::instance();
        if (!session->host(QStringLiteral("Host"), 0))
            return;
        drawer = std::make_unique<CoopSession>();
        drawer->join(QStringLiteral("127.0.0.1"), QStringLiteral("Drawer"), session->hostPort());
        if (!spinUntil([&] { return drawer->isLive() && session->users().size() == 2; }))
            return;
        canvas = std::make_unique<CanvasWidget>(int(kW), int(kH));
        canvas->resize(int(kW), int(kH)); // one widget pixel per canvas pixel
        canvas->show();
        // The drawing side's own repaint (bench_canvas) would run on this
        // event loop, in the path; on a real participant it runs in another
        // process.
        canvas->setUpdatesEnabled(false);
        canvas->setSharedStrokeLimits(true);
        canvas->setColor(QColor(255, 40, 90));
        canvas->setBrushSize(6);
        QObject::connect(canvas.get(), &CanvasWidget::coopStrokeSegment, canvas.get(),
                         [this](Stroke piece) { drawer->sendStroke(piece); });
        Stroke sample;
        sample.points = {{10, 10}, {13, 10}};
        sample.color = QColor(255, 40, 90);
        sample.width = 6;
        sampleFrame = encodeFrame({{"t", "stroke"}, {"stroke", strokeToJson(sample)}, {"from", "Drawer"}});
        target = std::make_unique<ObsRenderTarget>(kW, kH);
        ready = echo.start();
    }

    ~CoopStrokePath()
    {
        target.reset();
        canvas.reset();
        drawer.reset();
        CoopSession::instance()->stop();
        if (source)
            ObsHost::releaseSource(source);
        host.stop();
    }

    QPoint widgetPoint(int x, int y) const
    {
        const QPointF origin = canvas->widgetToCanvas(QPoint(0, 0));
        return QPoint(int(x - origin.x()), int(y - origin.y()));
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(canvas->mapToGlobal(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    // One new piece, 4 px right of the last, on rows 12 px apart; a new row
    // starts with a press. Returns false on a stuck path.
    bool strokeToTexture()
    {
        const int perRow = int(kW - 40) / 4;
        const int row = (step / perRow) % int((kH - 40) / 12);
        const int column = step % perRow;
        ++step;
        const int y = 20 + row * 12;
        const int x = 20 + column * 4;
        if (column == 0) {
            mouse(QEvent::MouseButtonRelease, widgetPoint(x, y), Qt::NoButton);
            if (row == 0)
                CoopCanvas::instance()->clearLocal(); // a fresh canvas per sweep
            mouse(QEvent::MouseButtonPress, widgetPoint(x, y), Qt::LeftButton);
            ++step;
            return strokeToTexture();
        }
        using Clock = std::chrono::steady_clock;
        const quint64 before = CoopCanvas::instance()->revision();
        const auto t0 = Clock::now();
        mouse(QEvent::MouseMove, widgetPoint(x, y), Qt::LeftButton);
        if (!spinUntil([&] { return CoopCanvas::instance()->revision() != before; }))
            return false;
        const auto t1 = Clock::now();
        // Taken here first, so that the render finds it taken and the two
        // are timed apart; the render uploads this very image.
        const QImage snapshot = CoopCanvas::instance()->snapshot();
        const auto t2 = Clock::now();
        if (!target->draw(kW, kH, [this] { obs_source_video_render(source); }))
            return false;
        const auto t3 = Clock::now();
        const QImage shown = target->read();
        const auto t4 = Clock::now();
        toSharedSeconds += std::chrono::duration<double>(t1 - t0).count();
        snapshotSeconds += std::chrono::duration<double>(t2 - t1).count();
        renderSeconds += std::chrono::duration<double>(t3 - t2).count();
        readBackSeconds += std::chrono::duration<double>(t4 - t3).count();
        return !shown.isNull() && qAlpha(shown.pixel(x, y)) > 0;
    }
};

CoopStrokePath& path()
{
    static CoopStrokePath instance;
    return instance;
}

void BM_CoopStrokeToOtherSidesTexture(benchmark::State& state)
{
    CoopStrokePath& p = path();
    if (!p.ready) {
        state.SkipWithError("no co-op set-up (libobs, sessions or echo)");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double echoSeconds = 0.0;
    p.toSharedSeconds = p.snapshotSeconds = p.renderSeconds = p.readBackSeconds = 0.0;
    auto timedSeconds = [&p] { return p.toSharedSeconds + p.snapshotSeconds + p.renderSeconds; };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!p.echo.roundTrip(p.sampleFrame)) {
            state.SkipWithError("echo stuck");
            return;
        }
        echoSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        const double before = timedSeconds();
        if (!p.strokeToTexture()) {
            state.SkipWithError("stroke never reached the source");
            return;
        }
        state.SetIterationTime(timedSeconds() - before);
    }
    const double n = double(state.iterations());
    const double productSeconds = p.toSharedSeconds + p.snapshotSeconds;
    auto perEcho = [&](double seconds) { return echoSeconds > 0 ? seconds / echoSeconds : 0.0; };
    state.counters["echo_us"] = 1e6 * echoSeconds / n;
    // Pointer to the shared canvas (network, decoding, painting), the
    // snapshot, and libobs's upload and draw of it.
    state.counters["to_shared_us"] = 1e6 * p.toSharedSeconds / n;
    state.counters["snapshot_us"] = 1e6 * p.snapshotSeconds / n;
    state.counters["render_us"] = 1e6 * p.renderSeconds / n;
    state.counters["product_per_echo"] = perEcho(productSeconds);
    state.counters["with_render_per_echo"] = perEcho(timedSeconds());
    // What the harness adds outside the timing: the GPU wait and read-back.
    state.counters["read_back_us"] = 1e6 * p.readBackSeconds / n;
}
BENCHMARK(BM_CoopStrokeToOtherSidesTexture)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace
