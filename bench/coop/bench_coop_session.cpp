// Co-op session speed on 127.0.0.1, each figure against a bare framed
// baseline over the same kind of loopback sockets, timed in the same
// iterations (interleaved), so the ratio holds on a busy machine:
// - stroke latency: one client's sendStroke to another's strokeReceived,
//   against the round trip of a framed echo;
// - relay throughput with 10 and 50 clients, against a bare relay that
//   forwards frames by their length field without reading them;
// - writing and reading one stroke message directly, against QJsonDocument.

#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"
#include "coop/StrokeWire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Compares co-op sessions and the stroke codec with simpler baselines. The session benchmarks keep
// host, clients, bare server and bare clients on one thread, so nothing moves unless spinUntil
// pumps the event loop. Each iteration first times the session and then the baseline, waiting on
// counters that the read handlers raise. Those counters only grow, so a wait compares them with a
// value noted before sending. The codec benchmark needs no sockets and times batches of direct
// calls.
void ensureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "bench_coop_session";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

// Polls without sleeping, so the time to wake a waiting thread does not enter the measured delays.
// The condition is tested before the deadline, and one that already holds returns true without
// processing any events. False means that the time ran out.
bool spinUntil(const std::function<bool()>& done, int deadlineMs = 20000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Counts whole frames in a byte stream by their length field only.
struct FrameCounter {
    QByteArray buffer;
    // Running total of complete frames, never reset; callers note it before a send and wait for it
    // to rise.
    int frames = 0;
    // Returns the complete frames taken off the buffer.
    QList<QByteArray> take(const QByteArray& bytes)
    {
        buffer.append(bytes);
        QList<QByteArray> out;
        qsizetype at = 0;
        while (buffer.size() - at >= 4) {
            const quint32 len = qFromBigEndian<quint32>(buffer.constData() + at);
            if (buffer.size() - at < qsizetype(len) + 4)
                break;
            // Copies the frame with its 4-byte length, so it can be forwarded unchanged and
            // outlives the removal from the buffer below.
            out.append(buffer.mid(at, qsizetype(len) + 4));
            at += qsizetype(len) + 4;
        }
        buffer.remove(0, at);
        frames += int(out.size());
        return out;
    }
};

// The baseline server: with echo, each frame goes back to its sender; as a
// relay, to every other connection. Frames are not parsed.
class BareServer {
public:
    explicit BareServer(bool echo) : echo(echo)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // Each connection has its own counter, because half a frame from one sender must
                // not be joined to bytes from another.
                conns.push_back({s, std::make_unique<FrameCounter>()});
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { onRead(s); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    size_t connections() const { return conns.size(); }

private:
    void onRead(QTcpSocket* from)
    {
        // Finds the sender's entry by its socket pointer, handles what it sent and returns. The
        // cost of the search grows with the number of connections.
        for (auto& c : conns) {
            if (c.socket != from)
                continue;
            for (const QByteArray& frame : c.counter->take(from->readAll())) {
                if (echo) {
                    from->write(frame);
                    continue;
                }
                // One incoming frame becomes one write per other connection: with 10 clients, 9
                // writes.
                for (auto& other : conns)
                    if (other.socket != from)
                        other.socket->write(frame);
            }
            return;
        }
    }

    struct Conn {
        // Not owned here: sockets from nextPendingConnection() are children of the server and are
        // deleted with it.
        QTcpSocket* socket;
        std::unique_ptr<FrameCounter> counter;
    };
    bool echo;
    QTcpServer server;
    std::vector<Conn> conns;
};

struct BareClient {
    QTcpSocket socket;
    FrameCounter counter;
    // Only begins to connect; the benchmarks wait until the server has counted the connection. The
    // handler captures this, so the object must stay at one address.
    explicit BareClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { counter.take(socket.readAll()); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

Stroke benchStroke()
{
    Stroke s;
    // Sixteen points from (100, 200) to (152.5, 218.75), the same on every call, so all
    // measurements carry an equal load.
    for (int i = 0; i < 16; ++i)
        s.points.push_back({100.0f + float(i) * 3.5f, 200.0f + float(i) * 1.25f});
    s.color = QColor(200, 40, 40, 255);
    s.width = 6.0f;
    return s;
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The co-op session under test: one host and n clients on this thread.
struct CoopRig {
    // Declared before the clients, so it is destroyed after them.
    CoopSession host;
    std::vector<std::unique_ptr<CoopSession>> clients;
    // Sum over all clients, not a count per client. The host's own strokeReceived is not connected
    // to it.
    int delivered = 0;

    bool start(int n)
    {
        // Every client joins at once from one address.
        CoopPeerLimits limits;
        limits.maxWaitingPeers = n;
        limits.maxWaitingPerAddress = n;
        limits.maxPeersPerAddress = n;
        host.setPeerLimits(limits);
        if (!host.host("Host", 0))
            return false;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<CoopSession>());
            QObject::connect(clients.back().get(), &CoopSession::strokeReceived, [this] { ++delivered; });
            clients.back()->join("127.0.0.1", QString("c%1").arg(i), host.hostPort());
        }
        // The user list includes the host, so two clients are in when it holds three entries.
        return spinUntil([&] { return host.users().size() == n + 1; });
    }
};

void BM_StrokeLatency(benchmark::State& state)
{
    ensureApp();
    CoopRig rig;
    BareServer echo(true);
    BareClient echoClient(echo.port());
    if (!rig.start(2) || !spinUntil([&] { return echo.connections() == 1; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    const Stroke stroke = benchStroke();
    const QByteArray frame = encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(stroke)}});
    double sessionSeconds = 0, echoSeconds = 0;
    for (auto _ : state) {
        // Noted before sending. With two clients a stroke has one other client to reach, so a
        // single rise ends the wait.
        const int before = rig.delivered;
        auto t0 = Clock::now();
        rig.clients[0]->sendStroke(stroke);
        if (!spinUntil([&] { return rig.delivered > before; })) {
            state.SkipWithError("stroke not delivered");
            return;
        }
        const double s = secondsSince(t0);
        // Only the session's part becomes the iteration time; the echo below appears solely in the
        // counters.
        state.SetIterationTime(s);
        sessionSeconds += s;

        const int echoed = echoClient.counter.frames;
        t0 = Clock::now();
        echoClient.socket.write(frame);
        if (!spinUntil([&] { return echoClient.counter.frames > echoed; })) {
            state.SkipWithError("echo not returned");
            return;
        }
        echoSeconds += secondsSince(t0);
    }
    const double n = double(state.iterations());
    state.counters["echo_rtt_us"] = echoSeconds / n * 1e6;
    state.counters["ratio_vs_echo"] = echoSeconds > 0 ? sessionSeconds / echoSeconds : 0;
}
BENCHMARK(BM_StrokeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RelayThroughput(benchmark::State& state)
{
    ensureApp();
    const int n = int(state.range(0));
    CoopRig rig;
    BareServer relay(false);
    std::vector<std::unique_ptr<BareClient>> bare;
    for (int i = 0; i < n; ++i)
        bare.push_back(std::make_unique<BareClient>(relay.port()));
    if (!rig.start(n) || !spinUntil([&] { return relay.connections() == size_t(n); })) {
        state.SkipWithError("set-up failed");
        return;
    }
    const Stroke stroke = benchStroke();
    // Carries a "from" member as well, unlike the frame in the latency test, so that the bare
    // relay moves a message naming its sender.
    const QByteArray frame =
        encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(stroke)}, {"from", "c0"}});
    // Each of the n clients sends one stroke to the n - 1 others: 90 deliveries for 10 clients,
    // 2450 for 50.
    const int perRound = n * (n - 1);
    double sessionSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const int before = rig.delivered;
        auto t0 = Clock::now();
        for (auto& c : rig.clients)
            c->sendStroke(stroke);
        // Waits for the sum of deliveries, so the round lasts until the slowest client has its
        // strokes.
        if (!spinUntil([&] { return rig.delivered >= before + perRound; })) {
            state.SkipWithError("strokes not delivered");
            return;
        }
        const double s = secondsSince(t0);
        state.SetIterationTime(s);
        sessionSeconds += s;

        // The bare clients count separately, so their totals are added up before the send and
        // again on each poll.
        int bareBefore = 0;
        for (auto& c : bare)
            bareBefore += c->counter.frames;
        t0 = Clock::now();
        for (auto& c : bare)
            c->socket.write(frame);
        if (!spinUntil([&] {
                int total = 0;
                for (auto& c : bare)
                    total += c->counter.frames;
                return total >= bareBefore + perRound;
            })) {
            state.SkipWithError("bare relay stalled");
            return;
        }
        bareSeconds += secondsSince(t0);
    }
    // Items are deliveries, not strokes sent, the same unit as in the two rate counters below.
    state.SetItemsProcessed(state.iterations() * perRound);
    state.counters["strokes_per_s"] =
        benchmark::Counter(double(state.iterations()) * perRound / sessionSeconds);
    state.counters["bare_frames_per_s"] = benchmark::Counter(double(state.iterations()) * perRound / bareSeconds);
    // Time over time for equal numbers of deliveries: 2 would mean that the session needs twice as
    // long as the bare relay.
    state.counters["ratio_vs_bare_relay"] = bareSeconds > 0 ? sessionSeconds / bareSeconds : 0;
}
BENCHMARK(BM_RelayThroughput)->Arg(10)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// The benchmark's stroke message (16 points, about 300 bytes) written and
// read directly and through QJsonDocument, timed in the same iterations.
void BM_StrokeFrameCodec(benchmark::State& state)
{
    const Stroke stroke = benchStroke();
    // Drops the 4-byte length, since both readers below are given the payload alone.
    const QByteArray payload = encodeStrokeFrame(stroke).mid(4);
    constexpr int kRounds = 200;
    double write = 0, writeQt = 0, read = 0, readQt = 0;
    // Reads the clock once around 200 calls, which keeps the cost of the clock small next to the
    // work, and adds the result to the given total.
    auto timed = [](double* total, auto&& f) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            f();
        *total += secondsSince(t0);
    };
    for (auto _ : state) {
        timed(&write, [&] { benchmark::DoNotOptimize(encodeStrokeFrame(stroke)); });
        timed(&writeQt, [&] {
            benchmark::DoNotOptimize(encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(stroke)}}));
        });
        timed(&read, [&] {
            // A new Stroke for each read, so no call profits from memory the previous one
            // reserved; the Qt variant does the same.
            Stroke out;
            benchmark::DoNotOptimize(readStrokePayload(payload, &out));
        });
        // Counts both steps, parsing the text into a QJsonObject and converting that into a
        // Stroke, because the direct reader does both in one call.
        timed(&readQt, [&] {
            QJsonObject msg;
            Stroke out;
            parseMessage(payload, &msg);
            benchmark::DoNotOptimize(strokeFromJson(msg.value("stroke").toObject(), &out));
        });
    }
    // Calls per variant, not iterations: 1000 iterations make 200000 calls, and 0.4 s in total
    // would be 2 us each.
    const double n = double(state.iterations()) * kRounds;
    state.counters["frame_bytes"] = double(payload.size() + 4);
    state.counters["write_us"] = write / n * 1e6;
    state.counters["qjson_write_us"] = writeQt / n * 1e6;
    state.counters["read_us"] = read / n * 1e6;
    state.counters["qjson_read_us"] = readQt / n * 1e6;
    // Below 1 the direct code is faster than the way through QJsonDocument.
    state.counters["write_vs_qjson"] = write / writeQt;
    state.counters["read_vs_qjson"] = read / readQt;
}
// Without manual time, the reported iteration covers all four batches, 800 calls in all, so the
// variants can be compared only through the counters.
BENCHMARK(BM_StrokeFrameCodec)->Unit(benchmark::kMillisecond);

} // namespace
