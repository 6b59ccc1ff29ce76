// The direct writer and reader of stroke messages against QJsonDocument:
// the writer's bytes are QJsonDocument's on random strokes and nicknames,
// and the reader takes only what decodes the same through QJsonDocument and
// strokeFromJson, leaving every other form to them.

#include "canvas/StrokeBudget.h"
#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"
#include "coop/StrokeWire.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Puts one stroke through two paths, the direct wire code and QJsonDocument, and compares the
// outcomes. For writing, frames must match byte for byte; for reading, whatever the direct reader
// accepts must decode to the same stroke, while a refusal is allowed because the caller can still
// fall back. RandomStrokes feeds most tests from a fixed seed, so a failure comes back on the next
// run. The fixed-text cases start from one known payload and change a single detail at a time.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The reference form of a message. QJsonObject keeps its keys sorted, so the order written here
// does not matter: "stroke" comes out before "t", and the direct writer has to follow that order.
QJsonObject strokeMessage(const Stroke& s)
{
    return QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(s)}};
}

QJsonObject withFrom(QJsonObject o, const QString& from)
{
    // Works on the by-value copy, so the caller's object stays as it was. insert() replaces an
    // existing "from", and the key sorts ahead of "stroke", which is why such payloads begin with
    // {"from".
    o.insert("from", from);
    return o;
}

// The payload of a frame.
QByteArray payloadOf(const QByteArray& frame)
{
    // The JSON begins after the frame's first four bytes; both readers are given the text from its
    // opening brace on.
    return frame.mid(4);
}

bool sameStroke(const Stroke& a, const Stroke& b)
{
    // Equal sizes come first, since the loop indexes b.points with a's count.
    if (a.points.size() != b.points.size())
        return false;
    // Bits are compared rather than values: 0.0 and -0.0 are equal under == but count as different
    // here.
    for (size_t i = 0; i < a.points.size(); ++i)
        if (std::memcmp(&a.points[i], &b.points[i], sizeof(StrokePoint)) != 0)
            return false;
    // The width goes through ==, so a width that is not a number would not even match itself.
    return a.color.rgba() == b.color.rgba() && a.width == b.width && a.eraser == b.eraser && a.fill == b.fill
        && a.shape == b.shape && a.shapeType == b.shapeType && a.shapeMode == b.shapeMode
        && a.shapeErase == b.shapeErase && a.arrowDirection == b.arrowDirection;
}

// The QJsonDocument way of reading a stroke message.
bool strokeThroughQJson(const QByteArray& payload, Stroke* out, QString* from)
{
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    // A missing "t", or one that is not a string, gives an empty string and is refused along with
    // other message types.
    if (!doc.isObject() || doc.object().value("t").toString() != "stroke")
        return false;
    // Without "from" in the message the caller gets an empty string, not a failure.
    if (from)
        *from = doc.object().value("from").toString();
    return strokeFromJson(doc.object().value("stroke").toObject(), out);
}

// Strokes of every kind the writer may meet: canvas coordinates, whole
// and half pixels, and floats of any bit pattern (huge, tiny, infinite, not
// a number); any colour, width and enumeration value.
class RandomStrokes {
public:
    // The same seed gives the same engine sequence, so a failing stroke can be reproduced by
    // running the test again.
    explicit RandomStrokes(unsigned seed) : rng(seed) {}

    float coordinate()
    {
        // Whole values run from -1000 to 2999 and half pixels from -999.5 to 2999.5. Case 3 stays
        // within a millionth of zero, and case 4 reaches 300000 either way, beyond coordinates the
        // reader accepts.
        switch (pick(6)) {
        case 0: return float(int(pick(4000)) - 1000);
        case 1: return float(int(pick(4000)) - 1000) + 0.5f;
        case 2: return std::uniform_real_distribution<float>(-2000.0f, 6000.0f)(rng);
        case 3: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) * 1e-6f;
        case 4: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) * 3e5f;
        default: {
            const uint32_t bits = uint32_t(rng());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        }
    }

    Stroke stroke()
    {
        Stroke s;
        // One stroke in twenty gets 1 to 2000 points, the others 1 to 40, so long strokes occur
        // without slowing the run much. The count is at least 1; the empty stroke has its own case
        // further down.
        const size_t n = pick(20) == 0 ? 1 + pick(2000) : 1 + pick(40);
        for (size_t i = 0; i < n; ++i)
            s.points.push_back({coordinate(), coordinate()});
        s.color = QColor::fromRgba(QRgb(uint32_t(rng())));
        // One width in three is an arbitrary coordinate, possibly negative or not a number; the
        // others are quarter steps from 0.25 to 50.
        s.width = pick(3) == 0 ? coordinate() : float(1 + pick(200)) * 0.25f;
        s.eraser = pick(2);
        s.fill = pick(4) == 0;
        s.shape = pick(4) == 0;
        // Gives -2 to 11. Like the mode (-1 to 2) and the arrow direction (-1 to 4) it starts
        // below zero, so the writer also meets values outside the enumerations.
        s.shapeType = int(pick(14)) - 2;
        s.shapeMode = int(pick(4)) - 1;
        s.shapeErase = pick(2);
        s.arrowDirection = int(pick(6)) - 1;
        return s;
    }

    // A stroke the shared limits keep as it is: what senders send.
    Stroke fittedStroke()
    {
        // A stroke that fails the check is dropped whole and a new one drawn, so the number of
        // engine values used per call varies.
        for (;;) {
            Stroke s = stroke();
            if (fitStrokeToLimits(&s))
                return s;
        }
    }

    // UTF-16 text with the units that need care: controls, quotes and
    // backslashes, non-ASCII, pairs and halves of pairs.
    QString text()
    {
        QString out;
        // 0 to 11 rounds, so the empty nickname is covered too.
        const size_t n = pick(12);
        for (size_t i = 0; i < n; ++i) {
            // Values 5 and 6 both land in the default, which makes printable ASCII twice as likely
            // as any other kind.
            switch (pick(7)) {
            case 0: out.append(QChar(char16_t(pick(0x20)))); break;
            case 1: out.append(QChar(char16_t("\"\\/\x7f"[pick(4)]))); break;
            // 0x80 to 0x7ff, the range that takes two bytes in UTF-8.
            case 2: out.append(QChar(char16_t(0x80 + pick(0x780)))); break;
            case 3: out.append(QChar(char16_t(0x800 + pick(0xf800)))); break; // halves of pairs too
            // One code point above 0xffff becomes two UTF-16 units. The temporary string lives
            // until the end of the statement, long enough for fromUcs4 to read it.
            case 4: out.append(QString::fromUcs4(std::u32string(1, char32_t(0x10000 + pick(0xfffff))).data(), 1)); break;
            default: out.append(QChar(char16_t(0x20 + pick(0x5f)))); break;
            }
        }
        return out;
    }

    // A value from 0 to n - 1; n must not be 0, as it is the divisor.
    size_t pick(size_t n) { return size_t(rng() % n); }

private:
    // One engine serves every draw, so adding or removing a draw changes everything generated
    // after it.
    std::mt19937_64 rng;
};

} // namespace

// The strokes are not fitted and the nicknames not sanitized: the writer must match on input that
// the reader would refuse. Whole frames are compared, so the four leading bytes are checked as
// well.
TEST(StrokeWire, WriterGivesQJsonDocumentsBytesForRandomStrokesAndNicknames)
{
    RandomStrokes random(1);
    for (int i = 0; i < 20000; ++i) {
        const Stroke s = random.stroke();
        ASSERT_EQ(encodeStrokeFrame(s), encodeFrame(strokeMessage(s))) << compact(strokeToJson(s)).toStdString();
        const QString nick = random.text();
        ASSERT_EQ(encodeStrokeFrame(s, nick), encodeFrame(withFrom(strokeMessage(s), nick)))
            << compact(withFrom(strokeMessage(s), nick)).toStdString();
    }
}

TEST(StrokeWire, DoublesAreWrittenAsQJsonDocumentWritesThem)
{
    std::mt19937_64 rng(2);
    // Values where the notation or precision may change: both zeros, small and large powers of
    // ten, 2^53 (9007199254740992), beyond which not every integer has a double of its own, the
    // smallest and largest doubles, and the three that JSON has no number for.
    const double edges[] = {0.0, -0.0, 1e-7, 1e-5, 1e-4, 0.001, 100000, 1e15, 1e16, 9007199254740992.0,
                            9007199254740994.0, -9007199254740994.0, 1.2345678901234568e+17, 1e21, 1e100,
                            1.5e-100, 5e-324, 1.7976931348623157e308, NAN, INFINITY, -INFINITY};
    // A failed ASSERT returns from the lambda, not from the test, so the remaining values are
    // still checked.
    auto check = [](double v) {
        QByteArray mine;
        appendJsonDouble(&mine, v);
        const QByteArray qt = compact(QJsonObject{{"v", v}});
        ASSERT_EQ("{\"v\":" + mine + "}", qt) << v;
    };
    for (double v : edges)
        check(v);
    for (int i = 0; i < 200000; ++i) {
        // Random bits spread evenly over the exponents, so most of these are huge or tiny.
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        check(v);
        // Adds full 53-bit mantissas at moderate scale: an integer below 2^53 times a power of two
        // from -100 to 99.
        check(std::ldexp(double(rng() >> 11), int(rng() % 200) - 100));
    }
}

TEST(StrokeWire, ReaderTakesWhatTheWriterWritesAndDecodesItAsStrokeFromJson)
{
    RandomStrokes random(3);
    for (int i = 0; i < 5000; ++i) {
        const Stroke s = random.fittedStroke();
        const QString nick = sanitizeNick(random.text()); // as every host stores it
        for (const QByteArray& payload : {payloadOf(encodeStrokeFrame(s)), payloadOf(encodeStrokeFrame(s, nick))}) {
            // Taken from the bytes themselves, so the expectations below follow the form actually
            // written.
            const bool hasFrom = payload.startsWith("{\"from\"");
            Stroke fast, slow;
            QString fastFrom, slowFrom;
            // Must succeed, because the strokes were fitted to the limits before writing.
            ASSERT_TRUE(strokeThroughQJson(payload, &slow, &slowFrom));
            // The reader takes the form with "from" exactly when asked to.
            EXPECT_FALSE(readStrokePayload(payload, &fast, hasFrom ? nullptr : &fastFrom));
            // The same output object was just passed to the refused call, so an accepted read has
            // to set whatever sameStroke looks at.
            ASSERT_TRUE(readStrokePayload(payload, &fast, hasFrom ? &fastFrom : nullptr)) << payload.toStdString();
            ASSERT_TRUE(sameStroke(fast, slow)) << payload.toStdString();
            // Against the original, not just the slow reader: the written digits must bring back
            // the exact floats.
            ASSERT_TRUE(sameStroke(fast, s));
            EXPECT_EQ(fastFrom, slowFrom);
        }
    }
}

// Strokes that are not fitted (out-of-range values, too many points, not a
// number): the reader takes none that QJsonDocument's way reads otherwise.
TEST(StrokeWire, ReaderAgreesWithQJsonDocumentOnRandomStrokes)
{
    RandomStrokes random(4);
    int taken = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray payload = payloadOf(encodeStrokeFrame(random.stroke()));
        Stroke fast, slow;
        const bool slowValid = strokeThroughQJson(payload, &slow, nullptr);
        // The rule runs one way. Whatever the direct reader takes, the slow way must take too,
        // with the same result.
        if (readStrokePayload(payload, &fast)) {
            ++taken;
            ASSERT_TRUE(slowValid) << payload.toStdString();
            ASSERT_TRUE(sameStroke(fast, slow)) << payload.toStdString();
        } else {
            // Counts payloads both ways refuse. One that the slow way alone accepts is allowed and
            // adds to neither count.
            refused += slowValid ? 0 : 1;
        }
    }
    // Keeps the loop from passing without testing anything: both outcomes must have come up more
    // than a hundred times.
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 100);
}

TEST(StrokeWire, ReaderLeavesEveryOtherFormToQJsonDocument)
{
    Stroke s;
    s.points = {{10, 20.5f}, {30, 40}};
    s.color = QColor(255, 0, 0);
    s.width = 6;
    const QByteArray base = payloadOf(encodeStrokeFrame(s));
    // Pins the exact text, because the edits below search for pieces of it. The colour 4294901760
    // is 0xffff0000, opaque red.
    ASSERT_EQ(base, R"({"stroke":{"col":4294901760,"er":false,"fl":false,"pts":[10,20.5,30,40],"sa":0,"se":false,)"
                    R"("sh":false,"sm":0,"st":0,"w":6},"t":"stroke"})");
    // Edits a copy, so the cases do not build on one another. A pattern that is not found leaves
    // the base as it was, so it must match the pinned text exactly.
    auto edit = [&](const char* from, const char* to) {
        QByteArray p = base;
        return p.replace(from, to);
    };
    // Several of these are valid JSON with the same meaning, such as 1e1 for 10, and are refused
    // for their spelling alone. The colour -65536 has the same 32 bits as 4294901760 but is not
    // the form written.
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"a space", edit(",\"t\"", ", \"t\"")},
        {"keys in another order", edit("{\"col\":4294901760,\"er\":false", "{\"er\":false,\"col\":4294901760")},
        {"a key of its own in the stroke", edit("\"w\":6}", "\"w\":6,\"x\":1}")},
        {"a key of its own in the message", edit(",\"t\":\"stroke\"}", ",\"t\":\"stroke\",\"x\":1}")},
        {"a sender's own from", "{\"from\":\"Mallory\"," + base.mid(1)},
        {"a number with a fraction of zero", edit("\"w\":6", "\"w\":6.0")},
        {"a number with an exponent", edit("[10,", "[1e1,")},
        {"a negative zero", edit("[10,", "[-0,")},
        {"a number with a plus", edit("[10,", "[+10,")},
        {"a width over the limit", edit("\"w\":6", "\"w\":20000")},
        {"a shape type over the limit", edit("\"st\":0", "\"st\":12")},
        {"a colour out of range", edit("4294901760", "-65536")},
        {"a coordinate over the limit", edit("[10,", "[250000,")},
        {"a coordinate beyond any double", edit("[10,", "[1e400,")},
        {"a number that is not JSON", edit("[10,", "[inf,")},
        {"a bool as a number", edit("\"er\":false", "\"er\":0")},
        {"an odd number of coordinates", edit("[10,20.5,30,40]", "[10,20.5,30]")},
        {"no points", edit("[10,20.5,30,40]", "[]")},
        {"another type", edit("\"t\":\"stroke\"", "\"t\":\"clear\"")},
        {"a byte after the object", base + " "},
        {"cut short", base.left(base.size() - 1)},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        Stroke out;
        // Called without a place for "from", so a message that carries one counts as another form.
        EXPECT_FALSE(readStrokePayload(c.payload, &out)) << c.what;
    }

    // A host's message whose "from" is not in the writer's form.
    const QByteArray fromHost = payloadOf(encodeStrokeFrame(s, QStringLiteral("Host")));
    // The replacement includes its own quotes, which lets a case put in something that is not a
    // string, such as 7.
    auto host = [&](const char* nick) {
        QByteArray p = fromHost;
        return p.replace("\"Host\"", nick);
    };
    const struct {
        const char* what;
        QByteArray payload;
    } hostCases[] = {
        {"no from", base},
        {"an escape the writer would not write", host("\"\\u0048ost\"")},
        {"a control character unescaped", host("\"Ho\x01st\"")},
        {"bytes that are not UTF-8", host("\"Ho\xffst\"")},
        {"half a pair in UTF-8", host("\"Ho\xed\xa0\x80st\"")},
        {"not a string", host("7")},
    };
    for (const auto& c : hostCases) {
        Stroke out;
        QString from;
        EXPECT_FALSE(readStrokePayload(c.payload, &out, &from)) << c.what;
    }
    Stroke out;
    QString from;
    // The counterpart to the refusals: an escaped quote and backslash next to raw two-byte and
    // four-byte UTF-8 are accepted and decoded.
    EXPECT_TRUE(readStrokePayload(host("\"H\\\"\xc3\xa9l\\\\ne \xf0\x9f\x8e\xa8\""), &out, &from));
    EXPECT_EQ(from, QString::fromUtf8("H\"\xc3\xa9l\\ne \xf0\x9f\x8e\xa8"));
}

TEST(StrokeWire, RelayIsTheReceivedObjectWithFromSet)
{
    RandomStrokes random(5);
    for (int i = 0; i < 2000; ++i) {
        const QByteArray payload = payloadOf(encodeStrokeFrame(random.fittedStroke()));
        // Not sanitized, so the relay has to escape whatever text it is given, lone halves of
        // pairs included.
        const QString nick = random.text();
        // The expected frame is made the long way: parse, insert "from", write again. The relay
        // must give the same bytes from the payload it received.
        EXPECT_EQ(relayStrokeFrame(payload, nick), encodeFrame(withFrom(QJsonDocument::fromJson(payload).object(), nick)));
    }
}
