/*
 * Packs co-op messages into length-prefixed JSON frames and unpacks them again, and holds the
 * decoding rules for strokes and for the canvas image. Incoming bytes gather in a ReceiveBuffer:
 * readFrom appends them, takePayload moves an offset past one frame and hands out a view into the
 * buffer, and parseMessage turns that view into an object. Because the view does not own its
 * bytes, a payload must be handled before the buffer is read into, trimmed or cleared. Stroke
 * numbers pass through decodeStrokePoint and finishStrokeDecoding, which keep them finite and
 * within the limits.
 */
#include "coop/CoopProtocol.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>

#include <algorithm>
#include <cmath>

QByteArray encodeFrame(const QJsonObject& obj)
{
    const QByteArray payload = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    QByteArray frame(4, Qt::Uninitialized);
    // The prefix counts the payload alone, not itself: the 13 bytes of {"t":"clear"} give a frame
    // of 17 bytes that starts with 00 00 00 0D.
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

bool frameWithinLimit(const QByteArray& frame)
{
    // The size test comes first so that the subtraction cannot go negative. A payload of exactly
    // kMaxFrameBytes passes, in step with the "greater than" test in takeFramePayload.
    return frame.size() >= 4 && frame.size() - 4 <= qsizetype(kMaxFrameBytes);
}

FrameStatus takeFramePayload(const QByteArray& buffer, qsizetype* offset, QByteArrayView* payload,
                             quint32 maxLength)
{
    const qsizetype available = buffer.size() - *offset;
    if (available < 4)
        return FrameStatus::Incomplete;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + *offset);
    // Tested before completeness, so an excessive length is refused once its four bytes are in. A
    // caller's maxLength can only lower the limit, not raise it above kMaxFrameBytes.
    if (length > std::min(maxLength, kMaxFrameBytes))
        return FrameStatus::Oversize;
    // With a length of 6, ten available bytes make a whole frame; with nine, the offset stays put
    // and the same call can be repeated after the next read.
    if (available < qsizetype(length) + 4)
        return FrameStatus::Incomplete;
    *payload = QByteArrayView(buffer.constData() + *offset + 4, qsizetype(length));
    *offset += qsizetype(length) + 4;
    return FrameStatus::Message;
}

FrameStatus parseMessage(QByteArrayView payload, QJsonObject* out)
{
    QJsonParseError error;
    // fromRawData wraps the viewed bytes without copying them, so they must stay unchanged until
    // fromJson returns.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    if (error.error != QJsonParseError::NoError)
        return FrameStatus::BadJson;
    if (!doc.isObject())
        return FrameStatus::NotObject;
    *out = doc.object();
    return FrameStatus::Message;
}

FrameStatus takeFrame(const QByteArray& buffer, qsizetype* offset, QJsonObject* out, quint32 maxLength)
{
    QByteArrayView payload;
    const FrameStatus status = takeFramePayload(buffer, offset, &payload, maxLength);
    // BadJson and NotObject come back with the offset already past the frame, while Incomplete and
    // Oversize leave it in place.
    return status == FrameStatus::Message ? parseMessage(payload, out) : status;
}

qsizetype ReceiveBuffer::readFrom(QIODevice* device, quint32 maxLength)
{
    if (!device || holdsWholeFrame(maxLength) || device->bytesAvailable() <= 0)
        return 0;
    if (offset == bytes.size()) {
        bytes.clear();
        offset = 0;
    } else if (offset > 0) {
        // Moves the frame still arriving, once: later reads append to it.
        bytes.remove(0, offset);
        offset = 0;
    }
    if (bytes.size() >= 4) {
        // Room for the whole frame at once, so that it grows without being
        // copied; pages not yet written to cost no memory.
        const quint32 length = qFromBigEndian<quint32>(bytes.constData());
        if (length <= std::min(maxLength, kMaxFrameBytes))
            bytes.reserve(qsizetype(length) + 4);
    }
    const qsizetype before = bytes.size();
    // One read may bring several frames and the start of another, so callers take payloads in a
    // loop.
    bytes.append(device->readAll());
    return bytes.size() - before;
}

FrameStatus ReceiveBuffer::takePayload(QByteArrayView* payload, quint32 maxLength)
{
    return takeFramePayload(bytes, &offset, payload, maxLength);
}

void ReceiveBuffer::dropHandled()
{
    if (offset == bytes.size()) {
        bytes.clear();
        offset = 0;
    }
}

bool ReceiveBuffer::holdsWholeFrame(quint32 maxLength) const
{
    if (held() < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + offset);
    return length > std::min(maxLength, kMaxFrameBytes) || held() >= qsizetype(length) + 4;
}

bool ReceiveBuffer::endsMidFrame() const
{
    qsizetype at = offset;
    // With 30 bytes held and lengths of 10 and 20, the first frame takes 14 bytes and the second
    // needs 24 of the 16 left, so the result is true.
    while (bytes.size() - at >= 4) {
        const qsizetype frame = qsizetype(qFromBigEndian<quint32>(bytes.constData() + at)) + 4;
        if (bytes.size() - at < frame)
            return true;
        at += frame;
    }
    // One to three bytes left over are a partial length field and count as an unfinished frame.
    return at < bytes.size();
}

void ReceiveBuffer::clear()
{
    bytes.clear();
    offset = 0;
}

QJsonObject strokeToJson(const Stroke& s)
{
    QJsonArray pts;
    for (const StrokePoint& p : s.points) {
        pts.append(double(p.x));
        pts.append(double(p.y));
    }
    QJsonObject o;
    o.insert("pts", pts);
    o.insert("col", qint64(s.color.rgba()));
    o.insert("w", double(s.width));
    o.insert("er", s.eraser);
    o.insert("fl", s.fill);
    o.insert("sh", s.shape);
    o.insert("st", s.shapeType);
    o.insert("sm", s.shapeMode);
    o.insert("se", s.shapeErase);
    o.insert("sa", s.arrowDirection);
    return o;
}

bool jsonNumberToInt64(double v, qint64* out)
{
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double kLimit = 9223372036854775808.0;
    // The lower bound is included and the upper one is not, because -2^63 fits a qint64 and 2^63
    // does not. Converting a double outside the range would be undefined behaviour.
    if (!std::isfinite(v) || v < -kLimit || v >= kLimit)
        return false;
    *out = static_cast<qint64>(v);
    return true;
}

bool decodeStrokePoint(double x, double y, StrokePoint* out)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    // Clamped as doubles: a float would make a huge coordinate infinite.
    out->x = float(std::clamp(x, -kMaxStrokeCoordinate, kMaxStrokeCoordinate));
    out->y = float(std::clamp(y, -kMaxStrokeCoordinate, kMaxStrokeCoordinate));
    return true;
}

bool finishStrokeDecoding(double col, double w, Stroke* out)
{
    // Only the low 32 bits of the colour count; a value that no 64-bit
    // integer can hold reads as a missing colour.
    qint64 rgba = 0;
    if (!jsonNumberToInt64(col, &rgba))
        rgba = 0;
    // Both 4294901760 and -65536 have the low bits 0xffff0000, so either reads as opaque red.
    out->color = QColor::fromRgba(QRgb(quint32(quint64(rgba) & 0xffffffffu)));
    // A width that is not finite is replaced before the clamp, since std::clamp would hand a NaN
    // through.
    out->width = float(std::clamp(std::isfinite(w) ? w : 8.0, kMinStrokeWidth, kMaxStrokeWidth));
    return fitStrokeToLimits(out);
}

bool strokeFromJson(const QJsonObject& obj, Stroke* out)
{
    const QJsonValue ptsValue = obj.value("pts");
    if (!ptsValue.isArray())
        return false;
    const QJsonArray pts = ptsValue.toArray();
    if (pts.size() % 2 != 0)
        return false;
    const qsizetype n = pts.size() / 2;
    // Checked before the resize, so the count in a message cannot make the allocation exceed
    // kMaxStrokePoints.
    if (n < 1 || n > kMaxStrokePoints)
        return false;

    out->points.resize(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        // An element that is not a number reads as 0 and does not refuse the stroke. On a false
        // return *out may be partly filled.
        if (!decodeStrokePoint(pts.at(2 * i).toDouble(0.0), pts.at(2 * i + 1).toDouble(0.0), &out->points[size_t(i)]))
            return false;
    }
    out->eraser = obj.value("er").toBool(false);
    out->fill = obj.value("fl").toBool(false);
    out->shape = obj.value("sh").toBool(false);
    out->shapeType = obj.value("st").toInt(0);
    out->shapeMode = obj.value("sm").toInt(0);
    out->shapeErase = obj.value("se").toBool(false);
    out->arrowDirection = obj.value("sa").toInt(0);
    return finishStrokeDecoding(obj.value("col").toDouble(0.0), obj.value("w").toDouble(8.0), out);
}

QString encodeCanvas(const QImage& image)
{
    if (image.isNull())
        return QString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QString();
    return QString::fromLatin1(png.toBase64());
}

QImage decodeCanvas(const QString& text)
{
    QImage image;
    if (!image.loadFromData(QByteArray::fromBase64(text.toLatin1()), "PNG"))
        return QImage();
    return image;
}

QString CanvasTextCache::encode(const QImage& image)
{
    if (image.isNull())
        return QString();
    // The count test makes the first image encode whatever its key is. The empty text of a failed
    // encoding is kept too, so the same image is not tried again.
    if (encodingCount == 0 || image.cacheKey() != key) {
        text = encodeCanvas(image);
        key = image.cacheKey();
        ++encodingCount;
    }
    return text;
}
