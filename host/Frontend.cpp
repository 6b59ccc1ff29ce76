// The obs_frontend_* functions a module calls, defined by the host itself.
// Executables that link this file export it (ENABLE_EXPORTS), so a module
// loaded later binds to these definitions rather than to the front-end
// library's, whose calls do nothing without OBS Studio's main window.
//
// The docks are handled as OBS Studio's front end handles plug-ins' docks:
// each gets a checkable entry in the main window's Docks menu that follows
// and sets its visibility, may be closed, moved and floated, and first
// appears floating and hidden until the user picks it from the menu.

#include "host/Frontend.h"

#include <obs-frontend-api.h>

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct FrontendState {
    std::mutex mutex; // guards every field: modules may call from any thread
    QPointer<QMainWindow> mainWindow;
    obs_source_t* currentScene = nullptr; // own reference
    QList<QPointer<QWidget>> docks;
    // Object names of the docks added so far (a destroyed dock's name stays
    // taken until it is removed by id, as in OBS).
    QStringList dockNames;
    // The docks obs_frontend_add_dock_by_id made, by id; the front end owns them.
    std::map<QString, QPointer<QDockWidget>> docksById;
    std::map<std::string, int> calls;
    // obs_frontend_add_event_callback's callbacks, oldest first.
    std::vector<std::pair<obs_frontend_event_cb, void*>> eventCallbacks;
};

FrontendState& state()
{
    static FrontendState s;
    return s;
}

void countCall(const char* function)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().calls[function];
}

void rememberDock(QWidget* dock)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().docks.append(dock);
    state().dockNames.append(dock->objectName());
}

[[maybe_unused]] bool dockNameUsed(const QString& name)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().dockNames.contains(name);
}

// A plug-in's dock may be closed, moved and floated (the host never locks docks).
void unlockDock(QDockWidget* dock)
{
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                      | QDockWidget::DockWidgetFloatable);
}

// The dock's own window, off to the side of the docking areas until the user
// opens it: over the main window's centre, floating and hidden.
void parkDock(QMainWindow* window, QDockWidget* dock)
{
    dock->setFloating(true);
    dock->move(window->geometry().center() - dock->rect().center());
    dock->hide();
    // A dock that was never shown gets no hide event, so its menu entry is
    // told outright.
    dock->toggleViewAction()->setChecked(false);
}

} // namespace

void hostSetMainWindow(QMainWindow* window)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().mainWindow = window;
}

QMainWindow* hostMainWindow()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().mainWindow.data();
}

QMenu* hostDocksMenu(QMainWindow* window)
{
    if (!window)
        return nullptr;
    if (auto* menu = window->findChild<QMenu*>(QStringLiteral("menuDocks")))
        return menu;
    QMenu* menu = window->menuBar()->addMenu(QStringLiteral("&Docks"));
    menu->setObjectName(QStringLiteral("menuDocks"));
    return menu;
}

void hostSetCurrentScene(obs_source_t* scene)
{
    obs_source_t* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        previous = state().currentScene;
        state().currentScene = scene ? obs_source_get_ref(scene) : nullptr;
    }
    obs_source_release(previous);
}

obs_source_t* hostCurrentScene()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().currentScene ? obs_source_get_ref(state().currentScene) : nullptr;
}

QList<QWidget*> hostDocks()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    QList<QWidget*> docks;
    for (const QPointer<QWidget>& dock : state().docks) {
        if (dock)
            docks.append(dock.data());
    }
    return docks;
}

int hostFrontendCalls(const char* function)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto it = state().calls.find(function);
    return it == state().calls.end() ? 0 : it->second;
}

void hostResetFrontend()
{
    hostSetCurrentScene(nullptr);
    std::lock_guard<std::mutex> lock(state().mutex);
    state().mainWindow = nullptr;
    state().docks.clear();
    state().dockNames.clear();
    state().docksById.clear();
    state().calls.clear();
    state().eventCallbacks.clear();
}

void hostSendFrontendEvent(obs_frontend_event event)
{
    std::vector<std::pair<obs_frontend_event_cb, void*>> callbacks;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        callbacks = state().eventCallbacks;
    }
    // Newest first, as OBS Studio calls them; a callback may add or remove
    // callbacks meanwhile.
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it)
        it->first(event, it->second);
}

extern "C" {

void* obs_frontend_get_main_window(void)
{
    countCall("obs_frontend_get_main_window");
    return hostMainWindow();
}

obs_source_t* obs_frontend_get_current_scene(void)
{
    countCall("obs_frontend_get_current_scene");
    return hostCurrentScene();
}

// One entry per callback and data, as in OBS Studio: adding it again does nothing.
void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void* data)
{
    countCall("obs_frontend_add_event_callback");
    std::lock_guard<std::mutex> lock(state().mutex);
    auto& callbacks = state().eventCallbacks;
    if (callback && std::find(callbacks.begin(), callbacks.end(), std::make_pair(callback, data)) == callbacks.end())
        callbacks.emplace_back(callback, data);
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void* data)
{
    countCall("obs_frontend_remove_event_callback");
    std::lock_guard<std::mutex> lock(state().mutex);
    auto& callbacks = state().eventCallbacks;
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), std::make_pair(callback, data)),
                    callbacks.end());
}

// Takes a QDockWidget the caller made (normally a child of the main window)
// and returns its entry in the Docks menu: a checkable action of the dock's
// title that shows and hides it and follows it when it is closed or shown
// otherwise. Null without a main window or for something else than a dock.
void* obs_frontend_add_dock(void* dock)
{
    countCall("obs_frontend_add_dock");
    auto* dockWidget = qobject_cast<QDockWidget*>(static_cast<QObject*>(dock));
    QMainWindow* window = hostMainWindow();
    if (!window || !dockWidget)
        return nullptr;
#if LIBOBS_API_MAJOR_VER >= 30
    // libobs 30's front end keeps dock names unique for its saved layout.
    if (dockWidget->objectName().isEmpty() || dockNameUsed(dockWidget->objectName())) {
        blog(LOG_WARNING, "The object name of the added dock is empty or already used, a "
                          "temporary one will be set to avoid conflicts");
        dockWidget->setObjectName(QUuid::createUuid().toString(QUuid::WithoutBraces)
                                  + QStringLiteral("_oldExtraDock"));
    }
#endif
    rememberDock(dockWidget);

    QAction* action = hostDocksMenu(window)->addAction(dockWidget->windowTitle());
    action->setCheckable(true);
    QObject::connect(dockWidget->toggleViewAction(), &QAction::toggled, action,
                     [action](bool visible) {
                         const QSignalBlocker blocker(action);
                         action->setChecked(visible);
                     });
    QObject::connect(action, &QAction::toggled, dockWidget, [dockWidget](bool checked) {
        dockWidget->setVisible(checked);
    });
    unlockDock(dockWidget);
    parkDock(window, dockWidget);
    return action;
}

#if LIBOBS_API_MAJOR_VER >= 30

// Wraps `widget` in a QDockWidget of the main window named `id` and titled
// `title`, in the right docking area but first floating and hidden; its own
// toggle action goes into the Docks menu. False when the id is taken.
bool obs_frontend_add_dock_by_id(const char* id, const char* title, void* widget)
{
    countCall("obs_frontend_add_dock_by_id");
    QMainWindow* window = hostMainWindow();
    if (!window || !id || !widget)
        return false;
    const QString name = QString::fromUtf8(id);
    if (dockNameUsed(name)) {
        blog(LOG_WARNING, "Dock id '%s' already used!  Duplicate library?", id);
        return false;
    }
    auto* dock = new QDockWidget(window);
    dock->setWidget(static_cast<QWidget*>(widget));
    dock->setWindowTitle(QString::fromUtf8(title ? title : ""));
    dock->setObjectName(name);
    unlockDock(dock);
    window->addDockWidget(Qt::RightDockWidgetArea, dock);
    hostDocksMenu(window)->addAction(dock->toggleViewAction());
    rememberDock(dock);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().docksById[name] = dock;
    }
    parkDock(window, dock);
    return true;
}

// Destroys the dock obs_frontend_add_dock_by_id made under `id`, with the
// widget in it; its Docks menu entry goes with it.
void obs_frontend_remove_dock(const char* id)
{
    countCall("obs_frontend_remove_dock");
    if (!id)
        return;
    const QString name = QString::fromUtf8(id);
    QPointer<QDockWidget> dock;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        const auto it = state().docksById.find(name);
        if (it == state().docksById.end())
            return;
        dock = it->second;
        state().docksById.erase(it);
        state().dockNames.removeOne(name);
    }
    delete dock.data();
}

#endif

} // extern "C"
