// Popup and first-window placement, and the shared live-upload throttle:
// the arithmetic the editor window leans on, case by case.

#include "editor/EditorGeometry.h"
#include "editor/LiveUploadThrottle.h"

#include <gtest/gtest.h>

namespace {

struct PopupCase {
    const char* what;
    QRect anchor; // in window coordinates
    QSize popup;
    QSize window;
    QPoint expected;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultEditorGeometry,
    testing::Values(
        WindowCase{"1920x1040 at the origin", {0, 0, 1920, 1040}, {384, 156, 1152, 728}},
        WindowCase{"1400 high truncates to 979", {0, 0, 1000, 1400}, {200, 210, 600, 979}},
        WindowCase{"a second screen to the right, below a top panel (1410 x 0.7 truncates to 986)", {1920, 30, 2560, 1410}, {2432, 242, 1536, 986}},
        WindowCase{"odd sizes: both the size and the offset truncate", {0, 0, 1001, 1001}, {200, 150, 600, 700}}));

TEST(DefaultEditorGeometry, WithoutAScreenIsElevenHundredBySevenTwenty)
{
    EXPECT_EQ(kEditorSizeWithoutScreen, QSize(1100, 720));
}

// The throttle of all editor windows, driven by a clock of the test's own.
class LiveUploadThrottleTest : public testing::Test {
protected:
    void SetUp() override { LiveUploadThrottle::shared().setClock([this] { return now; }); }
    void TearDown() override { LiveUploadThrottle::shared().setClock(nullptr); }
    qint64 now = 1000;
};

TEST_F(LiveUploadThrottleTest, FirstUploadIsAlwaysDue)
{
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
    now = 0;
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
}

TEST_F(LiveUploadThrottleTest, CountsThirtyThreeMillisecondsFromTheEndOfTheLastUpload)
{
    LiveUploadThrottle& throttle = LiveUploadThrottle::shared();
    throttle.markUploaded(); // at 1000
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

TEST_F(LiveUploadThrottleTest, IsOneThrottleForTheWholeProcess)
{
    EXPECT_EQ(&LiveUploadThrottle::shared(), &LiveUploadThrottle::shared());
    LiveUploadThrottle::shared().markUploaded();
    EXPECT_FALSE(LiveUploadThrottle::shared().due());
    LiveUploadThrottle::shared().setClock([this] { return now; }); // a new clock starts afresh
    EXPECT_TRUE(LiveUploadThrottle::shared().due());
}

} // namespace
