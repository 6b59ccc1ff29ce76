// What CanvasWidget shows: the backdrop, the layers through the caches, the
// live stroke and shape, its own cursor mark and the jitter view, asserted on
// the rendered widget's pixels; and the composites with the live drawing.

#include "canvas/CanvasWidget.h"
#include "canvas/Shapes.h"
#include "canvas/StrokePainter.h"
#include "tests/canvas/CanvasTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QResizeEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kW = 200;
constexpr int kH = 100;
// The widget fits the canvas at scale 2 with 20-pixel letterbox bars left and right.
const QSize kWidget(440, 200);
constexpr int kOffsetX = 20;

const QColor kBackground(40, 40, 40);
const QColor kCheckerLight(64, 64, 64);
const QColor kCheckerDark(48, 48, 48);

class CanvasPaintingTest : public ::testing::Test
{
protected:
    void SetUp() override { canvasTestApp(); }

    static std::unique_ptr<CanvasWidget> makeCanvas(int w = kW, int h = kH, QSize widget = kWidget)
    {
        auto canvas = std::make_unique<CanvasWidget>(w, h);
        canvas->resize(widget);
        canvas->show();
        return canvas;
    }

    // The widget as rendered, without the cursor mark unless it was moved in.
    static QImage shot(CanvasWidget& canvas)
    {
        return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static void leave(CanvasWidget& canvas)
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&canvas, &event);
    }

    // Widget pixel of the canvas pixel (x, y) at the fitted view.
    static QPoint onScreen(int x, int y) { return {kOffsetX + 2 * x + 1, 2 * y + 1}; }

    // Vertical stripes 4 pixels wide: any shift of the drawing shows.
    static QImage stripes(int w, int h)
    {
        QImage image(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelColor(x, y, (x / 4) % 2 ? QColor(Qt::red) : QColor(Qt::blue));
        return image;
    }

    static Layer layerOf(const QImage& image, const QString& name, bool visible = true,
                         float opacity = 1.0f)
    {
        Layer layer(image.width(), image.height(), name);
        layer.image = image;
        layer.visible = visible;
        layer.opacity = opacity;
        return layer;
    }
};

void expectColour(const QImage& image, QPoint p, const QColor& expected, int tolerance = 0)
{
    const QColor got = image.pixelColor(p);
    EXPECT_LE(std::abs(got.red() - expected.red()), tolerance)
        << "at " << p.x() << "," << p.y() << " got " << got.name().toStdString() << " expected "
        << expected.name().toStdString();
    EXPECT_LE(std::abs(got.green() - expected.green()), tolerance) << "at " << p.x() << "," << p.y();
    EXPECT_LE(std::abs(got.blue() - expected.blue()), tolerance) << "at " << p.x() << "," << p.y();
}

// ---- backdrop and layers ---------------------------------------------------------------

TEST_F(CanvasPaintingTest, BackdropIsTheCheckerboardOrTheSceneAtItsOpacity)
{
    struct Case {
        const char* name;
        bool preview;
        bool image;
        float opacity;
        QColor inside; // at the canvas corner's first square
    };
    const QColor halfRed(40 + (255 - 40) / 2, 20, 20);
    const std::vector<Case> cases = {
        {"checkerboard", false, false, 1.0f, kCheckerLight},
        {"preview without an image", true, false, 1.0f, kCheckerLight},
        {"image while the preview is off", false, true, 1.0f, kCheckerLight},
        {"scene at full opacity", true, true, 1.0f, QColor(Qt::red)},
        {"scene at half opacity over the grey", true, true, 0.5f, halfRed},
        {"opacity above 1 is 1", true, true, 1.7f, QColor(Qt::red)},
        {"opacity below 0 is 0", true, true, -0.2f, kBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        canvas->setScenePreviewEnabled(c.preview);
        canvas->setScenePreviewOpacity(c.opacity);
        if (c.image)
            canvas->setScenePreviewImage(solid(64, 36, Qt::red)); // scaled to the canvas
        const QImage image = shot(*canvas);
        expectColour(image, {kOffsetX + 1, 1}, c.inside, 2);
        expectColour(image, {kOffsetX + 398, 198}, c.inside, 2);
        expectColour(image, {5, 100}, kBackground);    // letterbox
        expectColour(image, {kOffsetX - 1, 100}, kBackground);
        expectColour(image, {kOffsetX + 400, 100}, kBackground);
        if (c.inside == kCheckerLight) {
            // 16-pixel squares aligned at the canvas corner.
            expectColour(image, {kOffsetX + 15, 15}, kCheckerLight);
            expectColour(image, {kOffsetX + 16, 15}, kCheckerDark);
            expectColour(image, {kOffsetX + 15, 16}, kCheckerDark);
            expectColour(image, {kOffsetX + 16, 16}, kCheckerLight);
            expectColour(image, {kOffsetX + 48, 40}, kCheckerDark);
        }
    }
}

TEST_F(CanvasPaintingTest, ZoomedLayersStaySharpWhileTheCheckerboardKeepsItsSquares)
{
    auto canvas = makeCanvas();
    QImage image(kW, kH, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(0, 0, 100, 50, Qt::red); // top-left quarter
    image.setPixelColor(150, 80, Qt::green);
    canvas->resetCanvas(image);
    QImage fitted = shot(*canvas);
    expectColour(fitted, {kOffsetX + 199, 99}, Qt::red);
    expectColour(fitted, {kOffsetX + 200, 99}, kCheckerLight); // (200, 99): square (12, 6)
    expectColour(fitted, {kOffsetX + 300, 160}, Qt::green);
    expectColour(fitted, {kOffsetX + 301, 161}, Qt::green);
    expectColour(fitted, {kOffsetX + 302, 161}, kCheckerLight);

    // Zoom 1.25 twice about the canvas corner: 3.125 widget pixels per canvas pixel.
    wheel(canvas.get(), QPointF(kOffsetX, 0), 120);
    wheel(canvas.get(), QPointF(kOffsetX, 0), 120);
    const QImage zoomed = shot(*canvas);
    // Canvas x 99 covers widget 309.4 .. 312.5 from the corner; no blending at the edge.
    expectColour(zoomed, {kOffsetX + 311, 100}, Qt::red);
    expectColour(zoomed, {kOffsetX + 313, 100}, kCheckerDark);
    expectColour(zoomed, {kOffsetX + 312, 158}, kCheckerLight); // row 158 is below canvas row 49
    expectColour(zoomed, {kOffsetX + 15, 150}, Qt::red);
    // The squares are still 16 widget pixels under the canvas's transparent part.
    expectColour(zoomed, {kOffsetX + 335, 161}, kCheckerLight);
    expectColour(zoomed, {kOffsetX + 336, 161}, kCheckerDark);
}

TEST_F(CanvasPaintingTest, LayersShowAtTheirOpacityAndAHiddenActiveLayerNotAtAll)
{
    struct Case {
        const char* name;
        bool bottomVisible, topVisible;
        float topOpacity;
        int active;
        QColor expected;
    };
    const QColor purple(128, 0, 127);
    const std::vector<Case> cases = {
        {"top covers bottom", true, true, 1.0f, 1, QColor(Qt::blue)},
        {"top at half opacity", true, true, 0.5f, 1, purple},
        {"same with the bottom active", true, true, 0.5f, 0, purple},
        {"hidden active top", true, false, 1.0f, 1, QColor(Qt::red)},
        {"hidden active bottom", false, true, 0.5f, 0, QColor(32, 32, 160)},
        {"both hidden", false, false, 1.0f, 1, kCheckerLight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        canvas->setLayers({layerOf(solid(kW, kH, Qt::red), "bottom", c.bottomVisible),
                           layerOf(solid(kW, kH, Qt::blue), "top", c.topVisible, c.topOpacity)},
                          c.active);
        // Drawn from the layers, from the current flat composite, and warped.
        for (const char* view : {"layers", "flat composite", "jitter"}) {
            SCOPED_TRACE(view);
            const bool jitter = view == std::string("jitter");
            canvas->setJitterEnabled(jitter);
            if (jitter)
                canvas->onJitterTick(); // a solid colour does not move
            else if (view == std::string("flat composite"))
                canvas->flatComposite();
            const QImage image = shot(*canvas);
            expectColour(image, onScreen(0, 0), c.expected, 2);
            expectColour(image, onScreen(kW / 2, kH / 2), c.expected, 2);
        }
    }
}

// ---- the live drawing ------------------------------------------------------------------

TEST_F(CanvasPaintingTest, LiveStrokeShowsBeforeTheReleaseInItsPlaceAmongTheLayers)
{
    struct Case {
        const char* name;
        bool activeVisible;
        bool layerAbove;
        QColor duringDrag, afterRelease;
    };
    const std::vector<Case> cases = {
        {"one layer", true, false, QColor(Qt::red), QColor(Qt::red)},
        {"on a hidden layer until the release", false, false, QColor(Qt::red), kCheckerLight},
        {"under a layer above", true, true, QColor(Qt::green), QColor(Qt::green)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        QList<Layer> layers = {layerOf(solid(kW, kH, Qt::transparent), "drawn on", c.activeVisible)};
        if (c.layerAbove) {
            QImage above(kW, kH, QImage::Format_RGBA8888);
            above.fill(Qt::transparent);
            QPainter(&above).fillRect(40, 40, 20, 20, Qt::green);
            layers.append(layerOf(above, "above"));
        }
        canvas->setLayers(layers, 0);
        canvas->setColor(Qt::red);
        canvas->setBrushSize(6.0f);
        press(canvas.get(), onScreen(20, 50));
        drag(canvas.get(), onScreen(50, 50));
        drag(canvas.get(), onScreen(80, 50));
        leave(*canvas);
        EXPECT_EQ(canvas->layers()[0].image, solid(kW, kH, Qt::transparent));
        QImage image = shot(*canvas);
        expectColour(image, onScreen(50, 50), c.duringDrag);
        expectColour(image, onScreen(30, 50), Qt::red);
        expectColour(image, onScreen(30, 45), kCheckerLight); // beyond the half width of 3
        // What the OBS source is handed while drawing shows the same.
        const QImage live = canvas->composeForDisplay();
        EXPECT_EQ(live.pixelColor(50, 50), c.duringDrag);
        EXPECT_EQ(live.pixelColor(30, 50), QColor(Qt::red));
        release(canvas.get(), onScreen(80, 50));
        leave(*canvas);
        image = shot(*canvas);
        expectColour(image, onScreen(50, 50), c.afterRelease);
        expectColour(image, onScreen(30, 50), c.activeVisible ? QColor(Qt::red) : kCheckerDark);
    }
}

// A press alone is a dot: it shows while the button is held, as the disc the
// release will commit, not only after the release.
TEST_F(CanvasPaintingTest, APressShowsItsDotAtOnce)
{
    auto canvas = makeCanvas();
    canvas->setColor(QColor(250, 200, 0));
    canvas->setBrushSize(12.0f);
    press(canvas.get(), onScreen(60, 40));
    drag(canvas.get(), onScreen(60, 40) + QPoint(1, 1)); // within the spacing
    leave(*canvas);
    const QImage live = canvas->composeForDisplay();
    QImage image = shot(*canvas);
    expectColour(image, onScreen(60, 40), QColor(250, 200, 0));
    expectColour(image, onScreen(64, 40), QColor(250, 200, 0));
    expectColour(image, onScreen(60, 48), kCheckerDark); // beyond the radius of 6
    release(canvas.get(), onScreen(60, 40));
    leave(*canvas);
    // The live dot is the committed dot: the same coverage, and colours that
    // differ only by the painter's rounding of straight alpha.
    EXPECT_LE(premultipliedDifference(live, canvas->layers()[0].image), 1.0);
    expectColour(shot(*canvas), onScreen(60, 40), QColor(250, 200, 0));
}

TEST_F(CanvasPaintingTest, ShapeDragIsPreviewedOverTheLayers)
{
    struct Case {
        const char* name;
        int mode;
        bool erase;
        QColor inside;
        QPoint edge;   // widget pixel on the shape's left edge
        QColor onEdge; // invalid: any colour but the layer's
    };
    // The left edge runs down widget x 100; an outline band of 4 canvas
    // pixels spans 96 .. 104.
    const std::vector<Case> cases = {
        {"filled", Filled, false, QColor(Qt::green), {101, 101}, QColor(Qt::green)},
        {"outline", Outline, false, QColor(Qt::blue), {101, 101}, QColor(Qt::green)},
        // Erasing shapes show the outline of what they clear, nothing inside.
        {"erase filled", Filled, true, QColor(Qt::blue), {100, 101}, QColor()},
        {"erase outline", Outline, true, QColor(Qt::blue), {104, 101}, QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        canvas->resetCanvas(solid(kW, kH, Qt::blue));
        canvas->setTool(Shapes);
        canvas->setShapeType(Rectangle);
        canvas->setShapeMode(c.mode);
        canvas->setShapeErase(c.erase);
        canvas->setBrushSize(4.0f);
        canvas->setColor(Qt::green);
        press(canvas.get(), onScreen(40, 20));
        drag(canvas.get(), onScreen(140, 80));
        leave(*canvas);
        const QImage image = shot(*canvas);
        expectColour(image, onScreen(90, 50), c.inside);
        if (c.onEdge.isValid())
            expectColour(image, c.edge, c.onEdge);
        else
            EXPECT_NE(image.pixelColor(c.edge), QColor(Qt::blue));
        expectColour(image, onScreen(20, 50), Qt::blue);
        EXPECT_EQ(canvas->layers()[0].image, solid(kW, kH, Qt::blue)) << "only a preview";
    }
}

TEST_F(CanvasPaintingTest, ComposedLiveShapesLandInTheActiveLayersPlace)
{
    struct Case {
        const char* name;
        bool erase;
        float activeOpacity;
        bool activeVisible;
        QColor inside;
    };
    const std::vector<Case> cases = {
        {"painted over the active layer", false, 1.0f, true, QColor(Qt::green)},
        {"erasing clears only the active layer", true, 1.0f, true, QColor(Qt::red)},
        {"on a hidden active layer", false, 1.0f, false, QColor(Qt::green)},
        {"erasing a hidden layer shows what is below", true, 1.0f, false, QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        QImage above(kW, kH, QImage::Format_RGBA8888);
        above.fill(Qt::transparent);
        QPainter(&above).fillRect(0, 0, 10, 10, Qt::white);
        canvas->setLayers({layerOf(solid(kW, kH, Qt::red), "below"),
                           layerOf(solid(kW, kH, Qt::blue), "active", c.activeVisible,
                                   c.activeOpacity),
                           layerOf(above, "above")},
                          1);
        canvas->setTool(Shapes);
        canvas->setShapeErase(c.erase);
        canvas->setColor(Qt::green);
        press(canvas.get(), onScreen(0, 0));
        drag(canvas.get(), onScreen(60, 40));
        const QImage live = canvas->composeForDisplay();
        EXPECT_EQ(live.pixelColor(30, 20), c.inside);
        EXPECT_EQ(live.pixelColor(5, 5), QColor(Qt::white)) << "the layer above stays on top";
        EXPECT_EQ(live.pixelColor(100, 70),
                  c.activeVisible ? QColor(Qt::blue) : QColor(Qt::red));
    }
    // A drag narrower than half a pixel both ways adds nothing, not even the
    // outline's pen.
    auto canvas = makeCanvas(kW, kH, {kW * 8, kH * 8});
    canvas->setTool(Shapes);
    canvas->setShapeMode(Outline);
    canvas->setColor(Qt::green);
    press(canvas.get(), {80, 80});
    drag(canvas.get(), {83, 83}); // 0.375 canvas pixels
    EXPECT_EQ(canvas->composeForDisplay(), solid(kW, kH, Qt::transparent));
    drag(canvas.get(), {84, 80}); // 0.5 wide
    EXPECT_NE(canvas->composeForDisplay(), solid(kW, kH, Qt::transparent));
}

// The part under a live stroke is kept between points; whatever changes it
// while the stroke goes on must show in the next composite.
TEST_F(CanvasPaintingTest, ComposedLiveStrokeFollowsChangesUnderIt)
{
    auto canvas = makeCanvas(400, 100, {400, 100});
    canvas->setLayers({layerOf(solid(400, 100, Qt::red), "below"),
                       layerOf(solid(400, 100, Qt::transparent), "active")},
                      1);
    canvas->setColor(Qt::green);
    canvas->setBrushSize(4.0f);
    press(canvas.get(), {2, 50});
    for (int x = 4; x <= 60; x += 2)
        drag(canvas.get(), {x, 50});
    EXPECT_EQ(canvas->composeForDisplay().pixelColor(30, 50), QColor(Qt::green));
    EXPECT_EQ(canvas->composeForDisplay().pixelColor(30, 20), QColor(Qt::red));

    canvas->applyRemoteStroke([] {
        Stroke s;
        s.points = {{100, 20}};
        s.color = Qt::blue;
        s.width = 6.0f;
        return s;
    }());
    EXPECT_EQ(canvas->composeForDisplay().pixelColor(100, 20), QColor(Qt::blue));

    canvas->setLayerVisible(0, false);
    EXPECT_EQ(canvas->composeForDisplay().pixelColor(30, 20), QColor(Qt::transparent));
    EXPECT_EQ(canvas->composeForDisplay().pixelColor(100, 20), QColor(Qt::blue));

    // Past 80 points the start of the stroke moves into the layer.
    for (int x = 62; x <= 200; x += 2)
        drag(canvas.get(), {x, 50});
    const QImage live = canvas->composeForDisplay();
    EXPECT_EQ(live.pixelColor(10, 50), QColor(Qt::green)) << "baked";
    EXPECT_EQ(live.pixelColor(190, 50), QColor(Qt::green)) << "live";
    EXPECT_EQ(canvas->layers()[1].image.pixelColor(10, 50), QColor(Qt::green));
    EXPECT_EQ(canvas->layers()[1].image.pixelColor(190, 50), QColor(Qt::transparent));
}

// Zoomed in until the live drawing is far larger than the widget, it is cut
// to the visible canvas pixels before drawing (the whole would take seconds);
// what shows must stay the same.
TEST_F(CanvasPaintingTest, LiveDrawingFarLargerThanTheWidgetStillShowsWhereItIs)
{
    struct Case {
        const char* name;
        int tool, mode;
        bool erase;
        // Widget x offsets from the shape's left edge (canvas x 50, under the
        // cursor) and the colours there; an invalid colour: some pixel within
        // 4 of there is not the layer's (a thin outline).
        std::vector<std::pair<int, QColor>> probes;
    };
    const QColor layer(Qt::blue);
    const QColor none;
    const std::vector<Case> cases = {
        {"filled shape", Shapes, Filled, false, {{-20, layer}, {20, Qt::green}, {150, Qt::green}}},
        // A band 4 canvas pixels wide: more than 180 widget pixels at this zoom.
        {"outline shape", Shapes, Outline, false,
         {{-60, Qt::green}, {60, Qt::green}, {-96, layer}, {150, layer}}},
        {"erasing filled shape", Shapes, Filled, true,
         {{-20, layer}, {0, none}, {20, layer}, {200, layer}}},
        {"erasing outline shape", Shapes, Outline, true,
         {{-95, layer}, {-91, none}, {-20, layer}, {20, layer}, {91, none}, {150, layer}}},
        {"live stroke", Brush, Filled, false, {{-60, Qt::green}, {60, Qt::green}, {-96, layer}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(kW, kH, {400, 200}); // fitted at scale 2, no letterbox
        canvas->resetCanvas(solid(kW, kH, layer));
        canvas->setTool(c.tool);
        canvas->setShapeType(Rectangle);
        canvas->setShapeMode(c.mode);
        canvas->setShapeErase(c.erase);
        canvas->setBrushSize(4.0f);
        canvas->setColor(Qt::green);
        if (c.tool == Shapes) {
            press(canvas.get(), {100, 50});
            drag(canvas.get(), {300, 150}); // canvas (50, 25) to (150, 75)
        } else {
            press(canvas.get(), {100, 20});
            drag(canvas.get(), {100, 100});
            drag(canvas.get(), {100, 180}); // down canvas x 50
        }
        const QPoint cursor(100, 100);
        for (int i = 0; i < 14; ++i) // zoom 22.7: 45 widget pixels per canvas pixel
            wheel(canvas.get(), QPointF(cursor), 120);
        EXPECT_NEAR(canvas->widgetToCanvas(cursor).x(), 50.0, 0.05);
        leave(*canvas);
        const QImage image = shot(*canvas);
        for (const auto& [dx, colour] : c.probes) {
            SCOPED_TRACE(dx);
            const QPoint p = cursor + QPoint(dx, 0);
            if (colour.isValid()) {
                expectColour(image, p, colour);
                continue;
            }
            bool outlined = false;
            for (int x = p.x() - 4; x <= p.x() + 4; ++x)
                outlined = outlined || image.pixelColor(x, p.y()) != layer;
            EXPECT_TRUE(outlined);
        }
    }
}

// ---- cursor mark -----------------------------------------------------------------------

// The widget pixels that the cursor mark at c changes.
std::vector<QPoint> markPixels(CanvasWidget& canvas, QPoint c)
{
    QEvent leaveEvent(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas, &leaveEvent);
    const QImage without = canvas.grab().toImage();
    drag(&canvas, c, Qt::NoButton);
    const QImage with = canvas.grab().toImage();
    std::vector<QPoint> changed;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                changed.push_back({x, y});
    return changed;
}

TEST_F(CanvasPaintingTest, BrushCursorIsTheFootprintOnScreenWithTheIconOnItsRim)
{
    struct Case {
        float brushSize;
        QSize widget; // for a 200 x 100 canvas
        double radius;
    };
    const std::vector<Case> cases = {
        {2.0f, {200, 100}, 2.0},   // view scale 1
        {1.0f, {200, 100}, 2.0},   // never below 2
        {40.0f, {100, 50}, 10.0},  // view scale 0.5
        {10.0f, {400, 200}, 10.0}, // view scale 2
        {30.0f, {400, 200}, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brushSize << " at " << c.widget.width());
        auto canvas = makeCanvas(kW, kH, c.widget);
        canvas->setBrushSize(c.brushSize);
        const QPoint centre(c.widget.width() / 2, c.widget.height() / 2);
        const int corner = int(c.radius * 0.7071);
        const QRect icon(centre + QPoint(corner, corner), QSize(16, 16));
        int onRing = 0, inIcon = 0;
        for (const QPoint& p : markPixels(*canvas, centre)) {
            if (icon.contains(p)) {
                ++inIcon;
                continue;
            }
            const double d = std::hypot(p.x() + 0.5 - centre.x(), p.y() + 0.5 - centre.y());
            EXPECT_LE(std::fabs(d - c.radius), 2.5) << p.x() << "," << p.y();
            ++onRing;
        }
        EXPECT_GT(onRing, int(c.radius * 4));
        EXPECT_GT(inIcon, 10);
    }
}

TEST_F(CanvasPaintingTest, FillAndShapeCursorsAreCrosshairsOfNinePixelArms)
{
    for (int tool : {FillBucket, Shapes}) {
        SCOPED_TRACE(tool);
        auto canvas = makeCanvas();
        canvas->setTool(tool);
        const QPoint c(200, 100);
        const QRect icon(c + QPoint(5, 5), QSize(16, 16));
        int inIcon = 0, reach = 0;
        for (const QPoint& p : markPixels(*canvas, c)) {
            if (icon.contains(p)) {
                ++inIcon;
                continue;
            }
            const int dx = std::abs(p.x() - c.x()), dy = std::abs(p.y() - c.y());
            EXPECT_TRUE((dx <= 11 && dy <= 2) || (dy <= 11 && dx <= 2)) << p.x() << "," << p.y();
            reach = std::max(reach, std::max(dx, dy));
        }
        EXPECT_GE(reach, 9);
        if (tool == FillBucket)
            EXPECT_GT(inIcon, 10);
        else
            EXPECT_EQ(inIcon, 0) << "no icon with the shapes crosshair";
    }
}

TEST_F(CanvasPaintingTest, CursorMarkKeepsTheLastToolIconAndHidesWhilePanning)
{
    auto iconPixels = [](CanvasWidget& canvas) {
        drag(&canvas, {100, 60}, Qt::NoButton);
        // Brush size 8 at scale 2: radius 8, the icon's corner 5 pixels along each axis.
        return canvas.grab().toImage().copy(QRect(105, 65, 16, 16));
    };
    auto canvas = makeCanvas();
    const QImage brush = iconPixels(*canvas);
    canvas->setTool(Eraser);
    const QImage eraser = iconPixels(*canvas);
    EXPECT_NE(eraser, brush);
    canvas->setTool(Shapes);
    canvas->setTool(7); // an unknown tool draws the circle with the icon it has
    EXPECT_EQ(iconPixels(*canvas), eraser);
    canvas->setTool(Brush);
    EXPECT_EQ(iconPixels(*canvas), brush);

    leave(*canvas);
    const QImage bare = shot(*canvas);
    press(canvas.get(), {100, 60}, Qt::MiddleButton);
    drag(canvas.get(), {100, 60}, Qt::MiddleButton);
    EXPECT_EQ(shot(*canvas), bare) << "no mark while panning";
    release(canvas.get(), {100, 60}, Qt::MiddleButton);
    drag(canvas.get(), {100, 60}, Qt::NoButton);
    EXPECT_NE(shot(*canvas), bare);
}

// ---- jitter view -----------------------------------------------------------------------

class CanvasJitterTest : public CanvasPaintingTest
{
protected:
    // A striped canvas with the jitter on and a first frame made.
    std::unique_ptr<CanvasWidget> jittered(float amount = 4.0f)
    {
        auto canvas = makeCanvas();
        canvas->resetCanvas(stripes(kW, kH));
        canvas->setJitterAmount(amount);
        canvas->setJitterEnabled(true);
        canvas->onJitterTick();
        leave(*canvas);
        return canvas;
    }
};

TEST_F(CanvasJitterTest, TicksShowWarpedFramesUntilTheJitterIsTurnedOff)
{
    auto canvas = makeCanvas();
    canvas->resetCanvas(stripes(kW, kH));
    const QImage still = shot(*canvas);
    canvas->setJitterAmount(4.0f); // while off: no frame
    EXPECT_EQ(shot(*canvas), still);
    canvas->setJitterEnabled(true);
    EXPECT_EQ(shot(*canvas), still) << "the first frame comes with the first tick";
    canvas->onJitterTick();
    const QImage first = shot(*canvas);
    EXPECT_NE(first, still);
    canvas->onJitterTick();
    EXPECT_NE(shot(*canvas), first) << "each tick draws new grids";
    // The frame is made at the fitted size and drawn into the zoomed canvas.
    wheel(canvas.get(), QPointF(kOffsetX, 0), 120);
    EXPECT_NE(shot(*canvas), still);
    canvas->setJitterEnabled(false);
    wheel(canvas.get(), QPointF(kOffsetX, 0), -120);
    EXPECT_EQ(shot(*canvas), still);
}

TEST_F(CanvasJitterTest, FramesAreDroppedOrRemadeAsTheDrawingChanges)
{
    struct Case {
        const char* name;
        std::function<void(CanvasWidget&)> change;
        bool stillJittered;
    };
    const std::vector<Case> cases = {
        {"resize",
         [](CanvasWidget& c) {
             QResizeEvent event(kWidget, kWidget);
             QCoreApplication::sendEvent(&c, &event);
         },
         false},
        {"visibility", [](CanvasWidget& c) { c.setLayerVisible(0, true); }, false},
        {"clear and undo", [](CanvasWidget& c) { c.clearCanvas(); c.undo(); }, true},
        {"remote stroke", [](CanvasWidget& c) { c.applyRemoteStroke(Stroke{}); }, false},
        {"amount", [](CanvasWidget& c) { c.setJitterAmount(3.0f); }, true},
        {"layer added", [](CanvasWidget& c) { c.addLayer(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        canvas->resetCanvas(stripes(kW, kH));
        const QImage still = shot(*canvas);
        canvas->setJitterAmount(4.0f);
        canvas->setJitterEnabled(true);
        canvas->onJitterTick();
        c.change(*canvas);
        leave(*canvas);
        if (c.stillJittered)
            EXPECT_NE(shot(*canvas), still);
        else
            EXPECT_EQ(shot(*canvas), still);
    }
}

// Right after a press the frame holds none of the new stroke; the tail must
// then be the whole live stroke (a count of 0 once wrapped round and hid it).
TEST_F(CanvasJitterTest, LiveStrokeIsDrawnOverTheFrameFromItsFirstPoint)
{
    auto canvas = jittered(0.0f); // a frame that does not move, to find the stroke
    canvas->setColor(Qt::green);
    canvas->setBrushSize(6.0f);
    press(canvas.get(), onScreen(20, 50));
    leave(*canvas);
    expectColour(shot(*canvas), onScreen(20, 50), Qt::green); // the dot
    drag(canvas.get(), onScreen(50, 50));
    drag(canvas.get(), onScreen(80, 50));
    leave(*canvas);
    QImage image = shot(*canvas);
    expectColour(image, onScreen(35, 50), Qt::green);
    expectColour(image, onScreen(65, 50), Qt::green);
    // After a tick the frame holds the points so far; the tail goes on from the last.
    canvas->onJitterTick();
    drag(canvas.get(), onScreen(110, 50));
    leave(*canvas);
    image = shot(*canvas);
    expectColour(image, onScreen(65, 50), Qt::green);
    expectColour(image, onScreen(95, 50), Qt::green);
}

TEST_F(CanvasJitterTest, NoTailOverAVisibleLayerAbove)
{
    auto canvas = jittered(0.0f);
    canvas->addLayer(); // transparent, visible, above the drawn one
    canvas->setActiveLayer(0);
    canvas->onJitterTick();
    const QImage before = shot(*canvas);
    canvas->setColor(Qt::green);
    press(canvas.get(), onScreen(20, 50));
    drag(canvas.get(), onScreen(60, 50));
    leave(*canvas);
    EXPECT_EQ(shot(*canvas), before);
    canvas->onJitterTick(); // the frames show it
    expectColour(shot(*canvas), onScreen(40, 50), Qt::green);
}

TEST_F(CanvasJitterTest, AnEraserInProgressShowsTheLayersUnjittered)
{
    auto plain = makeCanvas();
    plain->resetCanvas(stripes(kW, kH));
    auto canvas = jittered(4.0f);
    for (CanvasWidget* c : {plain.get(), canvas.get()}) {
        c->setTool(Eraser);
        c->setBrushSize(10.0f);
        press(c, onScreen(50, 50));
        drag(c, onScreen(90, 50));
        leave(*c);
    }
    EXPECT_EQ(shot(*canvas), shot(*plain));
    expectColour(shot(*canvas), onScreen(70, 50), kCheckerLight); // erased at once
    // After the release the view is the frame again, re-warped with the same grids.
    release(canvas.get(), onScreen(90, 50));
    release(plain.get(), onScreen(90, 50));
    leave(*canvas);
    leave(*plain);
    EXPECT_NE(shot(*canvas), shot(*plain));
}

TEST_F(CanvasJitterTest, CommitsShowAtOnceInTheFrame)
{
    struct Case {
        const char* name;
        int tool;
        std::function<void(CanvasWidget*)> gesture;
    };
    const std::vector<Case> cases = {
        {"fill", FillBucket, [](CanvasWidget* c) { press(c, onScreen(100, 50)); }},
        {"stroke", Brush,
         [](CanvasWidget* c) {
             press(c, onScreen(20, 50));
             drag(c, onScreen(180, 50));
             release(c, onScreen(180, 50));
         }},
        {"shape", Shapes,
         [](CanvasWidget* c) {
             press(c, onScreen(20, 20));
             drag(c, onScreen(180, 80));
             release(c, onScreen(180, 80));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = jittered(0.0f);
        canvas->resetCanvas(solid(kW, kH, Qt::transparent));
        canvas->onJitterTick();
        canvas->setTool(c.tool);
        canvas->setBrushSize(20.0f);
        canvas->setColor(Qt::green);
        c.gesture(canvas.get());
        leave(*canvas);
        expectColour(shot(*canvas), onScreen(100, 50), Qt::green);
    }
}

TEST_F(CanvasJitterTest, AllEditorsShareOneStatisticsLinePerFiveSeconds)
{
    LogCapture capture;
    auto first = jittered();
    auto second = jittered();
    const auto lines = [&] { return capture.linesContaining("[QL-Perf] editor-jitter"); };
    // Ticks until the window that is open (whoever opened it) is reported,
    // then counts the ticks of the next window, alternating the editors.
    QElapsedTimer clock;
    clock.start();
    while (lines().isEmpty() && clock.elapsed() < 20000)
        first->onJitterTick();
    ASSERT_EQ(lines().size(), 1);
    int ticks = 0;
    while (lines().size() == 1 && clock.elapsed() < 40000) {
        (ticks % 2 ? first : second)->onJitterTick();
        ++ticks;
    }
    ASSERT_EQ(lines().size(), 2);
    const QRegularExpression format(
        R"(^\[QL-Perf\] editor-jitter (\d+\.\d)s \| (\d+) ticks, \d+\.\d ms total )"
        R"(\(avg \d+\.\d\d ms, max \d+\.\d\d ms\) \| disp 400x200$)");
    const QRegularExpressionMatch match = format.match(lines()[1]);
    ASSERT_TRUE(match.hasMatch()) << lines()[1].toStdString();
    EXPECT_GE(match.captured(1).toDouble(), 5.0);
    EXPECT_EQ(match.captured(2).toInt(), ticks) << "the ticks of both editors";
    // The next window starts empty.
    first->onJitterTick();
    second->onJitterTick();
    EXPECT_EQ(lines().size(), 2);
}

} // namespace
