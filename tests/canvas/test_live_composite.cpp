// The composites that reach the OBS source while the user draws
// (composeForDisplay) and on each commit (compositeImage): brought up to date
// only where something changed, handed out double-buffered, and still bit
// for bit what composing everything from scratch gives.

#include "canvas/CanvasWidget.h"
#include "canvas/LayerBlend.h"
#include "canvas/StrokePainter.h"
#include "tests/canvas/CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int kW = 120;
constexpr int kH = 80;

// Fitted at scale 1: widget pixels are canvas pixels.
std::unique_ptr<CanvasWidget> makeCanvas(int w = kW, int h = kH)
{
    auto canvas = std::make_unique<CanvasWidget>(w, h);
    canvas->resize(w, h);
    canvas->show();
    return canvas;
}

QColor randomColour(std::mt19937& rng)
{
    const int alphas[] = {255, 255, 160, 40};
    return QColor(int(rng() % 256), int(rng() % 256), int(rng() % 256), alphas[rng() % 4]);
}

// A layer with a few strokes and shapes of random colours, mostly transparent.
QImage randomLayerImage(std::mt19937& rng)
{
    QImage image(kW, kH, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int i = 0; i < 4; ++i) {
        Stroke s;
        s.color = randomColour(rng);
        s.width = float(1 + rng() % 12);
        s.shape = rng() % 2 == 0;
        s.shapeType = int(rng() % 10);
        s.shapeMode = int(rng() % 2);
        for (int p = 0; p < (s.shape ? 2 : 6); ++p)
            s.points.push_back({float(rng() % (kW + 20)) - 10.0f, float(rng() % (kH + 20)) - 10.0f});
        paintStroke(&image, s, 0);
    }
    return image;
}

// The flat composite of a canvas as its caches make it, from its layers
// alone: the visible layers below the active one, the active one, those above.
QImage flatFromLayers(const CanvasWidget& canvas)
{
    const QList<Layer>& layers = canvas.layers();
    const int active = canvas.activeLayer();
    const auto range = [&](int first, int last) {
        std::vector<BlendSource> sources;
        for (int i = first; i < last; ++i)
            if (layers[i].visible)
                sources.emplace_back(&layers[i].image, layers[i].opacity);
        QImage cache;
        if (!sources.empty()) {
            cache = QImage(kW, kH, QImage::Format_RGBA8888);
            blendLayers(&cache, cache.rect(), sources);
        }
        return cache;
    };
    const QImage below = range(0, active);
    const QImage above = range(active + 1, int(layers.size()));
    std::vector<BlendSource> sources;
    if (!below.isNull())
        sources.emplace_back(&below);
    if (layers[active].visible)
        sources.emplace_back(&layers[active].image, layers[active].opacity);
    if (!above.isNull())
        sources.emplace_back(&above);
    QImage flat(kW, kH, QImage::Format_RGBA8888);
    blendLayers(&flat, flat.rect(), sources);
    return flat;
}

// The same random pointer input sent to two canvases: `live` composes only
// what changed, at random moments (the editor drops updates that come within
// 33 ms of the last) and while up to two of its older composites are still
// held, as the source and its jitter warp hold them; `whole` composes every
// time from scratch.
class LiveCompositeRun
{
public:
    explicit LiveCompositeRun(unsigned seed) : rng(seed)
    {
        live = makeCanvas();
        whole = makeCanvas();
        QList<Layer> layers;
        const int count = 1 + int(rng() % 4);
        const float opacities[] = {1.0f, 1.0f, 0.5f, 0.13f, 0.0f};
        for (int i = 0; i < count; ++i) {
            Layer layer(kW, kH, QStringLiteral("Layer %1").arg(i + 1));
            layer.image = randomLayerImage(rng);
            layer.opacity = opacities[rng() % 5];
            layer.visible = rng() % 4 != 0;
            layers.append(layer);
        }
        const int active = int(rng() % unsigned(count));
        for (CanvasWidget* c : {live.get(), whole.get()})
            c->setLayers(layers, active);
        QObject::connect(live.get(), &CanvasWidget::strokeCommitted,
                         [this](const Stroke& s) { committed = s; });
    }

    void run(int actions)
    {
        for (int i = 0; i < actions && !testing::Test::HasFailure(); ++i) {
            const unsigned pick = rng() % 100;
            action = "action " + std::to_string(pick);
            if (pick < 40)
                freehand(Brush);
            else if (pick < 55)
                freehand(Eraser);
            else if (pick < 80)
                shape();
            else if (pick < 85)
                both([p = randomPoint()](CanvasWidget* c) {
                    c->setTool(FillBucket);
                    press(c, p);
                    release(c, p);
                });
            else if (pick < 90)
                chooseLayer(int(rng() % unsigned(live->layers().size())));
            else if (pick < 95)
            {
                const int layer = int(rng() % unsigned(live->layers().size()));
                both([layer, show = !live->layers()[layer].visible](CanvasWidget* c) {
                    c->setLayerVisible(layer, show);
                });
            }
            else
                both([](CanvasWidget* c) { c->undo(); });
            check("after action " + std::to_string(i));
        }
    }

    // Choosing a layer leaves the flat composite as it was. Composed from
    // the split caches of the new choice it may round differently; it is
    // made anew with the next change.
    void chooseLayer(int index)
    {
        flatBeforeChoice = live->compositeImage();
        both([index](CanvasWidget* c) { c->setActiveLayer(index); });
        EXPECT_EQ(hold(live->composeForDisplay()), flatBeforeChoice);
    }

private:
    template <typename F> void both(F f)
    {
        f(live.get());
        f(whole.get());
    }

    QPoint randomPoint() { return QPoint(int(rng() % (kW + 16)) - 8, int(rng() % (kH + 16)) - 8); }

    // A drag from a random point in random steps, some shorter than the
    // 2-pixel spacing, with the composite checked at random moments.
    std::vector<QPoint> path(int steps)
    {
        std::vector<QPoint> points = {randomPoint()};
        const int reach = 1 + int(rng() % 6);
        for (int i = 0; i < steps; ++i) {
            const QPoint step(int(rng() % unsigned(2 * reach + 1)) - reach,
                              int(rng() % unsigned(2 * reach + 1)) - reach);
            points.push_back(points.back() + step);
        }
        return points;
    }

    static std::string differences(const QImage& a, const QImage& b)
    {
        std::string out;
        QRect r;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                if (pixel(a, x, y) != pixel(b, x, y))
                    r |= QRect(x, y, 1, 1);
        return " differing within " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
               std::to_string(r.width()) + "x" + std::to_string(r.height());
    }

    void freehand(int tool)
    {
        action = tool == Brush ? "brush" : "eraser";
        const QColor colour = randomColour(rng);
        const float widths[] = {1.0f, 3.0f, 9.0f, 20.0f};
        const float width = widths[rng() % 4];
        both([&](CanvasWidget* c) {
            c->setTool(tool);
            c->setColor(colour);
            c->setBrushSize(width);
        });
        // Long enough, often, for the stroke to be baked in chunks.
        drag(path(rng() % 3 == 0 ? 150 + int(rng() % 100) : 5 + int(rng() % 40)), tool == Brush);
    }

    void shape()
    {
        action = "shape";
        const int type = int(rng() % 10);
        const int mode = int(rng() % 2);
        const bool erase = rng() % 3 == 0;
        const QColor colour = randomColour(rng);
        const float width = float(1 + rng() % 15);
        both([&](CanvasWidget* c) {
            c->setTool(Shapes);
            c->setShapeType(type);
            c->setShapeMode(mode);
            c->setShapeErase(erase);
            c->setColor(colour);
            c->setBrushSize(width);
        });
        drag(path(3 + int(rng() % 12)), true);
    }

    void drag(const std::vector<QPoint>& points, bool paints)
    {
        const Qt::KeyboardModifiers mods = rng() % 4 == 0 ? Qt::ShiftModifier : Qt::NoModifier;
        both([&](CanvasWidget* c) { press(c, points.front(), Qt::LeftButton, mods); });
        for (size_t i = 1; i < points.size(); ++i) {
            both([&](CanvasWidget* c) { ::drag(c, points[i], Qt::LeftButton, mods); });
            if (rng() % 3 == 0)
                check("during a drag, step " + std::to_string(i));
        }
        const QImage before = live->composeForDisplay();
        committed = Stroke();
        both([&](CanvasWidget* c) { release(c, points.back(), Qt::LeftButton, mods); });
        // A commit moves no pixel outside what it drew.
        if (paints && !committed.points.empty() && !committed.shapeErase) {
            const QRect drawn = strokePaintBounds(committed, QSize(kW, kH)).adjusted(-2, -2, 2, 2);
            const QImage after = live->compositeImage();
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    if (!drawn.contains(x, y)) {
                        ASSERT_EQ(pixel(after, x, y), pixel(before, x, y)) << "at " << x << "," << y;
                    }
                }
            }
        }
    }

    void check(const std::string& where)
    {
        const QImage& composite = hold(live->composeForDisplay());
        whole->invalidateComposite();
        const QImage expected = whole->composeForDisplay();
        // The canvas reads a layer's transparent parts only once.
        ASSERT_EQ(whole->compositeImage(), flatFromLayers(*whole)) << where << ", " << action;
        if (!flatBeforeChoice.isNull() && composite == flatBeforeChoice)
            return; // nothing redrew it since a layer was chosen
        flatBeforeChoice = QImage();
        ASSERT_EQ(composite, expected) << where << ", " << action << differences(composite, expected);
        // What others still hold stays as it was handed over.
        for (size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(held[i], heldCopies[i]) << where << ", held image " << i;
    }

    // The newest composite and the two before it stay held.
    const QImage& hold(const QImage& image)
    {
        if (held.size() == 3) {
            held.pop_front();
            heldCopies.pop_front();
        }
        held.push_back(image);
        heldCopies.push_back(image.copy());
        return held.back();
    }

    std::mt19937 rng;
    std::unique_ptr<CanvasWidget> live;
    std::unique_ptr<CanvasWidget> whole;
    std::deque<QImage> held;
    std::deque<QImage> heldCopies;
    Stroke committed;
    std::string action;
    QImage flatBeforeChoice;
};

class LiveCompositeTest : public ::testing::Test
{
protected:
    void SetUp() override { canvasTestApp(); }
};

} // namespace

TEST_F(LiveCompositeTest, EqualsTheCompositeMadeFromScratchOverRandomDrawing)
{
    for (unsigned seed = 1; seed <= 12 && !HasFailure(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        LiveCompositeRun(seed).run(25);
    }
}

TEST_F(LiveCompositeTest, HandsOverTwoBuffersInTurnWithoutCopying)
{
    auto canvas = makeCanvas(640, 360);
    canvas->setBrushSize(6.0f);
    press(canvas.get(), QPoint(20, 100));
    // The source holds the image it was handed until the next one comes.
    QImage held;
    std::set<const uchar*> buffers;
    for (int i = 1; i < 60; ++i) {
        drag(canvas.get(), QPoint(20 + 5 * i, 100 + (i % 7) * 3));
        held = canvas->composeForDisplay();
        buffers.insert(held.constBits());
    }
    EXPECT_EQ(buffers.size(), 2u);
    // Nobody holding it, one buffer does.
    held = QImage();
    buffers.clear();
    for (int i = 60; i < 80; ++i) {
        drag(canvas.get(), QPoint(20 + 5 * i, 100));
        buffers.insert(canvas->composeForDisplay().constBits());
    }
    EXPECT_EQ(buffers.size(), 1u);
    release(canvas.get(), QPoint(420, 100));
}

TEST_F(LiveCompositeTest, EachUpdateComposesOnlyWhatChanged)
{
    const int w = 1280, h = 720;
    auto canvas = makeCanvas(w, h);
    canvas->composeForDisplay(); // everything made once
    canvas->setBrushSize(10.0f);
    press(canvas.get(), QPoint(40, 300));
    canvas->composeForDisplay();
    std::uint64_t most = 0;
    for (int i = 1; i < 200; ++i) {
        drag(canvas.get(), QPoint(40 + 5 * i, 300 + (i % 9) * 4));
        // Every second move only, as when updates are dropped.
        if (i % 2 == 0) {
            const std::uint64_t before = blendedPixelCount();
            canvas->composeForDisplay();
            most = std::max(most, blendedPixelCount() - before);
        }
    }
    release(canvas.get(), QPoint(1035, 300));
    // The largest is a bake's: the stroke's last 80 points at most.
    EXPECT_LT(most, std::uint64_t(w) * h / 10);
}

TEST_F(LiveCompositeTest, ABakeComposesNothingWhileTheJitterIsOff)
{
    auto canvas = makeCanvas(640, 360);
    canvas->composeForDisplay();
    press(canvas.get(), QPoint(10, 50));
    for (int i = 1; i < 80; ++i)
        drag(canvas.get(), QPoint(10 + 3 * i, 50));
    const std::uint64_t before = blendedPixelCount();
    drag(canvas.get(), QPoint(10 + 3 * 80, 50)); // the 81st point: the first bake
    EXPECT_EQ(blendedPixelCount(), before);
    release(canvas.get(), QPoint(250, 50));
}
