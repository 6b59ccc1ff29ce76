/*
 * Maps an OBS source to its CanvasSource record in one table behind a mutex; registering a source
 * again replaces its entry, and a lookup copies the pointer out.
 */
#include "plugin/CanvasRegistry.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Registry {
    std::mutex mutex; // guards sources
    std::unordered_map<obs_source_t*, CanvasSource*> sources;
};

Registry& canvasSources()
{
    // Built once, on the first call, even when threads race for it; initCanvasSources makes that
    // call early.
    static Registry registry;
    return registry;
}

} // namespace

void initCanvasSources()
{
    canvasSources();
}

void registerCanvasSource(obs_source_t* source, CanvasSource* data)
{
    Registry& r = canvasSources();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sources[source] = data;
}

void unregisterCanvasSource(obs_source_t* source)
{
    Registry& r = canvasSources();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sources.erase(source);
}

CanvasSource* findCanvasSource(obs_source_t* source)
{
    Registry& r = canvasSources();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.sources.find(source);
    return it == r.sources.end() ? nullptr : it->second;
}
