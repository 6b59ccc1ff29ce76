// Renders the editor window to PNGs for a look: with a drawing, and with
// each popup open, in Qt's default look and in OBS Studio's default dark
// theme. Usage: shots_drawing_window <folder>. Runs on the real libobs (a
// canvas source of 1280 x 720) under the offscreen Qt platform.

#include "tests/editor/DrawingWindowTestSupport.h"

#include "canvas/CanvasWidget.h"
#include "editor/ColorPickerWidget.h"
#include "editor/LiveUploadThrottle.h"
#include "editor/LongPressButton.h"
#include "host/Frontend.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "tests/support/ObsPalette.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QSlider>
#include <QSpinBox>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// Puts a red wave and a blue loop on the canvas, then adds a layer and draws a yellow shape. It
// works through the window's own controls, so their state matches the drawing in the pictures. The
// Brush tool is selected again at the end.
void drawSomething(DrawingWindow* w)
{
    CanvasWidget* canvas = DrawingWindowTestAccess::canvas(w);
    // As a pick in the colour picker does it.
    auto color = [w](QColor c) {
        DrawingWindowTestAccess::colorPicker(w)->setColor(c);
        // The slot is found by its name at run time. Renaming onColorChanged would still compile,
        // and the call would then return false, which is not checked here.
        QMetaObject::invokeMethod(w, "onColorChanged", Q_ARG(QColor, c));
    };
    DrawingWindowTestAccess::brushSpin(w)->setValue(14);
    color(QColor(230, 60, 60));
    QList<QPointF> wave;
    // 61 points, 16 px apart, run from x = 150 to 150 + 60 * 16 = 1110. The sine reaches 10
    // radians, a little over one and a half waves, and y stays within 240 to 480.
    for (int i = 0; i <= 60; ++i)
        wave.append(QPointF(150 + i * 16, 360 + 120 * std::sin(i / 6.0)));
    drawStroke(canvas, wave);
    color(QColor(60, 140, 240));
    DrawingWindowTestAccess::brushSpin(w)->setValue(30);
    QList<QPointF> loop;
    // The angle ends at 80 / 12.0 = 6.67 radians, past the 6.28 of a full turn, so the ends
    // overlap and the loop closes.
    for (int i = 0; i <= 80; ++i)
        loop.append(QPointF(640 + 220 * std::cos(i / 12.0), 360 + 160 * std::sin(i / 12.0)));
    drawStroke(canvas, loop);
    canvas->addLayer();
    color(QColor(250, 210, 40));
    // The tool constants serve as button ids in the group. button() returns null for an id the
    // group does not have.
    DrawingWindowTestAccess::toolGroup(w)->button(Shapes)->click();
    drawStroke(canvas, {QPointF(900, 120), QPointF(1000, 200), QPointF(1100, 260)});
    DrawingWindowTestAccess::toolGroup(w)->button(Brush)->click();
}

// Writes one picture as folder/name.png and returns whether that worked. The folder must exist, as
// saving does not create it.
bool save(QWidget* w, const QString& folder, const QString& name)
{
    // Delivers pending layout and update events first, so the picture shows the state the caller
    // has just set.
    QCoreApplication::processEvents();
    const QString path = folder + "/" + name + ".png";
    // grab() draws the widget and its child widgets, not other top-level windows.
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

// Returns 2 without a folder argument, 1 when the host does not start or a picture is not written,
// and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Qt reads this variable when the application object is constructed, so it has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    editorApp();
    IsolatedSettings settings;
    ObsHost host;
    if (!host.start(1280, 720)) {
        std::fprintf(stderr, "%s\n", host.lastError().c_str());
        return 1;
    }
    static const obs_source_info info = makeCanvasSourceInfo();
    obs_register_source(&info);
    // The reference returned here belongs to main and is given back by releaseSource at the end,
    // as is the backdrop's.
    obs_source_t* source = obs_source_create("quenlark_canvas", "canvas", nullptr, nullptr);
    // A scene behind the drawing: a dusk gradient with a "webcam" box.
    obs_source_t* backdrop = obs_source_create("quenlark_canvas", "backdrop", nullptr, nullptr);
    {
        // A QImage made from a size starts with undefined pixels. The opaque gradient covers the
        // whole rectangle, so none of them remain.
        QImage picture(1280, 720, QImage::Format_RGBA8888);
        QPainter p(&picture);
        QLinearGradient dusk(0, 0, 0, 720);
        dusk.setColorAt(0, QColor(40, 60, 120));
        dusk.setColorAt(1, QColor(230, 140, 90));
        p.fillRect(picture.rect(), dusk);
        p.fillRect(QRect(940, 440, 300, 240), QColor(30, 30, 30));
        p.setPen(Qt::white);
        p.drawText(QRect(940, 440, 300, 240), Qt::AlignCenter, QStringLiteral("webcam"));
        // Ends the painting before the picture is handed on. Otherwise the painter would stay
        // active on it until the block closes.
        p.end();
        findCanvasSource(backdrop)->setContent(picture);
    }
    obs_scene_t* scene = obs_scene_create("scene");
    // Later items lie above earlier ones, so the backdrop is added first and the drawing appears
    // over it.
    obs_scene_add(scene, backdrop);
    obs_scene_add(scene, source);
    hostSetCurrentScene(obs_scene_get_source(scene));
    bool ok = true;
    const struct {
        const char* name;
        QPalette palette;
    } looks[] = {{"default", defaultLookPalette()}, {"dark", obsDarkPalette()}};
    for (const auto& look : looks) {
        // The look is set before the window is built, so its widgets are created under that
        // palette.
        useLook(look.palette);
        // Adds the look to the file name: "drawing_window" becomes "drawing_window_dark". Without
        // it the second look would overwrite the first one's pictures.
        const auto name = [&](const char* picture) { return QStringLiteral("%1_%2").arg(picture, look.name); };
        DrawingWindow window(findCanvasSource(source), nullptr, false);
        window.resize(1150, 720);
        window.show();
        QCoreApplication::processEvents();
        drawSomething(&window);
        // With &= the save runs even after an earlier failure, so one bad file does not stop the
        // rest but still decides the exit code.
        ok &= save(&window, folder, name("drawing_window"));
        const struct {
            Popup popup;
            const char* name;
        } popups[] = {{Popup::Color, "drawing_window_color"},     {Popup::Jitter, "drawing_window_jitter"},
                      {Popup::Fill, "drawing_window_fill"},       {Popup::Shapes, "drawing_window_shapes"},
                      {Popup::Preview, "drawing_window_preview"}, {Popup::Layers, "drawing_window_layers"}};
        for (const auto& p : popups) {
            // The first toggle opens the popup and the second closes it, so that each picture
            // shows one popup alone.
            DrawingWindowTestAccess::togglePopup(&window, p.popup);
            ok &= save(&window, folder, name(p.name));
            DrawingWindowTestAccess::togglePopup(&window, p.popup);
        }
        QMetaObject::invokeMethod(&window, "onLayerPinToggled");
        ok &= save(&window, folder, name("drawing_window_pinned_layers"));
        // Unpins the layers again, so the scene preview picture is taken without them.
        QMetaObject::invokeMethod(&window, "onLayerPinToggled");
        DrawingWindowTestAccess::previewBtn(&window)->click();
        DrawingWindowTestAccess::previewOpacitySlider(&window)->setValue(70);
        ok &= save(&window, folder, name("drawing_window_scene_preview"));
        DrawingWindowTestAccess::previewBtn(&window)->click();
        // The narrowest the tool bar allows: popups stay 4 px inside.
        window.resize(window.minimumSizeHint().width(), 420);
        DrawingWindowTestAccess::togglePopup(&window, Popup::Color);
        ok &= save(&window, folder, name("drawing_window_small_color"));
    } // not closed: no canvas files are written, the next look starts afresh
    // Teardown runs in reverse: the current scene is cleared before its reference is released,
    // then the sources go, and the host stops last.
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
    ObsHost::releaseSource(source);
    ObsHost::releaseSource(backdrop);
    host.stop();
    return ok ? 0 : 1;
}
