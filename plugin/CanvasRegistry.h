#pragma once
// The process-wide registry of live canvas sources, keyed by their OBS
// source, so the dock can hand an editor the right CanvasSource. It does not
// own the records. Each function holds the registry's mutex for its body,
// never together with a CanvasSource's own mutex.

#include <obs.h>

struct CanvasSource;

// Constructs the registry; called when the module loads.
void initCanvasSources();
void registerCanvasSource(obs_source_t* source, CanvasSource* data);
void unregisterCanvasSource(obs_source_t* source);
// The record, or null for a source never created or already destroyed. The
// pointer stays valid until OBS destroys the source.
CanvasSource* findCanvasSource(obs_source_t* source);
