#include "dock/SceneSources.h"

#include <obs-frontend-api.h>

#include <algorithm>
#include <cstring>

namespace {

struct Collect {
    const char* sourceId;
    SourceList* found;
};

// obs_scene_enum_items callback: OBS walks from the bottom of the list up;
// groups are walked in place. Runs with the scene's item lock held, so the
// items' sources are alive while their references are taken.
bool collectItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* collect = static_cast<Collect*>(param);
    if (obs_sceneitem_is_group(item)) {
        obs_sceneitem_group_enum_items(item, collectItem, param);
        return true;
    }
    obs_source_t* source = obs_sceneitem_get_source(item);
    const char* id = source ? obs_source_get_id(source) : nullptr;
    if (id && std::strcmp(id, collect->sourceId) == 0) {
        // No reference is to be had of a source that is going away; a
        // removed one may linger in a scene until it is pruned.
        OBSSource ref = source;
        if (ref && !obs_source_removed(ref))
            collect->found->push_back(std::move(ref));
    }
    return true;
}

} // namespace

SourceList sceneSourcesOfType(obs_source_t* sceneSource, const char* sourceId)
{
    SourceList found;
    obs_scene_t* scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
    if (!scene)
        return found;
    Collect collect{sourceId, &found};
    obs_scene_enum_items(scene, collectItem, &collect);
    std::reverse(found.begin(), found.end());
    return found;
}

SourceList currentSceneSourcesOfType(const char* sourceId)
{
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene();
    return sceneSourcesOfType(scene, sourceId);
}

QString currentSceneName()
{
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene();
    const char* name = scene ? obs_source_get_name(scene) : nullptr;
    return name ? QString::fromUtf8(name) : QStringLiteral("Unknown");
}

bool sourceNameTaken(const QString& name)
{
    OBSSourceAutoRelease existing = obs_get_source_by_name(name.toUtf8().constData());
    return existing != nullptr;
}

obs_source_t* addSourceAtTop(obs_source_t* sceneSource, const char* sourceId, const QString& name)
{
    obs_scene_t* scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
    if (!scene || name.isEmpty())
        return nullptr;
    if (sourceNameTaken(name)) {
        blog(LOG_WARNING, "[QL] Not creating a second source named '%s'", name.toUtf8().constData());
        return nullptr;
    }
    OBSSourceAutoRelease source =
        obs_source_create(sourceId, name.toUtf8().constData(), nullptr, nullptr);
    if (!source)
        return nullptr;
    obs_sceneitem_t* item = obs_scene_add(scene, source);
    if (!item)
        return nullptr;
    obs_sceneitem_set_order(item, OBS_ORDER_MOVE_TOP);
    return source.Get(); // the scene keeps it alive once our reference goes
}
