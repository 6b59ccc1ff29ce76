// The co-op session over real sockets on 127.0.0.1: handshake, users list,
// pings, relay, kick, stop, failures, and what a misbehaving peer can do.

#include "test_session_support.h"

#include "coop/StrokeWire.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }

    std::unique_ptr<CoopSession> startHost(const QString& nick = "Host", const CoopPeerLimits& limits = {})
    {
        auto h = std::make_unique<CoopSession>();
        h->setPeerLimits(limits);
        EXPECT_TRUE(h->host(nick, 0)) << h->lastError().toStdString();
        return h;
    }

    std::unique_ptr<CoopSession> joined(CoopSession& host, const QString& nick, int usersAfter)
    {
        auto c = std::make_unique<CoopSession>();
        c->join("127.0.0.1", nick, host.hostPort());
        EXPECT_TRUE(waitUntil([&] { return c->isLive() && host.users().size() == usersAfter; }));
        EXPECT_TRUE(waitUntil([&] { return c->users().size() == usersAfter; }));
        return c;
    }

    // A raw peer that has said hello and been welcomed.
    std::unique_ptr<RawPeer> helloed(CoopSession& host, const QString& nick, int usersAfter,
                                     const QHostAddress& from = QHostAddress())
    {
        auto p = std::make_unique<RawPeer>();
        EXPECT_TRUE(p->connectTo(host.hostPort(), from));
        p->hello(nick);
        EXPECT_TRUE(waitUntil([&] { return host.users().size() == usersAfter && !p->ofType("users").isEmpty(); }));
        return p;
    }

    // `client` joins a stand-in host that listens on `fake`; the accepted
    // connection, for the test to speak for the host.
    static std::unique_ptr<QTcpSocket> joinStandIn(QTcpServer& fake, CoopSession& client)
    {
        EXPECT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
        client.join("127.0.0.1", "Cli", fake.serverPort());
        EXPECT_TRUE(waitUntil([&] { return fake.hasPendingConnections(); }));
        return std::unique_ptr<QTcpSocket>(fake.nextPendingConnection());
    }

    static void pingNow(CoopSession& host)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&host, "onPingTick", Qt::DirectConnection));
    }
};

// A fill stroke whose first point tells it apart; `points` makes it large.
QJsonObject fillMessage(int mark, int points = 1)
{
    Stroke s;
    s.fill = true;
    s.color = QColor(0, 0, 255);
    for (int i = 0; i < points; ++i)
        s.points.push_back({float(i == 0 ? mark : i % 1000), float(i % 500)});
    return QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(s)}};
}

int markOf(const QJsonObject& relayed)
{
    return relayed.value("stroke").toObject().value("pts").toArray().at(0).toInt();
}

// Holds the thread for ms, as a whole-canvas fill does.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
    }
}

QStringList keysOf(const QJsonObject& o)
{
    QStringList k = o.keys();
    k.sort();
    return k;
}

} // namespace

TEST_F(Session, HostOnPortZeroListensOnARealPortAndAnnouncesItself)
{
    CoopSession h;
    SignalLog log(&h);
    ASSERT_TRUE(h.host("  Hosty\t", 0));
    EXPECT_NE(h.hostPort(), 0);
    EXPECT_EQ(log.events, QStringList({"roleChanged(Host)", "usersChanged(1)", "hostingStarted"}));
    ASSERT_EQ(h.users().size(), 1);
    const CoopUser me = h.users().first();
    EXPECT_EQ(me.id, 0);
    EXPECT_EQ(me.nick, "Hosty");
    EXPECT_EQ(me.pingMs, 0);
    EXPECT_TRUE(me.isHost);
    EXPECT_TRUE(me.isYou);
    EXPECT_TRUE(h.isActive() && h.isHost() && h.isLive() && !h.isConnecting());
    EXPECT_TRUE(h.lastError().isEmpty());

    // The port really accepts connections.
    RawPeer p;
    EXPECT_TRUE(p.connectTo(h.hostPort()));
}

TEST_F(Session, HostOrJoinWhileActiveIsRefusedAndChangesNothing)
{
    auto h = startHost();
    const quint16 port = h->hostPort();
    SignalLog log(h.get());
    EXPECT_FALSE(h->host("Again", 0));
    EXPECT_EQ(h->lastError(), "A co-op session is already active.");
    h->join("127.0.0.1", "Again", port);
    EXPECT_EQ(log.events, QStringList({"connectionError(A co-op session is already active.)"}));
    EXPECT_TRUE(h->isHost());
    EXPECT_EQ(h->hostPort(), port);

    auto c = joined(*h, "Cli", 2);
    EXPECT_FALSE(c->host("Cli", 0));
    EXPECT_EQ(c->lastError(), "A co-op session is already active.");
    EXPECT_TRUE(c->isLive());
}

TEST_F(Session, HostOnAPortInUseFailsWithTheListenError)
{
    auto first = startHost();
    CoopSession second;
    SignalLog log(&second);
    EXPECT_FALSE(second.host("Second", first->hostPort()));
    EXPECT_TRUE(second.lastError().startsWith(QString("Could not listen on port %1: ").arg(first->hostPort())))
        << second.lastError().toStdString();
    EXPECT_GT(second.lastError().size(), QString("Could not listen on port %1: ").arg(first->hostPort()).size());
    EXPECT_FALSE(second.isActive());
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(second.hostPort(), 0);
}

TEST_F(Session, JoinHandshakeEmitsSignalsInOrderAndAdoptsTheHostCanvas)
{
    auto h = startHost("Host");
    QImage canvas(6, 4, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    canvas.setPixelColor(5, 3, QColor(9, 8, 7, 255));
    h->setCanvasProvider([canvas] { return canvas; });

    CoopSession c;
    SignalLog log(&c);
    c.join("127.0.0.1", "Cli", h->hostPort());
    EXPECT_TRUE(c.isConnecting());
    EXPECT_FALSE(c.isLive());
    EXPECT_EQ(log.events, QStringList({"roleChanged(Client)"}));
    ASSERT_TRUE(waitUntil([&] { return c.users().size() == 2; }));

    EXPECT_EQ(log.events, QStringList({"roleChanged(Client)", "canvasStateReceived", "connectedToHost",
                                       "usersChanged(2)"}));
    ASSERT_EQ(log.canvases.size(), 1);
    const QImage got = log.canvases.first().convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(got.size(), canvas.size());
    EXPECT_EQ(got.pixelColor(5, 3), QColor(9, 8, 7, 255));
    EXPECT_TRUE(c.isLive() && !c.isConnecting() && !c.isHost());

    const QList<CoopUser> seen = c.users();
    EXPECT_EQ(seen[0].id, 0);
    EXPECT_EQ(seen[0].nick, "Host");
    EXPECT_TRUE(seen[0].isHost);
    EXPECT_FALSE(seen[0].isYou);
    EXPECT_EQ(seen[1].id, 1);
    EXPECT_EQ(seen[1].nick, "Cli");
    EXPECT_EQ(seen[1].pingMs, -1);
    EXPECT_FALSE(seen[1].isHost);
    EXPECT_TRUE(seen[1].isYou);
    EXPECT_TRUE(h->users()[0].isYou);
    EXPECT_FALSE(h->users()[1].isYou);
}

TEST_F(Session, EachJoinerGetsTheHostCanvasAsItIsAtItsHello)
{
    auto h = startHost("Host");
    QImage canvas(5, 5, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    h->setCanvasProvider([&canvas] { return canvas; });

    const QColor colours[] = {QColor(255, 0, 0, 255), QColor(255, 0, 0, 255), QColor(0, 0, 255, 255)};
    std::vector<std::unique_ptr<CoopSession>> clients;
    for (const QColor& colour : colours) {
        canvas.setPixelColor(2, 2, colour);
        auto c = std::make_unique<CoopSession>();
        SignalLog log(c.get());
        c->join("127.0.0.1", "Cli", h->hostPort());
        ASSERT_TRUE(waitUntil([&] { return log.count("connectedToHost") == 1; }));
        ASSERT_EQ(log.canvases.size(), 1);
        EXPECT_EQ(log.canvases.first().convertToFormat(QImage::Format_RGBA8888).pixelColor(2, 2), colour);
        clients.push_back(std::move(c));
    }
}

// A canvas whose PNG in Base64 would not fit one frame: the welcome goes
// out without it (receivers would refuse the whole frame) and the peer joins.
TEST_F(Session, WelcomeLeavesOutACanvasTooLargeForOneFrame)
{
    auto h = startHost();
    QImage noise(3700, 3700, QImage::Format_RGBA8888); // ~52 MiB that PNG cannot shrink
    quint32 state = 2463534242u;
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[x] = state;
        }
    }
    h->setCanvasProvider([&noise] { return noise; });
    LogCapture logs;

    CoopSession c;
    SignalLog log(&c);
    c.join("127.0.0.1", "Cli", h->hostPort());
    ASSERT_TRUE(waitUntil([&] { return c.isLive() && c.users().size() == 2; }, 60000));
    EXPECT_EQ(log.count("canvasStateReceived"), 0);
    EXPECT_EQ(log.count("connectedToHost"), 1);
    EXPECT_EQ(logs.count("[QL-Coop] canvas too large for the welcome; peer id=1 starts blank"), 1);
}

TEST_F(Session, IdsCountUpAreNeverReusedAndRestartWithANewSession)
{
    auto h = startHost();
    auto c1 = joined(*h, "One", 2);
    auto c2 = joined(*h, "Two", 3);
    EXPECT_EQ(h->users()[1].id, 1);
    EXPECT_EQ(h->users()[2].id, 2);

    c1->stop();
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 2; }));
    c1->join("127.0.0.1", "One", h->hostPort());
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3; }));
    EXPECT_EQ(h->users()[2].id, 3);
    EXPECT_EQ(h->users()[2].nick, "One");

    h->stop();
    ASSERT_TRUE(waitUntil([&] { return !c1->isActive() && !c2->isActive(); }));
    ASSERT_TRUE(h->host("Host", 0));
    auto c3 = joined(*h, "Three", 2);
    EXPECT_EQ(h->users()[1].id, 1);
}

TEST_F(Session, UsersListIsHostFirstThenHelloedPeersInAcceptOrderAndSkipsTheSilent)
{
    auto h = startHost();
    RawPeer early, late;
    ASSERT_TRUE(early.connectTo(h->hostPort())); // accepted first, id 1
    ASSERT_TRUE(late.connectTo(h->hostPort()));  // id 2
    late.hello("Late");
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 2; }));
    settle();
    // A connection that has not said hello hears nothing of the session.
    EXPECT_TRUE(early.messages.isEmpty());

    early.hello("Early");
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3 && late.ofType("users").size() == 2; }));
    const QList<CoopUser> users = h->users();
    EXPECT_EQ(users[0].nick, "Host");
    EXPECT_EQ(users[1].nick, "Early");
    EXPECT_EQ(users[1].id, 1);
    EXPECT_EQ(users[2].nick, "Late");
    EXPECT_EQ(users[2].id, 2);

    const QJsonArray wire = late.ofType("users").last().value("users").toArray();
    ASSERT_EQ(wire.size(), 3);
    EXPECT_EQ(wire[0].toObject(), QJsonObject({{"id", 0}, {"nick", "Host"}, {"ping", 0}, {"host", true}}));
    EXPECT_EQ(wire[1].toObject(), QJsonObject({{"id", 1}, {"nick", "Early"}, {"ping", -1}, {"host", false}}));
    ASSERT_EQ(early.ofType("welcome").size(), 1);
    EXPECT_EQ(early.ofType("welcome").first().value("id").toInt(), 1);
}

TEST_F(Session, HelloNicknameIsSanitisedByTheHost)
{
    auto h = startHost();
    RawPeer p;
    ASSERT_TRUE(p.connectTo(h->hostPort()));
    p.send(QJsonObject{{"t", "hello"}, {"nick", QString(40, 'x')}});
    RawPeer q;
    ASSERT_TRUE(q.connectTo(h->hostPort()));
    q.send(QJsonObject{{"t", "hello"}, {"nick", 12}});
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3; }));
    EXPECT_EQ(h->users()[1].nick, QString(32, 'x'));
    EXPECT_EQ(h->users()[2].nick, "Anon");
}

TEST_F(Session, PingsMeasureTheRoundTripAndOnePongIsAcceptedPerPing)
{
    auto h = startHost();
    auto p = helloed(*h, "Pinger", 2);
    EXPECT_EQ(h->users()[1].pingMs, -1);
    SignalLog log(h.get());

    pingNow(*h);
    ASSERT_TRUE(waitUntil([&] { return p->ofType("ping").size() == 1; }));
    const QJsonValue ts = p->ofType("ping").first().value("ts");
    EXPECT_TRUE(ts.isDouble());

    // Answers that do not match the ping are ignored, whatever their type.
    for (const QJsonValue& wrong : {QJsonValue(ts.toDouble() - 1), QJsonValue(1e300), QJsonValue(-1e300),
                                    QJsonValue("text"), QJsonValue()})
        p->send(QJsonObject{{"t", "pong"}, {"ts", wrong}});
    p->send(QJsonObject{{"t", "pong"}, {"ts", ts}});
    ASSERT_TRUE(waitUntil([&] { return log.count("usersChanged") == 1; }));
    EXPECT_GE(h->users()[1].pingMs, 0);

    // The same answer again (a replay) changes nothing.
    p->send(QJsonObject{{"t", "pong"}, {"ts", ts}});
    settle();
    EXPECT_EQ(log.count("usersChanged"), 1);

    // A late answer to an older ping is ignored once a newer one is out.
    QThread::msleep(2);
    pingNow(*h);
    ASSERT_TRUE(waitUntil([&] { return p->ofType("ping").size() == 2; }));
    p->send(QJsonObject{{"t", "pong"}, {"ts", ts}});
    settle();
    EXPECT_EQ(log.count("usersChanged"), 1);

    // A real client answers pings by itself.
    auto c = joined(*h, "Cli", 3);
    pingNow(*h);
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3 && h->users()[2].pingMs >= 0; }));
    ASSERT_TRUE(waitUntil([&] { return c->users().size() == 3 && c->users()[2].pingMs >= 0; }));
}

TEST_F(Session, StrokesAndClearsAreRelayedToEveryOtherHelloedPeerWithTheSendersNick)
{
    auto h = startHost("Host");
    SignalLog hostLog(h.get());
    auto a = helloed(*h, "Ay", 2);
    auto b = helloed(*h, "Bee", 3);
    RawPeer silent; // connected, never said hello
    ASSERT_TRUE(silent.connectTo(h->hostPort()));

    // The sender's own "from" is replaced and the stroke goes on as the host
    // decoded it, without out-of-range values or keys of its own; the
    // message's other keys go on. (A fill, so the far second point keeps
    // within the paint budget.)
    a->send(QJsonObject{{"t", "stroke"},
                        {"from", "Mallory"},
                        {"extra", 1},
                        {"stroke", QJsonObject{{"pts", QJsonArray{1, 2, 3, 250000}},
                                               {"col", 4278190335.0},
                                               {"w", 20000},
                                               {"fl", true},
                                               {"junk", "x"}}}});
    ASSERT_TRUE(waitUntil([&] { return b->ofType("stroke").size() == 1; }));
    EXPECT_EQ(hostLog.strokeFrom, QStringList({"Ay"}));
    EXPECT_EQ(hostLog.strokes.first().width, 9999.0f);

    const QJsonObject relayed = b->ofType("stroke").first();
    EXPECT_EQ(keysOf(relayed), QStringList({"extra", "from", "stroke", "t"}));
    EXPECT_EQ(relayed.value("extra"), QJsonValue(1));
    EXPECT_EQ(relayed.value("from").toString(), "Ay");
    EXPECT_EQ(relayed.value("stroke").toObject(), strokeToJson(hostLog.strokes.first()));
    EXPECT_EQ(relayed.value("stroke").toObject().value("pts").toArray().at(3).toDouble(), 100000.0);

    // A stroke as every client writes it goes on as it came, with "from".
    const Stroke plain = makeStroke({{10, 20.5f}, {30, 40}});
    a->sendRaw(encodeStrokeFrame(plain));
    ASSERT_TRUE(waitUntil([&] { return b->ofType("stroke").size() == 2; }));
    EXPECT_EQ(b->ofType("stroke").last(),
              QJsonObject({{"t", "stroke"}, {"stroke", strokeToJson(plain)}, {"from", "Ay"}}));
    EXPECT_EQ(hostLog.strokes.last().points.size(), 2u);
    EXPECT_EQ(hostLog.strokes.last().points[1].y, 40.0f);

    b->send(QJsonObject{{"t", "clear"}, {"from", "Mallory"}, {"extra", 2}});
    ASSERT_TRUE(waitUntil([&] { return a->ofType("clear").size() == 1; }));
    EXPECT_EQ(a->ofType("clear").first(), QJsonObject({{"t", "clear"}, {"from", "Bee"}}));
    EXPECT_EQ(hostLog.count("clearReceived(Bee)"), 1);

    // The host's own strokes and clears go to every helloed peer.
    h->sendStroke(makeStroke({{4, 5}}));
    h->sendClear();
    ASSERT_TRUE(waitUntil([&] {
        return a->ofType("stroke").size() == 1 && b->ofType("stroke").size() == 3 && a->ofType("clear").size() == 2
            && b->ofType("clear").size() == 1;
    }));
    EXPECT_EQ(a->ofType("stroke").first().value("from").toString(), "Host");
    EXPECT_EQ(b->ofType("clear").first().value("from").toString(), "Host");

    settle();
    // Never back to the sender, never to a connection without hello.
    EXPECT_EQ(a->ofType("stroke").size(), 1);
    EXPECT_EQ(b->ofType("clear").size(), 1);
    EXPECT_TRUE(silent.messages.isEmpty());
    // The host does not hear its own strokes back.
    EXPECT_EQ(hostLog.count("strokeReceived"), 2);
}

TEST_F(Session, ClientsSeeEachOthersStrokesThroughTheHost)
{
    auto h = startHost("Host");
    auto c1 = joined(*h, "One", 2);
    auto c2 = joined(*h, "Two", 3);
    SignalLog log1(c1.get()), log2(c2.get());
    c1->sendStroke(makeStroke({{1, 1}, {2, 2}}, QColor(0, 0, 255)));
    c2->sendClear();
    ASSERT_TRUE(waitUntil([&] { return log2.count("strokeReceived") == 1 && log1.count("clearReceived") == 1; }));
    EXPECT_EQ(log2.strokeFrom, QStringList({"One"}));
    EXPECT_EQ(log2.strokes.first().color, QColor(0, 0, 255));
    EXPECT_EQ(log1.events, QStringList({"clearReceived(Two)"}));
    settle();
    EXPECT_EQ(log1.count("strokeReceived"), 0);
    EXPECT_EQ(log2.count("clearReceived"), 0);
}

TEST_F(Session, InvalidStrokesAndEarlyOrHostOnlyMessagesAreIgnored)
{
    auto h = startHost();
    auto a = helloed(*h, "Ay", 2);
    auto b = helloed(*h, "Bee", 3);
    RawPeer early;
    ASSERT_TRUE(early.connectTo(h->hostPort()));
    SignalLog log(h.get());

    // Before its hello a connection may only say hello.
    early.send(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(makeStroke({{1, 1}}))}});
    early.send(QJsonObject{{"t", "clear"}});
    early.send(QJsonObject{{"t", "bye"}});
    // Strokes that do not decode.
    a->send(QJsonObject{{"t", "stroke"}, {"stroke", QJsonObject{{"pts", QJsonArray{1, 2, 3}}}}});
    a->send(QJsonObject{{"t", "stroke"}, {"stroke", "not an object"}});
    a->send(QJsonObject{{"t", "stroke"}});
    // What only the host sends, unknown types, and a second hello.
    for (const char* t : {"welcome", "users", "kick", "ping", "mystery", ""})
        a->send(QJsonObject{{"t", t}, {"id", 7}, {"users", QJsonArray()}, {"ts", 1}});
    a->send(QJsonObject{{"nick", "no type"}});
    a->send(QJsonObject{{"t", 5}});
    a->send(QJsonObject{{"t", "hello"}, {"nick", "Renamed"}});
    // A marker that does get through, so the waits below are bounded.
    a->send(QJsonObject{{"t", "clear"}});
    ASSERT_TRUE(waitUntil([&] { return b->ofType("clear").size() == 1; }));
    settle();

    EXPECT_EQ(log.events, QStringList({"clearReceived(Ay)"}));
    EXPECT_EQ(b->ofType("stroke").size(), 0);
    EXPECT_EQ(h->users().size(), 3);
    EXPECT_EQ(h->users()[1].nick, "Ay");
    EXPECT_TRUE(early.messages.isEmpty());
    EXPECT_FALSE(early.closed());
    EXPECT_EQ(a->ofType("welcome").size(), 1);
    EXPECT_TRUE(a->ofType("pong").isEmpty());
}

TEST_F(Session, KickedClientEndsItsSessionAndTheHostListLosesItAtOnce)
{
    auto h = startHost();
    auto c = joined(*h, "Cli", 2);
    SignalLog log(c.get());
    const int id = h->users()[1].id;

    h->kick(99);      // unknown id
    c->kick(0);       // not the host
    EXPECT_EQ(h->users().size(), 2);
    h->kick(id);
    EXPECT_EQ(h->users().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !c->isActive(); }));
    EXPECT_EQ(log.events, QStringList({"roleChanged(None)", "usersChanged(0)", "sessionEnded",
                                       "kicked(You were kicked by the host. Sorry!)"}));
    EXPECT_TRUE(c->users().isEmpty());
}

// Texts from other machines (nicknames, kick reasons) travel and are logged
// as they are: no markup is interpreted and no format directive inside them
// reaches the log's formatter. (The dock and editor show them as plain text.)
TEST_F(Session, NicknamesAndReasonsFromPeersPassThroughAsPlainText)
{
    const QString nickText = "<b>%s%n</b>&amp;";
    const QString reasonText = "<a href='x'>%n%s</a>";
    auto h = startHost();
    LogCapture logs;
    auto p = helloed(*h, nickText, 2);
    EXPECT_EQ(h->users()[1].nick, nickText);
    EXPECT_EQ(logs.count(QString("[QL-Coop] peer id=1 joined as '%1'").arg(nickText)), 1);

    // A hand-made host sends the client a kick with markup in its reason.
    FakeHost fake;
    CoopSession c;
    SignalLog log(&c);
    ASSERT_TRUE(fake.accept(c));
    fake.send(QJsonObject{{"t", "kick"}, {"reason", reasonText}});
    ASSERT_TRUE(waitUntil([&] { return !c.isActive(); }));
    EXPECT_EQ(log.count(QString("kicked(%1)").arg(reasonText)), 1);
    EXPECT_EQ(logs.count(QString("[QL-Coop] kicked: %1").arg(reasonText)), 1);
}

// A kick reason is the one text from another machine that reaches a message
// box unbounded in size; a long one froze the joiner for seconds. It is
// shown, and logged, shortened; the default stays whole.
TEST_F(Session, KickReasonFromTheHostIsShortenedInTheSignalAndTheLogLine)
{
    const QString ellipsis(QChar(0x2026));
    const struct {
        const char* what;
        QJsonObject kick;
        QString shown;
    } cases[] = {
        {"a million characters", QJsonObject{{"t", "kick"}, {"reason", QString(1000000, 'x')}},
         QString(499, 'x') + ellipsis},
        {"a thousand lines", QJsonObject{{"t", "kick"}, {"reason", QString("line\n").repeated(1000)}},
         QString("line\n").repeated(9) + "line" + ellipsis},
        {"no reason", QJsonObject{{"t", "kick"}}, "You were kicked by the host."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fake;
        CoopSession client;
        SignalLog log(&client);
        LogCapture logs;
        ASSERT_TRUE(fake.accept(client));
        fake.send(c.kick);
        ASSERT_TRUE(waitUntil([&] { return !client.isActive(); }));
        EXPECT_EQ(log.events.last(), QString("kicked(%1)").arg(c.shown));
        EXPECT_EQ(logs.count(QString("[QL-Coop] kicked: %1").arg(c.shown)), 1);
    }
}

TEST_F(Session, StopEndsTheSessionOnBothSides)
{
    auto h = startHost();
    auto c1 = joined(*h, "One", 2);
    auto c2 = joined(*h, "Two", 3);
    SignalLog hostLog(h.get()), log1(c1.get()), log2(c2.get());

    c2->stop();
    EXPECT_EQ(log2.events, QStringList({"roleChanged(None)", "usersChanged(0)", "sessionEnded"}));
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 2; }));

    log1.events.clear();
    h->stop();
    EXPECT_EQ(hostLog.events.mid(hostLog.events.size() - 3),
              QStringList({"roleChanged(None)", "usersChanged(0)", "sessionEnded"}));
    EXPECT_EQ(h->hostPort(), 0);
    EXPECT_TRUE(h->users().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !c1->isActive(); }));
    EXPECT_EQ(log1.events, QStringList({"roleChanged(None)", "usersChanged(0)", "sessionEnded",
                                        "connectionError(Lost connection to the host.)"}));

    // Nothing to stop, nothing to send: no signals.
    const int before = int(hostLog.events.size());
    h->stop();
    h->sendStroke(makeStroke({{1, 1}}));
    h->sendClear();
    h->kick(1);
    EXPECT_EQ(hostLog.events.size(), before);
}

TEST_F(Session, RefusedConnectReportsTheSocketErrorWithoutSessionEnded)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    CoopSession c;
    SignalLog log(&c);
    c.join("127.0.0.1", "Cli", port);
    ASSERT_TRUE(waitUntil([&] { return !c.isActive(); }));
    ASSERT_EQ(log.events.size(), 4) << log.events.join(", ").toStdString();
    EXPECT_EQ(log.events.mid(0, 3), QStringList({"roleChanged(Client)", "roleChanged(None)", "usersChanged(0)"}));
    EXPECT_TRUE(log.events[3].startsWith("connectionError("));
    EXPECT_NE(log.events[3], "connectionError()");
    EXPECT_EQ(log.count("sessionEnded"), 0);
}

// A stand-in host that answers the hello with scripted bytes.
TEST_F(Session, ClientHandlesWhatAHostSendsAndEndsOnMalformedFrames)
{
    const QByteArray welcome = encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 5}});
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList tail; // the client's last signals
    } cases[] = {
        {"kick without reason", welcome + encodeFrame(QJsonObject{{"t", "kick"}}),
         {"sessionEnded", "kicked(You were kicked by the host.)"}},
        {"kick with a non-string reason", welcome + encodeFrame(QJsonObject{{"t", "kick"}, {"reason", 3}}),
         {"sessionEnded", "kicked(You were kicked by the host.)"}},
        {"oversize length", welcome + lengthPrefix(kMaxFrameBytes + 1),
         {"sessionEnded", "connectionError(Protocol error.)"}},
        {"empty payload before the welcome", lengthPrefix(0),
         {"sessionEnded", "connectionError(Protocol error.)"}},
        {"array payload", welcome + lengthPrefix(2) + "[]", {"sessionEnded", "connectionError(Protocol error.)"}},
        {"undecodable canvas", encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 5}, {"canvas", "!!"}}),
         {"roleChanged(Client)", "connectedToHost"}},
        {"users before the welcome",
         encodeFrame(QJsonObject{{"t", "users"},
                                 {"users", QJsonArray{QJsonObject{{"id", 0}, {"nick", "H"}, {"host", true}},
                                                      QJsonObject{{"id", 1.5}, {"ping", "x"}}}}})
             + welcome,
         {"usersChanged(2)", "connectedToHost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer fake;
        CoopSession client;
        SignalLog log(&client);
        std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
        QByteArray got;
        ASSERT_TRUE(waitUntil([&] {
            got.append(conn->readAll());
            return got.size() >= 4;
        }));
        conn->write(c.bytes);
        conn->flush();
        ASSERT_TRUE(waitUntil([&] { return log.events.size() >= 2 && log.events.endsWith(c.tail.last()); }))
            << log.events.join(", ").toStdString();
        settle(50);
        EXPECT_EQ(log.events.mid(log.events.size() - c.tail.size()), c.tail)
            << log.events.join(", ").toStdString();
        EXPECT_EQ(log.count("canvasStateReceived"), 0);
    }
}

TEST_F(Session, ClientUsersListMarksItselfAndReadsBadEntriesAsDefaults)
{
    QTcpServer fake;
    CoopSession client;
    std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
    conn->write(encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 4}}));
    conn->write(encodeFrame(QJsonObject{
        {"t", "users"},
        {"users", QJsonArray{QJsonObject{{"id", 0}, {"nick", "H"}, {"ping", 0}, {"host", true}},
                             QJsonObject{{"id", 4}, {"nick", "Cli"}, {"ping", 12}},
                             QJsonObject{{"id", 1e12}, {"nick", 7}, {"ping", 2.5}, {"host", 1}}, "junk"}}}));
    conn->flush();
    ASSERT_TRUE(waitUntil([&] { return client.users().size() == 4; }));
    const QList<CoopUser> u = client.users();
    EXPECT_TRUE(u[0].isHost && !u[0].isYou);
    EXPECT_TRUE(u[1].isYou);
    EXPECT_EQ(u[1].pingMs, 12);
    EXPECT_EQ(u[2].id, 0);
    EXPECT_EQ(u[2].nick, "Anon"); // a non-string nick reads as empty, sanitised as a hello's
    EXPECT_EQ(u[2].pingMs, -1);
    EXPECT_FALSE(u[2].isHost);
    EXPECT_EQ(u[3].id, 0);
}

// A hostile host cannot hand a client a list that its users popup would take
// minutes to build, nor names that break out of one line.
TEST_F(Session, ClientTakesNoMoreUsersThanAHostCanHaveAndSanitisesTheirNicks)
{
    QTcpServer fake;
    CoopSession client;
    LogCapture logs;
    std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
    QJsonArray users;
    users.append(QJsonObject{{"id", 0}, {"nick", QString("Evil\nHost\t") + QString(5000, 'x')}, {"host", true}});
    for (int i = 1; i < 20000; ++i)
        users.append(QJsonObject{{"id", i}, {"nick", "u"}});
    conn->write(encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 4}}));
    conn->write(encodeFrame(QJsonObject{{"t", "users"}, {"users", users}}));
    conn->flush();
    ASSERT_TRUE(waitUntil([&] { return !client.users().isEmpty(); }));
    const QList<CoopUser> u = client.users();
    EXPECT_EQ(u.size(), kMaxPeers + 1);
    EXPECT_EQ(u[0].nick, QString("EvilHost") + QString(24, 'x'));
    EXPECT_EQ(u.last().id, kMaxPeers);
    EXPECT_EQ(logs.count(QString("[QL-Coop] host sent 20000 users; showing the first %1").arg(kMaxPeers + 1)), 1);
}

TEST_F(Session, HostDropsOnlyThePeerThatSendsAMalformedFrameOrBye)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* logLine; // nullptr: a regular leave, not logged as a fault
    } cases[] = {
        {"length over the limit", lengthPrefix(kMaxFrameBytes + 1), "length over the limit"},
        {"length with the top bit", lengthPrefix(0x80000001u), "length over the limit"},
        {"empty payload", lengthPrefix(0), "payload is not JSON"},
        {"bad JSON", lengthPrefix(5) + "{oops", "payload is not JSON"},
        {"array", lengthPrefix(7) + "[1,2,3]", "payload is not a JSON object"},
        {"bare number", lengthPrefix(2) + "42", "payload is not"}, // Qt calls it either
        {"bye", encodeFrame(QJsonObject{{"t", "bye"}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        auto h = startHost();
        auto bad = helloed(*h, "Bad", 2);
        auto good = helloed(*h, "Good", 3);
        const int usersSeen = int(good->ofType("users").size());
        bad->sendRaw(c.bytes);
        ASSERT_TRUE(waitUntil([&] { return bad->closed() && h->users().size() == 2; }));
        ASSERT_TRUE(waitUntil([&] { return good->ofType("users").size() == usersSeen + 1; }));
        const QJsonArray list = good->ofType("users").last().value("users").toArray();
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[1].toObject().value("nick").toString(), "Good");
        EXPECT_TRUE(bad->ofType("kick").isEmpty());
        EXPECT_FALSE(good->closed());
        EXPECT_TRUE(h->isHost());
        EXPECT_EQ(logs.count("[QL-Coop] dropping peer id=1: "), c.logLine ? 1 : 0);
        if (c.logLine) {
            EXPECT_EQ(logs.count(QString("[QL-Coop] dropping peer id=1: ") + c.logLine), 1);
        }
    }
}

TEST_F(Session, FramesSplitOrJoinedOnTheSocketAreHandledInOrder)
{
    auto h = startHost();
    auto b = helloed(*h, "Bee", 2);

    RawPeer slow;
    ASSERT_TRUE(slow.connectTo(h->hostPort()));
    const QByteArray hello = encodeFrame(QJsonObject{{"t", "hello"}, {"nick", "Slow"}});
    for (char byte : hello) {
        slow.sendRaw(QByteArray(1, byte));
        settle(2);
    }
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3; }));

    // Two strokes in one write arrive as two, in order.
    slow.sendRaw(encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(makeStroke({{1, 1}}))}})
                 + encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(makeStroke({{2, 2}}))}}));
    ASSERT_TRUE(waitUntil([&] { return b->ofType("stroke").size() == 2; }));
    EXPECT_EQ(b->ofType("stroke")[0].value("stroke").toObject().value("pts").toArray().at(0).toInt(), 1);
    EXPECT_EQ(b->ofType("stroke")[1].value("stroke").toObject().value("pts").toArray().at(0).toInt(), 2);

    // A peer that vanishes in the middle of a frame is simply gone.
    const QByteArray half = encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(makeStroke({{3, 3}}))}});
    slow.sendRaw(half.left(half.size() / 2));
    settle(20);
    slow.socket->abort();
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 2; }));
    settle();
    EXPECT_EQ(b->ofType("stroke").size(), 2);
}

// flush() of the kick frame on a connection the peer has reset fails on the
// spot and makes Qt emit disconnected inside the kick. The peer must still be
// freed exactly once (AddressSanitizer catches a second free).
TEST_F(Session, KickOfAPeerWhoseConnectionWasResetFreesItOnce)
{
    auto h = startHost();
    auto watcher = helloed(*h, "Watcher", 2);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(h->hostPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const QByteArray hello = encodeFrame(QJsonObject{{"t", "hello"}, {"nick", "Resetter"}});
    ASSERT_EQ(::send(fd, hello.constData(), size_t(hello.size()), 0), hello.size());
    ASSERT_TRUE(waitUntil([&] { return h->users().size() == 3; }));
    const int id = h->users()[2].id;

    // Reset the connection (linger 0 sends RST) without turning the event
    // loop, so the host still believes the peer is connected.
    linger lg{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
    ::close(fd);
    QThread::msleep(20);

    h->kick(id);
    EXPECT_EQ(h->users().size(), 2);
    settle();
    EXPECT_EQ(h->users().size(), 2);
    EXPECT_TRUE(h->isHost());
    EXPECT_FALSE(watcher->closed());
}

TEST_F(Session, PeerWithoutHelloIsDroppedAfterTheTimeout)
{
    auto host = startHost("Host");
    CoopSession& h = *host;
    // The talker joins under the ordinary timeout, so a slow machine cannot
    // make its own hello late; the short one applies to the mute peer only.
    auto talker = helloed(h, "Talker", 2);
    CoopPeerLimits limits;
    limits.helloTimeoutMs = 300;
    h.setPeerLimits(limits);
    LogCapture logs;
    RawPeer mute;
    ASSERT_TRUE(mute.connectTo(h.hostPort()));
    ASSERT_TRUE(waitUntil([&] { return mute.closed(); }));
    settle(400);
    EXPECT_FALSE(talker->closed());
    EXPECT_EQ(h.users().size(), 2);
    EXPECT_EQ(logs.count("[QL-Coop] dropping peer id=2: no hello within 300 ms"), 1);
}

// Connections that never say hello have bounds of their own: when one more
// arrives, the oldest waiting one goes, first among those from the same
// address, and the participants' slots stay free for real joiners. A hello
// beyond the participant limit is answered with a kick that says so.
TEST_F(Session, SilentConnectionsCannotTakeTheParticipantsSlots)
{
    CoopPeerLimits limits;
    limits.maxPeers = 2;
    limits.maxWaitingPeers = 3;
    limits.maxWaitingPerAddress = 2;
    auto host = startHost("Host", limits);
    CoopSession& h = *host;
    LogCapture logs;
    auto a = helloed(h, "A", 2);

    // Every test connection comes from 127.0.0.1, so the per-address bound
    // applies first: of five silent connections the two newest stay.
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(silent.back()->connectTo(h.hostPort()));
        settle(30);
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto& p) { return p->closed(); }) == 3;
    }));
    EXPECT_TRUE(silent[0]->closed() && silent[1]->closed() && silent[2]->closed());
    EXPECT_FALSE(silent[3]->closed() || silent[4]->closed());
    EXPECT_EQ(logs.lines().filter(QRegularExpression(
                  R"(^\[QL-Coop\] dropping peer id=\d+: no hello yet, and a newcomer from 127\.0\.0\.1 needs its place \(\d+ waiting, 2 from that address\)$)"))
                  .size(),
              3)
        << logs.lines().join("\n").toStdString();
    // A dropped silent connection was never listed, so nobody hears of it.
    EXPECT_EQ(a->ofType("users").size(), 1);

    // A real joiner still gets in, past the two silent ones.
    CoopSession joiner;
    SignalLog joinerLog(&joiner);
    joiner.join("127.0.0.1", "Bee", h.hostPort());
    ASSERT_TRUE(waitUntil([&] { return joiner.isLive() && h.users().size() == 3; }));
    EXPECT_FALSE(silent[4]->closed());

    // The participants are now at their limit: one more hello is told so.
    CoopSession late;
    SignalLog lateLog(&late);
    late.join("127.0.0.1", "Late", h.hostPort());
    ASSERT_TRUE(waitUntil([&] { return !late.isActive(); }));
    EXPECT_EQ(lateLog.count("kicked(The co-op session is full.)"), 1) << lateLog.events.join(", ").toStdString();
    EXPECT_EQ(h.users().size(), 3);
    EXPECT_EQ(logs.lines().filter(QRegularExpression(R"(^\[QL-Coop\] refusing peer id=\d+: 2 participants \(limit\)$)"))
                  .size(),
              1);

    // A participant leaving frees a slot for the next one.
    a->socket->abort();
    ASSERT_TRUE(waitUntil([&] { return h.users().size() == 2; }));
    auto d = helloed(h, "D", 3);
    EXPECT_EQ(h.users()[2].nick, "D");
}

// One address cannot take every participant's slot: past its share a hello
// is told the session is full, while a newcomer from elsewhere gets in.
TEST_F(Session, ParticipantsFromOneAddressAreBoundedAndOthersStillGetIn)
{
    auto host = startHost("Host");
    CoopSession& h = *host;
    LogCapture logs;
    std::vector<std::unique_ptr<RawPeer>> local;
    for (int i = 0; i < kMaxPeersPerAddress; ++i)
        local.push_back(helloed(h, QString("Local%1").arg(i), i + 2));
    ASSERT_EQ(h.users().size(), kMaxPeersPerAddress + 1);

    RawPeer extra;
    ASSERT_TRUE(extra.connectTo(h.hostPort()));
    extra.hello("Extra");
    ASSERT_TRUE(waitUntil([&] { return extra.closed(); }));
    ASSERT_EQ(extra.ofType("kick").size(), 1);
    EXPECT_EQ(extra.ofType("kick").first().value("reason").toString(), "The co-op session is full.");
    EXPECT_EQ(logs.lines()
                  .filter(QRegularExpression(QString(R"(^\[QL-Coop\] refusing peer id=\d+: %1 participants from )"
                                                     R"(127\.0\.0\.1 \(limit\)$)")
                                                 .arg(kMaxPeersPerAddress)))
                  .size(),
              1)
        << logs.lines().join("\n").toStdString();

    auto elsewhere = helloed(h, "Elsewhere", kMaxPeersPerAddress + 2, QHostAddress("127.0.0.2"));
    EXPECT_EQ(h.users().last().nick, "Elsewhere");
    EXPECT_FALSE(elsewhere->closed());
}

// Frames still arriving hold memory: in all connections together at most
// the bound, past which the one holding the most goes; and a frame that gets
// no further byte for the stall time ends its connection, while one that
// keeps arriving, however slowly, does not.
TEST_F(Session, UnfinishedFramesAreBoundedInAllAndEndTheirConnectionWhenTheyStall)
{
    CoopPeerLimits limits;
    limits.maxHeldInputBytes = 1024 * 1024;
    limits.frameStallMs = 400;
    auto host = startHost("Host", limits);
    CoopSession& h = *host;
    SignalLog hostLog(&h);
    LogCapture logs;
    auto big = helloed(h, "Big", 2);
    auto small = helloed(h, "Small", 3);
    auto trickle = helloed(h, "Trickle", 4);
    const QByteArray bigFrame = encodeFrame(fillMessage(1, 90000));
    const QByteArray smallFrame = encodeFrame(fillMessage(2, 60000));
    ASSERT_GT(bigFrame.size(), smallFrame.size());
    ASSERT_GT(bigFrame.size() + smallFrame.size(), 1024 * 1024 + 2);
    ASSERT_LT(smallFrame.size(), 1024 * 1024);

    big->sendRaw(bigFrame.left(bigFrame.size() - 1));
    settle(200);
    EXPECT_FALSE(big->closed());
    small->sendRaw(smallFrame.left(smallFrame.size() - 1));
    ASSERT_TRUE(waitUntil([&] { return big->closed(); }));
    EXPECT_EQ(logs.linesContaining(QString("[QL-Coop] dropping peer id=1: it holds %1 bytes of unfinished frames, "
                                           "the most of all")
                                       .arg(bigFrame.size() - 1))
                  .size(),
              1)
        << logs.lines().join("\n").toStdString();
    small->sendRaw(smallFrame.right(1));
    ASSERT_TRUE(waitUntil([&] { return hostLog.count("strokeReceived(Small)") == 1; }));

    // One byte every 100 ms keeps a frame alive past the stall time ...
    const QByteArray slow = encodeFrame(fillMessage(3));
    for (qsizetype at = 0; at < 12; ++at) {
        trickle->sendRaw(slow.mid(at, 1));
        settle(100);
    }
    EXPECT_FALSE(trickle->closed());
    trickle->sendRaw(slow.mid(12));
    ASSERT_TRUE(waitUntil([&] { return hostLog.count("strokeReceived(Trickle)") == 1; }));
    // ... and stopping in the middle ends it.
    small->sendRaw(slow.left(10));
    ASSERT_TRUE(waitUntil([&] { return small->closed(); }));
    EXPECT_EQ(logs.count("[QL-Coop] dropping peer id=2: its frame got no further within 400 ms"), 1);
    EXPECT_FALSE(trickle->closed());
    EXPECT_EQ(h.users().size(), 2);
}

TEST_F(Session, WaitingConnectionsAreBoundedInAllAcrossAddresses)
{
    CoopPeerLimits limits;
    limits.maxWaitingPeers = 2;
    limits.maxWaitingPerAddress = 10;
    auto host = startHost("Host", limits);
    CoopSession& h = *host;
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(silent.back()->connectTo(h.hostPort()));
        settle(30);
    }
    ASSERT_TRUE(waitUntil([&] { return silent[0]->closed() && silent[1]->closed(); }));
    settle(100);
    EXPECT_FALSE(silent[2]->closed() || silent[3]->closed());
    // Saying hello takes a connection out of the waiting ones.
    silent[2]->hello("Late but real");
    ASSERT_TRUE(waitUntil([&] { return h.users().size() == 2; }));
    RawPeer next;
    ASSERT_TRUE(next.connectTo(h.hostPort()));
    settle(100);
    EXPECT_FALSE(silent[2]->closed() || silent[3]->closed() || next.closed());
}

// Until its hello a connection can make the host hold no more than a hello
// needs; after it no more than the largest stroke. The length field alone
// decides, before any of the payload has to arrive.
TEST_F(Session, HostTakesFramesNoLargerThanAHelloUntilHelloAndThanAStrokeAfter)
{
    auto host = startHost("Host");
    CoopSession& h = *host;
    SignalLog hostLog(&h);
    LogCapture logs;
    auto padded = [](const QByteArray& json, quint32 size) {
        QByteArray payload = json;
        payload.append(QByteArray(qsizetype(size) - json.size(), ' '));
        return lengthPrefix(size) + payload;
    };
    const QByteArray hello = R"({"t":"hello","nick":"Pad"})";
    const QByteArray stroke = R"({"t":"stroke","stroke":{"pts":[5,5],"fl":true}})";

    const struct {
        const char* name;
        bool helloFirst;
        QByteArray bytes;
        bool dropped;
    } cases[] = {
        {"a hello of the largest size", false, padded(hello, kMaxHelloFrameBytes), false},
        {"one byte more before hello", false, lengthPrefix(kMaxHelloFrameBytes + 1), true},
        {"a 64 MiB length before hello", false, lengthPrefix(kMaxFrameBytes), true},
        {"a stroke larger than a hello after hello", true, padded(stroke, 1024 * 1024), false},
        {"one byte more than a stroke can take", true, lengthPrefix(kMaxClientFrameBytes + 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RawPeer> peer;
        if (c.helloFirst) {
            peer = helloed(h, "First", 2);
        } else {
            peer = std::make_unique<RawPeer>();
            ASSERT_TRUE(peer->connectTo(h.hostPort()));
        }
        peer->sendRaw(c.bytes);
        if (c.dropped) {
            EXPECT_TRUE(waitUntil([&] { return peer->closed(); }));
        } else {
            EXPECT_TRUE(waitUntil([&] {
                return c.helloFirst ? hostLog.count("strokeReceived") == 1 : !peer->ofType("welcome").isEmpty();
            }));
            EXPECT_FALSE(peer->closed());
        }
        peer->socket->abort();
        ASSERT_TRUE(waitUntil([&] { return h.users().size() == 1; }));
    }
    EXPECT_EQ(logs.count("[QL-Coop] dropping peer id=2: length over the limit")
                  + logs.count("[QL-Coop] dropping peer id=3: length over the limit")
                  + logs.count("[QL-Coop] dropping peer id=5: length over the limit"),
              3);
}

TEST_F(Session, PeerThatStopsReadingIsDroppedOnceItsBacklogPassesTheBound)
{
    CoopPeerLimits limits;
    limits.maxPendingOutputBytes = 1024 * 1024;
    auto host = startHost("Host", limits);
    CoopSession& h = *host;
    LogCapture logs;
    auto reader = helloed(h, "Reader", 2);

    // Qt stops taking bytes from the kernel once this small buffer is full.
    QTcpSocket stalled;
    stalled.setReadBufferSize(4096);
    stalled.connectToHost(QHostAddress::LocalHost, h.hostPort());
    ASSERT_TRUE(waitUntil([&] { return stalled.state() == QAbstractSocket::ConnectedState; }));
    stalled.write(encodeFrame(QJsonObject{{"t", "hello"}, {"nick", "Stalled"}}));
    ASSERT_TRUE(waitUntil([&] { return h.users().size() == 3; }));

    Stroke big;
    for (int i = 0; i < 10000; ++i)
        big.points.push_back({float(i), float(i)});
    int sent = 0;
    while (h.users().size() == 3 && sent < 600) {
        h.sendStroke(big);
        ++sent;
        settle(2);
    }
    EXPECT_EQ(h.users().size(), 2) << "after " << sent << " strokes";
    EXPECT_EQ(logs.lines().filter(QRegularExpression(
                  R"(^\[QL-Coop\] dropping peer id=2: \d+ bytes of output not taken up \(limit 1048576\)$)"))
                  .size(),
              1)
        << logs.lines().join("\n").toStdString();
    // The reader kept getting everything meanwhile.
    EXPECT_TRUE(waitUntil([&] { return reader->ofType("stroke").size() == sent; }));
    EXPECT_FALSE(reader->closed());
}

// The client answers every ping, copying its "ts" whatever it holds: a host
// that pings and never reads must not make those answers grow without end.
TEST_F(Session, ClientLeavesAHostThatPingsButNeverReadsOnceItsBacklogPassesTheBound)
{
    QTcpServer fake;
    CoopSession client;
    CoopPeerLimits limits;
    limits.maxPendingOutputBytes = 1024 * 1024;
    client.setPeerLimits(limits);
    SignalLog log(&client);
    LogCapture logs;
    std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
    conn->setReadBufferSize(4096); // the fake host stops reading
    conn->write(encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 1}}));
    const QByteArray ping = encodeFrame(QJsonObject{{"t", "ping"}, {"ts", QString(256 * 1024, 'x')}});
    int sent = 0;
    while (client.isActive() && sent < 400) {
        conn->write(ping);
        conn->flush();
        ++sent;
        settle(2);
    }
    EXPECT_FALSE(client.isActive()) << "after " << sent << " pings";
    EXPECT_EQ(log.count("connectionError(Lost connection to the host.)"), 1);
    EXPECT_EQ(logs.lines().filter(QRegularExpression(
                  R"(^\[QL-Coop\] leaving: \d+ bytes of output the host does not take up \(limit 1048576\)$)"))
                  .size(),
              1)
        << logs.lines().join("\n").toStdString();
}

// A backlog of costly frames from one peer is taken up in turns: a timer
// due meanwhile and another peer's stroke get through within a few of them,
// and the backlog still arrives whole and in order.
TEST_F(Session, CostlyBacklogOfOnePeerLetsATimerAndAnotherPeerThroughWithinAFewFrames)
{
    auto h = startHost();
    auto flooder = helloed(*h, "Flooder", 2);
    auto honest = helloed(*h, "Honest", 3);
    constexpr int kFills = 300;
    int handled = 0, atTimer = -1, atHonest = -1;
    QObject::connect(h.get(), &CoopSession::strokeReceived, [&](const Stroke&, const QString& from) {
        if (from == "Honest") {
            atHonest = handled;
            return;
        }
        spinFor(2);
        if (++handled == 1) {
            QTimer::singleShot(0, [&] { atTimer = handled; });
            honest->send(fillMessage(-1)); // arrives while the backlog waits
        }
    });
    QByteArray flood;
    for (int i = 0; i < kFills; ++i)
        flood += encodeFrame(fillMessage(i));
    flooder->sendRaw(flood);
    ASSERT_TRUE(waitUntil([&] { return handled == kFills && atHonest >= 0 && atTimer >= 0; }, 60000)) << handled;
    EXPECT_GE(atTimer, 1);
    EXPECT_LT(atTimer, 30);
    EXPECT_GE(atHonest, 1);
    EXPECT_LT(atHonest, 30);
    ASSERT_TRUE(waitUntil([&] { return honest->ofType("stroke").size() == kFills; }));
    for (int i = 0; i < kFills; ++i)
        ASSERT_EQ(markOf(honest->ofType("stroke")[i]), i);
}

// The same on a client whose host floods it.
TEST_F(Session, CostlyBacklogFromTheHostLetsTheClientsTimersThroughWithinAFewFrames)
{
    QTcpServer fake;
    CoopSession client;
    std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
    constexpr int kFills = 300;
    int handled = 0, atTimer = -1;
    QList<int> marks;
    QObject::connect(&client, &CoopSession::strokeReceived, [&](const Stroke& s, const QString&) {
        spinFor(2);
        marks << int(s.points[0].x);
        if (++handled == 1)
            QTimer::singleShot(0, [&] { atTimer = handled; });
    });
    QByteArray flood = encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 1}});
    for (int i = 0; i < kFills; ++i) {
        QJsonObject relay = fillMessage(i);
        relay.insert("from", "Host");
        flood += encodeFrame(relay);
    }
    conn->write(flood);
    conn->flush();
    ASSERT_TRUE(waitUntil([&] { return handled == kFills && atTimer >= 0; }, 60000)) << handled;
    EXPECT_GE(atTimer, 1);
    EXPECT_LT(atTimer, 30);
    for (int i = 0; i < kFills; ++i)
        ASSERT_EQ(marks[i], i);
}

// What a connection sent before it closed still waits its turns: every
// frame is handled before the connection goes, on the host (a participant
// that draws and leaves) as on a client (a host that kicks behind a backlog).
TEST_F(Session, FramesAPeerSentBeforeItClosedAreAllHandledBeforeItGoes)
{
    auto h = startHost();
    auto reader = helloed(*h, "Reader", 2);
    auto leaver = helloed(*h, "Leaver", 3);
    constexpr int kFills = 100;
    int handled = 0, handledWhenGone = -1;
    QObject::connect(h.get(), &CoopSession::strokeReceived, [&] {
        spinFor(2);
        ++handled;
    });
    QObject::connect(h.get(), &CoopSession::usersChanged, [&](const QList<CoopUser>& users) {
        if (users.size() == 2)
            handledWhenGone = handled;
    });
    QByteArray flood;
    for (int i = 0; i < kFills; ++i)
        flood += encodeFrame(fillMessage(i));
    leaver->sendRaw(flood);
    leaver->socket->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return handledWhenGone >= 0; }, 30000)) << handled;
    EXPECT_EQ(handledWhenGone, kFills);
    ASSERT_TRUE(waitUntil([&] { return reader->ofType("stroke").size() == kFills; }));
    EXPECT_EQ(markOf(reader->ofType("stroke").last()), kFills - 1);
}

TEST_F(Session, KickBehindABacklogFromAHostThatClosedIsStillHandled)
{
    QTcpServer fake;
    CoopSession client;
    SignalLog log(&client);
    std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
    QObject::connect(&client, &CoopSession::strokeReceived, [] { spinFor(2); });
    constexpr int kFills = 100;
    QByteArray bytes = encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 1}});
    for (int i = 0; i < kFills; ++i) {
        QJsonObject relay = fillMessage(i);
        relay.insert("from", "Host");
        bytes += encodeFrame(relay);
    }
    bytes += encodeFrame(QJsonObject{{"t", "kick"}, {"reason", "Bye"}});
    conn->write(bytes);
    conn->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return !client.isActive(); }, 30000));
    EXPECT_EQ(log.count("strokeReceived"), kFills);
    EXPECT_EQ(log.events.mid(log.events.size() - 2), QStringList({"sessionEnded", "kicked(Bye)"}));
}

// The bounds of relays held and of output kept, in their real ratio but
// small enough for a test to reach.
CoopPeerLimits smallOutputLimits()
{
    CoopPeerLimits limits;
    limits.maxPendingOutputBytes = 2 * 1024 * 1024;
    limits.maxQueuedRelayBytes = 512 * 1024;
    return limits;
}

// `strokes` fills of over 128 KiB each, marked 0, 1, ...
QByteArray largeStrokes(int strokes)
{
    QByteArray flood;
    for (int i = 0; i < strokes; ++i)
        flood += encodeFrame(fillMessage(i, 20000));
    return flood;
}

void expectStrokesInOrder(const RawPeer& peer, int strokes)
{
    ASSERT_EQ(peer.ofType("stroke").size(), strokes);
    for (int i = 0; i < strokes; ++i)
        ASSERT_EQ(markOf(peer.ofType("stroke")[i]), i);
}

// Large strokes relayed to the others count against their sender: while its
// relays wait unsent, it is not served. A reader that falls behind for a
// while is then not pushed past the output bound (and dropped) by one peer's
// flood; the flood waits, and each reader gets it whole.
TEST_F(Session, FloodOfLargeStrokesWaitsForItsRelaysInsteadOfPushingAReaderPastTheOutputBound)
{
    auto h = startHost("Host", smallOutputLimits());
    LogCapture logs;
    auto flooder = helloed(*h, "Flooder", 2);
    auto behind = helloed(*h, "Behind", 3);
    auto reader = helloed(*h, "Reader", 4);
    behind->paused = true;
    behind->socket->setReadBufferSize(4096); // and the kernel's buffers fill up
    constexpr int kStrokes = 200;
    const QByteArray flood = largeStrokes(kStrokes);
    ASSERT_GT(flood.size() / kStrokes, 128 * 1024);
    flooder->sendRaw(flood);
    settle(1500);
    EXPECT_EQ(h->users().size(), 4) << logs.lines().join("\n").toStdString();

    behind->socket->setReadBufferSize(0);
    behind->paused = false;
    behind->readAvailable();
    ASSERT_TRUE(waitUntil(
        [&] {
            return behind->closed() || reader->closed()
                || (behind->ofType("stroke").size() == kStrokes && reader->ofType("stroke").size() == kStrokes);
        },
        60000));
    EXPECT_EQ(h->users().size(), 4);
    expectStrokesInOrder(*behind, kStrokes);
    expectStrokesInOrder(*reader, kStrokes);
}

// A participant that stops reading for good holds a sender's relays, so
// that the sender is held back, without ever reaching the output bound
// itself: it is dropped once the sender stayed held back for the stall
// limit, and the sender goes on for everybody else. One that keeps
// reading, however slowly, lets the sender go on time and again and stays.
TEST_F(Session, ReaderThatHoldsASenderBackForTheStallLimitIsDroppedUnlessItKeepsReading)
{
    struct Case {
        const char* name;
        qint64 readBufferBytes;
        int sipMs; // how often it takes what its read buffer holds; 0: never
        int strokes;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"never resumes", 4096, 0, 200, true},
        // At most 64 KiB every 20 ms: far slower than the sender writes, so
        // that it holds the sender back again and again once the kernel's
        // buffers fill.
        {"reads slowly", 64 * 1024, 20, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoopPeerLimits limits = smallOutputLimits();
        limits.frameStallMs = 1000;
        auto h = startHost("Host", limits);
        LogCapture logs;
        auto flooder = helloed(*h, "Flooder", 2);
        auto laggard = helloed(*h, "Laggard", 3);
        auto reader = helloed(*h, "Reader", 4);
        laggard->paused = true;
        laggard->socket->setReadBufferSize(c.readBufferBytes);
        QTimer sip;
        QObject::connect(&sip, &QTimer::timeout, [&] {
            laggard->paused = false;
            laggard->readAvailable();
            laggard->paused = true;
        });
        if (c.sipMs > 0)
            sip.start(c.sipMs);
        flooder->sendRaw(largeStrokes(c.strokes));

        waitUntil(
            [&] {
                return reader->closed()
                    || (reader->ofType("stroke").size() == c.strokes
                        && (c.dropped ? h->users().size() == 3 : laggard->ofType("stroke").size() == c.strokes));
            },
            60000);
        const QStringList drops = logs.linesContaining("dropping peer");
        if (c.dropped) {
            ASSERT_EQ(drops.size(), 1) << logs.lines().join("\n").toStdString();
            EXPECT_TRUE(drops[0].startsWith(
                "[QL-Coop] dropping peer id=2: it held back the relays of peer id=1 for 1000 ms ("))
                << drops[0].toStdString();
            ASSERT_EQ(h->users().size(), 3);
            EXPECT_EQ(h->users()[1].nick, "Flooder");
            EXPECT_EQ(h->users()[2].nick, "Reader");
        } else {
            EXPECT_EQ(drops, QStringList()) << logs.lines().join("\n").toStdString();
            EXPECT_EQ(h->users().size(), 4);
            expectStrokesInOrder(*laggard, c.strokes);
        }
        expectStrokesInOrder(*reader, c.strokes);
    }
}

TEST_F(Session, StrokesDrawnWhileConnectingAreSentAfterTheWelcomeInOrder)
{
    auto h = startHost();
    SignalLog hostLog(h.get());
    CoopSession c;
    int strokesAtWelcome = -1;
    QObject::connect(&c, &CoopSession::connectedToHost,
                     [&] { strokesAtWelcome = hostLog.count("strokeReceived") + hostLog.count("clearReceived"); });
    c.join("127.0.0.1", "Cli", h->hostPort());
    ASSERT_TRUE(c.isConnecting());
    c.sendStroke(makeStroke({{1, 1}}));
    c.sendStroke(makeStroke({{2, 2}}));
    c.sendStroke(makeStroke({{3, 3}}));
    ASSERT_TRUE(waitUntil([&] { return hostLog.count("strokeReceived") == 3; }));
    EXPECT_EQ(strokesAtWelcome, 0);
    EXPECT_EQ(hostLog.strokes[0].points[0].x, 1.0f);
    EXPECT_EQ(hostLog.strokes[2].points[0].x, 3.0f);

    // A session that ends before its welcome forgets what it kept.
    CoopSession d;
    d.join("127.0.0.1", "Dee", h->hostPort());
    d.sendStroke(makeStroke({{3, 3}}));
    d.stop();
    d.join("127.0.0.1", "Dee", h->hostPort());
    ASSERT_TRUE(waitUntil([&] { return d.isLive() && h->users().size() == 3; }));
    settle();
    EXPECT_EQ(hostLog.count("strokeReceived"), 3);
}

// A clear made before the welcome clears only the drawing the welcome
// replaces: it must not wipe the host's drawing for everybody, and the
// strokes it cleared go with it.
TEST_F(Session, ClearMadeWhileConnectingIsNotSentAndDropsTheStrokesBeforeIt)
{
    auto h = startHost();
    SignalLog hostLog(h.get());
    auto watcher = helloed(*h, "Watcher", 2);
    CoopSession c;
    c.join("127.0.0.1", "Cli", h->hostPort());
    ASSERT_TRUE(c.isConnecting());
    c.sendStroke(makeStroke({{1, 1}}));
    c.sendClear();
    c.sendStroke(makeStroke({{2, 2}}));
    ASSERT_TRUE(waitUntil([&] { return c.isLive() && hostLog.count("strokeReceived") == 1; }));
    // After the welcome a clear goes out as usual.
    c.sendClear();
    ASSERT_TRUE(waitUntil([&] { return hostLog.count("clearReceived") == 1; }));
    EXPECT_EQ(hostLog.events.filter("Received"), QStringList({"strokeReceived(Cli)", "clearReceived(Cli)"}));
    EXPECT_EQ(hostLog.strokes[0].points[0].x, 2.0f);
    ASSERT_TRUE(waitUntil([&] { return watcher->ofType("clear").size() == 1; }));
    EXPECT_EQ(watcher->ofType("stroke").size(), 1);
}

// A host that accepts the connection but never welcomes, and a user who
// draws more than the bound while waiting, both end the attempt with a
// message (no sessionEnded: the session never started).
TEST_F(Session, JoinWithoutWelcomeEndsAfterTheTimeoutOrWhenTooMuchWaitsToBeSent)
{
    struct Case {
        const char* name;
        CoopPeerLimits limits;
        int strokes;
        const char* message;
        const char* logLine;
    };
    CoopPeerLimits timeout;
    timeout.welcomeTimeoutMs = 300;
    CoopPeerLimits count;
    count.maxEditsBeforeWelcome = 5;
    CoopPeerLimits bytes;
    bytes.maxBytesBeforeWelcome = 2000;
    const std::vector<Case> cases = {
        {"no welcome in time", timeout, 0,
         "The host accepted the connection but did not let you join within 0.3 seconds.",
         "[QL-Coop] join error: no welcome from the host within 300 ms"},
        {"too many edits", count, 6,
         "Too much was drawn while waiting for the host to let you join. Please try again.",
         "[QL-Coop] join error: 5 edits"},
        {"too many bytes", bytes, 400,
         "Too much was drawn while waiting for the host to let you join. Please try again.",
         "[QL-Coop] join error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer mute; // accepts, then says nothing
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
        LogCapture logs;
        CoopSession client;
        client.setPeerLimits(c.limits);
        SignalLog log(&client);
        client.join("127.0.0.1", "Me", mute.serverPort());
        ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
        for (int i = 0; i < c.strokes && client.isActive(); ++i)
            client.sendStroke(makeStroke({{float(i), 1}}));
        ASSERT_TRUE(waitUntil([&] { return !client.isActive(); }, 5000));
        EXPECT_EQ(log.events, QStringList({"roleChanged(Client)", "roleChanged(None)", "usersChanged(0)",
                                           QString("connectionError(%1)").arg(c.message)}));
        EXPECT_EQ(logs.linesContaining(c.logLine).size(), 1) << logs.lines().join("\n").toStdString();
    }
}

// What a host sends does not keep a join waiting for its welcome without
// end: only bytes of a frame still arriving restart the wait (a welcome
// with a large drawing on a slow link), and the whole attempt is bounded.
TEST_F(Session, JoinWaitsForAWelcomeStillArrivingButNotForOtherTrafficOrWithoutEnd)
{
    const QByteArray users = encodeFrame(QJsonObject{{"t", "users"}, {"users", QJsonArray()}});
    QImage drawing(64, 64, QImage::Format_RGBA8888);
    drawing.fill(QColor(10, 200, 30, 255));
    const QByteArray welcome =
        encodeFrame(QJsonObject{{"t", "welcome"}, {"id", 3}, {"canvas", encodeCanvas(drawing)}});
    const QByteArray endless = lengthPrefix(1000000);
    struct Case {
        const char* name;
        // What the host sends on its n-th tick (every 100 ms).
        std::function<QByteArray(int)> tick;
        QString outcome;
        const char* logLine;
        int minTicks; // how long it had to wait, at least
    };
    const std::vector<Case> cases = {
        {"a users list every tick and never a welcome",
         [&](int) { return users; },
         "connectionError(The host accepted the connection but did not let you join within 0.4 seconds.)",
         "[QL-Coop] join error: no welcome from the host within 400 ms", 3},
        {"a welcome a few bytes a tick",
         [&](int n) { return welcome.mid(qsizetype(n) * (welcome.size() / 12 + 1), welcome.size() / 12 + 1); },
         "connectedToHost", "[QL-Coop] welcomed by host (my id=3)", 10},
        {"a frame that never ends",
         [&](int n) { return n == 0 ? endless : QByteArray(1, ' '); },
         "connectionError(The host did not let you join within 1.5 seconds.)",
         "[QL-Coop] join error: not let in within 1500 ms of joining", 10},
    };
    CoopPeerLimits limits;
    limits.welcomeTimeoutMs = 400;
    limits.joinAttemptMs = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer fake;
        LogCapture logs;
        CoopSession client;
        client.setPeerLimits(limits);
        SignalLog log(&client);
        std::unique_ptr<QTcpSocket> conn = joinStandIn(fake, client);
        int n = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            conn->write(c.tick(n++));
            conn->flush();
        });
        ticks.start(100);
        ASSERT_TRUE(waitUntil([&] { return log.count(c.outcome) == 1; }, 5000)) << log.events.join(", ").toStdString();
        EXPECT_EQ(logs.count(c.logLine), 1) << logs.lines().join("\n").toStdString();
        EXPECT_GE(n, c.minTicks);
    }
}

TEST(ShortenPeerText, KeepsAtMost500CharactersAnd10LinesEndingInAnEllipsis)
{
    const QString ellipsis(QChar(0x2026));
    const QString tenLines = QString("a\n").repeated(9) + "a";
    const QString pair = QString(QChar(0xD83D)) + QChar(0xDE00); // one character, two units
    const struct {
        const char* what;
        QString in;
        QString out;
    } cases[] = {
        {"short", "You were kicked by the host.", "You were kicked by the host."},
        {"empty", "", ""},
        {"500 characters", QString(500, 'x'), QString(500, 'x')},
        {"501 characters", QString(501, 'x'), QString(499, 'x') + ellipsis},
        {"ten lines", tenLines, tenLines},
        {"eleven lines", tenLines + "\nb", tenLines + ellipsis},
        {"eleven lines with CR LF", QString("a\r\n").repeated(10) + "b",
         QString("a\r\n").repeated(9) + "a" + ellipsis},
        {"eleven lines with CR", QString("a\r").repeated(10) + "b", QString("a\r").repeated(9) + "a" + ellipsis},
        {"eleven lines with line separators", QString("a").append(QChar(0x2028)).repeated(10) + "b",
         QString("a").append(QChar(0x2028)).repeated(9) + "a" + ellipsis},
        {"eleven empty lines", QString(10, '\n'), QString(9, '\n') + ellipsis},
        {"a pair across the cut", QString(498, 'x') + pair + "yy", QString(498, 'x') + ellipsis},
        {"a pair before the cut", QString(497, 'x') + pair + "yy", QString(497, 'x') + pair + ellipsis},
    };
    for (const auto& c : cases) {
        const QString out = shortenPeerText(c.in);
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_LE(out.size(), 500) << c.what;
    }
}

TEST(SanitizeNick, KeepsPrintableTextUpTo32UnitsThenTrims)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"Alice", "Alice"},
        {"  Bob  ", "Bob"},
        {"Tab\tbed\nLine\rX", "TabbedLineX"},
        {"     ", "Anon"},
        {"", "Anon"},
        {QString(40, 'a'), QString(32, 'a')},
        {"  " + QString(31, 'b'), QString(30, 'b')},
        {QString("Zo") + QChar(0x0007) + "e", "Zoe"},
        {QString("A") + QChar(0xD83D) + QChar(0xDE00) + "B", "AB"}, // a surrogate pair is dropped
        {QString::fromUtf8("Jos\xc3\xa9"), QString::fromUtf8("Jos\xc3\xa9")},
        {"<b>bold</b>", "<b>bold</b>"}, // plain text, not markup: shown as typed
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeNick(c.in), c.out) << c.in.toStdString();
}
