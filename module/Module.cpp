// The module's face towards OBS: the exported entry points, the start
// banner, the source registrations and, after all modules have loaded, the
// dock in the main window.

#include "coop/CoopCanvasSource.h"
#include "dock/PluginDock.h"
#include "editor/CanvasFiles.h"
#include "module/DockPlacement.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QDockWidget>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char* kDockId = "quenlark-draw-dock";
constexpr const char* kDockTitle = "Quenlark: Riza";
// How long unloading waits for canvas files still being written: a worker
// thread must not run the module's code after it is gone.
constexpr int kUnloadWriteWaitMs = 5000;

obs_module_t* modulePointer = nullptr;
lookup_t* moduleLookup = nullptr;
QPointer<PluginDock> pluginDock;

void onFrontendEvent(obs_frontend_event event, void*)
{
    if (!pluginDock)
        return;
    switch (event) {
    case OBS_FRONTEND_EVENT_FINISHED_LOADING:
        pluginDock->onFrontendFinishedLoading();
        break;
    // OBS removes every source when it quits (after the scripting shutdown
    // report) and when it loads another scene collection; an editor whose
    // source is removed closes without writing its files, so the editors
    // close first, while their last strokes can still be written.
    case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
        pluginDock->onFrontendShuttingDown();
        pluginDock->closeCanvasEditors();
        break;
    case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
        pluginDock->closeCanvasEditors();
        break;
    default:
        break;
    }
}

} // namespace

obs_module_t* obs_current_module(void)
{
    return modulePointer;
}

MODULE_EXPORT void obs_module_set_pointer(obs_module_t* module)
{
    modulePointer = module;
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
    return LIBOBS_API_VER;
}

MODULE_EXPORT void obs_module_set_locale(const char* locale)
{
    if (moduleLookup)
        text_lookup_destroy(moduleLookup);
    moduleLookup = obs_module_load_locale(obs_current_module(), "en-US", locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
    text_lookup_destroy(moduleLookup);
    moduleLookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char* val, const char** out)
{
    return text_lookup_getstr(moduleLookup, val, out);
}

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Quenlark: Riza 0.9.2 Beta — draw on a transparent canvas source in any scene";
}

MODULE_EXPORT bool obs_module_load(void)
{
    blog(LOG_INFO, "[QL-Perf] Quenlark: Riza 0.9.2 Beta loaded — perf logging active (look for "
                   "'[QL-Perf]' lines; emitted ~every 5s per active source)");

    initCanvasSources();
    static const obs_source_info canvasInfo = makeCanvasSourceInfo();
    obs_register_source_s(&canvasInfo, sizeof(obs_source_info));

    static const obs_source_info coopInfo = makeCoopSourceInfo();
    obs_register_source_s(&coopInfo, sizeof(obs_source_info));

    return true;
}

MODULE_EXPORT void obs_module_post_load(void)
{
    auto* main = static_cast<QWidget*>(obs_frontend_get_main_window());
    if (!main)
        return;
    auto* dock = new PluginDock(main);
    if (!addDockById(kDockId, kDockTitle, dock)) {
        // Refused (its id is taken: a second copy of the module): not left
        // behind as a stray child drawn over the main window.
        delete dock;
        return;
    }
    // The dock's window as the front end made it; it opens centred on the
    // main window's screen.
    if (auto* window = main->findChild<QDockWidget*>(QString::fromUtf8(kDockId)))
        centreDockOnScreen(window, main);
    pluginDock = dock;
    // Never removed: the front end that calls it goes before the module does.
    obs_frontend_add_event_callback(onFrontendEvent, nullptr);
}

MODULE_EXPORT void obs_module_unload(void)
{
    waitForSnapshotWrites(kUnloadWriteWaitMs); // logs what it had to leave behind
}
