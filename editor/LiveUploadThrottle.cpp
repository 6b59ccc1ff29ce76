/*
 * Runs an upload at once when the slot is free and no window waits, and otherwise queues it, one
 * entry per window. runDue() takes the front entry when the slot is free and sets a single-shot
 * timer while others remain; the timer calls runDue() again. Both paths end in run(), which
 * restarts the interval.
 */
#include "editor/LiveUploadThrottle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

qint64 steadyMilliseconds()
{
    // Started once, on first use; later calls share the same zero point.
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

LiveUploadThrottle& LiveUploadThrottle::shared()
{
    static LiveUploadThrottle throttle;
    return throttle;
}

LiveUploadThrottle::LiveUploadThrottle() : clock(steadyMilliseconds) {}

void LiveUploadThrottle::request(QObject* window, Upload upload)
{
    // Checking the queue too keeps a newcomer from overtaking a window that already waits.
    if (waiting.empty() && due()) {
        run(upload);
        return;
    }
    const auto place = std::find_if(waiting.begin(), waiting.end(),
                                    [window](const Waiting& w) { return w.window == window; });
    if (place != waiting.end())
        place->upload = std::move(upload);
    else
        waiting.push_back({window, std::move(upload)});
    // The slot may be free before the timer has fired: the longest waiting
    // goes first, which may be another window.
    runDue();
}

void LiveUploadThrottle::cancel(const QObject* window)
{
    // A running timer is left alone: with an empty queue runDue() just returns.
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [window](const Waiting& w) { return w.window == window; }),
                  waiting.end());
}

bool LiveUploadThrottle::isWaiting(const QObject* window) const
{
    return std::any_of(waiting.begin(), waiting.end(), [window](const Waiting& w) { return w.window == window; });
}

void LiveUploadThrottle::runDue()
{
    while (!waiting.empty() && !waiting.front().window) // a window that is gone
        waiting.pop_front();
    if (waiting.empty())
        return;
    if (due()) {
        // Taken out of the queue before it runs, so the upload may itself call request() or
        // cancel().
        const Upload upload = std::move(waiting.front().upload);
        waiting.pop_front();
        run(upload);
    }
    if (!waiting.empty())
        scheduleNextSlot();
}

void LiveUploadThrottle::run(const Upload& upload)
{
    // The time is taken after the upload, so a slow one does not eat into the pause that follows.
    upload();
    markUploaded();
}

// With the last upload at 100 and the clock at 120, the timer waits 100 + 33 - 120 = 13 ms. An
// overdue slot gives 0.
void LiveUploadThrottle::scheduleNextSlot()
{
    if (!slotTimer) {
        slotTimer = new QTimer(QCoreApplication::instance());
        slotTimer->setSingleShot(true);
        QObject::connect(slotTimer, &QTimer::timeout, slotTimer, [this] { runDue(); });
    }
    // The slot's end only moves later: a running timer fires in time, and
    // one that fires early schedules again.
    if (!slotTimer->isActive())
        slotTimer->start(int(std::clamp(lastUploadMs + kIntervalMs - clock(), qint64(0), kIntervalMs)));
}

bool LiveUploadThrottle::due() const
{
    return !uploaded || clock() - lastUploadMs >= kIntervalMs;
}

void LiveUploadThrottle::markUploaded()
{
    lastUploadMs = clock();
    uploaded = true;
}

void LiveUploadThrottle::setClock(Clock replacement)
{
    // Old times mean nothing on a new clock, so the last upload, the queue and the timer are all
    // reset.
    clock = replacement ? std::move(replacement) : Clock(steadyMilliseconds);
    uploaded = false;
    lastUploadMs = 0;
    waiting.clear();
    if (slotTimer)
        slotTimer->stop();
}
