#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QUuid>

#include <map>
#include <mutex>
#include <vector>

#if LIBOBS_API_MAJOR_VER < 30

namespace {

// The uuid of each canvas source, with a weak reference to the source
// holding it. A uuid counts as taken only while that source is alive: OBS
// re-creates a source from its saved data while the old one waits in the
// destroy queue, and the re-created one must keep its uuid (and with it its
// drawing's folder).
std::mutex liveUuidsMutex;
std::map<QString, obs_weak_source_t*> liveUuids; // guarded by liveUuidsMutex

QString uuidFromSettings(obs_data_t* settings)
{
    return settings ? QString::fromUtf8(obs_data_get_string(settings, kCanvasUuidSetting))
                    : QString();
}

// Whether a live source other than `source` holds `uuid`. Hands back the
// strong reference the check takes, to be released outside the lock (a
// release may destroy the source, whose destroy callback takes the lock).
bool heldByAnother(const QString& uuid, obs_source_t* source, obs_source_t*& holder)
{
    const auto it = liveUuids.find(uuid);
    if (it == liveUuids.end())
        return false;
    holder = obs_weak_source_get_source(it->second);
    return holder && holder != source;
}

} // namespace

QString sourceUuid(obs_source_t* source)
{
    if (!source)
        return QString();
    obs_data_t* settings = obs_source_get_settings(source);
    const QString uuid = uuidFromSettings(settings);
    obs_data_release(settings);
    return uuid;
}

void claimSourceUuid(obs_data_t* settings, obs_source_t* source)
{
    if (!settings || !source)
        return;
    QString uuid = uuidFromSettings(settings);
    std::vector<obs_source_t*> checked;
    obs_weak_source_t* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(liveUuidsMutex);
        const auto taken = [&](const QString& candidate) {
            obs_source_t* holder = nullptr;
            const bool held = heldByAnother(candidate, source, holder);
            if (holder)
                checked.push_back(holder);
            return held;
        };
        if (uuid.isEmpty() || taken(uuid)) {
            do {
                uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
            } while (taken(uuid));
            obs_data_set_string(settings, kCanvasUuidSetting, uuid.toUtf8().constData());
        }
        obs_weak_source_t*& entry = liveUuids[uuid];
        dropped = entry; // a dead holder's, or null
        entry = obs_source_get_weak_source(source);
    }
    obs_weak_source_release(dropped);
    for (obs_source_t* holder : checked)
        obs_source_release(holder);
}

void releaseSourceUuid(obs_source_t* source)
{
    const QString uuid = sourceUuid(source);
    obs_weak_source_t* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(liveUuidsMutex);
        const auto it = liveUuids.find(uuid);
        // A source re-created from the same saved data may hold it by now.
        if (it != liveUuids.end() && obs_weak_source_references_source(it->second, source)) {
            dropped = it->second;
            liveUuids.erase(it);
        }
    }
    obs_weak_source_release(dropped);
}

bool addDockById(const char* id, const char* title, QWidget* widget)
{
    auto* main = static_cast<QMainWindow*>(obs_frontend_get_main_window());
    if (!main || !widget)
        return false;
    auto* dock = new QDockWidget(main);
    dock->setObjectName(QString::fromUtf8(id));
    dock->setWindowTitle(QString::fromUtf8(title));
    dock->setWidget(widget);
    if (obs_frontend_add_dock(dock))
        return true;
    // Refused: the widget goes back to the caller, the empty wrapper away.
    widget->setParent(nullptr);
    delete dock;
    return false;
}

#else

QString sourceUuid(obs_source_t* source)
{
    const char* uuid = source ? obs_source_get_uuid(source) : nullptr;
    return uuid ? QString::fromUtf8(uuid) : QString();
}

void claimSourceUuid(obs_data_t*, obs_source_t*) {}

void releaseSourceUuid(obs_source_t*) {}

bool addDockById(const char* id, const char* title, QWidget* widget)
{
    return obs_frontend_add_dock_by_id(id, title, widget);
}

#endif
