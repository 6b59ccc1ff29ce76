// The obs_frontend_* functions a module calls, defined by the host itself.
// Executables that link this file export it (ENABLE_EXPORTS), so a module
// loaded later binds to these definitions rather than to the front-end
// library's, whose calls do nothing without OBS Studio's main window.

#include "host/Frontend.h"

#include <obs-frontend-api.h>

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>

#include <map>
#include <mutex>
#include <string>

namespace {

struct FrontendState {
    std::mutex mutex; // guards every field: modules may call from any thread
    QPointer<QMainWindow> mainWindow;
    obs_source_t* currentScene = nullptr; // own reference
    QList<QPointer<QWidget>> docks;
    std::map<std::string, int> calls;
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
    state().calls.clear();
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
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().currentScene ? obs_source_get_ref(state().currentScene) : nullptr;
}

// Docks the widget on the main window's right side, as OBS Studio 29 does
// with a QDockWidget; returns the dock's show/hide action.
void* obs_frontend_add_dock(void* dock)
{
    countCall("obs_frontend_add_dock");
    auto* widget = static_cast<QWidget*>(dock);
    if (!widget)
        return nullptr;
    QMainWindow* window = hostMainWindow();
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().docks.append(widget);
    }
    auto* dockWidget = qobject_cast<QDockWidget*>(widget);
    if (!window || !dockWidget)
        return nullptr;
    window->addDockWidget(Qt::RightDockWidgetArea, dockWidget);
    return dockWidget->toggleViewAction();
}

} // extern "C"
