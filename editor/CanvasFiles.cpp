#include "editor/CanvasFiles.h"

#include "canvas/CanvasWidget.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"

#include <obs-module.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Trivially destructible: a worker still running at exit never meets a
// destroyed static.
constexpr QLatin1String kIndexName("canvas_layers.json");
constexpr QLatin1String kFlatName("canvas.png");
constexpr QLatin1String kBackupFolder("backup");
// How long the process's exit waits for autosaves still running.
constexpr int kExitWaitMs = 15000;

struct Worker {
    std::thread thread;
    bool done = false; // guarded by FilesState::workersMutex
};

// Process-wide and never destroyed, so that a worker still running while the
// process tears down its statics finds its locks and maps in place.
struct FilesState {
    // Held for the whole of every write and every load of canvas files, in
    // every folder.
    QMutex snapshotWriteMutex;
    // Guarded by snapshotWriteMutex: per folder, the newest generation
    // written, and the names of the files its last load could not use.
    QHash<QString, uint64_t> writtenGeneration;
    QHash<QString, QStringList> unusableFiles;

    // One counter for every folder: it orders the snapshots of each of them.
    std::atomic<uint64_t> lastGeneration{0};

    std::mutex workersMutex;
    std::condition_variable workerDone;
    std::list<Worker> workers; // guarded by workersMutex
};

FilesState& filesState()
{
    static FilesState* state = new FilesState;
    return *state;
}

void waitAtExit()
{
    if (!waitForSnapshotWrites(kExitWaitMs))
        blog(LOG_WARNING, "[QL] Canvas files: autosaves were still writing %d ms after exit began",
             kExitWaitMs);
}

// Autosaves still running when the process exits, or when the module is
// unloaded without waiting, get a bounded time to finish their files. Exit
// runs its handlers newest first, so the wait is registered only once the
// image writer's own statics exist (a PNG encoded here first): they are torn
// down after it, not under a worker that is still encoding.
void registerExitWait()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QBuffer warmUp;
        warmUp.open(QIODevice::WriteOnly);
        QImage pixel(1, 1, QImage::Format_RGBA8888);
        pixel.fill(Qt::transparent);
        pixel.save(&warmUp, "PNG");
        std::atexit(waitAtExit);
    });
}

QString layerFileName(qsizetype i)
{
    return QStringLiteral("canvas_layer_%1.png").arg(i);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// ---------------------------------------------------------------- loading

struct LoadedCanvas {
    bool layered = false;
    QList<Layer> layers;
    int activeLayer = 0;
    QImage flat; // the fallback, when not layered
};

QStringList layerFilesIn(const QString& dir)
{
    static const QRegularExpression layerName(QStringLiteral("^canvas_layer_\\d+\\.png$"));
    const QStringList candidates =
        QDir(dir).entryList({QStringLiteral("canvas_layer_*.png")}, QDir::Files);
    QStringList names;
    for (const QString& name : candidates)
        if (layerName.match(name).hasMatch())
            names.append(name);
    return names;
}

// Reads the layered form; false when the index is missing or unusable.
// Files it could not read go into unusable.
bool readLayered(const QString& dir, LoadedCanvas& out, QStringList& unusable)
{
    QFile file(dir + QLatin1Char('/') + kIndexName);
    if (!file.exists())
        return false;
    QJsonDocument doc;
    if (file.open(QIODevice::ReadOnly))
        doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject top = doc.object();
    const QJsonValue layersValue = top.value(QStringLiteral("layers"));
    if (doc.isNull() || !layersValue.isArray() || layersValue.toArray().isEmpty()) {
        blog(LOG_WARNING, "[QL] Canvas files: %s in %s is not a usable index; loading %s instead",
             utf8(kIndexName).constData(), utf8(QDir::toNativeSeparators(dir)).constData(),
             utf8(kFlatName).constData());
        // The next write would replace all of these: they are kept first.
        unusable.append(kIndexName);
        unusable.append(layerFilesIn(dir));
        return false;
    }

    const QJsonArray array = layersValue.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject element = array[i].toObject();
        Layer layer;
        const QJsonValue name = element.value(QStringLiteral("name"));
        layer.name = name.isString() ? name.toString() : QStringLiteral("Layer %1").arg(i + 1);
        layer.visible = element.value(QStringLiteral("visible")).toBool(true);
        layer.opacity = float(element.value(QStringLiteral("opacity")).toDouble(1.0));
        const QString path = dir + QLatin1Char('/') + layerFileName(i);
        const QImage image(path);
        if (!image.isNull()) {
            layer.image = image.convertToFormat(QImage::Format_RGBA8888);
        } else if (QFileInfo::exists(path)) {
            blog(LOG_WARNING, "[QL] Canvas files: %s does not load as an image; the layer starts empty",
                 utf8(QDir::toNativeSeparators(path)).constData());
            unusable.append(layerFileName(i));
        }
        out.layers.append(layer);
    }
    out.activeLayer = top.value(QStringLiteral("activeLayer")).toInt(0);
    out.layered = true;
    return true;
}

// The flattened image when the layered form is not there. Layer files present
// without a usable index were not read either.
void readFlat(const QString& dir, LoadedCanvas& out, QStringList& unusable)
{
    if (!unusable.contains(kIndexName))
        unusable.append(layerFilesIn(dir));
    const QString path = dir + QLatin1Char('/') + kFlatName;
    out.flat = QImage(path);
    if (out.flat.isNull() && QFileInfo::exists(path)) {
        blog(LOG_WARNING, "[QL] Canvas files: %s does not load as an image",
             utf8(QDir::toNativeSeparators(path)).constData());
        unusable.append(kFlatName);
    }
}

void applyLoaded(const LoadedCanvas& loaded, CanvasWidget* canvas, CanvasSource* source)
{
    if (loaded.layered)
        canvas->setLayers(loaded.layers, loaded.activeLayer);
    else if (!loaded.flat.isNull())
        canvas->resetCanvas(loaded.flat);
    else
        return;
    if (source)
        source->setContent(canvas->compositeImage());
}

// ---------------------------------------------------------------- writing

// The files of one write that the folder's last load could not use: each is
// moved into one backup folder before the write replaces or removes it.
class Backup {
public:
    Backup(const QString& dir, const QStringList& unusable) : dir(dir), unusable(unusable) {}

    // False when name must be kept but could not be moved away.
    bool keep(const QString& name)
    {
        const QString path = dir + QLatin1Char('/') + name;
        if (!unusable.contains(name) || !QFileInfo::exists(path))
            return true;
        if (folder.isEmpty() && !makeFolder())
            return false;
        if (!QFile::rename(path, folder + QLatin1Char('/') + name)) {
            blog(LOG_WARNING, "[QL] Canvas files: could not move %s into %s; it is left in place",
                 utf8(QDir::toNativeSeparators(path)).constData(),
                 utf8(QDir::toNativeSeparators(folder)).constData());
            return false;
        }
        blog(LOG_WARNING, "[QL] Canvas files: moved %s, which the last load could not use, to %s",
             utf8(QDir::toNativeSeparators(path)).constData(),
             utf8(QDir::toNativeSeparators(folder)).constData());
        return true;
    }

private:
    bool makeFolder()
    {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString candidate = dir + QLatin1Char('/') + kBackupFolder + QLatin1Char('/') + stamp;
        for (int n = 2; QFileInfo::exists(candidate); ++n)
            candidate = dir + QLatin1Char('/') + kBackupFolder + QLatin1Char('/') + stamp
                        + QStringLiteral("-%1").arg(n);
        if (!QDir().mkpath(candidate)) {
            blog(LOG_WARNING, "[QL] Canvas files: could not create the backup folder %s",
                 utf8(QDir::toNativeSeparators(candidate)).constData());
            return false;
        }
        folder = candidate;
        return true;
    }

    QString dir;
    QStringList unusable;
    QString folder; // made on the first file kept
};

QByteArray indexDocument(const SaveSnapshot& s)
{
    QJsonArray layers;
    for (qsizetype i = 0; i < s.layerImages.size(); ++i)
        layers.append(QJsonObject{{QStringLiteral("name"), s.layerNames[i]},
                                  {QStringLiteral("visible"), s.layerVisible[i]},
                                  {QStringLiteral("opacity"), double(s.layerOpacity[i])}});
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                     {QStringLiteral("activeLayer"), s.activeLayer},
                                     {QStringLiteral("layers"), layers}})
        .toJson(QJsonDocument::Indented);
}

// One file written to a temporary file beside it, renamed over it on commit.
struct StagedFile {
    QString name;
    std::unique_ptr<QSaveFile> file;
};

void logWriteFailure(const QString& dir, const QString& name, const QString& why)
{
    blog(LOG_WARNING, "[QL] Canvas files: could not write %s (%s); the files in %s stay as they were",
         utf8(name).constData(), utf8(why).constData(),
         utf8(QDir::toNativeSeparators(dir)).constData());
}

// Writes every file of s to its temporary file; empty when any fails (the
// temporary files are then discarded).
std::vector<StagedFile> stageFiles(const SaveSnapshot& s)
{
    std::vector<StagedFile> staged;
    const auto stage = [&](const QString& name, const auto& writeContent) {
        auto file = std::make_unique<QSaveFile>(s.dir + QLatin1Char('/') + name);
        if (!file->open(QIODevice::WriteOnly)) {
            logWriteFailure(s.dir, name, file->errorString());
            return false;
        }
        if (!writeContent(*file) || file->error() != QFileDevice::NoError) {
            logWriteFailure(s.dir, name,
                            file->error() != QFileDevice::NoError
                                ? file->errorString()
                                : QStringLiteral("the image could not be encoded"));
            return false;
        }
        staged.push_back({name, std::move(file)});
        return true;
    };
    const auto png = [](const QImage& image) {
        return [&image](QSaveFile& file) { return image.save(&file, "PNG"); };
    };

    for (qsizetype i = 0; i < s.layerImages.size(); ++i)
        if (!stage(layerFileName(i), png(s.layerImages[i])))
            return {};
    const QByteArray index = indexDocument(s);
    if (!stage(kIndexName, [&index](QSaveFile& file) { return file.write(index) == index.size(); }))
        return {};
    if (!stage(kFlatName, png(s.flatImage)))
        return {};
    return staged;
}

void writeSnapshotLocked(const SaveSnapshot& s, FilesState& state)
{
    const qsizetype n = s.layerImages.size();
    if (s.dir.isEmpty()) {
        blog(LOG_WARNING, "[QL] Canvas files: a save without a source key was not written");
        return;
    }
    if (s.layerNames.size() != n || s.layerVisible.size() != n || s.layerOpacity.size() != n) {
        blog(LOG_WARNING, "[QL] Canvas files: a save of %lld layer images with %lld names, %lld "
                          "visible flags and %lld opacities was not written",
             static_cast<long long>(n), static_cast<long long>(s.layerNames.size()),
             static_cast<long long>(s.layerVisible.size()), static_cast<long long>(s.layerOpacity.size()));
        return;
    }
    if (s.generation != 0 && state.writtenGeneration.value(s.dir, 0) >= s.generation) {
        blog(LOG_INFO, "[QL] Canvas files: skipped an older save of %s; a newer one is written",
             utf8(QDir::toNativeSeparators(s.dir)).constData());
        return;
    }
    if (!QDir().mkpath(s.dir)) {
        blog(LOG_WARNING, "[QL] Canvas files: could not create the folder %s; nothing was saved",
             utf8(QDir::toNativeSeparators(s.dir)).constData());
        return;
    }

    std::vector<StagedFile> staged = stageFiles(s);
    if (staged.empty())
        return;

    // Layers, then the index that names them, then the flat image: a write cut
    // short between two renames leaves whole files that load.
    Backup backup(s.dir, state.unusableFiles.value(s.dir));
    for (StagedFile& f : staged) {
        if (!backup.keep(f.name))
            return;
        if (!f.file->commit()) {
            logWriteFailure(s.dir, f.name, f.file->errorString());
            return;
        }
    }
    // Only once the new index is in place do the files it no longer names go.
    for (qsizetype k = n; QFileInfo::exists(s.dir + QLatin1Char('/') + layerFileName(k)); ++k) {
        const QString name = layerFileName(k);
        if (!backup.keep(name))
            return;
        QFile::remove(s.dir + QLatin1Char('/') + name);
    }
    state.unusableFiles.remove(s.dir);
    if (s.generation != 0)
        state.writtenGeneration.insert(s.dir, s.generation);
}

void finishWorker(std::list<Worker>::iterator worker)
{
    FilesState& state = filesState();
    std::lock_guard<std::mutex> lock(state.workersMutex);
    worker->done = true;
    state.workerDone.notify_all();
}

// Joins the workers that are done (each has left every lock behind).
void reapWorkers(std::unique_lock<std::mutex>& lock, FilesState& state)
{
    std::list<Worker> finished;
    for (auto it = state.workers.begin(); it != state.workers.end();) {
        auto next = std::next(it);
        if (it->done)
            finished.splice(finished.end(), state.workers, it);
        it = next;
    }
    lock.unlock();
    for (Worker& worker : finished)
        worker.thread.join();
    lock.lock();
}

} // namespace

QString sourceKeyFor(const CanvasSource* source)
{
    if (!source || !source->source)
        return QString();
    const QString uuid = sourceUuid(source->source);
    if (!uuid.isEmpty())
        return uuid;
    const char* name = obs_source_get_name(source->source);
    return name ? QString::fromUtf8(name) : QString();
}

SaveSnapshot makeSaveSnapshot(CanvasWidget* canvas, const QString& key)
{
    SaveSnapshot s;
    // No key, no folder of its own: the settings folder itself is shared by
    // every keyless canvas, so such a snapshot is never written.
    if (!key.isEmpty())
        s.dir = canvasDataDir(key);
    s.activeLayer = canvas->activeLayer();
    const QList<Layer>& layers = canvas->layers();
    s.layerImages.reserve(layers.size());
    s.layerNames.reserve(layers.size());
    s.layerVisible.reserve(layers.size());
    s.layerOpacity.reserve(layers.size());
    for (const Layer& layer : layers) {
        s.layerImages.append(layer.image);
        s.layerNames.append(layer.name);
        s.layerVisible.append(layer.visible);
        s.layerOpacity.append(layer.opacity);
    }
    s.flatImage = canvas->compositeImage();
    s.generation = ++filesState().lastGeneration;
    return s;
}

void writeSnapshot(const SaveSnapshot& snapshot)
{
    FilesState& state = filesState();
    QMutexLocker lock(&state.snapshotWriteMutex);
    try {
        writeSnapshotLocked(snapshot, state);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[QL] Canvas files: the save of %s failed: %s",
             utf8(QDir::toNativeSeparators(snapshot.dir)).constData(), e.what());
    } catch (...) {
        blog(LOG_WARNING, "[QL] Canvas files: the save of %s failed",
             utf8(QDir::toNativeSeparators(snapshot.dir)).constData());
    }
}

void writeSnapshotInBackground(SaveSnapshot snapshot)
{
    FilesState& state = filesState();
    std::shared_ptr<SaveSnapshot> shared;
    try {
        shared = std::make_shared<SaveSnapshot>(std::move(snapshot));
        registerExitWait();
        std::unique_lock<std::mutex> lock(state.workersMutex);
        reapWorkers(lock, state);
        const auto worker = state.workers.emplace(state.workers.end());
        try {
            // The worker cannot reach finishWorker before the lock is let go,
            // so its record is complete by then.
            worker->thread = std::thread([shared, worker]() mutable {
                writeSnapshot(*shared);
                shared.reset();
                finishWorker(worker);
            });
            return;
        } catch (...) {
            state.workers.erase(worker);
        }
    } catch (...) {
    }
    blog(LOG_WARNING, "[QL] Canvas files: no worker thread for the autosave; writing it now");
    writeSnapshot(shared ? *shared : snapshot);
}

bool waitForSnapshotWrites(int timeoutMs)
{
    FilesState& state = filesState();
    std::unique_lock<std::mutex> lock(state.workersMutex);
    const auto allDone = [&state] {
        for (const Worker& worker : state.workers)
            if (!worker.done)
                return false;
        return true;
    };
    const bool done = state.workerDone.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                                allDone);
    reapWorkers(lock, state);
    return done;
}

bool loadLayersFile(const QString& dir, CanvasWidget* canvas, CanvasSource* source)
{
    FilesState& state = filesState();
    LoadedCanvas loaded;
    {
        QMutexLocker lock(&state.snapshotWriteMutex);
        QStringList unusable;
        readLayered(dir, loaded, unusable);
        state.unusableFiles.insert(dir, unusable);
    }
    if (!loaded.layered)
        return false;
    applyLoaded(loaded, canvas, source);
    return true;
}

void loadCanvasFiles(const QString& key, CanvasWidget* canvas, CanvasSource* source)
{
    FilesState& state = filesState();
    const QString dir = canvasDataDir(key);
    LoadedCanvas loaded;
    {
        // Under the writers' lock: a late autosave is either all in or all out.
        QMutexLocker lock(&state.snapshotWriteMutex);
        QStringList unusable;
        if (!readLayered(dir, loaded, unusable))
            readFlat(dir, loaded, unusable);
        state.unusableFiles.insert(dir, unusable);
    }
    applyLoaded(loaded, canvas, source);
}
