#pragma once
// What differs between the libobs this is built against (LIBOBS_API_MAJOR_VER)
// and libobs 30+: source uuids and docks by id. Everything else in the module
// reads the same on every version.

#include <obs-module.h>

#include <QString>

class QWidget;

// The key under which a canvas source keeps its uuid in its own settings
// where libobs has no source uuids (before 30).
inline constexpr const char* kCanvasUuidSetting = "quenlark_uuid";

// A canvas source's stable key: obs_source_get_uuid on libobs 30+; before
// that the uuid kept in the source's settings. Empty when there is none.
// Every user of a source's key (canvas folder, one editor per source) asks here.
QString sourceUuid(obs_source_t* source);

// Called by the canvas source's create callback with the settings OBS hands
// it: before libobs 30, makes sure the source has a uuid of its own (a fresh
// one when the settings hold none or one another live canvas source uses, as
// a duplicated source's copied settings do; a source released but not yet
// destroyed no longer counts as live). No-op on 30+.
void claimSourceUuid(obs_data_t* settings, obs_source_t* source);
// Called by the destroy callback: the source's uuid is free again, unless a
// source created since has taken it up.
void releaseSourceUuid(obs_source_t* source);

// Adds `widget` as a dock of the OBS main window under `id` and `title`:
// obs_frontend_add_dock_by_id on 30+; before that, wrapped in a QDockWidget
// named `id` (parented to the main window) and handed to obs_frontend_add_dock.
// False when the front end refused it (no main window, the id taken); the
// widget is then still the caller's.
bool addDockById(const char* id, const char* title, QWidget* widget);
