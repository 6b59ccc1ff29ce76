// The frame format, the frame reader and the JSON form of a stroke.

#include "coop/CoopProtocol.h"
#include "fuzz/FuzzTargets.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds just the four-byte length header, so a test can put it before any bytes it likes,
// including a payload that encodeFrame would not produce or no payload at all.
QByteArray prefix(quint32 length)
{
    // The buffer may start uninitialized because qToBigEndian writes all four bytes of a quint32.
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(length, b.data());
    return b;
}

// A frame whose compact JSON payload is exactly `length` bytes.
QByteArray frameOfPayloadSize(qsizetype length)
{
    // Head and tail take 14 and 2 bytes, so the filler gets length - 16 letters: a length of 100
    // holds 84 of them. A length below 16 cannot be met, as the fixed parts alone are longer. The
    // filler is plain ASCII without quotes or backslashes, so one letter stays one byte of valid
    // JSON.
    const QByteArray head = R"({"t":"x","p":")";
    const QByteArray tail = R"("})";
    QByteArray payload = head;
    payload.append(QByteArray(length - head.size() - tail.size(), 'a'));
    payload.append(tail);
    return prefix(quint32(payload.size())) + payload;
}

} // namespace

TEST(Frame, EncodeWritesBigEndianLengthThenCompactJson)
{
    // QJsonObject keeps its keys sorted, so the text has one fixed form and can be compared byte
    // for byte. 1.5 is exact in binary and prints as it stands. The payload is 21 bytes long, so
    // the header must read 00 00 00 15 in hex.
    const QByteArray frame = encodeFrame(QJsonObject{{"t", "ping"}, {"ts", 1.5}});
    const QByteArray payload = frame.mid(4);
    EXPECT_EQ(qFromBigEndian<quint32>(frame.constData()), quint32(payload.size()));
    EXPECT_EQ(payload, QByteArray(R"({"t":"ping","ts":1.5})"));
}

// One row of the length table: what the header announces, how much of the payload has arrived, and
// the status the reader must give. With bytesPresent at 0 the buffer holds the header alone.
struct LengthCase {
    const char* name;
    quint32 length;
    qsizetype bytesPresent; // payload bytes actually in the buffer
    FrameStatus expected;
};

class FrameLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLength, ReaderAcceptsUpToTheLimitAndRejectsBeyond)
{
    const LengthCase& c = GetParam();
    QByteArray buffer;
    // A real payload is built only where some of it is to be present. The rows with huge lengths
    // send the bare header, so nothing near 4 GiB is allocated for 0xffffffff. The left() call
    // cuts the frame after the header plus the bytes that have arrived, which gives the row that
    // lacks its last byte.
    if (c.bytesPresent > 0)
        buffer = frameOfPayloadSize(c.length).left(4 + c.bytesPresent);
    else
        buffer = prefix(c.length);
    qsizetype offset = 0;
    QJsonObject msg;
    // In the Oversize rows the four header bytes are all there is, so the reader has to refuse
    // from the length alone instead of waiting for a payload that large.
    EXPECT_EQ(takeFrame(buffer, &offset, &msg), c.expected) << c.name;
    if (c.expected == FrameStatus::Message) {
        // A message moves the offset past header and payload, to the start of whatever follows in
        // the buffer.
        EXPECT_EQ(offset, buffer.size());
        EXPECT_EQ(msg.value("t").toString(), "x");
    }
    // An incomplete frame must leave the offset where it was, so that the caller can append more
    // bytes and read the same frame again from its header.
    if (c.expected == FrameStatus::Incomplete) {
        EXPECT_EQ(offset, 0);
    }
}

// The rows sit on both sides of each edge. 0x80000000 turns negative if the length is held in a
// signed 32-bit integer, and 0xffffffff plus the four header bytes wraps round to 3 in 32-bit
// arithmetic; both must still count as too large. A length of 0 is a complete frame whose empty
// payload is not JSON, hence BadJson and not Incomplete.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameLength,
    ::testing::Values(LengthCase{"exactly the limit", kMaxFrameBytes, kMaxFrameBytes, FrameStatus::Message},
                      LengthCase{"the limit, last byte missing", kMaxFrameBytes, kMaxFrameBytes - 1,
                                 FrameStatus::Incomplete},
                      LengthCase{"one over the limit", kMaxFrameBytes + 1, 0, FrameStatus::Oversize},
                      LengthCase{"top bit set", 0x80000000u, 0, FrameStatus::Oversize},
                      LengthCase{"largest length", 0xffffffffu, 0, FrameStatus::Oversize},
                      LengthCase{"zero: empty payload", 0, 0, FrameStatus::BadJson},
                      LengthCase{"small, nothing yet", 100, 0, FrameStatus::Incomplete}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest takes only letters, digits and underscores in these names, and they must be
        // unique within the suite. "zero: empty payload" becomes "zero__empty_payload". Two rows
        // whose names differ only in punctuation would collide.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Frame, ReaderTakesTwoFramesFromOneBufferInOrder)
{
    const QByteArray buffer = encodeFrame(QJsonObject{{"t", "a"}}) + encodeFrame(QJsonObject{{"t", "b"}});
    // The one offset is carried through all three calls. Each frame is 4 + 9 bytes, so it goes
    // from 0 to 13 to 26, and the third call finds nothing left and leaves it at 26.
    qsizetype offset = 0;
    QJsonObject first, second, third;
    ASSERT_EQ(takeFrame(buffer, &offset, &first), FrameStatus::Message);
    ASSERT_EQ(takeFrame(buffer, &offset, &second), FrameStatus::Message);
    EXPECT_EQ(takeFrame(buffer, &offset, &third), FrameStatus::Incomplete);
    EXPECT_EQ(first.value("t").toString(), "a");
    EXPECT_EQ(second.value("t").toString(), "b");
    EXPECT_EQ(offset, buffer.size());
}

TEST(Frame, ReaderWaitsForEveryByteWhenFedOneAtATime)
{
    // The payload is 26 bytes and the frame 30, so the loop must see Incomplete 29 times and the
    // message once. The first three rounds do not even hold a whole length header.
    const QByteArray frame = encodeFrame(QJsonObject{{"t", "hello"}, {"nick", "Zed"}});
    QByteArray buffer;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        buffer.append(frame.at(i));
        // Offset and message start afresh in each round, because the frame is always read again
        // from the start of the growing buffer.
        qsizetype offset = 0;
        QJsonObject msg;
        const FrameStatus st = takeFrame(buffer, &offset, &msg);
        if (i + 1 < frame.size()) {
            ASSERT_EQ(st, FrameStatus::Incomplete) << "after byte " << i;
            ASSERT_EQ(offset, 0);
        } else {
            ASSERT_EQ(st, FrameStatus::Message);
            EXPECT_EQ(msg.value("nick").toString(), "Zed");
        }
    }
}

TEST(Frame, PayloadsThatAreNotOneJsonObjectAreErrors)
{
    // These payloads arrive whole, so the length is right and only the content decides. "{} {}" is
    // two valid objects in one frame and still an error, while an empty object is a message even
    // without a "t" key: the reader does not look at what the keys mean.
    const struct {
        QByteArray payload;
        FrameStatus expected;
    } cases[] = {
        {"[1,2,3]", FrameStatus::NotObject}, {"[]", FrameStatus::NotObject},
        {"{\"t\":", FrameStatus::BadJson},    {"not json", FrameStatus::BadJson},
        {"{} {}", FrameStatus::BadJson},      {"{}", FrameStatus::Message},
    };
    for (const auto& c : cases) {
        const QByteArray buffer = prefix(quint32(c.payload.size())) + c.payload;
        qsizetype offset = 0;
        QJsonObject msg;
        EXPECT_EQ(takeFrame(buffer, &offset, &msg), c.expected) << c.payload.constData();
        // The offset passes the whole frame on errors too, not only on success; only Incomplete
        // leaves it in place.
        EXPECT_EQ(offset, buffer.size()) << c.payload.constData();
    }
    // A bare value is no object either (Qt rejects it as a document).
    for (const QByteArray& payload : {QByteArray("42"), QByteArray("\"text\""), QByteArray("null")}) {
        const QByteArray buffer = prefix(quint32(payload.size())) + payload;
        qsizetype offset = 0;
        QJsonObject msg;
        const FrameStatus st = takeFrame(buffer, &offset, &msg);
        // Either error will do, so the test does not depend on whether the JSON parser or the
        // check for an object turns the value down.
        EXPECT_TRUE(st == FrameStatus::BadJson || st == FrameStatus::NotObject) << payload.constData();
    }
}

TEST(Frame, WithinLimitChecksThePayloadSize)
{
    // The header says 0 in both lines, so the second can only be false if the bytes after the
    // header are counted and the length field is not believed. The limit itself is still allowed.
    EXPECT_TRUE(frameWithinLimit(prefix(0) + QByteArray(qsizetype(kMaxFrameBytes), 'a')));
    EXPECT_FALSE(frameWithinLimit(prefix(0) + QByteArray(qsizetype(kMaxFrameBytes) + 1, 'a')));
}

// ---------------------------------------------------------------- strokes

namespace {

// The colour is 0xff0000ff, an opaque blue, written as a double because it does not fit a signed
// 32-bit integer.
QJsonObject strokeWithPts(const QJsonArray& pts)
{
    return QJsonObject{{"pts", pts}, {"col", 4278190335.0}, {"w", 3}};
}

// The count is of numbers, not points: x and y lie flat in one list, so 400000 numbers are 200000
// points, and an odd count leaves a point without its y.
QJsonArray numbers(qsizetype count, double value = 1.0)
{
    QJsonArray a;
    for (qsizetype i = 0; i < count; ++i)
        a.append(value);
    return a;
}

} // namespace

TEST(StrokeJson, RoundTripKeepsEveryField)
{
    // The three small integers stay inside the ranges the reader clamps to (shapeType up to 9,
    // shapeMode up to 1, arrowDirection up to 3). A value outside them would come back changed and
    // fail the comparison below.
    Stroke s;
    s.points = {{1.5f, -2.25f}, {300.0f, 400.125f}, {-7.0f, 0.0f}};
    s.color = QColor(10, 20, 30, 40);
    s.width = 12.5f;
    s.eraser = true;
    s.fill = false;
    s.shape = true;
    s.shapeType = 7;
    s.shapeMode = 1;
    s.shapeErase = true;
    s.arrowDirection = 2;

    const QJsonObject o = strokeToJson(s);
    // One key for each of the ten fields set above. A new field in the JSON form fails here first,
    // which is the moment to add it to the values above and the comparisons below.
    EXPECT_EQ(o.keys().size(), 10);
    // Through the wire form, as a receiver sees it.
    const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact)).object();
    Stroke back;
    ASSERT_TRUE(strokeFromJson(parsed, &back));
    ASSERT_EQ(back.points.size(), s.points.size());
    for (size_t i = 0; i < s.points.size(); ++i) {
        EXPECT_EQ(back.points[i].x, s.points[i].x);
        EXPECT_EQ(back.points[i].y, s.points[i].y);
    }
    // The colour travels as 8 bits per channel, so the packed value is what can be expected to
    // survive.
    EXPECT_EQ(back.color.rgba(), s.color.rgba());
    EXPECT_EQ(back.width, s.width);
    EXPECT_EQ(back.eraser, s.eraser);
    EXPECT_EQ(back.fill, s.fill);
    EXPECT_EQ(back.shape, s.shape);
    EXPECT_EQ(back.shapeType, s.shapeType);
    EXPECT_EQ(back.shapeMode, s.shapeMode);
    EXPECT_EQ(back.shapeErase, s.shapeErase);
    EXPECT_EQ(back.arrowDirection, s.arrowDirection);
}

TEST(StrokeJson, EncodesColourAsUnsignedArgb)
{
    Stroke s;
    s.color = QColor(0x12, 0x34, 0x56, 0xff);
    const QJsonValue col = strokeToJson(s).value("col");
    // Alpha is the top byte, so an opaque colour is above 2^31. Written as a signed 32-bit integer
    // this one would be -15584170.
    EXPECT_EQ(col.toDouble(), 4279383126.0); // 0xff123456
}

TEST(StrokeJson, PointListRules)
{
    // The limit is 200000 points, checked at the last allowed count and the first one beyond.
    // Infinity and NaN can be given here because the values are built in memory; JSON text has no
    // way to write them.
    const struct {
        const char* name;
        QJsonValue pts;
        bool valid;
    } cases[] = {
        {"200000 points", numbers(400000), true},
        {"200001 points", numbers(400002), false},
        {"one point", numbers(2), true},
        {"empty", QJsonArray(), false},
        {"odd count", numbers(3), false},
        {"not an array", QJsonValue(5), false},
        {"object", QJsonObject{{"x", 1}}, false},
        {"infinite coordinate", QJsonArray{1.0, std::numeric_limits<double>::infinity()}, false},
        {"NaN coordinate", QJsonArray{std::nan(""), 1.0}, false},
    };
    // As fills, so that only the point-list rules decide (a fill's paint
    // cost does not depend on its points).
    for (const auto& c : cases) {
        Stroke s;
        const bool ok = strokeFromJson(QJsonObject{{"pts", c.pts}, {"fl", true}}, &s);
        EXPECT_EQ(ok, c.valid) << c.name;
    }
    // A stroke without "pts" is refused; unlike the other fields, the point list has no default.
    Stroke missing;
    EXPECT_FALSE(strokeFromJson(QJsonObject{{"col", 1}}, &missing));
}

TEST(StrokeJson, CoordinatesAreReadAsNumbersAndClamped)
{
    Stroke s;
    // Six entries make three points: a string and a null, then two numbers beyond the clamp of
    // 100000 either way, then a boolean and a number just inside the clamp. An entry of the wrong
    // type becomes 0 and does not reject the stroke.
    QJsonObject fill = strokeWithPts(QJsonArray{"12", QJsonValue::Null, 250000.0, -250000.0,
                                                true, 99999.5});
    fill.insert("fl", true); // far-apart points: as a line it would exceed the paint budget
    ASSERT_TRUE(strokeFromJson(fill, &s));
    ASSERT_EQ(s.points.size(), 3u);
    EXPECT_EQ(s.points[0].x, 0.0f); // a string counts as 0
    EXPECT_EQ(s.points[0].y, 0.0f); // null counts as 0
    EXPECT_EQ(s.points[1].x, 100000.0f);
    EXPECT_EQ(s.points[1].y, -100000.0f);
    // The boolean counts as 0, not as 1. 99999.5 is below the clamp and exact as a float, so it
    // has to come through unchanged.
    EXPECT_EQ(s.points[2].x, 0.0f);
    EXPECT_EQ(s.points[2].y, 99999.5f);
}

TEST(StrokeJson, ScalarFieldsTakeDefaultsAndClamps)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each row sets at most the fields it is about and checks only those. Colour and the small
    // integers treat odd numbers differently: a colour with a fraction is truncated, while st 2.5
    // falls back to 0. Whole numbers out of range are clamped instead, so st 12 becomes 9 and st
    // -3 becomes 0. In the low-bits row, adding 4294967296 sets bit 32, which is dropped. 2^63 is
    // the first value too large for a qint64.
    const struct {
        const char* name;
        QJsonObject extra;
        std::function<bool(const Stroke&)> check;
    } cases[] = {
        {"w missing is 8", {}, [](const Stroke& s) { return s.width == 8.0f; }},
        {"w 0 is 0.1", {{"w", 0}}, [](const Stroke& s) { return s.width == 0.1f; }},
        {"w 5000 stays 5000", {{"w", 5000}}, [](const Stroke& s) { return s.width == 5000.0f; }},
        {"w 20000 is 9999, the widest brush", {{"w", 20000}}, [](const Stroke& s) { return s.width == 9999.0f; }},
        {"w infinite is 8", {{"w", inf}}, [](const Stroke& s) { return s.width == 8.0f; }},
        {"w string is 8", {{"w", "3"}}, [](const Stroke& s) { return s.width == 8.0f; }},
        {"col missing is transparent black", {}, [](const Stroke& s) { return s.color.rgba() == 0u; }},
        {"col -16777216 is opaque black", {{"col", -16777216}},
         [](const Stroke& s) { return s.color.rgba() == 0xff000000u; }},
        {"col 4278190080 is opaque black", {{"col", 4278190080.0}},
         [](const Stroke& s) { return s.color.rgba() == 0xff000000u; }},
        {"col keeps only the low 32 bits", {{"col", 4294967296.0 + 0xff00ff00u}},
         [](const Stroke& s) { return s.color.rgba() == 0xff00ff00u; }},
        {"col beyond 64 bits is transparent black", {{"col", 1e30}},
         [](const Stroke& s) { return s.color.rgba() == 0u; }},
        {"col far negative is transparent black", {{"col", -1e300}},
         [](const Stroke& s) { return s.color.rgba() == 0u; }},
        {"col 2^63 is transparent black", {{"col", 9223372036854775808.0}},
         [](const Stroke& s) { return s.color.rgba() == 0u; }},
        {"col infinite is transparent black", {{"col", inf}},
         [](const Stroke& s) { return s.color.rgba() == 0u; }},
        {"col fraction truncates", {{"col", 4278190080.9}},
         [](const Stroke& s) { return s.color.rgba() == 0xff000000u; }},
        {"st 12 is 9", {{"st", 12}}, [](const Stroke& s) { return s.shapeType == 9; }},
        {"st -3 is 0", {{"st", -3}}, [](const Stroke& s) { return s.shapeType == 0; }},
        {"st 2.5 is 0", {{"st", 2.5}}, [](const Stroke& s) { return s.shapeType == 0; }},
        {"st 1e20 is 0", {{"st", 1e20}}, [](const Stroke& s) { return s.shapeType == 0; }},
        {"sm 7 is 1", {{"sm", 7}}, [](const Stroke& s) { return s.shapeMode == 1; }},
        {"sa 9 is 3", {{"sa", 9}}, [](const Stroke& s) { return s.arrowDirection == 3; }},
        {"er 1 (a number) is false", {{"er", 1}}, [](const Stroke& s) { return !s.eraser; }},
        {"fl true", {{"fl", true}}, [](const Stroke& s) { return s.fill; }},
        {"sh and se true", {{"sh", true}, {"se", true}},
         [](const Stroke& s) { return s.shape && s.shapeErase; }},
    };
    for (const auto& c : cases) {
        QJsonObject o = c.extra;
        // One valid point is added to each row, as a stroke without points would be refused before
        // its other fields could be checked. A single point is a dot, which is accepted even at
        // the widest brush.
        o.insert("pts", QJsonArray{1, 2});
        Stroke s;
        ASSERT_TRUE(strokeFromJson(o, &s)) << c.name;
        EXPECT_TRUE(c.check(s)) << c.name;
    }
}

TEST(Int64FromJson, RejectsWhatNoInt64Holds)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The range is not symmetric. -2^63 is a valid qint64 and exact as a double, but the largest
    // qint64, 2^63 - 1, has no double of its own and rounds up to 2^63. An upper check written as
    // "greater than max" would therefore let 2^63 through. Fractions are cut toward zero, so -1.9
    // gives -1.
    const struct {
        double in;
        bool ok;
        qint64 out;
    } cases[] = {
        {0.0, true, 0},
        {-1.9, true, -1},
        {1712345678901.0, true, 1712345678901},
        {-9223372036854775808.0, true, std::numeric_limits<qint64>::min()},
        {9223372036854775808.0, false, 0},
        {-1e19, false, 0},
        {inf, false, 0},
        {-inf, false, 0},
        {std::nan(""), false, 0},
    };
    for (const auto& c : cases) {
        qint64 v = 0;
        EXPECT_EQ(jsonNumberToInt64(c.in, &v), c.ok) << c.in;
        // What the output holds after a refusal is not compared, so callers should not build on
        // it.
        if (c.ok) {
            EXPECT_EQ(v, c.out) << c.in;
        }
    }
}

TEST(WelcomeCanvas, PngBase64RoundTripAndGarbageGivesNull)
{
    // The format is not premultiplied, and the pixel has low colour values with partial alpha. A
    // detour through premultiplied pixels could show: 2 at alpha 200 is 1.57, stored as 2, and can
    // come back as 3.
    QImage img(7, 5, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    img.setPixelColor(3, 2, QColor(1, 2, 3, 200));
    const QString text = encodeCanvas(img);
    EXPECT_FALSE(text.contains('\n'));
    // The decoder may choose a pixel format of its own, so the image is converted before it is
    // compared.
    const QImage back = decodeCanvas(text).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(back.size(), img.size());
    EXPECT_EQ(back.pixelColor(3, 2), QColor(1, 2, 3, 200));

    EXPECT_TRUE(encodeCanvas(QImage()).isEmpty());
    EXPECT_TRUE(decodeCanvas("not base64 png").isNull());
    // This is valid base64 with the signature of another image format, so it gets past the text
    // decoding and must fail as an image.
    EXPECT_TRUE(decodeCanvas(QString::fromLatin1(QByteArray("GIF89a").toBase64())).isNull());
    EXPECT_TRUE(decodeCanvas(QString()).isNull());
}

TEST(WelcomeCanvas, CacheEncodesEachDrawingOnceAndAgainAfterEveryChange)
{
    // The counter encodings() tells a cached answer from a fresh one, which the returned text
    // alone cannot, since both are equal.
    CanvasTextCache cache;
    QImage img(9, 6, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    const QString first = cache.encode(img);
    EXPECT_EQ(first, encodeCanvas(img));
    const QImage sharedCopy = img; // what a snapshot of an unchanged canvas is
    EXPECT_EQ(cache.encode(sharedCopy), first);
    EXPECT_EQ(cache.encode(img), first);
    EXPECT_EQ(cache.encodings(), 1);

    // QImage shares pixels between copies until one is written to. This write gives img its own
    // pixels, and sharedCopy keeps the old ones.
    img.setPixelColor(4, 3, QColor(200, 10, 20, 255));
    const QString changed = cache.encode(img);
    EXPECT_EQ(cache.encodings(), 2);
    EXPECT_EQ(decodeCanvas(changed).convertToFormat(QImage::Format_RGBA8888).pixelColor(4, 3),
              QColor(200, 10, 20, 255));
    // The copy taken before the change still has its own, older pixels.
    EXPECT_EQ(cache.encode(sharedCopy), first);
    // The old drawing was encoded before, yet asking for it again costs a third encoding: the
    // changed drawing has taken its place in the cache.
    EXPECT_EQ(cache.encodings(), 3);

    EXPECT_TRUE(cache.encode(QImage()).isEmpty());
    // A null image gives empty text and does not count as an encoding.
    EXPECT_EQ(cache.encodings(), 3);
}

// Every input the fuzzers keep (seed corpus and the cases that once failed)
// runs through the same entry points in the ordinary suite.
TEST(FuzzFixtures, EveryKeptInputRunsCleanly)
{
    // A missing or empty directory just yields no files, so a wrong QL_FUZZ_DIR would let the
    // loops pass without running anything. The count at the end catches that; it covers all four
    // directories together, so one of them may be empty.
    int replayed = 0;
    for (const char* target : {"frame_reader", "stroke_json"}) {
        for (const char* kind : {"corpus", "crashes"}) {
            const QString dir = QString("%1/%2/%3").arg(QL_FUZZ_DIR, kind, target);
            QDirIterator it(dir, QDir::Files);
            while (it.hasNext()) {
                QFile f(it.next());
                ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
                const QByteArray data = f.readAll();
                const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
                if (QByteArrayView(target) == "frame_reader")
                    fuzzFrameReader(bytes, size_t(data.size()));
                else
                    fuzzStrokeJson(bytes, size_t(data.size()));
                ++replayed;
            }
        }
    }
    EXPECT_GT(replayed, 0);
}

// Whatever the editor sends (two-point segments, dots, fills and shapes of
// any brush up to 9999 px, reaching anywhere) is accepted: the painter clips
// it to the canvas. Only longer freehand strokes, which no editor sends, are
// held to the paint budget.
TEST(StrokeJson, OnlyCostlyFreehandStrokesAreRejected)
{
    auto line = [](std::initializer_list<StrokePoint> pts, double width) {
        QJsonArray a;
        for (const StrokePoint& p : pts) {
            a.append(double(p.x));
            a.append(double(p.y));
        }
        return QJsonObject{{"pts", a}, {"w", width}};
    };
    // Points alternate between x = 500 and x = 500 + extra. The rows below leave extra at 0, so
    // the points coincide and the line has no length: only the number of points and the width can
    // make it costly.
    auto many = [](int n, double width, double extra = 0.0) {
        QJsonArray a;
        for (int i = 0; i < n; ++i) {
            a.append(500.0 + (i % 2) * extra);
            a.append(500.0);
        }
        return QJsonObject{{"pts", a}, {"w", width}};
    };
    // The object is taken by value and returned, so calls can be nested to add several fields, as
    // the outlined shape does with "sh" and "sm".
    auto with = [](QJsonObject o, const char* key, const QJsonValue& v) {
        o.insert(key, v);
        return o;
    };
    // Rows come in pairs around the budget. At width 1, three points spanning 32000 pass and 40000
    // fail, while two points spanning 100000 pass at width 9999 because a plain segment is exempt.
    // Width counts as well: three points only 20 apart in all fail at 3000. So does the number of
    // points: 8 pass and 17 fail at width 1000, 10000 pass and 200000 fail at width 1. The "fl"
    // and "sh" rows show that fills and shapes are exempt too.
    const struct {
        const char* name;
        QJsonObject stroke;
        bool valid;
    } cases[] = {
        {"a dot of the widest brush", line({{10, 10}}, 9999), true},
        {"a segment across a 4K canvas, widest brush", line({{0, 0}, {3840, 2160}}, 9999), true},
        {"a segment from far off one side to far off the other",
         line({{-100000, -100000}, {100000, 100000}}, 1.5), true},
        {"a long segment of the widest brush", line({{0, 0}, {100000, 0}}, 9999), true},
        {"three points of a thin line just within the length bound", line({{0, 0}, {16000, 0}, {32000, 0}}, 1),
         true},
        {"three points of a line beyond the length bound", line({{0, 0}, {20000, 0}, {40000, 0}}, 1), false},
        {"three points of a wide line", line({{0, 0}, {10, 0}, {20, 0}}, 3000), false},
        {"17 points of a 1000 px pen on one spot", many(17, 1000), false},
        {"8 points of a 1000 px pen on one spot", many(8, 1000), true},
        {"200000 thin points on one spot", many(200000, 1), false},
        {"10000 thin points on one spot", many(10000, 1), true},
        {"a fill with 200000 points", with(many(200000, 9999), "fl", true), true},
        {"an outlined shape far beyond the canvas, widest brush",
         with(with(line({{-100000, -100000}, {100000, 100000}}, 9999), "sh", true), "sm", 1), true},
        {"a filled shape far beyond the canvas",
         with(line({{-100000, -100000}, {100000, 100000}}, 8), "sh", true), true},
    };
    for (const auto& c : cases) {
        Stroke s;
        EXPECT_EQ(strokeFromJson(c.stroke, &s), c.valid) << c.name;
    }
}
