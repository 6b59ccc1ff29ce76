#pragma once
// The dock's view of OBS's scenes: which canvas sources a scene shows, in
// the order the user sees them, and adding a new source at the top.

#include <obs.hpp>

#include <QString>

#include <vector>

// Strong references (obs_source_get_ref), released with the list.
using SourceList = std::vector<OBSSource>;

inline constexpr const char* kCanvasSourceId = "quenlark_canvas";
inline constexpr const char* kCoopCanvasSourceId = "quenlark_coop_canvas";

// The sources of type `sourceId` in `scene` (a scene source), topmost first;
// a group's members appear at the group's place, topmost member first.
// Empty for a null scene or one that is not a scene.
SourceList sceneSourcesOfType(obs_source_t* scene, const char* sourceId);

// sceneSourcesOfType of the front end's current scene.
SourceList currentSceneSourcesOfType(const char* sourceId);

// The front end's current scene name, or "Unknown" without one.
QString currentSceneName();

// Whether any OBS source (scenes included) is called `name`: OBS looks
// sources up by name, so two must never share one.
bool sourceNameTaken(const QString& name);

// Creates a source of type `sourceId` named `name` and adds it at the top of
// `scene`'s source list. Null when `scene` is not a scene, the name is
// empty or taken, or libobs refuses; else the new source, borrowed (the
// scene holds it).
obs_source_t* addSourceAtTop(obs_source_t* scene, const char* sourceId, const QString& name);
