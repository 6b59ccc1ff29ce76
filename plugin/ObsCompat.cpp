#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QUuid>

#include <mutex>
#include <set>

#if LIBOBS_API_MAJOR_VER < 30

namespace {

std::mutex liveUuidsMutex;
std::set<QString> liveUuids; // guarded by liveUuidsMutex: uuids of live canvas sources

QString uuidFromSettings(obs_data_t* settings)
{
    return settings ? QString::fromUtf8(obs_data_get_string(settings, kCanvasUuidSetting))
                    : QString();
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

void claimSourceUuid(obs_data_t* settings)
{
    if (!settings)
        return;
    QString uuid = uuidFromSettings(settings);
    std::lock_guard<std::mutex> lock(liveUuidsMutex);
    if (uuid.isEmpty() || liveUuids.count(uuid)) {
        do {
            uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        } while (liveUuids.count(uuid));
        obs_data_set_string(settings, kCanvasUuidSetting, uuid.toUtf8().constData());
    }
    liveUuids.insert(uuid);
}

void releaseSourceUuid(obs_source_t* source)
{
    const QString uuid = sourceUuid(source);
    std::lock_guard<std::mutex> lock(liveUuidsMutex);
    liveUuids.erase(uuid);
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

void claimSourceUuid(obs_data_t*) {}

void releaseSourceUuid(obs_source_t*) {}

bool addDockById(const char* id, const char* title, QWidget* widget)
{
    return obs_frontend_add_dock_by_id(id, title, widget);
}

#endif
