#include "editor/CanvasFiles.h"

#include "canvas/CanvasWidget.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasFolder.h"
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
#include <QMap>
#include <QMutexLocker>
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

namespace {

constexpr QLatin1String kBackupFolder("backup");
// How long the process's exit waits for autosaves still running.
constexpr int kExitWaitMs = 15000;

struct Worker {
    std::thread thread;
    bool done = false; // guarded by FilesState::workersMutex
};

// Process-wide and never destroyed, so that a worker still running while the
// process tears down its statics finds its maps in place.
struct FilesState {
    // Guarded by snapshotWriteMutex(): per folder, the newest generation
    // written, and the files its last load could not use whole.
    QHash<QString, uint64_t> writtenGeneration;
    QHash<QString, QStringList> filesToKeep;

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


// ---------------------------------------------------------------- loading

struct LoadedCanvas {
    bool layered = false;
    QList<Layer> layers;
    int activeLayer = 0;
    QImage flat; // the fallback, when not layered
};

// The layer files in dir, by number.
QMap<qsizetype, QString> layerFilesIn(const QString& dir)
{
    static const QRegularExpression layerName(QStringLiteral("^canvas_layer_(0|[1-9]\\d{0,8})\\.png$"));
    QMap<qsizetype, QString> files;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("canvas_layer_*.png")}, QDir::Files)) {
        const QRegularExpressionMatch match = layerName.match(name);
        if (match.hasMatch())
            files.insert(match.captured(1).toLongLong(), name);
    }
    return files;
}

// Reads the layered form, as many layers of it as fit in maxLayerImageBytes;
// false when the index is missing or unusable. The files that the next save
// would replace or remove and that this load could not use whole go into keep.
bool readLayered(const QString& dir, QSize canvasSize, qint64 maxLayerImageBytes, LoadedCanvas& out,
                 QStringList& keep)
{
    QFile file(canvasFilePath(dir, kCanvasIndexName));
    if (!file.exists())
        return false;
    QJsonDocument doc;
    if (file.open(QIODevice::ReadOnly))
        doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject top = doc.object();
    const QJsonValue layersValue = top.value(QStringLiteral("layers"));
    if (doc.isNull() || !layersValue.isArray() || layersValue.toArray().isEmpty()) {
        blog(LOG_WARNING, "[QL] Canvas files: %s in %s is not a usable index; loading %s instead",
             kCanvasIndexName.data(), shownPath(dir).constData(), kCanvasFlatName.data());
        keep.append(kCanvasIndexName);
        keep.append(layerFilesIn(dir).values());
        return false;
    }

    const QJsonArray array = layersValue.toArray();
    const qsizetype count = std::min(array.size(), maxLayersPerLoad(canvasSize, maxLayerImageBytes));
    bool whole = count == array.size();
    if (!whole) {
        blog(LOG_WARNING, "[QL] Canvas files: %s in %s names %lld layers, more than the %lld that fit in "
                          "%lld MiB at %dx%d; left out: layers %lld to %lld (%s to %s), kept in %s before "
                          "the next save",
             kCanvasIndexName.data(), shownPath(dir).constData(), static_cast<long long>(array.size()),
             static_cast<long long>(count), static_cast<long long>(maxLayerImageBytes >> 20),
             canvasSize.width(), canvasSize.height(), static_cast<long long>(count + 1),
             static_cast<long long>(array.size()), canvasLayerFileName(count).toUtf8().constData(),
             canvasLayerFileName(array.size() - 1).toUtf8().constData(), kBackupFolder.data());
        const QMap<qsizetype, QString> files = layerFilesIn(dir);
        for (auto it = files.lowerBound(count); it != files.end() && it.key() < array.size(); ++it)
            keep.append(it.value());
    }
    for (qsizetype i = 0; i < count; ++i) {
        const QJsonObject element = array[i].toObject();
        Layer layer;
        const QJsonValue name = element.value(QStringLiteral("name"));
        layer.name = name.isString() ? name.toString() : QStringLiteral("Layer %1").arg(i + 1);
        layer.visible = element.value(QStringLiteral("visible")).toBool(true);
        layer.opacity = float(element.value(QStringLiteral("opacity")).toDouble(1.0));
        const QString path = canvasFilePath(dir, canvasLayerFileName(i));
        const QImage image(path);
        if (image.isNull()) {
            const bool missing = !QFileInfo::exists(path);
            blog(LOG_WARNING, "[QL] Canvas files: %s %s; the layer starts empty", shownPath(path).constData(),
                 missing ? "is missing" : "does not load as an image");
            if (!missing)
                keep.append(canvasLayerFileName(i));
            whole = false;
        } else {
            if (image.width() > canvasSize.width() || image.height() > canvasSize.height()) {
                blog(LOG_WARNING, "[QL] Canvas files: %s is %dx%d, larger than the canvas (%dx%d); the "
                                  "layer keeps its top left part, and the file is kept in %s before the "
                                  "next save",
                     shownPath(path).constData(), image.width(), image.height(), canvasSize.width(),
                     canvasSize.height(), kBackupFolder.data());
                keep.append(canvasLayerFileName(i));
                whole = false;
            }
            layer.image = image.convertToFormat(QImage::Format_RGBA8888);
        }
        out.layers.append(layer);
    }
    // The next save's index and canvas.png lack what is lost here: the ones
    // that still hold it are kept first.
    if (!whole)
        keep << kCanvasIndexName << kCanvasFlatName;
    out.activeLayer = top.value(QStringLiteral("activeLayer")).toInt(0);
    out.layered = true;
    return true;
}

// The flattened image when the layered form is not there. Layer files present
// without a usable index were not read either.
void readFlat(const QString& dir, LoadedCanvas& out, QStringList& keep)
{
    if (!keep.contains(kCanvasIndexName))
        keep.append(layerFilesIn(dir).values());
    const QString path = canvasFilePath(dir, kCanvasFlatName);
    out.flat = QImage(path);
    if (out.flat.isNull() && QFileInfo::exists(path)) {
        blog(LOG_WARNING, "[QL] Canvas files: %s does not load as an image", shownPath(path).constData());
        keep.append(kCanvasFlatName);
    }
}

// With the lock held: settles the folder, then reads it as a load does and
// notes what the next save must keep.
void readFolder(const QString& dir, QSize canvasSize, qint64 maxLayerImageBytes, bool flatFallback,
                LoadedCanvas& out)
{
    settleCanvasFolder(dir);
    QStringList keep;
    if (!readLayered(dir, canvasSize, maxLayerImageBytes, out, keep) && flatFallback)
        readFlat(dir, out, keep);
    filesState().filesToKeep.insert(dir, keep);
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

void logWriteFailure(const QString& dir, const QString& name, const QString& why)
{
    blog(LOG_WARNING, "[QL] Canvas files: could not write %s (%s); the files in %s stay as they were",
         name.toUtf8().constData(), why.toUtf8().constData(), shownPath(dir).constData());
}

// Copies the files of dir that the last load could not use whole into a new
// backup folder, before a save replaces or removes them. A copy, not a move:
// the folder stays whole until the save's files go in.
bool keepInBackup(const QString& dir, const QStringList& names, QString* error)
{
    QStringList present;
    for (const QString& name : names)
        if (QFileInfo(canvasFilePath(dir, name)).isFile())
            present.append(name);
    if (present.isEmpty())
        return true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = canvasFilePath(canvasFilePath(dir, kBackupFolder), stamp);
    QString folder = base;
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = base + QStringLiteral("-%1").arg(n);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("could not create the backup folder");
        blog(LOG_WARNING, "[QL] Canvas files: could not create the backup folder %s; nothing was saved",
             shownPath(folder).constData());
        return false;
    }
    for (const QString& name : present) {
        QFile from(canvasFilePath(dir, name));
        QSaveFile to(canvasFilePath(folder, name));
        if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly)
            || to.write(from.readAll()) != from.size() || !to.commit()) {
            const QString why = from.error() != QFileDevice::NoError ? from.errorString() : to.errorString();
            *error = name + QStringLiteral(": ") + why;
            blog(LOG_WARNING, "[QL] Canvas files: could not copy %s into %s (%s); nothing was saved",
                 name.toUtf8().constData(), shownPath(folder).constData(), why.toUtf8().constData());
            return false;
        }
    }
    blog(LOG_WARNING, "[QL] Canvas files: copied %s, which the last load could not use whole, into %s",
         present.join(QStringLiteral(", ")).toUtf8().constData(), shownPath(folder).constData());
    return true;
}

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

// Writes every file of s, whole, under a staged name: the layers, the index,
// canvas.png, in the order they then go in. Empty when one fails (those
// written are removed again).
QStringList stageFiles(const SaveSnapshot& s, QString* error)
{
    QStringList staged;
    const auto stage = [&](const QString& name, const auto& writeContent) {
        QString why;
        // A folder in the file's place would stop the save half way.
        if (QFileInfo(canvasFilePath(s.dir, name)).isDir()) {
            why = QStringLiteral("a folder of that name is in the way");
        } else {
            const QString stagedName = stagedFileName(s.dir, name);
            QSaveFile file(canvasFilePath(s.dir, stagedName));
            if (file.open(QIODevice::WriteOnly) && writeContent(file)
                && file.error() == QFileDevice::NoError && file.commit()) {
                staged.append(stagedName);
                return true;
            }
            why = file.error() != QFileDevice::NoError ? file.errorString()
                                                       : QStringLiteral("the image could not be encoded");
        }
        *error = name + QStringLiteral(": ") + why;
        logWriteFailure(s.dir, name, why);
        return false;
    };
    const auto png = [](const QImage& image) {
        return [&image](QSaveFile& file) { return image.save(&file, "PNG"); };
    };
    const QByteArray index = indexDocument(s);
    bool ok = true;
    for (qsizetype i = 0; ok && i < s.layerImages.size(); ++i)
        ok = stage(canvasLayerFileName(i), png(s.layerImages[i]));
    ok = ok && stage(kCanvasIndexName, [&index](QSaveFile& file) { return file.write(index) == index.size(); });
    ok = ok && stage(kCanvasFlatName, png(s.flatImage));
    if (ok)
        return staged;
    for (const QString& name : staged)
        QFile::remove(canvasFilePath(s.dir, name));
    return {};
}

bool writeSnapshotLocked(const SaveSnapshot& s, FilesState& state, QString* error)
{
    const qsizetype n = s.layerImages.size();
    if (s.dir.isEmpty()) {
        *error = QStringLiteral("the canvas has no source key");
        blog(LOG_WARNING, "[QL] Canvas files: a save without a source key was not written");
        return false;
    }
    if (s.layerNames.size() != n || s.layerVisible.size() != n || s.layerOpacity.size() != n) {
        *error = QStringLiteral("the save's lists do not match");
        blog(LOG_WARNING, "[QL] Canvas files: a save of %lld layer images with %lld names, %lld "
                          "visible flags and %lld opacities was not written",
             static_cast<long long>(n), static_cast<long long>(s.layerNames.size()),
             static_cast<long long>(s.layerVisible.size()), static_cast<long long>(s.layerOpacity.size()));
        return false;
    }
    if (s.generation != 0 && state.writtenGeneration.value(s.dir, 0) >= s.generation) {
        blog(LOG_INFO, "[QL] Canvas files: skipped an older save of %s; a newer one is written",
             shownPath(s.dir).constData());
        return true;
    }
    if (!QDir().mkpath(s.dir)) {
        *error = QStringLiteral("could not create the folder");
        blog(LOG_WARNING, "[QL] Canvas files: could not create the folder %s; nothing was saved",
             shownPath(s.dir).constData());
        return false;
    }
    settleCanvasFolder(s.dir);
    const QStringList staged = stageFiles(s, error);
    if (staged.isEmpty())
        return false;
    if (!keepInBackup(s.dir, state.filesToKeep.value(s.dir), error)) {
        for (const QString& name : staged)
            QFile::remove(canvasFilePath(s.dir, name));
        return false;
    }
    state.filesToKeep.remove(s.dir);
    const StagedSave result = commitStagedSave(s.dir, staged, n, error);
    // A save left to its journal is the folder's newest all the same: an
    // older snapshot must not write over it once the journal is finished.
    if (result != StagedSave::NotWritten && s.generation != 0)
        state.writtenGeneration.insert(s.dir, s.generation);
    return result == StagedSave::InPlace;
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

bool writeSnapshot(const SaveSnapshot& snapshot, QString* error)
{
    QString why;
    QMutexLocker lock(&snapshotWriteMutex());
    try {
        if (writeSnapshotLocked(snapshot, filesState(), &why))
            return true;
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
        blog(LOG_WARNING, "[QL] Canvas files: the save of %s failed: %s", shownPath(snapshot.dir).constData(), e.what());
    } catch (...) {
        why = QStringLiteral("the save failed");
        blog(LOG_WARNING, "[QL] Canvas files: the save of %s failed", shownPath(snapshot.dir).constData());
    }
    if (error)
        *error = why;
    return false;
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
    LoadedCanvas loaded;
    {
        QMutexLocker lock(&snapshotWriteMutex());
        readFolder(dir, canvas->canvasSize(), kMaxLayerImageBytes, false, loaded);
    }
    if (!loaded.layered)
        return false;
    applyLoaded(loaded, canvas, source);
    return true;
}

qsizetype maxLayersPerLoad(QSize canvasSize, qint64 maxLayerImageBytes)
{
    const qint64 layerBytes = qint64(std::max(canvasSize.width(), 1)) * std::max(canvasSize.height(), 1) * 4;
    return qsizetype(std::max<qint64>(maxLayerImageBytes / layerBytes, 1));
}

void loadCanvasFiles(const QString& key, CanvasWidget* canvas, CanvasSource* source, qint64 maxLayerImageBytes)
{
    LoadedCanvas loaded;
    {
        // Under the writers' lock: a late autosave is either all in or all out.
        QMutexLocker lock(&snapshotWriteMutex());
        readFolder(canvasDataDir(key), canvas->canvasSize(), maxLayerImageBytes, true, loaded);
    }
    applyLoaded(loaded, canvas, source);
}
