#pragma once
// Bounded turns of the Qt event loop for the tests that drive sockets,
// timers and queued calls without running QCoreApplication::exec().

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <functional>

// Runs the event loop until pred holds; false if it still fails after
// timeoutMs (a liveness bound for a stuck peer, not a speed check). Each
// round also delivers the posted deferred deletes (deleteLater), which
// processEvents() outside exec() leaves queued, and sleeps briefly so that
// other threads and processes get their turn.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

// Keeps the event loop turning for ms so that anything that would (wrongly)
// arrive gets its chance; used before asserting that nothing came.
inline void settle(int ms = 150)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
