// Where the dock's window opens: centred in the screen's available area at
// its size hint, never below 280 x 120, the halvings truncated toward zero.

#include "module/DockPlacement.h"
#include "tests/support/Application.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

struct PlacementCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QRect available;
    QSize hint;
    QRect expected;
};

class DockPlacementTest : public testing::TestWithParam<PlacementCase> {};

const PlacementCase kCases[] = {
    {"SmallHintRaisedToTheMinimum", {0, 40, 1920, 1000}, {200, 90}, {820, 480, 280, 120}},
    {"HintKeptWhenLarger", {0, 0, 1920, 1080}, {400, 300}, {760, 390, 400, 300}},
    {"OnlyTheShortSideRaised", {0, 0, 1920, 1080}, {500, 60}, {710, 480, 500, 120}},
    {"OddRemainderTruncated", {0, 0, 1921, 1081}, {280, 120}, {820, 480, 280, 120}},
    {"WiderThanTheAreaStartsLeftOfIt", {0, 0, 1920, 1080}, {2001, 200}, {-40, 440, 2001, 200}},
    {"TallerThanTheAreaStartsAboveIt", {0, 0, 1920, 1000}, {300, 1003}, {810, -1, 300, 1003}},
    {"AreaOffTheOrigin", {1920, 24, 1280, 1000}, {300, 200}, {2410, 424, 300, 200}},
    {"AreaLeftOfTheOrigin", {-1280, 0, 1280, 1024}, {300, 200}, {-790, 412, 300, 200}},
    {"InvalidHintGetsTheMinimum", {0, 0, 1920, 1080}, {-1, -1}, {820, 480, 280, 120}},
};

} // namespace

TEST_P(DockPlacementTest, CentresTheRaisedHintInTheArea)
{
    const PlacementCase& c = GetParam();
    EXPECT_EQ(centredDockGeometry(c.available, c.hint), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DockPlacementTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CentreDockOnScreen, PlacesTheWidgetOnTheScreenOfItsWindow)
{
    testApplication();
    QLabel main("main");
    QLabel dock("a dock's content");

    EXPECT_FALSE(centreDockOnScreen(nullptr, &main));
    ASSERT_TRUE(centreDockOnScreen(&dock, &main));
    // The main window was never shown, so it counts as being on the primary screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(dock.geometry(), centredDockGeometry(area, dock.sizeHint()));
    EXPECT_EQ(dock.geometry().center(), area.center());
    // Without a window of its own the primary screen is taken.
    QLabel other("other");
    ASSERT_TRUE(centreDockOnScreen(&other, nullptr));
    // expandedTo takes the larger value in each dimension, so a smaller hint gives exactly 280 x
    // 120.
    EXPECT_EQ(other.size(), QSize(280, 120).expandedTo(other.sizeHint()));
}
