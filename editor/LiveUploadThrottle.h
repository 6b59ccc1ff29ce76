#pragma once
// The pace of live uploads from the editor windows to their canvas sources:
// one throttle for the whole process, so that all windows together compose
// and hand over a full-size image at most once per interval.
//
// An update that comes too soon is not lost: its window waits, and once the
// interval is over it gets the next slot, one window per slot, the one that
// has waited longest first. Its upload then sends what the window shows at
// that moment, so a pen that rests mid-stroke still reaches the scene. A
// commit makes a waiting upload stale; the window cancels it. User-interface
// thread only.

#include <QPointer>
#include <QtGlobal>

#include <deque>
#include <functional>

class QObject;
class QTimer;

class LiveUploadThrottle {
public:
    static constexpr qint64 kIntervalMs = 33;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    using Upload = std::function<void()>;

    static LiveUploadThrottle& shared();

    // A live change in `window`: `upload` runs now when the slot is free and
    // no window waits; otherwise the window waits (keeping its place if it
    // already does, with this newer upload) for a later slot.
    void request(QObject* window, Upload upload);
    // The window's waiting upload is dropped (its commit, or its closing).
    void cancel(const QObject* window);
    bool isWaiting(const QObject* window) const;
    // Runs the upload that has waited longest when the slot is free. The
    // throttle's timer calls it at the end of each interval that a window
    // waits through; tests call it after moving their clock.
    void runDue();

    // True when no upload ran yet or the last one ended kIntervalMs ago or more.
    bool due() const;
    // The upload that due() allowed has ended now.
    void markUploaded();

    // Tests drive the throttle with a clock of their own; a null clock puts
    // the steady clock back. Either way the throttle starts afresh.
    void setClock(Clock clock);

private:
    LiveUploadThrottle();

    struct Waiting {
        QPointer<QObject> window;
        Upload upload;
    };

    void run(const Upload& upload);
    void scheduleNextSlot();

    Clock clock;
    bool uploaded = false;
    qint64 lastUploadMs = 0;
    std::deque<Waiting> waiting; // longest waiting first
    QPointer<QTimer> slotTimer;  // owned by the application object
};
