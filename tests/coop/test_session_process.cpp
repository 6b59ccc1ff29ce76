// Participants in another process: a host that is killed, and a client that
// is frozen (SIGSTOP) while the others go on drawing.

#include "test_session_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// The helper process, killed (and let go of a SIGSTOP) whatever the outcome.
struct PeerProcess {
    QProcess process;
    QByteArray out;

    bool start(const QStringList& args, const QByteArray& readyLine)
    {
        process.start(QL_COOP_PEER_EXE, args);
        if (!process.waitForStarted(10000))
            return false;
        return waitUntil([&] {
            out.append(process.readAllStandardOutput());
            return out.contains(readyLine);
        });
    }
    ~PeerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGCONT);
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

TEST(SessionProcess, KilledHostEndsTheClientsSessionWithLostConnection)
{
    ensureApp();
    PeerProcess host;
    ASSERT_TRUE(host.start({"host"}, "PORT ")) << host.out.constData();
    ASSERT_TRUE(waitUntil([&] {
        host.out.append(host.process.readAllStandardOutput());
        return host.out.indexOf('\n', host.out.indexOf("PORT ")) > 0;
    }));
    const qsizetype at = host.out.indexOf("PORT ") + 5;
    const quint16 port = quint16(host.out.mid(at, host.out.indexOf('\n', at) - at).toUInt());
    ASSERT_NE(port, 0);

    CoopSession client;
    SignalLog log(&client);
    client.join("127.0.0.1", "Cli", port);
    ASSERT_TRUE(waitUntil([&] { return client.isLive() && client.users().size() == 2; }));
    EXPECT_EQ(client.users()[0].nick, "Remote");

    host.process.kill(); // SIGKILL: no goodbye of any kind
    ASSERT_TRUE(waitUntil([&] { return !client.isActive(); }));
    EXPECT_EQ(log.events.mid(log.events.size() - 4),
              QStringList({"roleChanged(None)", "usersChanged(0)", "sessionEnded",
                           "connectionError(Lost connection to the host.)"}));
}

TEST(SessionProcess, FrozenPeerDoesNotStallTheOthers)
{
    ensureApp();
    CoopSession host;
    ASSERT_TRUE(host.host("Host", 0));

    PeerProcess frozen;
    ASSERT_TRUE(frozen.start({"client", QString::number(host.hostPort()), "Frozen"}, "LIVE"));
    ASSERT_TRUE(waitUntil([&] { return host.users().size() == 2; }));
    ASSERT_EQ(::kill(pid_t(frozen.process.processId()), SIGSTOP), 0);

    CoopSession drawer, watcher;
    SignalLog seen(&watcher);
    drawer.join("127.0.0.1", "Drawer", host.hostPort());
    watcher.join("127.0.0.1", "Watcher", host.hostPort());
    ASSERT_TRUE(waitUntil([&] { return drawer.isLive() && watcher.isLive() && host.users().size() == 4; }));

    // More than the kernel buffers of the frozen connection can hold.
    constexpr int kStrokes = 300;
    Stroke s;
    for (int i = 0; i < 4000; ++i)
        s.points.push_back({float(i), float(i % 97)});
    for (int i = 0; i < kStrokes; ++i) {
        s.points[0].x = float(i);
        drawer.sendStroke(s);
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return seen.strokes.size() == kStrokes; }, 30000))
        << "watcher got " << seen.strokes.size();
    for (int i = 0; i < kStrokes; ++i)
        ASSERT_EQ(seen.strokes[i].points[0].x, float(i)) << "stroke " << i;
    EXPECT_EQ(host.users().size(), 4); // well below the output bound: still listed

    // Once it is gone for good, the others see the shorter list.
    frozen.process.kill();
    ASSERT_TRUE(waitUntil([&] { return host.users().size() == 3 && watcher.users().size() == 3; }));
}
