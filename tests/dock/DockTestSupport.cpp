/*
 * Gives dock tests a host with a main window and a current scene, and stands in for the user and
 * the browser. The settings folder is redirected before the application is created, and each
 * fixture builds its window and scene on top of the canvas host, then removes them before the host
 * stops.
 */
#include "tests/dock/DockTestSupport.h"

#include "dock/PluginDock.h"
#include "dock/SetupDialog.h"
#include "host/Frontend.h"
#include "tests/support/Application.h"
#include "plugin/ObsCompat.h"

#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>

QApplication& dockApplication()
{
    static QTemporaryDir configHome;
    // Runs once, on the first call, and ahead of testApplication() below.
    static const bool configured = [] {
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        return true;
    }();
    (void)configured;
    return testApplication();
}

void dismissNextModal()
{
    answerNextModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
}

QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QString createCanvasByButton(PluginDock& dock)
{
    // Queued before the click, which does not return until the dialog closes. The cast relies on
    // the next modal being the SetupDialog.
    answerNextModal([](QWidget* modal) { static_cast<SetupDialog*>(modal)->okButton()->click(); });
    rizaButton(&dock)->click();
    const SourceList canvases = dock.findCanvasSources();
    return canvases.size() == 1 ? sourceUuid(canvases.front()) : QString();
}

UrlCatcher::UrlCatcher(const QString& urlScheme)
    : scheme(urlScheme)
{
    // Qt calls the slot by its name, so renaming open() means changing this string too.
    QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher()
{
    // Otherwise Qt would keep a handler pointing at a destroyed object.
    QDesktopServices::unsetUrlHandler(scheme);
}

void DockHostTest::SetUp()
{
    dockApplication();
    CanvasHostTest::SetUp();
    mainWindow = std::make_unique<QMainWindow>();
    hostSetMainWindow(mainWindow.get());
    scene = obs_scene_create("Scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
}

void DockHostTest::TearDown()
{
    hostSetCurrentScene(nullptr);
    if (scene) {
        ObsHost::releaseSource(obs_scene_get_source(scene));
        scene = nullptr;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainWindow.reset();
    CanvasHostTest::TearDown();
}

obs_source_t* DockHostTest::addCanvas(const char* name, obs_scene_t* into)
{
    obs_source_t* source = createCanvas(name);
    obs_sceneitem_t* item = obs_scene_add(into ? into : scene, source);
    obs_sceneitem_set_order(item, OBS_ORDER_MOVE_TOP);
    // Drops the creation reference after the scene has taken its own; releasing earlier could
    // destroy the source.
    obs_source_release(source);
    return source;
}
