#pragma once
// The co-op wire format: 4-byte big-endian length + compact JSON object.

#include "canvas/Stroke.h"
#include "canvas/StrokeBudget.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

// A receiver accepts payloads up to this many bytes, this value included.
constexpr quint32 kMaxFrameBytes = 67108864;
// What a host accepts from one connection: until its "hello", no more than
// a hello can take (the longest nickname with every unit escaped fits many
// times over); afterwards no more than the largest valid client message, a
// stroke of kMaxStrokePoints points written in the longest number form
// (about 10 MB). Only the host's welcome, with the drawing in it, needs the
// full limit.
constexpr quint32 kMaxHelloFrameBytes = 4096;
constexpr quint32 kMaxClientFrameBytes = 16 * 1024 * 1024;

QByteArray encodeFrame(const QJsonObject& obj);
// True when a frame made by encodeFrame stays within what receivers accept.
bool frameWithinLimit(const QByteArray& frame);

enum class FrameStatus {
    Incomplete, // wait for more bytes; nothing consumed
    Message,    // *out holds the next message; *offset moved past its frame
    Oversize,   // the length field exceeds the reader's limit
    BadJson,    // the payload is not valid JSON (an empty payload included)
    NotObject,  // valid JSON, but not an object
};

// Takes the frame that starts at *offset in buffer: Message with *payload
// pointing into buffer, Incomplete or Oversize. Both readers call it in a
// loop and drop the consumed prefix afterwards, so many small frames in one
// read cost no repeated copying.
// A length above maxLength is an error before any of the payload is read.
FrameStatus takeFramePayload(const QByteArray& buffer, qsizetype* offset, QByteArrayView* payload,
                             quint32 maxLength = kMaxFrameBytes);
// Parses a payload: Message with *out set, BadJson or NotObject.
FrameStatus parseMessage(QByteArrayView payload, QJsonObject* out);
// takeFramePayload, then parseMessage.
FrameStatus takeFrame(const QByteArray& buffer, qsizetype* offset, QJsonObject* out,
                      quint32 maxLength = kMaxFrameBytes);

// The bytes of one connection that were read and not yet handled: whole
// frames waiting their turn, then at most one frame still arriving. It reads
// from the socket only when it holds no whole frame, so while frames wait,
// new bytes stay in the socket's own (bounded) buffer and in the kernel's,
// and TCP slows the sender down.
class ReceiveBuffer {
public:
    // Appends what the device has buffered when no whole frame is held
    // (a length above maxLength counts as whole: takePayload refuses it at
    // once); returns the number of bytes read.
    qsizetype readFrom(QIODevice* device, quint32 maxLength = kMaxFrameBytes);
    // takeFramePayload on the held bytes. The payload points into them and
    // stays valid until readFrom, takePayload, dropHandled or clear.
    FrameStatus takePayload(QByteArrayView* payload, quint32 maxLength = kMaxFrameBytes);
    // Frees the bytes once every frame they held has been handled.
    void dropHandled();
    bool holdsWholeFrame(quint32 maxLength = kMaxFrameBytes) const;
    // A frame has begun to arrive and is not complete yet.
    bool endsMidFrame() const;
    qsizetype held() const { return bytes.size() - offset; }
    void clear();

private:
    QByteArray bytes;
    qsizetype offset = 0; // bytes before it are handled
};

QJsonObject strokeToJson(const Stroke& s);
// False: the stroke is invalid and must be neither painted nor relayed.
// What it accepts is what fitStrokeToLimits accepts, with the same clamps,
// so a sender that fits its own strokes paints what every receiver paints.
bool strokeFromJson(const QJsonObject& obj, Stroke* out);

// The decoding rules of a stroke object on numbers already read from it;
// strokeFromJson and the direct reader (StrokeWire.h) both use them.
// One pair of "pts": false when either number is not finite.
bool decodeStrokePoint(double x, double y, StrokePoint* out);
// "col" and "w" into *out, whose points and other fields are read already,
// then the shared limits (fitStrokeToLimits).
bool finishStrokeDecoding(double col, double w, Stroke* out);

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
