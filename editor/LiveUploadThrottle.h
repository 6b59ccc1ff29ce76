#pragma once
// The pace of live uploads from the editor windows to their canvas sources:
// one throttle for the whole process, so that all windows together compose
// and hand over a full-size image at most once per interval. An update that
// comes too soon is dropped, not postponed: the next live change, or the
// commit, brings the source up to date. User-interface thread only.

#include <QtGlobal>

#include <functional>

class LiveUploadThrottle {
public:
    static constexpr qint64 kIntervalMs = 33;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static LiveUploadThrottle& shared();

    // True when no upload ran yet or the last one ended kIntervalMs ago or more.
    bool due() const;
    // The upload that due() allowed has ended now.
    void markUploaded();

    // Tests drive the throttle with a clock of their own; a null clock puts
    // the steady clock back. Either way the throttle starts afresh.
    void setClock(Clock clock);

private:
    LiveUploadThrottle();

    Clock clock;
    bool uploaded = false;
    qint64 lastUploadMs = 0;
};
