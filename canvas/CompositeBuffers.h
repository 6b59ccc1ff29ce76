#pragma once
// Canvas-sized composites that other threads may go on reading: the live
// image the editor hands to its OBS source, the flat image it commits and
// saves. An image that someone else still holds is never written again, so
// there is neither a copy-on-write detach nor a write under a reader: the
// next composite goes into another buffer. Each buffer keeps the rectangle
// that changed since it was last made, so bringing it up to date composes
// only that. User-interface thread only; the holders may be any thread.

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class CompositeBuffers
{
public:
    // Composes `rect` of `image` anew from the current inputs.
    using Compose = std::function<void(QImage* image, const QRect& rect)>;

    // At most `maxBuffers` images are kept; when every one is still held
    // elsewhere, the one with the most to redo is let go to its holders.
    explicit CompositeBuffers(int maxBuffers);

    // What changed in the inputs, for every buffer.
    void changed(const QRect& rect);
    void changedEverywhere();

    // The last composite made; null before the first.
    const QImage& current() const;
    // Whether the inputs changed since current() was made (or nothing was).
    bool stale() const;

    // The composite brought up to date in a buffer nobody else holds, and
    // made the current one.
    const QImage& update(QSize size, const Compose& compose);

    // Forgets every buffer (their holders keep theirs).
    void clear();

private:
    struct Buffer {
        QImage image;
        QRect changed;
        bool whole = true;
    };
    bool heldElsewhere(const Buffer& buffer) const;
    int pickBuffer(QSize size);

    std::vector<Buffer> buffers;
    int currentIndex = -1;
    int maxBuffers;
    QImage none;
};
