// Many clients drawing at once through one host on 127.0.0.1. The host runs
// on a thread of its own, so its event-loop latency can be measured while
// the clients (on the test's thread) flood it. Figures are printed, not
// asserted; what is asserted is that nothing is lost, doubled or reordered.

#include "test_session_support.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int kClients = 32;
constexpr int kStrokesEach = 200;
constexpr int kProbeIntervalMs = 10;

// How late the host thread's timer fires: a direct view of its loop latency.
struct LoopProbe {
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 maxLateNs = 0;
    qint64 sumLateNs = 0;
    qint64 ticks = 0;

    void onTick()
    {
        const qint64 now = clock.nsecsElapsed();
        const qint64 late = now - lastNs - qint64(kProbeIntervalMs) * 1000000;
        lastNs = now;
        if (late > 0) {
            maxLateNs = std::max(maxLateNs, late);
            sumLateNs += late;
        }
        ++ticks;
    }
};

} // namespace

TEST(Load, EveryClientGetsEveryOtherClientsStrokesOnceInOrderAndNoneOfItsOwn)
{
    ensureApp();
    QThread hostThread;
    hostThread.start();
    auto* host = new CoopSession;
    // Every client joins at once from one address, so all of them wait for
    // their hello together, and all of them take part from it.
    CoopPeerLimits limits;
    limits.maxWaitingPeers = kClients;
    limits.maxWaitingPerAddress = kClients;
    limits.maxPeersPerAddress = kClients;
    host->setPeerLimits(limits);
    host->moveToThread(&hostThread);
    std::atomic<int> hostReceived{0};
    QObject::connect(host, &CoopSession::strokeReceived, host, [&](const Stroke&, const QString&) { ++hostReceived; },
                     Qt::DirectConnection);

    LoopProbe probe;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        host,
        [&] {
            ASSERT_TRUE(host->host("Host", 0));
            port = host->hostPort();
            probe.timer = new QTimer(host);
            probe.timer->setTimerType(Qt::PreciseTimer);
            probe.timer->setInterval(kProbeIntervalMs);
            QObject::connect(probe.timer, &QTimer::timeout, probe.timer, [&] { probe.onTick(); });
            probe.clock.start();
            probe.timer->start();
        },
        Qt::BlockingQueuedConnection);
    ASSERT_NE(port, 0);

    // received[r][s]: how many strokes of sender s receiver r has seen; each
    // must carry the next sequence number.
    std::vector<std::vector<int>> received(kClients, std::vector<int>(kClients, 0));
    int faults = 0, delivered = 0;
    std::vector<std::unique_ptr<CoopSession>> clients;
    for (int r = 0; r < kClients; ++r) {
        clients.push_back(std::make_unique<CoopSession>());
        QObject::connect(clients.back().get(), &CoopSession::strokeReceived,
                         [&, r](const Stroke& s, const QString& from) {
                             const int sender = int(s.points.at(0).x);
                             const int seq = int(s.points.at(0).y);
                             if (sender < 0 || sender >= kClients || sender == r
                                 || from != QString("c%1").arg(sender) || seq != received[r][sender])
                                 ++faults;
                             else
                                 ++received[r][sender];
                             ++delivered;
                         });
        clients.back()->join("127.0.0.1", QString("c%1").arg(r), port);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& c : clients)
                if (!c->isLive() || c->users().size() != kClients + 1)
                    return false;
            return true;
        },
        60000));

    QElapsedTimer wall;
    wall.start();
    for (int seq = 0; seq < kStrokesEach; ++seq) {
        for (int sender = 0; sender < kClients; ++sender)
            clients[size_t(sender)]->sendStroke(makeStroke({{float(sender), float(seq)}, {1.0f, 2.0f}}));
        QCoreApplication::processEvents();
    }
    const int expected = kClients * (kClients - 1) * kStrokesEach;
    ASSERT_TRUE(waitUntil([&] { return delivered >= expected && hostReceived == kClients * kStrokesEach; },
                          150000))
        << delivered << " of " << expected << " delivered";
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    settle(100);

    EXPECT_EQ(faults, 0);
    EXPECT_EQ(delivered, expected);
    for (int r = 0; r < kClients; ++r)
        for (int s = 0; s < kClients; ++s)
            ASSERT_EQ(received[r][s], s == r ? 0 : kStrokesEach) << "receiver " << r << " sender " << s;

    QMetaObject::invokeMethod(host, [&] { probe.timer->stop(); host->stop(); }, Qt::BlockingQueuedConnection);
    hostThread.quit();
    hostThread.wait();
    delete host;

    std::printf("[load] %d clients x %d strokes: %d deliveries in %.2f s = %.0f strokes/s relayed; "
                "host loop latency over %lld ticks: mean %.2f ms, max %.2f ms\n",
                kClients, kStrokesEach, delivered, seconds, delivered / seconds,
                static_cast<long long>(probe.ticks),
                probe.ticks ? double(probe.sumLateNs) / double(probe.ticks) / 1e6 : 0.0,
                double(probe.maxLateNs) / 1e6);
}
