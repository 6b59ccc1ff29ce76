#include "canvas/CompositeBuffers.h"

#include <algorithm>
#include <atomic>

namespace
{

qint64 area(const QRect& r)
{
    return qint64(r.width()) * qint64(r.height());
}

} // namespace

CompositeBuffers::CompositeBuffers(int maxBuffers) : maxBuffers(std::max(1, maxBuffers)) {}

void CompositeBuffers::changed(const QRect& rect)
{
    if (rect.isEmpty())
        return;
    for (Buffer& buffer : buffers)
        buffer.changed |= rect;
}

void CompositeBuffers::changedEverywhere()
{
    for (Buffer& buffer : buffers)
        buffer.whole = true;
}

const QImage& CompositeBuffers::current() const
{
    return currentIndex >= 0 ? buffers[size_t(currentIndex)].image : none;
}

bool CompositeBuffers::stale() const
{
    if (currentIndex < 0)
        return true;
    const Buffer& buffer = buffers[size_t(currentIndex)];
    return buffer.whole || !buffer.changed.isEmpty();
}

bool CompositeBuffers::heldElsewhere(const Buffer& buffer) const
{
    if (!buffer.image.isDetached())
        return true;
    // The holder's last reads of the pixels happen before it let go of its
    // reference; this makes them happen before the writes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
    return false;
}

int CompositeBuffers::pickBuffer(QSize size)
{
    const qint64 whole = area(QRect(QPoint(0, 0), size));
    for (Buffer& buffer : buffers) {
        if (buffer.image.size() != size)
            buffer = {};
    }
    const auto work = [whole](const Buffer& b) { return b.image.isNull() || b.whole ? whole : area(b.changed); };
    // The current buffer when nobody else holds it, else the free one with
    // the least to redo.
    if (currentIndex >= 0 && !buffers[size_t(currentIndex)].image.isNull() &&
        !heldElsewhere(buffers[size_t(currentIndex)]))
        return currentIndex;
    int best = -1;
    for (int i = 0; i < int(buffers.size()); ++i) {
        const Buffer& buffer = buffers[size_t(i)];
        if (!buffer.image.isNull() && !heldElsewhere(buffer) &&
            (best < 0 || work(buffer) < work(buffers[size_t(best)])))
            best = i;
    }
    if (best >= 0)
        return best;
    if (int(buffers.size()) < maxBuffers) {
        buffers.push_back({});
        return int(buffers.size()) - 1;
    }
    // Every buffer is still held: the one with the most to redo (the current
    // one only when it is the only one) goes to its holders and a new image
    // takes its place.
    int victim = -1;
    for (int i = 0; i < int(buffers.size()); ++i) {
        if (i != currentIndex && (victim < 0 || work(buffers[size_t(i)]) > work(buffers[size_t(victim)])))
            victim = i;
    }
    if (victim < 0)
        victim = currentIndex;
    buffers[size_t(victim)] = {};
    return victim;
}

const QImage& CompositeBuffers::update(QSize size, const Compose& compose)
{
    const int index = pickBuffer(size);
    Buffer& buffer = buffers[size_t(index)];
    if (buffer.image.isNull()) {
        buffer.image = QImage(size, QImage::Format_RGBA8888);
        buffer.whole = true;
    }
    const QRect all(QPoint(0, 0), size);
    const QRect redo = buffer.whole ? all : buffer.changed.intersected(all);
    if (!redo.isEmpty() && !buffer.image.isNull())
        compose(&buffer.image, redo);
    buffer.whole = buffer.image.isNull();
    buffer.changed = QRect();
    currentIndex = index;
    return buffer.image;
}

void CompositeBuffers::clear()
{
    buffers.clear();
    currentIndex = -1;
}
