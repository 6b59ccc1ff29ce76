// The host under load on 127.0.0.1: 50 clients each send a burst of strokes
// at once; the host (the process's CoopSession and CoopCanvas, painting
// every stroke into the shared image as in OBS) relays them to the 49
// others. Reported: the host thread's CPU time per relayed stroke and the
// delay until the first relayed stroke reaches a client, each against the
// round trip of a bare framed echo over the same loopback in the same run.

#include "coop/CoopCanvas.h"
#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Measures what one host spends on relaying strokes while many clients send at once. The clients
// and a plain echo server live on a second thread, so the CPU clock read on the benchmark thread
// leaves their work out. The benchmark posts start() and burst() to that thread, then runs its own
// event loop until a signal tells it that all clients were welcomed or that the burst has arrived
// in full. Counters in the clients object are written on its thread and read by the benchmark
// after the signal. An echo measurement follows each round and serves as the yardstick for the
// ratios.
constexpr int kClients = 50;
constexpr int kBurst = 200; // strokes per client per round

using Clock = std::chrono::steady_clock;

void ensureGuiApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "bench_coop_load";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
}

// Counts only the calling thread's CPU time, so time asleep in the event loop and work on the
// clients' thread are left out. A single reading means little; callers subtract two taken on the
// same thread.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Splits a byte stream into frames by the length field alone.
struct FrameSplitter {
    // Holds the tail of an unfinished frame between calls, so each connection needs a splitter of
    // its own.
    QByteArray buffer;
    template <typename F> void feed(const QByteArray& bytes, F&& onPayload)
    {
        buffer.append(bytes);
        qsizetype at = 0;
        while (buffer.size() - at >= 4) {
            const quint32 len = qFromBigEndian<quint32>(buffer.constData() + at);
            // The length does not include its own 4 bytes. With 25 bytes buffered and two frames
            // of length 10, the first takes 14 bytes; the 11 left are short of 14 and wait for the
            // next feed.
            if (buffer.size() - at < qsizetype(len) + 4)
                break;
            // The view points into the buffer and is valid only during the callback, because the
            // bytes are removed after the loop.
            onPayload(QByteArrayView(buffer.constData() + at + 4, qsizetype(len)));
            at += qsizetype(len) + 4;
        }
        buffer.remove(0, at);
    }
};

// The clients and the echo server, on a thread of their own.
class Clients : public QObject {
    Q_OBJECT

public:
    struct Conn {
        QTcpSocket* socket = nullptr;
        FrameSplitter frames;
        bool welcomed = false;
        int strokes = 0;
    };

    std::vector<std::unique_ptr<Conn>> conns;
    QTcpServer* echo = nullptr;
    int welcomed = 0;
    // A running total over all rounds, matching Conn::strokes, which is not reset between bursts
    // either.
    int expectedPerClient = 0;
    int complete = 0;
    Clock::time_point burstStart;
    Clock::time_point firstRelay;
    bool sawRelay = false;

    void start(quint16 hostPort)
    {
        // Created here and not in a constructor because start() runs on the clients' thread, and
        // Qt requires child objects and sockets to belong to the thread that uses them.
        echo = new QTcpServer(this);
        echo->listen(QHostAddress::LocalHost, 0);
        connect(echo, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = echo->nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
        for (int i = 0; i < kClients; ++i) {
            auto c = std::make_unique<Conn>();
            c->socket = new QTcpSocket(this);
            // The read handler keeps this raw pointer. Conn is held by unique_ptr, so its address
            // stays the same when the vector grows.
            Conn* conn = c.get();
            connect(conn->socket, &QTcpSocket::readyRead, this, [this, conn] { onRead(conn); });
            connect(conn->socket, &QTcpSocket::connected, this, [conn, i] {
                conn->socket->write(encodeFrame(QJsonObject{{"t", "hello"}, {"nick", QString("c%1").arg(i)}}));
            });
            conn->socket->connectToHost(QHostAddress::LocalHost, hostPort);
            conns.push_back(std::move(c));
        }
    }

    void burst()
    {
        complete = 0;
        sawRelay = false;
        // Each client gets the strokes of the 49 others: 49 * 200 = 9800 after the first burst,
        // 19600 after the second.
        expectedPerClient += (kClients - 1) * kBurst;
        // All frames are encoded before burstStart is taken, so the first-relay delay does not
        // include building them.
        std::vector<QByteArray> bursts;
        for (int i = 0; i < kClients; ++i) {
            QByteArray bytes;
            for (int k = 0; k < kBurst; ++k) {
                Stroke s;
                // Spreads the strokes over the canvas without random numbers, so every round draws
                // the same ones. For i = 3 and k = 5, x is 20 + 166 = 186 and y is 20 + 92 = 112.
                const float x = float(20 + (i * 37 + k * 11) % 1800);
                const float y = float(20 + (i * 19 + k * 7) % 1000);
                s.points = {{x, y}, {x + 5, y + 3}};
                s.color = QColor(200, 40, 40, 255);
                s.width = 8;
                bytes += encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(s)}});
            }
            bursts.push_back(bytes);
        }
        burstStart = Clock::now();
        for (int i = 0; i < kClients; ++i)
            conns[size_t(i)]->socket->write(bursts[size_t(i)]);
    }

signals:
    void allWelcomed();
    void burstDelivered();

private:
    void onRead(Conn* c)
    {
        c->frames.feed(c->socket->readAll(), [&](QByteArrayView payload) {
            // Compact JSON with sorted keys: the type is the last member.
            if (payload.endsWith("\"t\":\"stroke\"}")) {
                if (!sawRelay) {
                    sawRelay = true;
                    firstRelay = Clock::now();
                }
                // The equality holds once per client and round, so complete rises by one for each
                // client and the signal fires when the last one is done.
                if (++c->strokes == expectedPerClient && ++complete == kClients)
                    emit burstDelivered();
            } else if (!c->welcomed && payload.endsWith("\"t\":\"welcome\"}")) {
                c->welcomed = true;
                if (++welcomed == kClients)
                    emit allWelcomed();
            } else if (payload.endsWith("\"t\":\"ping\"}")) {
                // Pings are answered so every client stays a full participant.
                const QJsonObject ping = QJsonDocument::fromJson(payload.toByteArray()).object();
                c->socket->write(encodeFrame(QJsonObject{{"t", "pong"}, {"ts", ping.value("ts")}}));
            }
        });
    }
};

// Runs the host's event loop on this thread until `signal` of the clients
// arrives (or a bound of time passes); true when it arrived.
template <typename Signal> bool runHostUntil(Clients* clients, Signal signal, int boundMs)
{
    QEventLoop loop;
    bool arrived = false;
    // Queued, because the signal is emitted on the clients' thread: the lambda then runs on this
    // thread, and arrived needs no lock.
    QObject::connect(clients, signal, &loop, [&] { arrived = true; loop.quit(); }, Qt::QueuedConnection);
    // With the loop as context, the timer's call is dropped if the loop is destroyed first.
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    loop.exec();
    return arrived;
}

double echoRoundTripSeconds(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return 0;
    Stroke st;
    st.points = {{10, 10}, {15, 13}};
    const QByteArray frame = encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(st)}});
    constexpr int kRounds = 200;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        s.write(frame);
        // TCP may return the frame in pieces, so a round ends by byte count and not at the first
        // read.
        qsizetype got = 0;
        while (got < frame.size() && s.waitForReadyRead(5000))
            got += s.readAll().size();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kRounds;
}

void BM_HostUnderFiftyClients(benchmark::State& state)
{
    ensureGuiApp();
    CoopCanvas* canvas = CoopCanvas::instance(); // paints every relayed stroke
    CoopSession* host = CoopSession::instance();
    host->stop();
    CoopPeerLimits limits; // all clients join at once from one address
    limits.maxWaitingPeers = kClients;
    limits.maxWaitingPerAddress = kClients;
    limits.maxPeersPerAddress = kClients;
    host->setPeerLimits(limits);
    if (!host->host("Host", 0)) {
        state.SkipWithError("could not host");
        return;
    }
    QThread thread;
    thread.start();
    // Has no parent, since Qt does not move an object with a parent to another thread. It is
    // deleted on its own thread further down.
    auto* clients = new Clients;
    clients->moveToThread(&thread);
    const quint16 port = host->hostPort();
    QMetaObject::invokeMethod(clients, [clients, port] { clients->start(port); });
    if (!runHostUntil(clients, &Clients::allWelcomed, 30000) ) {
        state.SkipWithError("clients did not all join");
    }
    int hostStrokes = 0;
    QObject::connect(host, &CoopSession::strokeReceived, host, [&] { ++hostStrokes; });

    double cpu = 0, firstRelay = 0, echo = 0;
    int rounds = 0;
    // A failed join does not return early: the thread and the clients exist by now and must go
    // through the teardown below.
    bool ok = state.error_occurred() == false;
    for (auto _ : state) {
        if (!ok)
            break;
        canvas->clearLocal();
        const int before = hostStrokes;
        const double cpu0 = threadCpuSeconds();
        const auto wall0 = Clock::now();
        QMetaObject::invokeMethod(clients, [clients] { clients->burst(); });
        ok = runHostUntil(clients, &Clients::burstDelivered, 60000);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        cpu += threadCpuSeconds() - cpu0;
        firstRelay += std::chrono::duration<double>(clients->firstRelay - clients->burstStart).count();
        // The host itself must have taken in all 50 * 200 = 10000 strokes, not just passed them
        // on.
        if (hostStrokes - before != kClients * kBurst)
            ok = false;
        state.SetIterationTime(wall);
        // The baseline in the same run, over the same loopback.
        QMetaObject::invokeMethod(clients, [] {}, Qt::BlockingQueuedConnection);
        // Runs after the CPU and wall readings are closed, since it blocks on this same thread and
        // would otherwise count as host time.
        echo += echoRoundTripSeconds(clients->echo->serverPort());
        ++rounds;
    }
    if (!ok)
        state.SkipWithError("a burst was not delivered in full");
    QMetaObject::invokeMethod(clients, [clients] { delete clients; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    host->stop();
    if (rounds == 0)
        return;
    // Counts strokes sent, not deliveries. Three rounds give 30000 strokes, and relayed_deliveries
    // is 49 times that, 1470000.
    const double strokes = double(rounds) * kClients * kBurst;
    const double echoRtt = echo / rounds;
    state.counters["host_cpu_us_per_stroke"] = cpu / strokes * 1e6;
    state.counters["first_relay_ms"] = firstRelay / rounds * 1e3;
    state.counters["echo_rtt_us"] = echoRtt * 1e6;
    state.counters["cpu_per_stroke_vs_echo"] = echoRtt > 0 ? (cpu / strokes) / echoRtt : 0;
    state.counters["first_relay_vs_echo"] = echoRtt > 0 ? (firstRelay / rounds) / echoRtt : 0;
    state.counters["relayed_deliveries"] = strokes * (kClients - 1);
}
// Manual time reports only the wall time of each burst, without clearing the canvas or the echo.
BENCHMARK(BM_HostUnderFiftyClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

#include "bench_coop_load.moc"
