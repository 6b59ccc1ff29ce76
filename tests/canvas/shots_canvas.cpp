// Renders the editor's canvas in the situations a streamer sees, drawn with
// delivered mouse events, to PNG files: shots_canvas OUTPUT_FOLDER

#include "canvas/CanvasWidget.h"
#include "tests/canvas/CanvasTestSupport.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

constexpr int kCanvasW = 1920;
constexpr int kCanvasH = 1080;
// Two thirds of the canvas on both axes (1920 to 1280, 1080 to 720). at() has that factor written
// in, so the sizes must change together with it.
const QSize kView(1280, 720);

// Widget pixels of canvas pixels at the fitted view (scale 2/3, no letterbox).
QPoint at(double x, double y)
{
    // Rounds to the nearest widget pixel: canvas (1450, 300) is widget (966.67, 200), so (967,
    // 200).
    return {int(std::lround(x * 2.0 / 3.0)), int(std::lround(y * 2.0 / 3.0))};
}

// Draws curve(t) for t from 0 to 1 with the current tool, colour and size: a press at 0, then
// `steps` moves. With releaseAtEnd false the stroke stays open for a shot, and the caller has to
// release it.
void strokeAlong(CanvasWidget* c, const std::function<QPointF(double)>& curve, int steps,
                 bool releaseAtEnd = true)
{
    const QPointF first = curve(0.0);
    press(c, at(first.x(), first.y()));
    for (int i = 1; i <= steps; ++i) {
        const QPointF p = curve(double(i) / steps);
        drag(c, at(p.x(), p.y()));
    }
    if (releaseAtEnd) {
        const QPointF last = curve(1.0);
        release(c, at(last.x(), last.y()));
    }
}

// Leaves the Shapes tool selected, so a caller that wants to draw freehand next must set the tool
// again. With releaseAtEnd false the shape is still a preview when this returns.
void shapeDrag(CanvasWidget* c, int type, int mode, QPointF from, QPointF to, bool releaseAtEnd = true)
{
    c->setTool(Shapes);
    c->setShapeType(type);
    c->setShapeMode(mode);
    press(c, at(from.x(), from.y()));
    drag(c, at((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    drag(c, at(to.x(), to.y()));
    if (releaseAtEnd)
        release(c, at(to.x(), to.y()));
}

// Two layers of strokes, shapes and a fill.
std::unique_ptr<CanvasWidget> drawnCanvas()
{
    auto canvas = std::make_unique<CanvasWidget>(kCanvasW, kCanvasH);
    canvas->resize(kView);
    canvas->show();
    CanvasWidget* c = canvas.get();

    // Layer 1: a wave, a loop and a signature-like scribble.
    c->setTool(Brush);
    c->setColor(QColor(230, 60, 70));
    c->setBrushSize(18.0f);
    strokeAlong(c, [](double t) { return QPointF(120 + t * 900, 300 + 120 * std::sin(t * 9)); }, 140);
    c->setColor(QColor(40, 170, 255));
    c->setBrushSize(8.0f);
    strokeAlong(c,
                [](double t) {
                    // One full turn: the curve ends at (1710, 300) where it began, so the outline
                    // is closed and the fill below stays inside it.
                    const double a = t * 2 * M_PI * 1.0;
                    return QPointF(1450 + 260 * std::cos(a), 300 + 180 * std::sin(a));
                },
                120);
    c->setColor(QColor(255, 255, 255));
    c->setBrushSize(4.0f);
    strokeAlong(c,
                [](double t) {
                    return QPointF(150 + t * 600, 900 + 50 * std::sin(t * 20) * std::cos(t * 3));
                },
                200);
    // A fill inside the loop.
    c->setTool(FillBucket);
    c->setColor(QColor(40, 170, 255, 90));
    press(c, at(1450, 300));
    release(c, at(1450, 300));
    // Dots.
    c->setTool(Brush);
    c->setColor(QColor(255, 210, 0));
    c->setBrushSize(30.0f);
    // Four dots at x 1100, 1160, 1220 and 1280; a press and release on one spot gives a round dot.
    for (int i = 0; i < 4; ++i) {
        press(c, at(1100 + i * 60, 720));
        release(c, at(1100 + i * 60, 720));
    }

    // Layer 2: shapes over the strokes, the layer at full opacity.
    c->addLayer();
    c->setColor(QColor(120, 230, 120));
    c->setBrushSize(10.0f);
    shapeDrag(c, Star, Filled, {300, 480}, {560, 740});
    c->setColor(QColor(255, 120, 200));
    shapeDrag(c, Heart, Outline, {650, 480}, {900, 740});
    c->setColor(QColor(255, 170, 40));
    shapeDrag(c, Arrow, Filled, {1000, 820}, {1450, 980});
    c->setColor(QColor(180, 140, 255, 200));
    shapeDrag(c, Hexagon, Outline, {1550, 650}, {1820, 950});
    // An erased band across the star.
    c->setTool(Eraser);
    c->setBrushSize(14.0f);
    // Runs from (280, 600) to (580, 620), past the star's box (x 300 to 560) on both sides.
    strokeAlong(c, [](double t) { return QPointF(280 + t * 300, 600 + t * 20); }, 40);
    // The callers start from this brush: strokeAlong sets no tool, so the live stroke in main
    // would otherwise be drawn with the eraser.
    c->setTool(Brush);
    c->setColor(QColor(255, 255, 255));
    c->setBrushSize(12.0f);
    return canvas;
}

// A stand-in for the OBS scene: a gradient backdrop, a "webcam" and a title bar.
QImage sceneImage()
{
    QImage scene(kCanvasW, kCanvasH, QImage::Format_RGBA8888);
    QPainter p(&scene);
    QLinearGradient sky(0, 0, 0, kCanvasH);
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(200, 110, 60));
    // A new QImage has undefined pixels; this fill covers the whole of it before anything
    // translucent is drawn.
    p.fillRect(scene.rect(), sky);
    QRadialGradient cam(1600, 820, 260);
    cam.setColorAt(0, QColor(240, 200, 170));
    cam.setColorAt(1, QColor(60, 60, 70));
    p.setBrush(cam);
    // The default pen would draw an outline around the box; the text needs a pen again further
    // down.
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1340, 600, 520, 420), 30, 30);
    p.fillRect(0, 0, kCanvasW, 90, QColor(0, 0, 0, 150));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(48);
    p.setFont(font);
    p.drawText(QRect(40, 0, 1200, 90), Qt::AlignVCenter, QStringLiteral("Just Chatting — drawing with chat"));
    return scene;
}

// A move with no button held. It also ends an edit that is still open, so it belongs after the
// release.
void moveCursorTo(CanvasWidget* c, QPoint p)
{
    drag(c, p, Qt::NoButton);
}

bool save(CanvasWidget* c, const QString& folder, const char* name)
{
    // The name "jitter" gives FOLDER/canvas_jitter.png.
    const QString path = folder + QStringLiteral("/canvas_") + QLatin1String(name) + ".png";
    const bool ok = c->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt allows one application object, so this program must not call canvasTestApp() as well.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shots_canvas OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Collected with &=, which calls save() even after a failure, so one bad file does not keep
    // the later shots from being written.
    bool ok = true;

    {
        // The shots in this block share one canvas, and strokes and settings carry over from each
        // to the next, so their order matters.
        auto canvas = drawnCanvas();
        moveCursorTo(canvas.get(), at(1000, 560));
        ok &= save(canvas.get(), folder, "layers_over_checkerboard");

        canvas->setScenePreviewEnabled(true);
        canvas->setScenePreviewImage(sceneImage());
        canvas->setScenePreviewOpacity(0.6f);
        ok &= save(canvas.get(), folder, "layers_over_scene");

        // Mid-draw: the live stroke before the release, the cursor at its end.
        canvas->setColor(QColor(255, 255, 255));
        canvas->setBrushSize(12.0f);
        strokeAlong(canvas.get(),
                    [](double t) { return QPointF(200 + t * 1200, 170 + 60 * std::sin(t * 12)); },
                    70, false);
        ok &= save(canvas.get(), folder, "live_stroke");
        // Commits the stroke; the next shapeDrag would otherwise start with an edit still open.
        release(canvas.get(), at(1400, 170));

        // A shape being dragged, and an erasing outline shape.
        canvas->setColor(QColor(0, 220, 255));
        shapeDrag(canvas.get(), Ellipse, Outline, {1100, 100}, {1500, 420}, false);
        ok &= save(canvas.get(), folder, "shape_drag");
        release(canvas.get(), at(1500, 420));
        canvas->setShapeErase(true);
        shapeDrag(canvas.get(), Rectangle, Outline, {250, 450}, {950, 780}, false);
        ok &= save(canvas.get(), folder, "erase_shape_drag");
        release(canvas.get(), at(950, 780));
        canvas->setShapeErase(false);

        // The jitter view: a warped frame after a tick.
        canvas->setScenePreviewEnabled(false);
        canvas->setJitterAmount(4.0f);
        canvas->setJitterEnabled(true);
        // No event loop runs here, so the jitter timer never fires and the tick is called by hand.
        canvas->onJitterTick();
        canvas->setTool(Brush);
        moveCursorTo(canvas.get(), at(1000, 560));
        ok &= save(canvas.get(), folder, "jitter");
        // Turned off again so that the zoomed shot shows the layers unwarped.
        canvas->setJitterEnabled(false);

        // Zoomed in about the loop, with the fill tool's crosshair.
        for (int i = 0; i < 6; ++i)
            wheel(canvas.get(), QPointF(at(1450, 300)), 120);
        canvas->setTool(FillBucket);
        // at() holds for the fitted view only, but the wheel zoomed about this very point, which
        // therefore still lies under the cursor.
        moveCursorTo(canvas.get(), at(1450, 300));
        ok &= save(canvas.get(), folder, "zoomed_fill_cursor");
    }
    {
        // A window of another shape: the canvas letterboxed.
        auto drawn = drawnCanvas();
        // 900 / 1920 gives a scale of 0.46875, so the canvas is about 506 pixels high with bars of
        // about 107 above and below. The drawing is made on a canvas of kView's size, as at()
        // requires, and its layers are handed over.
        auto canvas = std::make_unique<CanvasWidget>(kCanvasW, kCanvasH);
        canvas->resize(900, 720);
        canvas->show();
        canvas->setLayers(drawn->layers(), 1);
        canvas->setTool(Eraser);
        canvas->setBrushSize(40.0f);
        // The middle of the 900 x 720 widget, given directly since at() doesn't fit this view.
        moveCursorTo(canvas.get(), QPoint(450, 360));
        ok &= save(canvas.get(), folder, "letterboxed_eraser_cursor");
    }
    // 1 when a shot could not be written; 2 is kept for a missing argument.
    return ok ? 0 : 1;
}
