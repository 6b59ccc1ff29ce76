// A host under a flood, as a streamer would have it: this process runs the
// product's hosting session, the shared co-op canvas at 1920 x 1080, the
// open co-op editor and a "quenlark_coop_canvas" source that libobs renders
// at 30 fps (the output channel shows it). coop_flood_peer processes join on
// 127.0.0.1: an attacker that sends whole-canvas fills and clears as fast as
// TCP takes them, an honest participant that draws a small stroke every
// 100 ms, an observer of the relays and an idle participant (the product's
// own client). The flood lasts $QL_FLOOD_SECONDS (default 2, for the smoke
// run; 10 for the figures). Reported:
//   timer_late_max_ms    the most a 50 ms timer on this thread fired late (goal <= 100)
//   relay_p99_ms         honest strokes relayed to the observer, 99th percentile (goal <= 200),
//   relay_p50_ms, relay_max_ms, and relay_p99_vs_echo against a bare framed echo's round trip
//   ping_gap_max_ms      the longest wait between two pings at the honest participant (every 2000)
//   rss_growth_mb        this process's resident memory, most during the flood over before it (goal < 100)
//   honest_all_relayed   1 when every honest stroke reached the observer
//   idle_matches_host    1 when the idle participant's canvas ends equal to the host's
//   attacker_frames, attacker_handled_per_s  the flood, and how fast the host took it up
//   drain_per_s, backlog_at_kick  the attacker's backlog (what the kernels' buffers took) goes on
//                        at its share once it stopped sending; after a second the host kicks it

#include "coop/CoopCanvas.h"
#include "coop/CoopCanvasSource.h"
#include "coop/CoopSession.h"
#include "editor/DrawingWindow.h"
#include "host/ObsHost.h"
#include "tests/support/EventLoop.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;
constexpr int kTimerMs = 50;

using Clock = std::chrono::steady_clock;

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A coop_flood_peer process and the lines it printed.
struct Peer {
    QProcess process;
    QByteArray out;

    bool start(const QStringList& args)
    {
        process.start(QL_FLOOD_PEER_EXE, args);
        return process.waitForStarted(10000);
    }
    void tell(const char* line)
    {
        process.write(QByteArray(line) + '\n');
        process.waitForBytesWritten(1000);
    }
    bool printed(const QByteArray& line)
    {
        out.append(process.readAllStandardOutput());
        return out.startsWith(line + '\n') || out.contains('\n' + line + '\n');
    }
    // The rest of the latest line that starts with `tag`, once there is one.
    QByteArray lineAfter(const QByteArray& tag)
    {
        out.append(process.readAllStandardOutput());
        const qsizetype at = out.lastIndexOf("\n" + tag);
        const qsizetype start = at >= 0 ? at + 1 : (out.startsWith(tag) ? 0 : -1);
        if (start < 0)
            return QByteArray();
        const qsizetype end = out.indexOf('\n', start);
        return end < 0 ? QByteArray() : out.mid(start + tag.size(), end - start - tag.size());
    }
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

// The host's side: libobs, the source in the output, the session, the
// shared canvas and the open co-op editor.
struct FloodHost {
    QTemporaryDir settingsDir;
    std::unique_ptr<QApplication> app;
    ObsHost obs;
    obs_scene_t* scene = nullptr;
    DrawingWindow* editor = nullptr;
    bool ready = false;

    FloodHost()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
        static int argc = 1;
        static char name[] = "bench_coop_flood";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        if (!obs.start(kW, kH)) {
            std::fprintf(stderr, "host: %s\n", obs.lastError().c_str());
            return;
        }
        static const obs_source_info info = makeCoopSourceInfo();
        obs_register_source(&info);
        scene = obs_scene_create("Scene");
        obs_source_t* coop = obs_source_create("quenlark_coop_canvas", "coop", nullptr, nullptr);
        obs_scene_add(scene, coop);
        obs_source_release(coop);
        obs_set_output_source(0, obs_scene_get_source(scene));
        CoopCanvas::instance();
        if (!CoopSession::instance()->host(QStringLiteral("Host"), 0))
            return;
        editor = new DrawingWindow(nullptr, nullptr, true);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->resize(1280, 800);
        editor->show();
        ready = true;
    }

    ~FloodHost()
    {
        CoopSession::instance()->stop();
        delete editor;
        obs_set_output_source(0, nullptr);
        if (scene)
            ObsHost::releaseSource(obs_scene_get_source(scene));
        obs.stop();
    }

    QByteArray imageHash() const
    {
        const QImage image = CoopCanvas::instance()->snapshot();
        return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()),
                                        QCryptographicHash::Sha1)
            .toHex();
    }
};

FloodHost& floodHost()
{
    static FloodHost instance;
    return instance;
}

void BM_HostUnderFlood(benchmark::State& state)
{
    FloodHost& h = floodHost();
    if (!h.ready) {
        state.SkipWithError("no host (libobs, session or editor)");
        return;
    }
    const int seconds = std::max(1, qEnvironmentVariableIntValue("QL_FLOOD_SECONDS") ?: 2);
    CoopSession* session = CoopSession::instance();
    const QString port = QString::number(session->hostPort());

    long long attackerHandled = 0, honestHandled = 0;
    QObject counting;
    QObject::connect(session, &CoopSession::strokeReceived, &counting, [&](const Stroke&, const QString& from) {
        ++(from == QLatin1String("Attacker") ? attackerHandled : honestHandled);
    });
    QObject::connect(session, &CoopSession::clearReceived, &counting, [&](const QString& from) {
        if (from == QLatin1String("Attacker"))
            ++attackerHandled;
    });

    for (auto _ : state) {
        CoopCanvas::instance()->clearLocal();
        Peer honest, attacker;
        if (!honest.start({"honest", port, QString::number(seconds)})
            || !waitUntil([&] { return honest.printed("READY"); }, 30000)
            || !attacker.start({"attack", port, QString::number(seconds)})
            || !waitUntil([&] { return session->users().size() == 5; }, 30000)) {
            state.SkipWithError("the participants did not join");
            return;
        }
        settle(500); // the joins settle, the source renders
        const double rssBefore = residentMb();
        double rssMax = rssBefore;
        double lateMax = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ui;
        ui.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ui, &QTimer::timeout, [&] {
            lateMax = std::max(lateMax, double(sinceTick.nsecsElapsed()) / 1e6 - kTimerMs);
            sinceTick.start();
            rssMax = std::max(rssMax, residentMb());
        });
        ui.start(kTimerMs);

        const auto t0 = Clock::now();
        attacker.tell("go");
        honest.tell("go");
        QByteArray sent, drawn;
        const bool flooded = waitUntil(
            [&] {
                sent = attacker.lineAfter("SENT ");
                drawn = honest.lineAfter("DRAWN ");
                return !sent.isEmpty() && !drawn.isEmpty();
            },
            (seconds + 30) * 1000);
        const auto stopped = Clock::now();
        const long long frames = sent.toLongLong();
        const int strokes = drawn.toInt();
        // The honest strokes are all through at once; the attacker's backlog
        // (what the kernels' buffers took: minutes of fills) drains at its
        // share meanwhile, until the host's user kicks it.
        const bool honestThrough = flooded && waitUntil([&] { return honestHandled >= strokes; }, 30000);
        const long long handledAtStop = attackerHandled;
        const auto drainStart = Clock::now();
        settle(1000);
        const double drainPerSecond = double(attackerHandled - handledAtStop)
            / std::chrono::duration<double>(Clock::now() - drainStart).count();
        ui.stop();
        for (const CoopUser& user : session->users())
            if (user.nick == QLatin1String("Attacker"))
                session->kick(user.id);
        const long long backlogAtKick = frames - attackerHandled;

        QList<QByteArray> report;
        bool allRelayed = false;
        waitUntil(
            [&] {
                honest.tell("report");
                settle(50);
                report = honest.lineAfter("REPORT ").split(' ');
                allRelayed = report.size() == 7 && report[0].toInt() == strokes;
                return allRelayed;
            },
            10000);
        const QByteArray hostHash = h.imageHash();
        bool idleMatches = false;
        waitUntil(
            [&] {
                honest.tell("image");
                settle(50);
                const QList<QByteArray> image = honest.lineAfter("IMAGE ").split(' ');
                idleMatches = image.size() == 2 && image[0].toLongLong() == attackerHandled + honestHandled
                    && image[1] == hostHash;
                return idleMatches;
            },
            30000);
        state.SetIterationTime(std::chrono::duration<double>(stopped - t0).count());
        if (!honestThrough)
            state.SkipWithError("the honest strokes did not all reach the host");
        if (!allRelayed || !idleMatches)
            std::fprintf(stderr, "bench_coop_flood: %s\n",
                         !allRelayed ? "an honest stroke never reached the observer"
                                     : "the idle participant's canvas differs from the host's");

        const double echoUs = report.size() == 7 ? report[6].toDouble() : 0.0;
        const double p99 = report.size() == 7 ? report[2].toDouble() : -1;
        state.counters["timer_late_max_ms"] = lateMax;
        state.counters["relay_p50_ms"] = report.size() == 7 ? report[1].toDouble() : -1;
        state.counters["relay_p99_ms"] = p99;
        state.counters["relay_max_ms"] = report.size() == 7 ? report[3].toDouble() : -1;
        state.counters["relay_p99_vs_echo"] = echoUs > 0 ? p99 * 1000.0 / echoUs : 0;
        state.counters["ping_gap_max_ms"] = report.size() == 7 ? report[5].toDouble() : -1;
        state.counters["pings"] = report.size() == 7 ? report[4].toDouble() : -1;
        state.counters["rss_growth_mb"] = rssMax - rssBefore;
        state.counters["honest_all_relayed"] = allRelayed ? 1 : 0;
        state.counters["idle_matches_host"] = idleMatches ? 1 : 0;
        state.counters["attacker_frames"] = double(frames);
        state.counters["attacker_handled_per_s"] =
            double(handledAtStop) / std::chrono::duration<double>(drainStart - t0).count();
        state.counters["drain_per_s"] = drainPerSecond;
        state.counters["backlog_at_kick"] = double(backlogAtKick);
    }
}
BENCHMARK(BM_HostUnderFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
