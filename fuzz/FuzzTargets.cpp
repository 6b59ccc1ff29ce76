#include "fuzz/FuzzTargets.h"

#include "coop/CoopProtocol.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

struct ReadResult {
    QList<QJsonObject> messages;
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
        if (st != FrameStatus::Incomplete && offset != before && st != FrameStatus::BadJson
            && st != FrameStatus::NotObject)
            fail("an oversize length consumed bytes");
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
    if (!(s.width >= float(kMinStrokeWidth) && s.width <= float(kMaxStrokeWidth)))
        fail("width out of range");
    if (s.shapeType < 0 || s.shapeType > 9 || s.shapeMode < 0 || s.shapeMode > 1 || s.arrowDirection < 0
        || s.arrowDirection > 3)
        fail("enumeration out of range");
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
    if (back.points.size() != s.points.size())
        fail("round trip changed the point count");
    for (size_t i = 0; i < s.points.size(); ++i) {
        if (back.points[i].x != s.points[i].x || back.points[i].y != s.points[i].y)
            fail("round trip changed a point");
    }
    if (back.color.rgba() != s.color.rgba() || back.width != s.width || back.eraser != s.eraser
        || back.fill != s.fill || back.shape != s.shape || back.shapeType != s.shapeType
        || back.shapeMode != s.shapeMode || back.shapeErase != s.shapeErase
        || back.arrowDirection != s.arrowDirection)
        fail("round trip changed a field");
}

} // namespace

void fuzzFrameReader(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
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
    if (pieces.messages != whole.messages || pieces.end != whole.end
        || (whole.end == FrameStatus::Incomplete && pieces.leftover != whole.leftover))
        fail("reading in pieces differs from reading at once");

    // The host's reader before hello: the same frames up to the first one
    // over its limit, which ends the connection.
    ReadResult early;
    buffer = stream;
    drain(&buffer, &early, kMaxHelloFrameBytes);
    if (early.messages.size() > whole.messages.size()
        || early.messages != whole.messages.mid(0, early.messages.size())
        || (early.messages.size() < whole.messages.size() && early.end != FrameStatus::Oversize))
        fail("the hello limit changed the frames before it");

    for (const QJsonObject& m : whole.messages)
        decodeAndRoundTrip(m.value("stroke").toObject());
}

void fuzzStrokeJson(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (!doc.isObject())
        return;
    decodeAndRoundTrip(doc.object());
}
