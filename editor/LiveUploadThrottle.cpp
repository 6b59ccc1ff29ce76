#include "editor/LiveUploadThrottle.h"

#include <QElapsedTimer>

namespace {

qint64 steadyMilliseconds()
{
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
    clock = replacement ? std::move(replacement) : Clock(steadyMilliseconds);
    uploaded = false;
    lastUploadMs = 0;
}
