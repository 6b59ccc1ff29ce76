// The stroke rules every co-op participant shares: the limits a stroke is
// fitted to, the painter's clipping of geometry that reaches far beyond the
// image, and the rectangle a stroke may change.

#include "canvas/Shapes.h"
#include "canvas/StrokeBudget.h"
#include "canvas/StrokePainter.h"
#include "coop/CoopProtocol.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Same static argc and argv arrangement as any Qt application needs, since it refers to them until
// it is destroyed. An application that already exists is kept.
void ensureGuiApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_stroke_limits";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
}

// The colour is translucent so that ink laid down twice shows up in the alpha: 180 over 180 gives
// about 233.
Stroke segment(float x0, float y0, float x1, float y1, float width)
{
    Stroke s;
    s.points = {{x0, y0}, {x1, y1}};
    s.color = QColor(20, 200, 90, 180);
    s.width = width;
    return s;
}

// `box` holds two corner points, x0, y0, x1, y1, not a position and a size: {50, 40, 300, 200}
// runs from (50, 40) to (300, 200).
Stroke shapeStroke(std::array<float, 4> box, float width, int type, int mode)
{
    Stroke s = segment(box[0], box[1], box[2], box[3], width);
    s.shape = true;
    s.shapeType = type;
    s.shapeMode = mode;
    return s;
}

// The same stroke drawn straight with QPainter, without any clipping.
QImage paintedUnclipped(const Stroke& s, QSize size)
{
    QImage img(size, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(QBrush(s.color), s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // An outline is all pen and a filled shape is all brush, so the stroke width has no effect on
    // the filled reference.
    if (s.shape) {
        if (s.shapeMode == Outline) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QBrush(s.color));
        }
        const QRectF r = shapeRect(QPointF(s.points[0].x, s.points[0].y), QPointF(s.points[1].x, s.points[1].y), false);
        zariShape(&p, s.shapeType, r, s.arrowDirection);
    } else {
        // Draws only the first two points, which is enough because the clipping test passes
        // nothing but two-point strokes.
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(s.points[0].x, s.points[0].y);
        path.lineTo(s.points[1].x, s.points[1].y);
        p.drawPath(path);
    }
    return img;
}

} // namespace

// Clipping must not change what shows: the ink inside the image is the same
// as unclipped painting up to antialiasing of the edge pixels, with no piece
// missing and no seam where the geometry was cut.
TEST(StrokeClipping, ReachingFarBeyondTheImagePaintsWhatUnclippedPaintingDoes)
{
    ensureGuiApp();
    const QSize size(320, 180);
    // Against the 320x180 image these enter from the top left, cross it from left to right, cross
    // it from top to bottom, and surround it on all sides.
    const std::vector<std::array<float, 4>> boxes = {
        {-900, -700, 250, 140}, {-50, 30, 1400, 160}, {100, -2000, 200, 2500}, {-3000, -3000, 3000, 3000}};
    // 4 boxes x 2 widths x (1 line + 10 shape types x 2 modes) gives 168 strokes.
    std::vector<Stroke> strokes;
    for (const auto& b : boxes) {
        for (float w : {3.5f, 40.0f}) {
            strokes.push_back(segment(b[0], b[1], b[2], b[3], w));
            for (int type = 0; type < 10; ++type)
                for (int mode : {Filled, Outline})
                    strokes.push_back(shapeStroke(b, w, type, mode));
        }
    }
    for (const Stroke& s : strokes) {
        SCOPED_TRACE(testing::Message() << "shape " << s.shape << " type " << s.shapeType << " mode " << s.shapeMode
                                        << " width " << s.width << " from " << s.points[0].x << "," << s.points[0].y);
        QImage clipped(size, QImage::Format_RGBA8888);
        clipped.fill(Qt::transparent);
        paintStroke(&clipped, s, 200);
        const QImage plain = paintedUnclipped(s, size);
        qint64 ink = 0;
        qint64 difference = 0;
        int largest = 0;
        for (int y = 0; y < size.height(); ++y) {
            const uchar* a = clipped.constScanLine(y);
            const uchar* b = plain.constScanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                // RGBA8888 keeps alpha in the fourth byte of a pixel. Comparing alpha alone is
                // enough to find missing or doubled ink, as both images start transparent and
                // receive one colour.
                const int d = std::abs(int(a[4 * x + 3]) - int(b[4 * x + 3]));
                ink += b[4 * x + 3];
                difference += d;
                largest = std::max(largest, d);
            }
        }
        // A fully inked pixel has alpha 180, so one that is missing altogether differs by 180 and
        // fails here, while shifts in edge antialiasing may pass.
        EXPECT_LE(largest, 80);
        // Catches small differences spread over many pixels. With 1000 pixels at alpha 180 the ink
        // is 180000, so the sum may reach 21600, or 21.6 per pixel. If the reference has no ink,
        // no difference is allowed.
        EXPECT_LE(double(difference), 0.12 * double(ink));
    }
}

// Painting changes no pixel outside strokePaintBounds, so the shared image
// may publish only that rectangle.
TEST(StrokeClipping, PaintBoundsHoldEveryPixelAStrokeChanges)
{
    ensureGuiApp();
    const QSize size(400, 300);
    QImage base(size, QImage::Format_RGBA8888);
    // The base is not empty, so that the eraser stroke has something to work on.
    base.fill(QColor(10, 10, 10, 90));
    Stroke dotStroke = segment(200, 150, 200, 150, 33);
    // Cut down to a single point, the segment becomes a dot.
    dotStroke.points.resize(1);
    Stroke eraser = segment(-40, 20, 150, 260, 25);
    eraser.eraser = true;
    Stroke curve;
    curve.points = {{30, 30}, {390, 40}, {20, 290}, {380, 280}};
    curve.color = Qt::red;
    curve.width = 12;
    Stroke fill;
    fill.points = {{5, 5}};
    fill.fill = true;
    fill.color = Qt::green;
    // Besides ordinary strokes, the list has a line reaching far past both corners, a shape box
    // only a fraction of a pixel in size, and, last, a segment wholly outside the image.
    const std::vector<Stroke> strokes = {
        dotStroke, eraser, curve, fill, segment(-5000, -5000, 5000, 5000, 9),
        shapeStroke({50, 40, 300, 200}, 30, Star, Outline), shapeStroke({350, 280, 100, 60}, 5, Arrow, Filled),
        shapeStroke({-100, -100, 1000, 900}, 70, Heart, Outline), shapeStroke({10, 10, 10.2f, 10.1f}, 5, 0, 0),
        segment(-500, -500, -400, -450, 10)};
    for (const Stroke& s : strokes) {
        SCOPED_TRACE(testing::Message() << "points " << s.points.size() << " shape " << s.shape << " type "
                                        << s.shapeType);
        // A deep copy for each stroke keeps `base` untouched as the reference.
        QImage img = base.copy();
        paintStroke(&img, s, 200);
        const QRect bounds = strokePaintBounds(s, size);
        int outside = 0;
        int changed = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (img.pixel(x, y) != base.pixel(x, y)) {
                    // All channels are compared here, so a change of colour at equal alpha counts
                    // too.
                    ++changed;
                    outside += bounds.contains(x, y) ? 0 : 1;
                }
        EXPECT_EQ(outside, 0) << "bounds " << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x"
                              << bounds.height();
        // QRect::contains answers false for a null rectangle, hence the separate test for empty
        // bounds.
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(bounds) || bounds.isEmpty());
        // Bounds may be larger than the change but not smaller, so a stroke that alters nothing
        // may still have a non-empty rectangle.
        if (changed == 0)
            continue;
        EXPECT_FALSE(bounds.isEmpty());
    }
    // A fill can spread from its one point to anywhere, so its bounds are the whole image; a
    // stroke without points has none.
    EXPECT_EQ(strokePaintBounds(fill, size), QRect(QPoint(0, 0), size));
    EXPECT_TRUE(strokePaintBounds(Stroke{}, size).isEmpty());
}

// What a sender fits a stroke to is exactly what a receiver decodes from it.
TEST(StrokeLimits, FittingALocalStrokeGivesWhatReceiversDecode)
{
    std::vector<Stroke> strokes;
    strokes.push_back(segment(-250000, 4, 7, 130000.5f, 9999)); // clamped coordinates
    strokes.push_back(segment(1, 2, 3, 4, 20000));               // width beyond the brush
    strokes.push_back(segment(1, 2, 3, 4, 0.01f));
    // The test does not say which values these should turn into, only that sender and receiver
    // arrive at the same ones.
    Stroke odd = shapeStroke({0, 0, 50, 50}, 8, 14, 3);
    odd.arrowDirection = -2;
    strokes.push_back(odd);
    Stroke nanWidth = segment(1, 2, 3, 4, std::nanf(""));
    strokes.push_back(nanWidth);
    for (const Stroke& s : strokes) {
        Stroke fitted = s;
        ASSERT_TRUE(fitStrokeToLimits(&fitted));
        Stroke decoded;
        // Built from `s`, not `fitted`, so the decoder has to apply the limits itself. Going
        // through text makes the numbers take their written form, as they do on the wire.
        const QJsonObject wire =
            QJsonDocument::fromJson(QJsonDocument(strokeToJson(s)).toJson(QJsonDocument::Compact)).object();
        // A NaN width is replaced by 8 and the stroke is kept, unlike a NaN coordinate, which
        // makes fitting fail below.
        if (std::isnan(s.width)) {
            EXPECT_EQ(fitted.width, 8.0f);
            continue; // NaN has no JSON form
        }
        ASSERT_TRUE(strokeFromJson(wire, &decoded));
        // Comparing the JSON covers the fields that are sent, without needing an equality operator
        // for Stroke.
        EXPECT_EQ(strokeToJson(fitted), strokeToJson(decoded));
        Stroke again = fitted;
        ASSERT_TRUE(fitStrokeToLimits(&again));
        EXPECT_EQ(strokeToJson(again), strokeToJson(fitted)); // fitting twice changes nothing
    }
    Stroke none;
    EXPECT_FALSE(fitStrokeToLimits(&none));
    Stroke notANumber = segment(std::nanf(""), 0, 1, 1, 4);
    EXPECT_FALSE(fitStrokeToLimits(&notANumber));
}

// The host's limit after hello holds the largest stroke a client may send,
// every number in its longest written form.
TEST(StrokeLimits, LargestValidStrokeMessageFitsTheClientFrameLimit)
{
    Stroke s;
    s.fill = true;
    s.width = 0.1f;
    s.color = QColor(255, 255, 255, 255);
    // The sign, leading zeros and long digit runs stretch every coordinate. As a float, -99999.99f
    // is exactly -99999.9921875, which needs more digits than the literal shows.
    for (int i = 0; i < kMaxStrokePoints; ++i)
        s.points.push_back({-0.0001234567f - float(i) * 1e-12f, -99999.99f});
    // U+2603 takes three bytes in UTF-8, so the 32 characters of the name add 96 bytes.
    const QJsonObject msg{{"t", "stroke"}, {"stroke", strokeToJson(s)}, {"from", QString(32, QChar(0x2603))}};
    const QByteArray frame = encodeFrame(msg);
    // The four bytes taken off are the length prefix; the limit applies to the message after it.
    EXPECT_LE(frame.size() - 4, qsizetype(kMaxClientFrameBytes));
    EXPECT_GT(frame.size() - 4, qsizetype(kMaxClientFrameBytes) / 4); // the limit is not far off
    // Decoding shows that the measured stroke is one a receiver accepts, since the size of a
    // refused stroke would prove nothing.
    Stroke back;
    EXPECT_TRUE(strokeFromJson(msg.value("stroke").toObject(), &back));
}
