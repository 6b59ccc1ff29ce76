// The tests' capture of libobs's log lines, while libobs's own threads log:
// the destroy thread logs "source '…' destroyed" after a source's destroy
// callback has returned, so a test that waits for the callback may end its
// capture while that line is on its way.

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(LogCaptureTest, CapturesComingAndGoingWhileAnotherThreadLogsNeverReceiveALineAfterTheyEnd)
{
    LogCapture outer; // the lines between two captures
    std::atomic<bool> logging{true};
    std::atomic<long> logged{0};
    std::thread logger([&] {
        while (logging) {
            blog(LOG_DEBUG, "line %ld from another thread", logged.load());
            ++logged;
        }
    });
    long seen = 0;
    for (int captures = 0; captures < 20000 || logged < 20000; ++captures) {
        LogCapture capture;
        seen += capture.count(QStringLiteral("from another thread"));
    }
    logging = false;
    logger.join();
    EXPECT_GT(logged.load(), 0);
    // Each line reached at most one capture.
    EXPECT_LE(seen + outer.count(QStringLiteral("from another thread")), logged.load());
}

TEST(LogCaptureTest, TheNewestCaptureSeesTheLinesAndTheOuterOneAgainOnceItEnds)
{
    LogCapture outer;
    blog(LOG_INFO, "first");
    {
        LogCapture inner;
        blog(LOG_WARNING, "second");
        EXPECT_EQ(inner.lines(), QStringList{QStringLiteral("second")});
        EXPECT_EQ(inner.lines(LOG_INFO), QStringList());
    }
    blog(LOG_INFO, "third");
    EXPECT_EQ(outer.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    EXPECT_EQ(outer.take(), (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    EXPECT_TRUE(outer.lines().isEmpty());
}
