// Popup and first-window placement, and the shared live-upload throttle:
// the arithmetic and the pacing the editor window leans on, case by case.

#include "editor/EditorGeometry.h"
#include "editor/LiveUploadThrottle.h"
#include "tests/support/Application.h"
#include "tests/support/EventLoop.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One placement: the popup's size and its window's size go in, and the popup's top-left corner in
// the same window comes out.
struct PopupCase {
    const char* what;
    QRect anchor; // in window coordinates
    QSize popup;
    QSize window;
    QPoint expected;
};

// googletest finds this overload through the argument's namespace and prints the case's name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const PopupCase& c, std::ostream* out)
{
    *out << c.what;
}

class PopupPosition : public testing::TestWithParam<PopupCase> {};

TEST_P(PopupPosition, SitsUnderItsAnchorAndInsideTheWindow)
{
    const PopupCase& c = GetParam();
    EXPECT_EQ(popupPosition(c.anchor, c.popup, c.window), c.expected) << c.what;
}

// The plain position is the anchor's left edge and its bottom plus 4: 10 + 32 + 4 = 46. The upper
// limit is the window minus the popup minus 4, so an anchor at 900 ends at 1000 - 200 - 4 = 796.
// When the limit falls below 4, as in 250 - 300 - 4 = -54, the lower bound of 4 wins. The corner
// case meets both limits: 1000 - 248 - 4 = 748 and 700 - 300 - 4 = 396.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupPosition,
    testing::Values(
        PopupCase{"fits: left edges aligned, 4 px under the anchor", {100, 10, 32, 32}, {200, 80}, {1000, 700}, {100, 46}},
        PopupCase{"too far right: kept 4 px inside the right edge", {900, 10, 32, 32}, {200, 80}, {1000, 700}, {796, 46}},
        PopupCase{"exactly touching the right margin", {796, 10, 32, 32}, {200, 80}, {1000, 700}, {796, 46}},
        PopupCase{"too low: kept 4 px above the bottom edge", {100, 650, 32, 32}, {200, 80}, {1000, 700}, {100, 616}},
        PopupCase{"window narrower than popup plus 8: x is 4", {50, 10, 32, 32}, {300, 80}, {250, 700}, {4, 46}},
        PopupCase{"window lower than popup plus 8: y is 4", {50, 10, 32, 32}, {100, 300}, {1000, 200}, {50, 4}},
        PopupCase{"anchor left of the margin: x is 4", {0, 0, 28, 28}, {100, 50}, {1000, 700}, {4, 32}},
        PopupCase{"bottom-right corner anchor", {968, 668, 32, 32}, {248, 300}, {1000, 700}, {748, 396}}));

struct WindowCase {
    const char* what;
    QRect available;
    QRect expected;
};

void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.what;
}

class DefaultEditorGeometry : public testing::TestWithParam<WindowCase> {};

TEST_P(DefaultEditorGeometry, TakesSixtyBySeventyPercentCentred)
{
    const WindowCase& c = GetParam();
    EXPECT_EQ(defaultEditorGeometry(c.available), c.expected) << c.what;
}

// The offset is half of the space left over, added to the screen's own origin: 1920 + (2560 -
// 1536) / 2 = 2432. By hand 1400 * 0.7 is 980, but 0.7 has no exact binary form and the product
// lands just below, so truncation gives 979; rounding instead would break this case and the 1410
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultEditorGeometry,
    testing::Values(
        WindowCase{"1920x1040 at the origin", {0, 0, 1920, 1040}, {384, 156, 1152, 728}},
        WindowCase{"1400 high truncates to 979", {0, 0, 1000, 1400}, {200, 210, 600, 979}},
        WindowCase{"a second screen to the right, below a top panel (1410 x 0.7 truncates to 986)", {1920, 30, 2560, 1410}, {2432, 242, 1536, 986}},
        WindowCase{"odd sizes: both the size and the offset truncate", {0, 0, 1001, 1001}, {200, 150, 600, 700}}));

// Only the constant is checked here; no geometry is computed.
TEST(DefaultEditorGeometry, WithoutAScreenIsElevenHundredBySevenTwenty)
{
    EXPECT_EQ(kEditorSizeWithoutScreen, QSize(1100, 720));
}

// The throttle of all editor windows, driven by a clock of the test's own.
class LiveUploadThrottleTest : public testing::Test {
protected:
    // The throttle is shared by the whole process, so a test would inherit the last upload of the
    // one before. Setting a clock makes it start afresh.
    void SetUp() override
    {
        testApplication(); // for the slot timer
        LiveUploadThrottle::shared().setClock([this] { return now; });
    }
    // The clock lambda reads a member of this fixture, so it has to be taken out before the
    // fixture is destroyed.
    void TearDown() override { LiveUploadThrottle::shared().setClock(nullptr); }
    // Milliseconds on the test's clock; a test moves time by assigning to it.
    qint64 now = 1000;
};

TEST_F(LiveUploadThrottleTest, FirstUploadIsAlwaysDue)
{
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
    // Going back to 0 shows that without an earlier upload the clock's value plays no part.
    now = 0;
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
}

TEST_F(LiveUploadThrottleTest, CountsThirtyThreeMillisecondsFromTheEndOfTheLastUpload)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    throttle.markUploaded(); // at 1000
    // The boundary is inclusive: at 1032 only 32 ms have passed, at 1033 the full 33 have.
    const struct {
        qint64 at;
        bool due;
    } steps[] = {{1000, false}, {1001, false}, {1032, false}, {1033, true}, {1500, true}};
    for (const auto& step : steps) {
        now = step.at;
        EXPECT_EQ(throttle.due(), step.due) << "at " << step.at;
    }
    throttle.markUploaded(); // at 1500: the count starts again
    now = 1520;
    EXPECT_FALSE(throttle.due());
    now = 1533;
    EXPECT_TRUE(throttle.due());
}

// What each window's uploads sent, in order: the window's name and the
// state it showed when its upload ran.
struct UploadLog {
    std::vector<std::string> sent;
    LiveUploadThrottle::Upload upload(const char* window, std::string state)
    {
        // The state is copied when the request is made, so the logged text tells which request's
        // upload ran. The log itself is captured by pointer and must outlive the uploads that
        // still wait.
        return [this, window, state] { sent.push_back(std::string(window) + ":" + state); };
    }
    // Empties the log as it reads it, so each check sees only what was sent since the previous
    // one.
    std::vector<std::string> take() { return std::exchange(sent, {}); }
};

TEST_F(LiveUploadThrottleTest, AnUpdateThatComesTooSoonIsSentWithTheNewestStateOnceTheIntervalIsOver)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    QObject a;
    UploadLog log;
    throttle.request(&a, log.upload("a", "1")); // at 1000: due, sent at once
    EXPECT_EQ(log.take(), std::vector<std::string>{"a:1"});
    now = 1010;
    throttle.request(&a, log.upload("a", "2"));
    now = 1020;
    throttle.request(&a, log.upload("a", "3")); // the pen moves on, then rests
    EXPECT_TRUE(throttle.isWaiting(&a));
    now = 1032;
    // Called by hand, so the test depends on its own clock and not on when the timer fires.
    throttle.runDue();
    EXPECT_EQ(log.take(), std::vector<std::string>{}) << "within the interval";
    now = 1033;
    throttle.runDue();
    EXPECT_EQ(log.take(), std::vector<std::string>{"a:3"});
    EXPECT_FALSE(throttle.isWaiting(&a));
    now = 1500;
    throttle.runDue(); // nothing left to send
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST_F(LiveUploadThrottleTest, WaitingWindowsGetOneSlotEachTheLongestWaitingFirst)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    QObject a, b, c;
    UploadLog log;
    throttle.request(&a, log.upload("a", "1")); // at 1000
    log.take();
    now = 1005;
    throttle.request(&b, log.upload("b", "1"));
    now = 1010;
    throttle.request(&c, log.upload("c", "1"));
    now = 1020;
    throttle.request(&b, log.upload("b", "2")); // keeps its place
    throttle.request(&a, log.upload("a", "2")); // waits behind c
    EXPECT_EQ(log.take(), std::vector<std::string>{});
    // Each upload starts the next interval: 1033, 1066 and 1099 lie 33 ms apart. At 1050 only 17
    // ms have passed, so c stays in the queue, and at 1200 the queue is empty.
    const struct {
        qint64 at;
        std::vector<std::string> sent;
    } steps[] = {{1033, {"b:2"}}, {1050, {}}, {1066, {"c:1"}}, {1099, {"a:2"}}, {1200, {}}};
    for (const auto& step : steps) {
        now = step.at;
        throttle.runDue();
        EXPECT_EQ(log.take(), step.sent) << "at " << step.at;
    }

    // The slot is free but the timer has not fired yet: a new change goes
    // behind the window that waits already, which is sent now.
    now = 1210;
    // Sent at once, since 1099 is long past and nobody waits. The next slot opens at 1243, so b's
    // request at 1220 has to wait, and at 1250 b takes that slot ahead of a.
    throttle.request(&a, log.upload("a", "3"));
    now = 1220;
    throttle.request(&b, log.upload("b", "3"));
    now = 1250;
    throttle.request(&a, log.upload("a", "4"));
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"a:3", "b:3"}));
    EXPECT_TRUE(throttle.isWaiting(&a));
}

TEST_F(LiveUploadThrottleTest, ACancelledOrDeletedWindowGivesUpItsSlot)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    QObject a, c;
    // Held by pointer so that the test can destroy it while its request is still waiting.
    auto b = std::make_unique<QObject>();
    UploadLog log;
    throttle.request(&a, log.upload("a", "1"));
    throttle.request(&a, log.upload("a", "2"));
    throttle.request(b.get(), log.upload("b", "1"));
    throttle.request(&c, log.upload("c", "1"));
    throttle.cancel(&a); // a committed: its live image is stale
    b.reset();
    now = 1033;
    // With a and b gone from the queue, c moves up from third place to the first slot at 1033.
    throttle.runDue();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"a:1", "c:1"}));
}

// The slot timer runs on real time; the throttle's clock decides whether
// the slot is free when it fires.
TEST_F(LiveUploadThrottleTest, TheSlotTimerSendsAWaitingUpdateWithoutAnotherChange)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    QObject a;
    UploadLog log;
    throttle.request(&a, log.upload("a", "1"));
    throttle.request(&a, log.upload("a", "2"));
    log.take();
    // The test's clock stands still by itself, so it is moved past the interval in advance;
    // otherwise the slot would still be taken whenever the timer fired.
    now += LiveUploadThrottle::kIntervalMs;
    // The condition only looks at the log without emptying it, so the check below still finds the
    // entry.
    EXPECT_TRUE(waitUntil([&] { return !log.sent.empty(); }, 5000));
    EXPECT_EQ(log.take(), std::vector<std::string>{"a:2"});
}

TEST_F(LiveUploadThrottleTest, IsOneThrottleForTheWholeProcess)
{
    EXPECT_EQ(&LiveUploadThrottle::shared(), &LiveUploadThrottle::shared());
    LiveUploadThrottle::shared().markUploaded();
    EXPECT_FALSE(LiveUploadThrottle::shared().due());
    // The time is still 1000, so only the change of clock can make an upload due again.
    LiveUploadThrottle::shared().setClock([this] { return now; }); // a new clock starts afresh
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
}

} // namespace
