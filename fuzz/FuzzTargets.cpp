/*
 * Feeds raw bytes to the frame reader and the stroke codecs and aborts as soon as two routes that
 * should agree give different results. One entry point reads its input as frames, at once, in
 * chunks and under a smaller limit, then passes the decoded objects to the round trip check and
 * the raw payloads to the direct reader check. The other takes its whole input as one JSON text
 * and uses the same two checks. Rejected input is a normal outcome, not a failure.
 */
#include "fuzz/FuzzTargets.h"

#include "coop/CoopProtocol.h"
#include "coop/StrokeWire.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Aborts rather than returning an error, so libFuzzer records the input as a crash and a test run
// stops at it.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

struct ReadResult {
    QList<QJsonObject> messages;
    // These defaults are the right result for an empty stream, for which the chunk loop never
    // calls drain.
    FrameStatus end = FrameStatus::Incomplete;
    qsizetype leftover = 0;
};

// The readers' loop: take frames until more bytes are needed or an error.
bool drain(QByteArray* buffer, ReadResult* r, quint32 limit = kMaxFrameBytes)
{
    qsizetype offset = 0;
    for (;;) {
        QJsonObject msg;
        const qsizetype before = offset;
        const FrameStatus st = takeFrame(*buffer, &offset, &msg, limit);
        if (offset < before || offset > buffer->size())
            fail("offset moved outside the buffer");
        if (st == FrameStatus::Message) {
            if (offset - before < 4)
                fail("a message consumed fewer than 4 bytes");
            r->messages.append(msg);
            continue;
        }
        // Bad JSON and a non-object may consume their frame, because its length was acceptable; a
        // refused length must leave the offset where it was.
        if (st != FrameStatus::Incomplete && offset != before && st != FrameStatus::BadJson
            && st != FrameStatus::NotObject)
            fail("an oversize length consumed bytes");
        // Drops the frames taken and keeps a partial one at the front, so the next chunk is
        // appended right behind it.
        buffer->remove(0, offset);
        r->end = st;
        return st == FrameStatus::Incomplete;
    }
}

void checkStroke(const Stroke& s)
{
    if (s.points.empty() || s.points.size() > size_t(kMaxStrokePoints))
        fail("point count out of range");
    for (const StrokePoint& p : s.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kMaxStrokeCoordinate
            || std::fabs(p.y) > kMaxStrokeCoordinate)
            fail("coordinate out of range");
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, fails
    // too.
    if (!(s.width >= float(kMinStrokeWidth) && s.width <= float(kMaxStrokeWidth)))
        fail("width out of range");
    if (s.shapeType < 0 || s.shapeType > 9 || s.shapeMode < 0 || s.shapeMode > 1 || s.arrowDirection < 0
        || s.arrowDirection > 3)
        fail("enumeration out of range");
}

bool sameStroke(const Stroke& a, const Stroke& b)
{
    if (a.points.size() != b.points.size())
        return false;
    for (size_t i = 0; i < a.points.size(); ++i) {
        // Compares bits, not values: 0.0 and -0.0 count as different, so a lost sign is caught.
        if (std::memcmp(&a.points[i], &b.points[i], sizeof(StrokePoint)) != 0)
            return false;
    }
    return a.color.rgba() == b.color.rgba() && a.width == b.width && a.eraser == b.eraser && a.fill == b.fill
        && a.shape == b.shape && a.shapeType == b.shapeType && a.shapeMode == b.shapeMode
        && a.shapeErase == b.shapeErase && a.arrowDirection == b.arrowDirection;
}

QJsonObject strokeMessage(const Stroke& s)
{
    return QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(s)}};
}

// Whatever the direct reader takes must read the same through QJsonDocument
// and strokeFromJson, as a client's message and as a host's (with "from").
void compareDirectReader(const QByteArray& payload)
{
    for (const bool withFrom : {false, true}) {
        Stroke fast;
        QString fastFrom;
        // A refusal proves nothing here, since the direct reader may take less than the JSON
        // route; only what it accepts is checked.
        if (!readStrokePayload(payload, &fast, withFrom ? &fastFrom : nullptr))
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
        if (!doc.isObject())
            fail("the direct reader took a payload that QJsonDocument refuses");
        const QJsonObject msg = doc.object();
        // QJsonObject lists its keys sorted, so one comparison with a sorted list rules out both
        // missing and extra keys.
        const QStringList keys = withFrom ? QStringList{"from", "stroke", "t"} : QStringList{"stroke", "t"};
        if (msg.keys() != keys || msg.value("t") != QJsonValue("stroke"))
            fail("the direct reader took a message of another shape");
        Stroke slow;
        if (!strokeFromJson(msg.value("stroke").toObject(), &slow) || !sameStroke(fast, slow))
            fail("the direct reader decoded a stroke otherwise than strokeFromJson");
        if (withFrom && msg.value("from") != QJsonValue(fastFrom))
            fail("the direct reader read another \"from\"");
        if (!withFrom) {
            // The quotes in the name make the relay escape it just as QJsonDocument does.
            QJsonObject relayed = msg;
            relayed.insert("from", "Relay \"host\"");
            if (relayStrokeFrame(payload, u"Relay \"host\"") != encodeFrame(relayed))
                fail("the relay differs from the received object with \"from\" set");
        }
    }
}

void decodeAndRoundTrip(const QJsonObject& obj)
{
    Stroke s;
    if (!strokeFromJson(obj, &s))
        return;
    checkStroke(s);
    const QByteArray wire = QJsonDocument(strokeToJson(s)).toJson(QJsonDocument::Compact);
    Stroke back;
    if (!strokeFromJson(QJsonDocument::fromJson(wire).object(), &back))
        fail("an encoded valid stroke does not decode");
    if (!sameStroke(back, s))
        fail("round trip changed the stroke");
    // The direct writer gives QJsonDocument's bytes, and its reader takes them.
    const QByteArray frame = encodeStrokeFrame(s);
    if (frame != encodeFrame(strokeMessage(s)))
        fail("the direct writer differs from QJsonDocument");
    if (!readStrokePayload(frame.mid(4), &back) || !sameStroke(back, s))
        fail("the direct reader does not take what the writer wrote");
}

} // namespace

void fuzzFrameReader(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // The first byte picks a chunk of 1 to 16 bytes and is not part of the stream: 35 gives 35 %
    // 16 + 1 = 4, so 10 stream bytes arrive as 4, 4 and 2.
    const size_t chunk = size_t(data[0] % 16) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // All at once, as one read.
    ReadResult whole;
    QByteArray buffer = stream;
    drain(&buffer, &whole);
    whole.leftover = buffer.size();

    // In chunks, as several reads; the outcome must be the same.
    ReadResult pieces;
    buffer.clear();
    bool open = true;
    for (qsizetype at = 0; open && at < stream.size(); at += qsizetype(chunk)) {
        buffer.append(stream.mid(at, qsizetype(chunk)));
        open = drain(&buffer, &pieces);
    }
    pieces.leftover = buffer.size();
    // Leftovers are compared only if the stream ended waiting for more: after an error the chunked
    // run stops appending, so its buffer can lack the later bytes.
    if (pieces.messages != whole.messages || pieces.end != whole.end
        || (whole.end == FrameStatus::Incomplete && pieces.leftover != whole.leftover))
        fail("reading in pieces differs from reading at once");

    // The host's reader before hello: the same frames up to the first one
    // over its limit, which ends the connection.
    ReadResult early;
    buffer = stream;
    drain(&buffer, &early, kMaxHelloFrameBytes);
    // The early messages must be a prefix of the full list, and a shorter list is allowed only for
    // an oversize frame. With 5 messages in all, stopping after 2 passes if the third broke the
    // limit and fails for any other end.
    if (early.messages.size() > whole.messages.size()
        || early.messages != whole.messages.mid(0, early.messages.size())
        || (early.messages.size() < whole.messages.size() && early.end != FrameStatus::Oversize))
        fail("the hello limit changed the frames before it");

    for (const QJsonObject& m : whole.messages)
        decodeAndRoundTrip(m.value("stroke").toObject());
    qsizetype offset = 0;
    QByteArrayView payload;
    while (takeFramePayload(stream, &offset, &payload) == FrameStatus::Message)
        compareDirectReader(payload.toByteArray());
}

void fuzzStrokeJson(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (doc.isObject())
        decodeAndRoundTrip(doc.object());
    // The bytes as a whole message, and as the stroke of one.
    compareDirectReader(text);
    // The text is spliced in unescaped, so it may break the wrapper; such a payload matters only
    // if the direct reader takes it.
    compareDirectReader("{\"stroke\":" + text + ",\"t\":\"stroke\"}");
    compareDirectReader("{\"from\":\"Host\",\"stroke\":" + text + ",\"t\":\"stroke\"}");
}
