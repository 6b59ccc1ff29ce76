// The shared co-op canvas without libobs running: its size falls back to
// 1920x1080. Remote edits arrive through the real session, joined to a
// stand-in host on a loopback socket.

#include "test_coop_canvas_support.h"

#include "canvas/StrokeBudget.h"
#include "canvas/StrokePainter.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <cstring>
#include <random>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool canvasUsedBefore = false;

Stroke fillAt(float x, float y, QColor color)
{
    Stroke s;
    s.points = {{x, y}};
    s.color = color;
    s.fill = true;
    return s;
}

QJsonObject strokeMessage(const Stroke& s)
{
    return {{"t", "stroke"}, {"stroke", strokeToJson(s)}, {"from", "host"}};
}

QJsonObject welcomeWith(const QImage& canvas)
{
    return {{"t", "welcome"}, {"id", 1}, {"canvas", encodeCanvas(canvas)}};
}

QImage filledImage(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(color);
    return img;
}

class CoopCanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureCoopTestApp();
        canvasUsedBefore = true;
        canvas = CoopCanvas::instance();
        session = CoopSession::instance();
        session->stop();
        canvas->clearLocal();
        canvas->setJitterEnabled(false);
    }

    void TearDown() override
    {
        session->stop();
        host.reset();
    }

    // Joins a fresh stand-in host and waits for the client's hello; the
    // session is then connecting until the test sends a welcome.
    void joinLoopbackHost()
    {
        host = std::make_unique<LoopbackHost>();
        session->join("127.0.0.1", "me", host->port());
        ASSERT_TRUE(host->acceptClient());
        ASSERT_TRUE(host->receive("hello"));
        ASSERT_TRUE(session->isConnecting());
    }

    void welcome(const QImage& hostCanvas)
    {
        const quint64 before = canvas->revision();
        sendAndWaitForChange(welcomeWith(hostCanvas));
        EXPECT_TRUE(session->isLive());
        EXPECT_EQ(canvas->revision(), before + 1);
    }

    // Sends a message from the host and waits until the canvas has changed.
    void sendAndWaitForChange(const QJsonObject& msg)
    {
        const quint64 before = canvas->revision();
        host->send(msg);
        ASSERT_TRUE(waitUntil([&] { return canvas->revision() != before; }, 10000));
    }

    CoopCanvas* canvas = nullptr;
    CoopSession* session = nullptr;
    std::unique_ptr<LoopbackHost> host;
};

} // namespace

TEST(CoopCanvasFresh, IsTransparentRgbaAtFallbackSizeWhenObsHasNoVideo)
{
    ensureCoopTestApp();
    const bool fresh = !canvasUsedBefore;
    CoopCanvas* canvas = CoopCanvas::instance();
    EXPECT_EQ(canvas->width(), 1920);
    EXPECT_EQ(canvas->height(), 1080);
    const QImage img = canvas->snapshot();
    EXPECT_EQ(img.size(), QSize(1920, 1080));
    EXPECT_EQ(img.format(), QImage::Format_RGBA8888);
    if (fresh) {
        EXPECT_EQ(canvas->revision(), 1u);
        EXPECT_TRUE(fullyTransparent(img));
    }
}

TEST(CoopCanvasJitter, DefaultsAndIntervalFloor)
{
    ensureCoopTestApp();
    CoopCanvas* canvas = CoopCanvas::instance();
    if (!canvasUsedBefore) {
        EXPECT_FALSE(canvas->jitterEnabled());
        EXPECT_FLOAT_EQ(canvas->jitterAmount(), 2.5f);
        EXPECT_FLOAT_EQ(canvas->jitterInterval(), 1.0f / 6.0f);
    }
    struct Case {
        float set;
        float stored;
    };
    for (const Case& c : {Case{0.001f, 0.01f}, Case{0.0f, 0.01f}, Case{-3.0f, 0.01f}, Case{0.01f, 0.01f},
                          Case{0.5f, 0.5f}}) {
        canvas->setJitterInterval(c.set);
        EXPECT_FLOAT_EQ(canvas->jitterInterval(), c.stored) << "set " << c.set;
    }
    canvas->setJitterAmount(7.25f);
    EXPECT_FLOAT_EQ(canvas->jitterAmount(), 7.25f);
    canvas->setJitterEnabled(true);
    EXPECT_TRUE(canvas->jitterEnabled());
    canvas->setJitterEnabled(false);
    canvas->setJitterInterval(1.0f / 6.0f);
    canvas->setJitterAmount(2.5f);
}

TEST_F(CoopCanvasTest, EveryOperationRaisesRevisionByOneAndEmitsChangedOnce)
{
    joinLoopbackHost();
    int changedCount = 0;
    QObject::connect(canvas, &CoopCanvas::changed, host->socket(), [&] { ++changedCount; });

    struct Operation {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Operation> operations = {
        {"host canvas adoption",
         [&] { sendAndWaitForChange(welcomeWith(filledImage(1920, 1080, QColor(0, 0, 255, 255)))); }},
        {"local stroke", [&] { canvas->applyLocalStroke(dot(40, 40, Qt::red, 6), 200); }},
        {"local clear", [&] { canvas->clearLocal(); }},
        {"remote stroke", [&] { sendAndWaitForChange(strokeMessage(dot(60, 60, Qt::green, 6))); }},
        {"remote clear", [&] { sendAndWaitForChange({{"t", "clear"}, {"from", "host"}}); }},
        {"session end", [&] { session->stop(); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        changedCount = 0;
        const quint64 before = canvas->revision();
        op.run();
        EXPECT_EQ(canvas->revision(), before + 1);
        EXPECT_EQ(changedCount, 1);
    }
}

TEST_F(CoopCanvasTest, LocalStrokeIsPaintedAndSentToTheHost)
{
    joinLoopbackHost();
    welcome(filledImage(1920, 1080, Qt::transparent));

    const Stroke s = dot(100, 80, QColor(255, 0, 0, 255), 10);
    canvas->applyLocalStroke(s, 200);
    EXPECT_EQ(canvas->snapshot().pixelColor(100, 80), QColor(255, 0, 0, 255));

    QJsonObject msg;
    ASSERT_TRUE(host->receive("stroke", &msg));
    Stroke sent;
    ASSERT_TRUE(strokeFromJson(msg.value("stroke").toObject(), &sent));
    ASSERT_EQ(sent.points.size(), 1u);
    EXPECT_FLOAT_EQ(sent.points[0].x, 100);
    EXPECT_FLOAT_EQ(sent.points[0].y, 80);
    EXPECT_EQ(sent.color, s.color);
}

TEST_F(CoopCanvasTest, RemoteEditsArePaintedAndSessionEndWipes)
{
    joinLoopbackHost();
    welcome(filledImage(1920, 1080, Qt::transparent));

    sendAndWaitForChange(strokeMessage(dot(200, 150, QColor(0, 128, 255, 255), 12)));
    EXPECT_EQ(canvas->snapshot().pixelColor(200, 150), QColor(0, 128, 255, 255));

    sendAndWaitForChange({{"t", "clear"}, {"from", "host"}});
    EXPECT_TRUE(fullyTransparent(canvas->snapshot()));

    sendAndWaitForChange(strokeMessage(dot(300, 150, QColor(0, 200, 0, 255), 12)));
    ASSERT_EQ(canvas->snapshot().pixelColor(300, 150).alpha(), 255);

    // The host going away ends the session, and with it the shared drawing.
    const quint64 before = canvas->revision();
    host->socket()->abort();
    ASSERT_TRUE(waitUntil([&] { return !session->isActive(); }, 10000));
    EXPECT_EQ(canvas->revision(), before + 1);
    EXPECT_TRUE(fullyTransparent(canvas->snapshot()));
}

TEST_F(CoopCanvasTest, RemoteFillUsesToleranceTwoHundred)
{
    // A transparent ground with a half-transparent band (alpha 150) and an
    // opaque wall: the co-op tolerance floods over the band, not the wall.
    QImage ground = filledImage(1920, 1080, Qt::transparent);
    {
        QPainter p(&ground);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(100, 0, 10, 1080, QColor(200, 0, 0, 150));
        p.fillRect(500, 0, 10, 1080, QColor(0, 0, 0, 255));
    }
    joinLoopbackHost();
    welcome(ground);

    sendAndWaitForChange(strokeMessage(fillAt(10, 10, QColor(0, 0, 255, 255))));
    const QImage img = canvas->snapshot();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(0, 0, 255, 255));
    EXPECT_EQ(img.pixelColor(105, 500), QColor(0, 0, 255, 255));
    EXPECT_EQ(img.pixelColor(300, 900), QColor(0, 0, 255, 255));
    EXPECT_EQ(img.pixelColor(505, 10), QColor(0, 0, 0, 255));
    EXPECT_EQ(img.pixelColor(600, 10).alpha(), 0);
}

TEST_F(CoopCanvasTest, HostCanvasIsCroppedOrPaddedAtRightAndBottom)
{
    struct Case {
        QSize received;
        QColor color;
    };
    // Opaque colours: SourceOver onto transparent reproduces them exactly.
    const std::vector<Case> cases = {
        {{1920, 1080}, QColor(10, 200, 30, 128)}, // same size: taken as it is
        {{3840, 2160}, QColor(250, 120, 0, 255)},
        {{1280, 720}, QColor(20, 40, 220, 255)},
        {{1, 2000}, QColor(90, 90, 90, 255)},
    };
    joinLoopbackHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.received.width()).arg(c.received.height()).toStdString());
        QImage sent = filledImage(c.received.width(), c.received.height(), c.color);
        // Corner markers show which part was kept.
        sent.setPixelColor(0, 0, QColor(255, 255, 255, 255));
        sent.setPixelColor(sent.width() - 1, sent.height() - 1, QColor(1, 2, 3, 255));

        QImage expected = filledImage(1920, 1080, Qt::transparent);
        for (int y = 0; y < std::min(1080, sent.height()); ++y)
            for (int x = 0; x < std::min(1920, sent.width()); ++x)
                expected.setPixelColor(x, y, sent.pixelColor(x, y));

        LogCapture log;
        sendAndWaitForChange(welcomeWith(sent));
        const QImage got = canvas->snapshot();
        EXPECT_EQ(got.size(), QSize(1920, 1080));
        EXPECT_EQ(got.format(), QImage::Format_RGBA8888);
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(log.linesContaining(QString("[QL-Coop] adopted host canvas state (%1x%2)")
                                          .arg(c.received.width())
                                          .arg(c.received.height()))
                      .size(),
                  1);
    }
}

TEST_F(CoopCanvasTest, EditsMadeWhileConnectingAreReplayedOverTheHostCanvas)
{
    struct Edit {
        bool clear;
        Stroke stroke;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    const std::vector<Case> cases = {
        {"two strokes", {{false, dot(50, 50, Qt::red, 20)}, {false, dot(60, 50, Qt::green, 20)}}},
        {"stroke, clear, stroke",
         {{false, dot(50, 50, Qt::red, 20)}, {true, {}}, {false, dot(400, 300, Qt::yellow, 30)}}},
        {"fill", {{false, fillAt(5, 5, QColor(0, 255, 255, 255))}}},
    };
    QImage hostCanvas = filledImage(1920, 1080, Qt::transparent);
    {
        QPainter p(&hostCanvas);
        p.fillRect(0, 0, 960, 1080, QColor(40, 40, 200, 255));
    }

    QList<QImage> adopted;
    QObject::connect(canvas, &CoopCanvas::canvasAdopted, canvas, [&](const QImage& img) { adopted << img; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        joinLoopbackHost();
        adopted.clear();
        // A clear made while connecting wipes only what the welcome replaces:
        // the host's drawing stays, and only the strokes after the clear are
        // painted over it and sent.
        QImage expected = hostCanvas;
        std::vector<Edit> sent;
        for (const Edit& e : c.edits) {
            if (e.clear) {
                canvas->clearLocal();
                EXPECT_TRUE(fullyTransparent(canvas->snapshot()));
                expected = hostCanvas;
                sent.clear();
            } else {
                canvas->applyLocalStroke(e.stroke, 200);
                paintStroke(&expected, e.stroke, 200);
                sent.push_back(e);
            }
        }
        welcome(hostCanvas);
        EXPECT_TRUE(canvas->snapshot() == expected);
        // The editor gets exactly the image the shared canvas holds.
        ASSERT_EQ(adopted.size(), 1);
        EXPECT_TRUE(adopted.first() == expected);

        // The session hands the host the same edits, in order, after the
        // welcome, and nothing else before its next message.
        host->send(QJsonObject{{"t", "ping"}, {"ts", 7.0}});
        QStringList types;
        for (QString t = host->nextType(); !t.isEmpty() && t != "pong"; t = host->nextType())
            types << t;
        EXPECT_EQ(types, QStringList(qsizetype(sent.size()), "stroke"));

        // A repeated welcome adopts the host's image alone: the edits were
        // replayed once and are forgotten.
        welcome(hostCanvas);
        EXPECT_TRUE(canvas->snapshot() == hostCanvas);
        ASSERT_EQ(adopted.size(), 2);
        EXPECT_TRUE(adopted.last() == hostCanvas);
        session->stop();
    }
    QObject::disconnect(canvas, &CoopCanvas::canvasAdopted, canvas, nullptr);
}

TEST_F(CoopCanvasTest, FailedConnectKeepsCanvasAndForgetsEditsMadeMeanwhile)
{
    canvas->applyLocalStroke(dot(30, 30, Qt::red, 10), 200);

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    session->join("127.0.0.1", "me", closedPort);
    ASSERT_TRUE(session->isConnecting());
    canvas->applyLocalStroke(dot(90, 30, Qt::green, 10), 200);
    const QImage beforeFailure = canvas->snapshot();
    const quint64 revisionBeforeFailure = canvas->revision();
    ASSERT_TRUE(waitUntil([&] { return !session->isActive(); }, 10000));
    EXPECT_EQ(canvas->revision(), revisionBeforeFailure);
    EXPECT_TRUE(canvas->snapshot() == beforeFailure);

    // The next session starts from its host's canvas, without the edit made
    // during the failed attempt.
    joinLoopbackHost();
    const QImage hostCanvas = filledImage(1920, 1080, QColor(0, 0, 0, 255));
    welcome(hostCanvas);
    EXPECT_TRUE(canvas->snapshot() == hostCanvas);
}

TEST(CoopCanvasThreads, ReaderSeesEveryStrokeUpToTheRevisionItRead)
{
    ensureCoopTestApp();
    CoopCanvas* canvas = CoopCanvas::instance();
    CoopSession::instance()->stop();
    canvas->clearLocal();

    constexpr int kStrokes = 300;
    auto centre = [](int i) { return QPoint(10 + 12 * (i % 150), 10 + 12 * (i / 150)); };
    const quint64 base = canvas->revision();

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        while (!done.load()) {
            const quint64 rev = canvas->revision();
            const QImage img = canvas->snapshot();
            const int painted = static_cast<int>(rev - base);
            for (int i = 0; i < painted; ++i) {
                const QPoint p = centre(i);
                if (img.pixelColor(p).alpha() != 255)
                    missing.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });
    // Painting takes microseconds, so the writer waits for the reader now
    // and then: the reads must interleave with the writes to prove anything.
    auto awaitRead = [&] {
        const int seen = reads.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (reads.load() == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    awaitRead();
    for (int i = 0; i < kStrokes; ++i) {
        const QPoint p = centre(i);
        canvas->applyLocalStroke(dot(p.x(), p.y(), Qt::magenta, 6), 200);
        if (i % 10 == 0)
            awaitRead();
    }
    awaitRead();
    done.store(true);
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(canvas->revision(), base + kStrokes);
}

// A welcome without a drawing (it did not fit in one frame, or does not
// decode) starts the joiner from a blank canvas, with what it drew while
// connecting on top, not from whatever it had drawn before joining.
TEST_F(CoopCanvasTest, WelcomeWithoutACanvasStartsFromABlankOne)
{
    const struct {
        const char* name;
        QJsonObject welcome;
    } cases[] = {
        {"no canvas key", {{"t", "welcome"}, {"id", 3}}},
        {"a canvas that does not decode", {{"t", "welcome"}, {"id", 3}, {"canvas", "not a png"}}},
    };
    QList<QImage> adopted;
    QObject::connect(canvas, &CoopCanvas::canvasAdopted, canvas, [&](const QImage& img) { adopted << img; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adopted.clear();
        canvas->applyLocalStroke(fillAt(1, 1, QColor(200, 0, 0, 255)), 200); // drawn before joining
        joinLoopbackHost();
        const Stroke whileConnecting = dot(100, 100, Qt::blue, 16);
        canvas->applyLocalStroke(whileConnecting, 200);
        LogCapture log;
        sendAndWaitForChange(c.welcome);
        ASSERT_TRUE(waitUntil([&] { return session->isLive(); }));

        QImage expected = filledImage(1920, 1080, Qt::transparent);
        paintStroke(&expected, whileConnecting, 200);
        EXPECT_TRUE(canvas->snapshot() == expected);
        ASSERT_EQ(adopted.size(), 1);
        EXPECT_TRUE(adopted.first() == expected);
        EXPECT_EQ(log.count("[QL-Coop] the host's welcome carried no canvas; starting from a blank one"), 1);
        EXPECT_TRUE(host->receive("stroke"));
        session->stop();
    }
    QObject::disconnect(canvas, &CoopCanvas::canvasAdopted, canvas, nullptr);
}

// A local stroke is painted and sent in the form every receiver decodes, so
// the sender's shared image and a receiver's agree pixel for pixel.
TEST_F(CoopCanvasTest, SenderPaintsWhatReceiversPaint)
{
    auto shape = [](float x0, float y0, float x1, float y1, float w, int type, int mode) {
        Stroke s;
        s.points = {{x0, y0}, {x1, y1}};
        s.color = QColor(30, 160, 220, 200);
        s.width = w;
        s.shape = true;
        s.shapeType = type;
        s.shapeMode = mode;
        return s;
    };
    Stroke segment;
    segment.points = {{-150000, 300}, {800, 900}}; // beyond the coordinate bound
    segment.color = QColor(250, 20, 20, 255);
    segment.width = 40;
    const std::vector<Stroke> strokes = {
        segment,
        dot(900, 500, QColor(0, 200, 0, 255), 9999),
        shape(-300000, -200, 1500, 900, 60, 1, 1), // an ellipse dragged far outside
        shape(200, 200, 180000, 700, 8, 0, 0), // a rectangle dragged far outside
    };
    joinLoopbackHost();
    welcome(filledImage(1920, 1080, Qt::transparent));
    for (const Stroke& s : strokes) {
        canvas->clearLocal();
        ASSERT_TRUE(host->receive("clear"));
        ASSERT_TRUE(canvas->applyLocalStroke(s, 200));
        QJsonObject msg;
        ASSERT_TRUE(host->receive("stroke", &msg));
        Stroke received;
        ASSERT_TRUE(strokeFromJson(msg.value("stroke").toObject(), &received));
        QImage receiver = filledImage(1920, 1080, Qt::transparent);
        paintStroke(&receiver, received, 200);
        EXPECT_TRUE(canvas->snapshot() == receiver);
        EXPECT_FALSE(fullyTransparent(receiver));
    }

    // A stroke no receiver would paint is neither painted nor sent.
    Stroke bad = dot(10, 10, Qt::red, 10);
    bad.points[0].x = std::numeric_limits<float>::quiet_NaN();
    canvas->clearLocal();
    LogCapture log;
    const quint64 before = canvas->revision();
    EXPECT_FALSE(canvas->applyLocalStroke(bad, 200));
    EXPECT_EQ(canvas->revision(), before);
    EXPECT_EQ(log.count("[QL-Coop] not drawing a stroke of 1 points (width 10.0): the other participants would refuse it"),
              1);
    host->send(QJsonObject{{"t", "ping"}, {"ts", 1.0}});
    EXPECT_EQ(host->nextType(), "clear");
    EXPECT_EQ(host->nextType(), "pong");
}

// A snapshot never changes once taken, each change of the drawing gives a
// snapshot with a new cacheKey (the welcome's PNG cache relies on it), and
// an unchanged drawing hands out the same one.
TEST_F(CoopCanvasTest, SnapshotsStayAsTakenAndChangeKeyWithTheDrawing)
{
    const QImage blank = canvas->snapshot();
    EXPECT_EQ(canvas->snapshot().cacheKey(), blank.cacheKey());
    canvas->applyLocalStroke(dot(40, 40, Qt::red, 10), 200);
    const QImage first = canvas->snapshot();
    EXPECT_TRUE(fullyTransparent(blank));
    EXPECT_EQ(first.pixelColor(40, 40), QColor(Qt::red));
    EXPECT_NE(first.cacheKey(), blank.cacheKey());
    qint64 lastKey = first.cacheKey();
    for (int i = 0; i < 3; ++i) {
        // Nobody holds the snapshots taken before `first` now: one of them is
        // brought up to date in place.
        canvas->applyLocalStroke(dot(80 + 20 * i, 40, Qt::blue, 10), 200);
        const QImage next = canvas->snapshot();
        EXPECT_EQ(next.pixelColor(80 + 20 * i, 40), QColor(Qt::blue));
        EXPECT_EQ(next.pixelColor(40, 40), QColor(Qt::red));
        EXPECT_NE(next.cacheKey(), lastKey);
        lastKey = next.cacheKey();
    }
    EXPECT_EQ(first.pixelColor(80, 40).alpha(), 0);
}

namespace {

// Random pieces within the shared limits: dots and segments of any colour,
// shapes and fills, so the changed rectangles vary in size and place.
Stroke randomPiece(std::mt19937& rng, int w, int h)
{
    auto coord = [&](int extent) { return float(int(rng() % unsigned(extent + 200)) - 100); };
    Stroke s;
    s.color = QColor::fromRgba(QRgb(rng()));
    s.width = float(1 + rng() % 60);
    switch (rng() % 8) {
    case 0:
        s.fill = true;
        s.points = {{float(rng() % unsigned(w)), float(rng() % unsigned(h))}};
        break;
    case 1:
        s.shape = true;
        s.shapeType = int(rng() % 10);
        s.shapeMode = int(rng() % 2);
        s.points = {{coord(w), coord(h)}, {coord(w), coord(h)}};
        break;
    case 2: s.points = {{coord(w), coord(h)}}; break;
    default: {
        const float x = coord(w), y = coord(h);
        s.points = {{x, y}, {x + float(int(rng() % 80) - 40), y + float(int(rng() % 80) - 40)}};
        s.eraser = rng() % 5 == 0;
    }
    }
    EXPECT_TRUE(fitStrokeToLimits(&s));
    return s;
}

} // namespace

// What the co-op source takes is always the drawing as a full copy would
// show it, and a snapshot someone still holds never changes, however the
// two images take turns and whichever of them is held.
TEST_F(CoopCanvasTest, SnapshotsEqualAFullCopyAndHeldOnesNeverChange)
{
    std::mt19937 rng(7);
    QImage reference(canvas->width(), canvas->height(), QImage::Format_RGBA8888);
    reference.fill(Qt::transparent);
    struct Held {
        QImage image;
        QImage asTaken;
    };
    std::vector<Held> held;
    for (int step = 0; step < 400; ++step) {
        if (rng() % 40 == 0) {
            canvas->clearLocal();
            reference.fill(Qt::transparent);
        } else {
            const Stroke piece = randomPiece(rng, canvas->width(), canvas->height());
            ASSERT_TRUE(canvas->applyLocalStroke(piece, 200));
            paintStroke(&reference, piece, 200);
        }
        if (rng() % 3 == 0) {
            const QImage snap = canvas->snapshot();
            ASSERT_TRUE(snap == reference) << "step " << step;
            if (rng() % 4 == 0)
                held.push_back({snap, snap.copy()});
        }
        if (!held.empty() && rng() % 5 == 0) {
            const auto released = held.begin() + long(rng() % held.size());
            ASSERT_TRUE(released->image == released->asTaken) << "step " << step;
            held.erase(released);
        }
    }
    for (const Held& h : held)
        EXPECT_TRUE(h.image == h.asTaken);
    EXPECT_TRUE(canvas->snapshot() == reference);
}

TEST(CoopCanvasThreads, ASnapshotHeldByAnotherThreadStaysAsTakenWhileEditsLand)
{
    ensureCoopTestApp();
    CoopCanvas* canvas = CoopCanvas::instance();
    CoopSession::instance()->stop();
    canvas->clearLocal();

    std::atomic<bool> done{false};
    std::atomic<int> checked{0};
    std::atomic<int> changed{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QImage snap = canvas->snapshot();
            const QImage asTaken = snap.copy();
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the edits go on meanwhile
            if (std::memcmp(snap.constBits(), asTaken.constBits(), size_t(snap.sizeInBytes())) != 0)
                changed.fetch_add(1);
            checked.fetch_add(1);
        }
    });
    std::mt19937 rng(11);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; checked.load() < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
        canvas->applyLocalStroke(randomPiece(rng, canvas->width(), canvas->height()), 200);
        canvas->snapshot(); // as a joiner's welcome or another source takes one
    }
    done.store(true);
    reader.join();
    EXPECT_GE(checked.load(), 40);
    EXPECT_EQ(changed.load(), 0);
}
