#pragma once
// The co-op wire format: 4-byte big-endian length + compact JSON object.

#include "canvas/Stroke.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

// A receiver accepts payloads up to this many bytes, this value included.
constexpr quint32 kMaxFrameBytes = 67108864;

// The most points one stroke may carry.
constexpr int kMaxStrokePoints = 200000;
// Coordinates are clamped to +-this many pixels.
constexpr double kMaxStrokeCoordinate = 100000.0;

// Painting a stroke takes time in proportion to the length drawn and to the
// area the pen sweeps (round joins included), also where that lies outside
// the canvas. These bound what one message can make every participant paint
// to about a tenth of a second; what the editor sends (segments, dots,
// fills, shapes) stays far inside them.
constexpr double kMaxStrokeLengthPx = 32768.0;
constexpr double kMaxStrokeInkPx = 16777216.0;
// Stroker cost of one point, in swept pixels.
constexpr double kStrokePointInkPx = 1024.0;

// False when painting `s` would cost more than the bounds above: a freehand
// stroke longer than kMaxStrokeLengthPx or sweeping more than kMaxStrokeInkPx,
// or a shape whose box has a longer perimeter (or whose outline sweeps more).
// Fills are always within bounds: they cost one pass over the canvas.
bool strokeWithinPaintBudget(const Stroke& s);

QByteArray encodeFrame(const QJsonObject& obj);
// True when a frame made by encodeFrame stays within what receivers accept.
bool frameWithinLimit(const QByteArray& frame);

enum class FrameStatus {
    Incomplete, // wait for more bytes; nothing consumed
    Message,    // *out holds the next message; *offset moved past its frame
    Oversize,   // the length field exceeds kMaxFrameBytes
    BadJson,    // the payload is not valid JSON (an empty payload included)
    NotObject,  // valid JSON, but not an object
};

// Reads the frame that starts at *offset in buffer. Both readers call it in a
// loop and drop the consumed prefix afterwards, so many small frames in one
// read cost no repeated copying.
FrameStatus takeFrame(const QByteArray& buffer, qsizetype* offset, QJsonObject* out);

QJsonObject strokeToJson(const Stroke& s);
// False: the stroke is invalid and must be neither painted nor relayed
// (this includes strokes outside strokeWithinPaintBudget).
bool strokeFromJson(const QJsonObject& obj, Stroke* out);

// The welcome's "canvas": a PNG in Base64. encodeCanvas gives an empty text
// for a null image; decodeCanvas gives a null image for anything that is not
// a loadable PNG.
QString encodeCanvas(const QImage& image);
QImage decodeCanvas(const QString& text);

// encodeCanvas for the image last seen: a host answers every hello with the
// same drawing until it changes, and the PNG of a busy canvas holds the
// user-interface thread for most of a second. QImage::cacheKey changes with
// every write to the pixels, so an equal key means equal pixels.
class CanvasTextCache {
public:
    QString encode(const QImage& image);
    int encodings() const { return encodingCount; }

private:
    qint64 key = 0;
    QString text;
    int encodingCount = 0;
};

// A JSON number as a 64-bit integer (truncated), or false when it is not
// finite or lies outside the qint64 range.
bool jsonNumberToInt64(double v, qint64* out);
