// riza-host: shows the module at work. Opens a main window standing in for
// OBS Studio's, starts libobs, loads the built module (which adds its dock),
// makes a scene holding one canvas source whose saved drawing is painted
// here, turns the wiggle on and shows the scene in the window's preview and
// the module's dock beside it. With --screenshot DIR it writes a picture of
// the window into DIR, prints its path and exits.

#include "host/Frontend.h"
#include "host/HostWindow.h"
#include "host/ObsHost.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/ObsCompat.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kBaseWidth = 960;
constexpr uint32_t kBaseHeight = 540;

// A sample drawing on a transparent canvas: a sun, a hill, a wave and a word.
QImage sampleDrawing(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 190, 40), 10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(255, 220, 90, 200));
    p.drawEllipse(QPointF(w * 0.78, h * 0.28), h * 0.12, h * 0.12);
    for (int i = 0; i < 12; ++i) {
        p.save();
        p.translate(w * 0.78, h * 0.28);
        p.rotate(i * 30.0);
        p.drawLine(QPointF(h * 0.16, 0), QPointF(h * 0.22, 0));
        p.restore();
    }
    QPainterPath hill;
    hill.moveTo(0, h * 0.85);
    hill.quadTo(w * 0.3, h * 0.45, w * 0.62, h * 0.85);
    p.setPen(QPen(QColor(60, 170, 90), 14, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(60, 170, 90, 120));
    p.drawPath(hill);
    QPainterPath wave;
    wave.moveTo(w * 0.05, h * 0.93);
    for (int i = 0; i < 6; ++i)
        wave.quadTo(w * (0.12 + 0.15 * i), h * (i % 2 ? 0.99 : 0.87), w * (0.2 + 0.15 * i), h * 0.93);
    p.setPen(QPen(QColor(40, 120, 230), 8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    QFont font = p.font();
    font.setPixelSize(h / 6);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(230, 60, 110));
    p.drawText(QRectF(w * 0.06, h * 0.08, w * 0.6, h * 0.3), Qt::AlignLeft, QStringLiteral("Riza!"));
    return image;
}

// Only warnings and the module's own lines reach the terminal.
void logHandler(int level, const char* format, va_list args, void*)
{
    char line[4096];
    std::vsnprintf(line, sizeof(line), format, args);
    if (level <= LOG_WARNING || std::strstr(line, "[QL"))
        std::fprintf(stderr, "%s\n", line);
}

obs_source_t* loadFromJson(const std::string& json)
{
    obs_data_t* data = obs_data_create_from_json(json.c_str());
    obs_source_t* source = obs_load_source(data);
    obs_data_release(data);
    return source;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows a Quenlark canvas source in a scene on libobs.");
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Write pictures of the windows into DIR and exit.", "DIR");
    parser.addOption(screenshot);
    parser.process(app);

    // Settings and canvases of this run live in a folder of its own.
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    {
        QSettings settings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
        settings.setValue("jitterEnabled", true);
        settings.setValue("jitterAmount", 60);
        settings.setValue("jitterSpeed", 20);
    }

    base_set_log_handler(logHandler, nullptr);
    ObsHost host;
    // Goes before libobs shuts down, with the dock and every editor in it.
    auto mainWindow = std::make_unique<HostWindow>(host);
    HostWindow& window = *mainWindow;
    window.resize(1400, 640);
    hostSetMainWindow(&window); // before the module loads: its dock needs the window
    if (!host.start(kBaseWidth, kBaseHeight)
        || !host.loadModule(ObsHost::builtModulePath(), ObsHost::builtModuleDataPath())) {
        std::fprintf(stderr, "riza-host: %s\n", host.lastError().c_str());
        return 1;
    }
    QDockWidget* dock = window.findChild<QDockWidget*>(QStringLiteral("quenlark-draw-dock"));
    if (!dock) {
        std::fprintf(stderr, "riza-host: the module added no dock\n");
        return 1;
    }

    // Create the canvas, save its drawing where it looks for it, and load it
    // again as OBS does at start-up.
    obs_source_t* canvas = obs_source_create("quenlark_canvas", "Canvas", nullptr, nullptr);
    if (!canvas) {
        std::fprintf(stderr, "riza-host: the module did not register quenlark_canvas\n");
        return 1;
    }
    const QString key = sourceUuid(canvas);
    QDir().mkpath(canvasDataDir(key));
    sampleDrawing(int(kBaseWidth), int(kBaseHeight)).save(canvasImagePath(key));
    obs_data_t* saved = obs_save_source(canvas);
    const std::string json = obs_data_get_json(saved);
    obs_data_release(saved);
    ObsHost::releaseSource(canvas);
    canvas = loadFromJson(json);

    obs_scene_t* scene = obs_scene_create("Scene");
    obs_scene_add(scene, canvas);
    obs_source_t* sceneSource = obs_scene_get_source(scene);
    hostSetCurrentScene(sceneSource);
    obs_set_output_source(0, sceneSource);

    // Open the dock from the Docks menu, as a user would, and dock it beside
    // the preview.
    for (QAction* action : hostDocksMenu(&window)->actions()) {
        if (action->text() == dock->windowTitle() && !action->isChecked())
            action->trigger();
    }
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->setFloating(false);
    window.show();

    QTimer screenshotTimer;
    if (parser.isSet(screenshot)) {
        // Give the wiggle a few frames, then take the picture.
        screenshotTimer.setSingleShot(true);
        QObject::connect(&screenshotTimer, &QTimer::timeout, [&] {
            window.refreshPreview();
            const QString path = QDir(parser.value(screenshot)).absoluteFilePath("riza-host.png");
            if (!QDir().mkpath(parser.value(screenshot)) || !window.grab().save(path)) {
                std::fprintf(stderr, "riza-host: cannot write %s\n", qPrintable(path));
                app.exit(1);
                return;
            }
            std::printf("%s\n", qPrintable(path));
            std::fflush(stdout);
            app.quit();
        });
        screenshotTimer.start(700);
    }
    const int result = app.exec();

    mainWindow.reset();
    obs_set_output_source(0, nullptr);
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
    ObsHost::releaseSource(canvas);
    host.stop();
    return result;
}
