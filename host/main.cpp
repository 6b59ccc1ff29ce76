// riza-host: shows the module at work. Opens a main window standing in for
// OBS Studio's, starts libobs, loads the built module (which adds its dock),
// and shows an empty scene in the window's preview with the module's dock
// beside it. With a display the window stays open for a person to press
// Riza and draw. With --screenshot DIR it plays that part itself: presses
// Riza to create a canvas, presses it again to open the editor, draws a few
// strokes there with real mouse events, then writes pictures of the main
// window (the strokes in the scene) and of the editor into DIR, prints
// their paths and exits.

#include "host/Frontend.h"
#include "host/HostWindow.h"
#include "host/ObsHost.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kBaseWidth = 960;
constexpr uint32_t kBaseHeight = 540;

// Only warnings and the module's own lines reach the terminal.
void logHandler(int level, const char* format, va_list args, void*)
{
    char line[4096];
    std::vsnprintf(line, sizeof(line), format, args);
    if (level <= LOG_WARNING || std::strstr(line, "[QL"))
        std::fprintf(stderr, "%s\n", line);
}

// The first widget of class `className` (the module's own classes are known
// by name only) among `widgets`, and their descendants with `descend`.
QWidget* widgetOfClass(const QList<QWidget*>& widgets, const char* className, bool descend)
{
    for (QWidget* widget : widgets) {
        if (widget->inherits(className))
            return widget;
        if (descend) {
            for (QWidget* child : widget->findChildren<QWidget*>()) {
                if (child->inherits(className))
                    return child;
            }
        }
    }
    return nullptr;
}

QPushButton* rizaButton(QDockWidget* dock)
{
    for (QPushButton* button : dock->findChildren<QPushButton*>()) {
        if (button->text().trimmed() == QStringLiteral("Riza"))
            return button;
    }
    return nullptr;
}

// Presses Riza with a dialog expected: the set-up dialog is confirmed with
// its proposed name as soon as it is up.
void pressRizaConfirmingTheDialog(QPushButton* riza)
{
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [&confirm] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            confirm.stop();
            dialog->accept();
        }
    });
    confirm.start(50);
    riza->click();
}

void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A stroke through `points` (fractions of the widget's size), drawn as a
// hand would: press, many small moves, release.
void drawStroke(QWidget* canvas, const QList<QPointF>& points)
{
    auto at = [canvas](QPointF f) { return QPointF(f.x() * canvas->width(), f.y() * canvas->height()); };
    sendMouse(canvas, QEvent::MouseButtonPress, at(points.front()), Qt::LeftButton);
    for (qsizetype i = 1; i < points.size(); ++i) {
        for (int step = 1; step <= 12; ++step) {
            const QPointF p = points[i - 1] + (points[i] - points[i - 1]) * (step / 12.0);
            sendMouse(canvas, QEvent::MouseMove, at(p), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
    }
    sendMouse(canvas, QEvent::MouseButtonRelease, at(points.back()), Qt::NoButton);
    QCoreApplication::processEvents();
}

// Turns the event loop for `ms` (timers, the live upload, video frames).
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool hasVisiblePixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

bool saveShot(QWidget* widget, const QString& path)
{
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "riza-host: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
}

// The demo played without a person: canvas, editor, strokes, pictures.
// Returns the process's exit code: 1 when a picture could not be written or
// the strokes did not make it from the editor into the scene.
int playAndShoot(HostWindow& window, QDockWidget* dock, const QString& dir)
{
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "riza-host: cannot make %s\n", qPrintable(dir));
        return 1;
    }
    settle(300);
    QWidget* editor = nullptr;
    QPushButton* riza = rizaButton(dock);
    if (!riza) {
        std::fprintf(stderr, "riza-host: the dock has no Riza button\n");
    } else {
        pressRizaConfirmingTheDialog(riza); // no canvas in the scene yet: creates one
        settle(100);
        riza->click(); // the one canvas: opens its editor
        settle(300);
        editor = widgetOfClass(QApplication::topLevelWidgets(), "DrawingWindow", false);
    }
    QWidget* canvas = editor ? widgetOfClass({editor}, "CanvasWidget", true) : nullptr;
    if (!canvas) {
        std::fprintf(stderr, "riza-host: no editor with a canvas opened; only the main window is shown\n");
    } else {
        editor->resize(1100, 720);
        editor->move(40, 40);
        settle(200);
        drawStroke(canvas, {{0.12, 0.70}, {0.25, 0.40}, {0.38, 0.62}, {0.50, 0.35}, {0.62, 0.60}});
        drawStroke(canvas, {{0.20, 0.25}, {0.30, 0.18}, {0.42, 0.22}, {0.48, 0.15}});
        drawStroke(canvas, {{0.70, 0.30}, {0.85, 0.30}, {0.85, 0.70}, {0.70, 0.70}, {0.70, 0.30}});
        drawStroke(canvas, {{0.15, 0.85}, {0.45, 0.82}, {0.80, 0.86}});
        settle(600); // the committed drawing reaches the source and the next frames
    }
    window.raise();
    window.refreshPreview();
    bool ok = saveShot(&window, QDir(dir).absoluteFilePath(QStringLiteral("riza-host.png")));
    if (!canvas) {
        ok = false;
    } else if (!hasVisiblePixels(window.preview()->frame())) {
        std::fprintf(stderr, "riza-host: the strokes drawn in the editor did not reach the scene\n");
        ok = false;
    }
    if (canvas)
        ok = saveShot(editor, QDir(dir).absoluteFilePath(QStringLiteral("riza-editor.png"))) && ok;
    if (editor)
        editor->close();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the Quenlark: Riza module at work in a stand-in OBS main window.");
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Write pictures of the windows into DIR and exit.", "DIR");
    parser.addOption(screenshot);
    parser.process(app);

    // Settings and canvases of this run live in a folder of its own.
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    {
        QSettings settings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
        settings.setValue("color", "#ff4f8b");
        settings.setValue("brushSize", 14);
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

    obs_scene_t* scene = obs_scene_create("Scene");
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
    window.resizeDocks({dock}, {240}, Qt::Horizontal);
    window.show();

    int result = 0;
    if (parser.isSet(screenshot))
        result = playAndShoot(window, dock, QFileInfo(parser.value(screenshot)).absoluteFilePath());
    else
        result = app.exec();

    mainWindow.reset();
    obs_set_output_source(0, nullptr);
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
    host.stop();
    return result;
}
