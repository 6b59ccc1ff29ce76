// The "quenlark_coop_canvas" source on the real libobs. The type is
// registered in-process from makeCoopSourceInfo; the co-op canvas is created
// after libobs has started, so it takes the OBS base size of 320x180.

#include "test_coop_canvas_support.h"

#include "canvas/Jitter.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopCanvasSource.h"
#include "coop/CoopSession.h"
#include "host/ObsHost.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBaseW = 320;
constexpr uint32_t kBaseH = 180;

struct SourceRef {
    obs_source_t* source = nullptr;
    ~SourceRef() { obs_source_release(source); }
    CoopCanvasSource* data() const { return static_cast<CoopCanvasSource*>(obs_obj_get_data(source)); }
};

std::unique_ptr<SourceRef> createCoopSource(const char* name)
{
    auto ref = std::make_unique<SourceRef>();
    ref->source = obs_source_create("quenlark_coop_canvas", name, nullptr, nullptr);
    return ref;
}

// Polls pred without running this thread's event loop, so queued calls to
// this thread stay queued; false after timeoutMs (a stuck host).
bool waitWithoutEvents(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CoopSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureCoopTestApp();
        ASSERT_TRUE(host.start(kBaseW, kBaseH)) << host.lastError();
        static obs_source_info info = makeCoopSourceInfo();
        obs_register_source(&info);
        canvas = CoopCanvas::instance();
        session = CoopSession::instance();
        session->stop();
        // Stop checks posted by an earlier test's sources must not meet this
        // test's session.
        QCoreApplication::processEvents();
        canvas->clearLocal();
        canvas->setJitterEnabled(false);
        canvas->setJitterAmount(2.5f);
        canvas->setJitterInterval(1.0f / 6.0f);
    }

    void TearDown() override
    {
        session->stop();
        loopback.reset();
        canvas->setJitterEnabled(false);
        host.stop();
        EXPECT_EQ(host.leakedAllocations(), 0);
    }

    // Renders a directly constructed source the way OBS does for a source
    // without custom drawing: the default effect's "Draw" technique around
    // its render callback, into a base-sized target.
    void renderDirect(CoopCanvasSource& src)
    {
        obs_enter_graphics();
        gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        if (gs_texrender_begin(target, kBaseW, kBaseH)) {
            gs_ortho(0.0f, float(kBaseW), 0.0f, float(kBaseH), -100.0f, 100.0f);
            gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
            while (gs_effect_loop(effect, "Draw"))
                src.render(effect);
            gs_texrender_end(target);
        }
        gs_texrender_destroy(target);
        obs_leave_graphics();
    }

    void joinLoopbackHost()
    {
        loopback = std::make_unique<LoopbackHost>();
        session->join("127.0.0.1", "me", loopback->port());
        ASSERT_TRUE(loopback->acceptClient());
        ASSERT_TRUE(loopback->receive("hello"));
        loopback->send({{"t", "welcome"}, {"id", 1}});
        ASSERT_TRUE(waitUntil([&] { return session->isLive(); }, 10000));
    }

    ObsHost host;
    CoopCanvas* canvas = nullptr;
    CoopSession* session = nullptr;
    std::unique_ptr<LoopbackHost> loopback;
};

} // namespace

TEST_F(CoopSourceTest, TypeIsAVideoInputNamedRizaCoop)
{
    EXPECT_STREQ(obs_source_get_display_name("quenlark_coop_canvas"), "Quenlark: Riza Co-op");
    EXPECT_EQ(obs_get_source_output_flags("quenlark_coop_canvas"), uint32_t(OBS_SOURCE_VIDEO));
    auto coop = createCoopSource("coop");
    ASSERT_NE(coop->source, nullptr);
    EXPECT_EQ(obs_source_get_type(coop->source), OBS_SOURCE_TYPE_INPUT);
    EXPECT_EQ(canvas->width(), int(kBaseW));
    EXPECT_EQ(canvas->height(), int(kBaseH));
    EXPECT_EQ(obs_source_get_width(coop->source), kBaseW);
    EXPECT_EQ(obs_source_get_height(coop->source), kBaseH);
}

TEST_F(CoopSourceTest, EverySourceShowsTheSharedDrawingAfterTheNextRender)
{
    // Jitter stays off here: libobs ticks these sources on its own thread,
    // and with jitter off a tick touches nothing.
    auto first = createCoopSource("coop one");
    auto second = createCoopSource("coop two");
    EXPECT_TRUE(fullyTransparent(host.renderSource(first->source)));

    canvas->applyLocalStroke(dot(100, 60, QColor(255, 0, 0, 255), 12), 200);
    canvas->applyLocalStroke(dot(250, 120, QColor(0, 0, 255, 255), 12), 200);
    for (SourceRef* ref : {first.get(), second.get()}) {
        const QImage frame = host.renderSource(ref->source);
        ASSERT_EQ(frame.size(), QSize(kBaseW, kBaseH));
        EXPECT_EQ(frame.pixelColor(100, 60), QColor(255, 0, 0, 255));
        EXPECT_EQ(frame.pixelColor(250, 120), QColor(0, 0, 255, 255));
        EXPECT_EQ(frame.pixelColor(10, 10).alpha(), 0);
        EXPECT_TRUE(host.readTexture(ref->data()->texture) == canvas->snapshot());
    }
}

TEST_F(CoopSourceTest, KeepsTheCoopCanvasSizeWhenTheBaseSizeChanges)
{
    canvas->applyLocalStroke(dot(310, 170, QColor(0, 255, 0, 255), 20), 200);
    ASSERT_TRUE(host.resetVideo(400, 240));
    auto coop = createCoopSource("coop");
    EXPECT_EQ(obs_source_get_width(coop->source), kBaseW);
    EXPECT_EQ(obs_source_get_height(coop->source), kBaseH);
    const QImage frame = host.renderSource(coop->source);
    ASSERT_EQ(frame.size(), QSize(400, 240));
    EXPECT_EQ(frame.pixelColor(315, 175), QColor(0, 255, 0, 255));
    EXPECT_EQ(frame.pixelColor(325, 175).alpha(), 0); // outside the 320x180 sprite
}

// Tick and render sequences use directly constructed sources: libobs ticks
// every source it created on its graphics thread at any moment, which would
// interleave with the sequence under test.
TEST_F(CoopSourceTest, WithoutJitterUploadsOnlyWhenTheRevisionChanged)
{
    canvas->applyLocalStroke(dot(40, 40, QColor(255, 255, 0, 255), 12), 200);
    CoopCanvasSource src(nullptr);
    ASSERT_NE(src.texture, nullptr);
    EXPECT_TRUE(host.readTexture(src.texture) == canvas->snapshot()); // uploaded at construction

    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 0);
    EXPECT_EQ(src.perf.renderCalls, 1);

    canvas->applyLocalStroke(dot(200, 100, QColor(0, 255, 255, 255), 12), 200);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 1);
    EXPECT_EQ(src.lastUploadRevision, canvas->revision());
    EXPECT_TRUE(host.readTexture(src.texture) == canvas->snapshot());

    renderDirect(src);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 1);

    // Ticks without jitter do nothing at all.
    src.tick(1.0f);
    EXPECT_EQ(src.perf.tickCalls, 0);
    EXPECT_EQ(src.jitterElapsed, 0.0f);
}

// OBS may create a source on a thread of its own while strokes land on the
// user-interface thread: a stroke that lands after the new source took its
// first image must still reach its texture on the next render.
TEST_F(CoopSourceTest, StrokeLandingWhileASourceIsBeingCreatedReachesTheTexture)
{
    const int liveBefore = liveCoopSources.load();
    std::unique_ptr<CoopCanvasSource> src;
    obs_enter_graphics(); // holds the construction up at its first upload
    std::thread creator([&] { src = std::make_unique<CoopCanvasSource>(nullptr); });
    const bool started = waitWithoutEvents([&] { return liveCoopSources.load() == liveBefore + 1; });
    // Room for the creator to take its first image and reach the graphics
    // context; were it slower, the stroke would simply be in that image.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    canvas->applyLocalStroke(dot(150, 90, QColor(0, 128, 255, 255), 16), 200);
    obs_leave_graphics();
    creator.join();
    ASSERT_TRUE(started);
    ASSERT_NE(src->texture, nullptr);

    renderDirect(*src);
    EXPECT_TRUE(host.readTexture(src->texture) == canvas->snapshot());
    EXPECT_EQ(src->lastUploadRevision, canvas->revision());
}

TEST_F(CoopSourceTest, JitterWarpsOnStepsAndOnChangesAndUploadsOnlyNewFrames)
{
    canvas->applyLocalStroke(dot(100, 90, QColor(255, 0, 255, 255), 40), 200);
    CoopCanvasSource src(nullptr);
    const QImage plain = canvas->snapshot();
    canvas->setJitterAmount(3.0f);
    canvas->setJitterEnabled(true);

    // No warped frame yet: the texture keeps the last plain upload.
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 0);
    EXPECT_TRUE(host.readTexture(src.texture) == plain);

    // The first tick warps at once (no grid yet), even before a step is due.
    src.tick(0.01f);
    EXPECT_EQ(src.perf.jitters, 1);
    ASSERT_GT(src.jitterGridW, 0);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 1);
    const QImage warped = warpImage(plain, src.jitterDX, src.jitterDY, src.jitterGridW, src.jitterGridH);
    EXPECT_TRUE(host.readTexture(src.texture) == warped);
    EXPECT_FALSE(warped == plain);

    // Nothing changed and no step due: counted, not warped, not uploaded.
    src.tick(0.01f);
    EXPECT_EQ(src.perf.tickCalls, 2);
    EXPECT_EQ(src.perf.jitters, 1);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 1);

    // A stroke between steps shows at once, with the same displacement.
    const std::vector<float> gridDX = src.jitterDX;
    canvas->applyLocalStroke(dot(250, 50, QColor(0, 200, 0, 255), 30), 200);
    src.tick(0.01f);
    EXPECT_EQ(src.perf.jitters, 2);
    EXPECT_EQ(src.jitterDX, gridDX);
    renderDirect(src);
    EXPECT_TRUE(host.readTexture(src.texture) ==
                warpImage(canvas->snapshot(), src.jitterDX, src.jitterDY, src.jitterGridW, src.jitterGridH));

    // A due step draws a new grid and restarts the step clock.
    src.tick(0.2f);
    EXPECT_EQ(src.perf.jitters, 3);
    EXPECT_EQ(src.jitterElapsed, 0.0f);
    EXPECT_NE(src.jitterDX, gridDX);
}

TEST_F(CoopSourceTest, SwitchingJitterOffUploadsThePlainDrawingAlthoughItDidNotChange)
{
    canvas->applyLocalStroke(dot(100, 90, QColor(255, 0, 255, 255), 40), 200);
    CoopCanvasSource src(nullptr); // the current revision counts as uploaded
    const QImage plain = canvas->snapshot();
    canvas->setJitterAmount(3.0f);
    canvas->setJitterEnabled(true);
    src.tick(0.01f);
    renderDirect(src);
    ASSERT_EQ(src.perf.uploads, 1);
    ASSERT_FALSE(host.readTexture(src.texture) == plain);

    canvas->setJitterEnabled(false);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 2);
    EXPECT_TRUE(host.readTexture(src.texture) == plain);
    renderDirect(src);
    EXPECT_EQ(src.perf.uploads, 2);
}

TEST_F(CoopSourceTest, WithoutTextureRenderDoesNothingWhileTickStillWarps)
{
    CoopCanvasSource src(nullptr);
    obs_enter_graphics();
    gs_texture_destroy(src.texture);
    obs_leave_graphics();
    src.texture = nullptr;

    canvas->applyLocalStroke(dot(40, 40, Qt::red, 12), 200);
    canvas->setJitterEnabled(true);
    renderDirect(src);
    EXPECT_EQ(src.perf.renderCalls, 0);
    EXPECT_EQ(src.perf.uploads, 0);
    EXPECT_EQ(src.perf.perfWindowStartNs, 0);
    src.tick(0.01f);
    EXPECT_EQ(src.perf.jitters, 1);
    EXPECT_TRUE(src.jitterReady);
}

TEST_F(CoopSourceTest, WritesOnePerfLinePerFiveSecondWindowAndRestartsIt)
{
    struct Case {
        bool jitter;
        const char* expected;
    };
    const Case cases[] = {
        {false, R"(^\[QL-Perf\] CO-OP 'perf scene' (\d+\.\d)s \| render 2 calls, \d+\.\d ms total \(avg \d+ us, )"
                R"(max \d+ us\) \| tick 0 calls, 0\.0 ms total \(avg 0 us, max 0 us\) \| uploads 1, )"
                R"(jitters 0 \| wiggle off$)"},
        {true, R"(^\[QL-Perf\] CO-OP 'perf scene' (\d+\.\d)s \| render 2 calls, \d+\.\d ms total \(avg \d+ us, )"
               R"(max \d+ us\) \| tick 1 calls, \d+\.\d ms total \(avg \d+ us, max \d+ us\) \| uploads 1, )"
               R"(jitters 1 \| wiggle ON$)"},
    };
    obs_scene_t* scene = obs_scene_create("perf scene"); // lends its name to the line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jitter ? "jitter on" : "jitter off");
        canvas->setJitterEnabled(c.jitter);
        CoopCanvasSource src(obs_scene_get_source(scene));
        renderDirect(src); // opens the window
        ASSERT_NE(src.perf.perfWindowStartNs, 0);
        canvas->applyLocalStroke(dot(60, 60, Qt::blue, 12), 200);
        src.tick(0.01f);
        // Move the window's start back instead of waiting five seconds.
        src.perf.perfWindowStartNs -= 5'000'000'000;

        LogCapture log;
        renderDirect(src);
        const QStringList lines = log.linesContaining("[QL-Perf] CO-OP");
        ASSERT_EQ(lines.size(), 1);
        const QRegularExpressionMatch line = QRegularExpression(c.expected).match(lines[0]);
        EXPECT_TRUE(line.hasMatch()) << lines[0].toStdString();
        // Its five seconds and whatever passed since it opened: on a loaded
        // machine that can be more than a second.
        EXPECT_GE(line.captured(1).toDouble(), 5.0) << lines[0].toStdString();
        EXPECT_EQ(src.perf.renderCalls, 0);
        EXPECT_EQ(src.perf.tickCalls, 0);
        EXPECT_EQ(src.perf.uploads, 0);
        EXPECT_EQ(src.perf.jitters, 0);
        EXPECT_EQ(src.perf.renderTotalNs, 0);
        EXPECT_EQ(src.perf.tickMaxNs, 0);

        renderDirect(src); // the new window has just begun
        EXPECT_TRUE(log.linesContaining("[QL-Perf] CO-OP").size() == 1);
    }
    obs_scene_release(scene);
    canvas->setJitterEnabled(false);
}

TEST_F(CoopSourceTest, DestroyingTheLastSourceStopsTheSessionThroughAPostedCheck)
{
    joinLoopbackHost();
    int ended = 0;
    QObject::connect(session, &CoopSession::sessionEnded, loopback->socket(), [&] { ++ended; });
    const int liveBefore = liveCoopSources.load();

    auto first = createCoopSource("coop one");
    auto second = createCoopSource("coop two");
    ASSERT_EQ(liveCoopSources.load(), liveBefore + 2);

    // One of two gone: the session goes on.
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return liveCoopSources.load() == liveBefore + 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(session->isLive());

    // The last one gone, but a new one created before the posted check ran:
    // the session still goes on. libobs destroys released sources on a
    // thread of its own; the check waits in this thread's event queue,
    // which is not run until the new source exists.
    second.reset();
    ASSERT_TRUE(waitWithoutEvents([&] { return liveCoopSources.load() == liveBefore; }));
    auto third = createCoopSource("coop three");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(session->isLive());
    EXPECT_EQ(ended, 0);

    // The check runs on the session's thread, from its event loop, not on
    // the thread that destroyed the source.
    third.reset();
    ASSERT_TRUE(waitWithoutEvents([&] { return liveCoopSources.load() == liveBefore; }));
    EXPECT_TRUE(session->isLive());
    ASSERT_TRUE(waitUntil([&] { return !session->isActive(); }, 10000));
    EXPECT_EQ(ended, 1);
}

TEST_F(CoopSourceTest, DestroyingTheLastSourceWithoutASessionDoesNothing)
{
    LogCapture log;
    const int liveBefore = liveCoopSources.load();
    auto coop = createCoopSource("coop");
    coop.reset();
    ASSERT_TRUE(waitWithoutEvents([&] { return liveCoopSources.load() == liveBefore; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(session->isActive());
    EXPECT_TRUE(log.linesContaining("session stopped").isEmpty());
}

TEST_F(CoopSourceTest, FramesWarpedOnOneThreadWhileAnotherRendersArriveWhole)
{
    // Another canvas's scene capture renders this source on the user-interface
    // thread while OBS's graphics thread ticks it: the warped frame changes
    // hands between the two.
    canvas->applyLocalStroke(dot(160, 90, QColor(255, 128, 0, 255), 60), 200);
    CoopCanvasSource src(nullptr);
    canvas->setJitterAmount(3.0f);
    canvas->setJitterEnabled(true);

    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        for (int i = 0; i < 300; ++i)
            src.tick(1.0f); // a step every tick: a new frame every time
        ticking = false;
    });
    int renders = 0;
    while (ticking) {
        renderDirect(src);
        ++renders;
    }
    ticker.join();
    EXPECT_GT(renders, 0);
    EXPECT_EQ(src.perf.jitters, 300);

    renderDirect(src);
    EXPECT_TRUE(host.readTexture(src.texture) ==
                warpImage(canvas->snapshot(), src.jitterDX, src.jitterDY, src.jitterGridW, src.jitterGridH));
}
