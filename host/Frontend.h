#pragma once
// The host's stand-in for OBS Studio's front end. The host executable and the
// test executables define the obs_frontend_* functions a module calls (see
// Frontend.cpp) and export them, so a loaded module's calls land here. These
// functions set and read the state those calls see. Call them on the
// user-interface (main) thread.

#include <obs-frontend-api.h>
#include <obs.h>

#include <QList>

class QMainWindow;
class QMenu;
class QWidget;

// What obs_frontend_get_main_window returns; null (the default) means the
// front end has no main window. The window is not owned.
void hostSetMainWindow(QMainWindow* window);
QMainWindow* hostMainWindow();

// The main window's "Docks" menu (object name "menuDocks"), where every dock
// handed to the front end gets its checkable entry; made in the window's
// menu bar when it has none yet.
QMenu* hostDocksMenu(QMainWindow* window);

// What obs_frontend_get_current_scene returns (a new reference each call).
// Keeps its own reference to `scene`; null clears it.
void hostSetCurrentScene(obs_source_t* scene);

// A new reference to that scene (null when there is none), for the host's
// own use: unlike obs_frontend_get_current_scene it is not counted.
obs_source_t* hostCurrentScene();

// The docks handed to the front end (obs_frontend_add_dock) or made by it
// (obs_frontend_add_dock_by_id, libobs 30+), in order; destroyed ones left out.
QList<QWidget*> hostDocks();

// How often the module called each stand-in ("obs_frontend_get_main_window",
// "obs_frontend_get_current_scene", "obs_frontend_add_dock", and on libobs
// 30+ "obs_frontend_add_dock_by_id", "obs_frontend_remove_dock").
int hostFrontendCalls(const char* function);

// Calls the callbacks the module gave obs_frontend_add_event_callback, newest
// first, as OBS Studio's front end reports `event` (once loaded:
// OBS_FRONTEND_EVENT_FINISHED_LOADING, which ObsHost::loadModule sends; on
// closing its main window: OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN before it
// removes every source, OBS_FRONTEND_EVENT_EXIT after).
void hostSendFrontendEvent(obs_frontend_event event);

// Releases the current scene and forgets the main window, the docks, the
// event callbacks and the call counts. ObsHost::stop() calls it before libobs
// shuts down.
void hostResetFrontend();
