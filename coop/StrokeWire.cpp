#include "coop/StrokeWire.h"

#include "coop/CoopProtocol.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// The writer works on a cursor into memory sized beforehand for the most it
// can write; these bound each piece.
constexpr qsizetype kNumberBytes = 32;       // a double's text is at most 24
constexpr qsizetype kStringBytesPerUnit = 6; // "\u0001", or 3 bytes of UTF-8
constexpr qsizetype kStrokeObjectFixedBytes = 160;

qsizetype strokeObjectBound(const Stroke& s)
{
    return kStrokeObjectFixedBytes + qsizetype(s.points.size()) * (2 * kNumberBytes + 2);
}

qsizetype stringBound(QStringView s)
{
    return s.size() * kStringBytesPerUnit + 2;
}

char* writeLiteral(char* p, std::string_view text)
{
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* writeInteger(char* p, qint64 v)
{
    return std::to_chars(p, p + kNumberBytes, v).ptr;
}

char* writeBool(char* p, bool v)
{
    return writeLiteral(p, v ? "true" : "false");
}

// As QJsonDocument writes a number held as a double.
char* writeDouble(char* p, double v)
{
    if (!std::isfinite(v))
        return writeLiteral(p, "null");
    // A whole number that a double holds exactly is written as an integer.
    if (v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0)
        return writeInteger(p, qint64(v));
    // Otherwise the shortest digits that read back as v, in fixed or
    // exponent form, whichever is shorter (fixed on a tie); the exponent has
    // a sign and at least two digits.
    char sci[kNumberBytes];
    const char* const sciEnd = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* s = sci;
    if (*s == '-')
        *p++ = *s++;
    char digits[24];
    int n = 0;
    for (; *s != 'e'; ++s) {
        if (*s != '.')
            digits[n++] = *s;
    }
    int exponent = 0;
    std::from_chars(s + (s[1] == '+' ? 2 : 1), sciEnd, exponent);
    const int point = exponent + 1; // v = 0.d1d2...dn x 10^point
    const int magnitude = std::abs(exponent);
    const int exponentDigits = magnitude >= 100 ? 3 : 2;
    const int exponentLength = n + (n > 1 ? 1 : 0) + 2 + exponentDigits;
    const int fixedLength = point <= 0 ? 2 - point + n : (point < n ? n + 1 : point);
    if (fixedLength <= exponentLength) {
        if (point <= 0) {
            p = writeLiteral(p, "0.");
            std::memset(p, '0', size_t(-point));
            p += -point;
            std::memcpy(p, digits, size_t(n));
            return p + n;
        }
        if (point < n) {
            std::memcpy(p, digits, size_t(point));
            p += point;
            *p++ = '.';
            std::memcpy(p, digits + point, size_t(n - point));
            return p + (n - point);
        }
        std::memcpy(p, digits, size_t(n));
        p += n;
        std::memset(p, '0', size_t(point - n));
        return p + (point - n);
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, size_t(n - 1));
        p += n - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    if (magnitude < 10)
        *p++ = '0';
    return std::to_chars(p, p + 4, magnitude).ptr;
}

char hexDigit(unsigned v)
{
    return char(v < 10 ? '0' + v : 'a' + v - 10);
}

char* writeUnicodeEscape(char* p, char16_t u)
{
    *p++ = '\\';
    *p++ = 'u';
    *p++ = hexDigit(u >> 12);
    *p++ = hexDigit((u >> 8) & 0xf);
    *p++ = hexDigit((u >> 4) & 0xf);
    *p++ = hexDigit(u & 0xf);
    return p;
}

char* writeString(char* p, QStringView text)
{
    *p++ = '"';
    const char16_t* u = text.utf16();
    const char16_t* const end = u + text.size();
    while (u < end) {
        const char16_t c = *u++;
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *p++ = char(c);
                continue;
            }
            const char* const named = c == '"' ? "\"" : c == '\\' ? "\\" : c == '\b' ? "b" : c == '\f' ? "f"
                                    : c == '\n' ? "n" : c == '\r' ? "r" : c == '\t' ? "t" : nullptr;
            if (named) {
                *p++ = '\\';
                *p++ = *named;
            } else {
                p = writeUnicodeEscape(p, c);
            }
        } else if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (!QChar::isSurrogate(c)) {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && u < end && QChar::isLowSurrogate(*u)) {
            const char32_t code = QChar::surrogateToUcs4(c, *u++);
            *p++ = char(0xf0 | (code >> 18));
            *p++ = char(0x80 | ((code >> 12) & 0x3f));
            *p++ = char(0x80 | ((code >> 6) & 0x3f));
            *p++ = char(0x80 | (code & 0x3f));
        } else {
            p = writeUnicodeEscape(p, c); // half a pair is no UTF-8
        }
    }
    *p++ = '"';
    return p;
}

// strokeToJson's object, keys in the order QJsonObject keeps them (sorted).
char* writeStrokeObject(char* p, const Stroke& s)
{
    p = writeLiteral(p, "{\"col\":");
    p = writeInteger(p, qint64(s.color.rgba()));
    p = writeLiteral(p, ",\"er\":");
    p = writeBool(p, s.eraser);
    p = writeLiteral(p, ",\"fl\":");
    p = writeBool(p, s.fill);
    p = writeLiteral(p, ",\"pts\":[");
    for (size_t i = 0; i < s.points.size(); ++i) {
        if (i > 0)
            *p++ = ',';
        p = writeDouble(p, double(s.points[i].x));
        *p++ = ',';
        p = writeDouble(p, double(s.points[i].y));
    }
    p = writeLiteral(p, "],\"sa\":");
    p = writeInteger(p, s.arrowDirection);
    p = writeLiteral(p, ",\"se\":");
    p = writeBool(p, s.shapeErase);
    p = writeLiteral(p, ",\"sh\":");
    p = writeBool(p, s.shape);
    p = writeLiteral(p, ",\"sm\":");
    p = writeInteger(p, s.shapeMode);
    p = writeLiteral(p, ",\"st\":");
    p = writeInteger(p, s.shapeType);
    p = writeLiteral(p, ",\"w\":");
    p = writeDouble(p, double(s.width));
    *p++ = '}';
    return p;
}

// A frame of at most `bound` payload bytes, filled by `write` from the
// payload's first byte; the length field is set from where it stopped.
template <typename Write> QByteArray makeFrame(qsizetype bound, Write&& write)
{
    QByteArray frame(4 + bound, Qt::Uninitialized);
    char* const payload = frame.data() + 4;
    const qsizetype length = write(payload) - payload;
    frame.resize(4 + length);
    if (frame.capacity() - frame.size() > 4096)
        frame.squeeze(); // a long stroke may wait in a queue; keep only its bytes
    qToBigEndian<quint32>(quint32(length), frame.data());
    return frame;
}

QByteArray encodeStrokeFrameWith(const Stroke& s, const QStringView* from)
{
    const qsizetype bound = strokeObjectBound(s) + 32 + (from ? stringBound(*from) : 0);
    return makeFrame(bound, [&](char* p) {
        *p++ = '{';
        if (from) {
            p = writeLiteral(p, "\"from\":");
            p = writeString(p, *from);
            *p++ = ',';
        }
        p = writeLiteral(p, "\"stroke\":");
        p = writeStrokeObject(p, s);
        return writeLiteral(p, ",\"t\":\"stroke\"}");
    });
}

// A cursor over a payload that takes the exact pieces the writer writes.
struct Reader {
    const char* at;
    const char* end;

    bool literal(std::string_view text)
    {
        if (size_t(end - at) < text.size() || std::memcmp(at, text.data(), text.size()) != 0)
            return false;
        at += text.size();
        return true;
    }
    bool boolean(bool* v)
    {
        if (literal("true"))
            *v = true;
        else if (literal("false"))
            *v = false;
        else
            return false;
        return true;
    }
    template <typename T> bool number(T* v)
    {
        const auto r = std::from_chars(at, end, *v);
        if (r.ec != std::errc() || r.ptr == at)
            return false;
        at = r.ptr;
        return true;
    }
    // A string's text as written between its quotes, and its bytes with
    // the escapes a nickname can need (\" and \\) undone; any other escape
    // is left to QJsonDocument.
    bool simpleString(QByteArrayView* written, QByteArray* bytes)
    {
        if (!literal("\""))
            return false;
        const char* const start = at;
        const char* run = at;
        while (at < end && *at != '"') {
            if (*at != '\\') {
                ++at;
                continue;
            }
            if (end - at < 2 || (at[1] != '"' && at[1] != '\\'))
                return false;
            bytes->append(run, at - run);
            bytes->append(at[1]);
            at += 2;
            run = at;
        }
        if (at == end)
            return false;
        bytes->append(run, at - run);
        *written = QByteArrayView(start, at - start);
        ++at;
        return true;
    }
};

// The stroke object at r, decoded; false where it is not in the writer's
// layout or not a valid stroke.
bool readStrokeObject(Reader& r, Stroke* out)
{
    double col = 0, w = 0;
    if (!r.literal("{\"col\":") || !r.number(&col) || !r.literal(",\"er\":") || !r.boolean(&out->eraser)
        || !r.literal(",\"fl\":") || !r.boolean(&out->fill) || !r.literal(",\"pts\":["))
        return false;
    out->points.clear();
    // Each coordinate takes at least two bytes with its comma.
    out->points.reserve(size_t(std::min<qsizetype>((r.end - r.at) / 4, kMaxStrokePoints)));
    do {
        double x = 0, y = 0;
        StrokePoint p;
        if (out->points.size() >= size_t(kMaxStrokePoints) || !r.number(&x) || !r.literal(",") || !r.number(&y)
            || !decodeStrokePoint(x, y, &p))
            return false;
        out->points.push_back(p);
    } while (r.literal(","));
    return r.literal("],\"sa\":") && r.number(&out->arrowDirection) && r.literal(",\"se\":")
        && r.boolean(&out->shapeErase) && r.literal(",\"sh\":") && r.boolean(&out->shape)
        && r.literal(",\"sm\":") && r.number(&out->shapeMode) && r.literal(",\"st\":")
        && r.number(&out->shapeType) && r.literal(",\"w\":") && r.number(&w) && r.literal("}")
        && finishStrokeDecoding(col, w, out);
}

// True when the writer gives exactly `text` for `s`.
bool writtenAs(const Stroke& s, QByteArrayView text)
{
    QVarLengthArray<char, 4096> written(strokeObjectBound(s));
    const char* const end = writeStrokeObject(written.data(), s);
    return QByteArrayView(written.data(), end - written.data()) == text;
}

bool stringWrittenAs(QStringView s, QByteArrayView text)
{
    QVarLengthArray<char, 256> written(stringBound(s));
    const char* const end = writeString(written.data(), s);
    return QByteArrayView(written.data(), end - written.data()) == text;
}

} // namespace

void appendJsonDouble(QByteArray* out, double v)
{
    char text[kNumberBytes];
    out->append(text, writeDouble(text, v) - text);
}

void appendJsonString(QByteArray* out, QStringView s)
{
    QVarLengthArray<char, 256> text(stringBound(s));
    out->append(text.data(), writeString(text.data(), s) - text.data());
}

QByteArray encodeStrokeFrame(const Stroke& s)
{
    return encodeStrokeFrameWith(s, nullptr);
}

QByteArray encodeStrokeFrame(const Stroke& s, QStringView from)
{
    return encodeStrokeFrameWith(s, &from);
}

QByteArray relayStrokeFrame(QByteArrayView payload, QStringView from)
{
    // "from" sorts before "stroke" and "t", the payload's only keys.
    return makeFrame(payload.size() + stringBound(from) + 8, [&](char* p) {
        p = writeLiteral(p, "{\"from\":");
        p = writeString(p, from);
        *p++ = ',';
        std::memcpy(p, payload.data() + 1, size_t(payload.size() - 1));
        return p + (payload.size() - 1);
    });
}

bool readStrokePayload(QByteArrayView payload, Stroke* out, QString* from)
{
    Reader r{payload.data(), payload.data() + payload.size()};
    QByteArrayView fromWritten;
    QByteArray fromBytes;
    if (!r.literal("{")
        || (from && (!r.literal("\"from\":") || !r.simpleString(&fromWritten, &fromBytes) || !r.literal(",")))
        || !r.literal("\"stroke\":"))
        return false;
    const char* const objectStart = r.at;
    if (!readStrokeObject(r, out))
        return false;
    const QByteArrayView objectText(objectStart, r.at - objectStart);
    if (!r.literal(",\"t\":\"stroke\"}") || r.at != r.end)
        return false;

    // Taken only when the writer gives these very bytes for what was read:
    // then QJsonDocument reads them as strokeToJson's object of that stroke.
    if (!writtenAs(*out, objectText))
        return false;
    if (from) {
        const QString text = QString::fromUtf8(fromBytes);
        const QByteArrayView quoted(fromWritten.data() - 1, fromWritten.size() + 2);
        if (!stringWrittenAs(text, quoted))
            return false;
        *from = text;
    }
    return true;
}
