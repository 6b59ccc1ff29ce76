#include "editor/CanvasFiles.h"

#include "canvas/CanvasWidget.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <thread>

namespace {

QMutex& snapshotWriteMutex()
{
    static QMutex mutex;
    return mutex;
}

QString layerPath(const QString& dir, qsizetype i)
{
    return dir + QStringLiteral("/canvas_layer_%1.png").arg(i);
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
    s.dir = canvasDataDir(key);
    s.activeLayer = canvas->activeLayer();
    for (const Layer& layer : canvas->layers()) {
        s.layerImages.append(layer.image);
        s.layerNames.append(layer.name);
        s.layerVisible.append(layer.visible);
        s.layerOpacity.append(layer.opacity);
    }
    s.flatImage = canvas->compositeImage();
    return s;
}

void writeSnapshot(const SaveSnapshot& s)
{
    QMutexLocker lock(&snapshotWriteMutex());
    QDir().mkpath(s.dir);
    const qsizetype n = s.layerImages.size();
    QJsonArray layers;
    for (qsizetype i = 0; i < n; ++i) {
        s.layerImages[i].save(layerPath(s.dir, i), "PNG");
        layers.append(QJsonObject{{QStringLiteral("name"), s.layerNames[i]},
                                  {QStringLiteral("visible"), s.layerVisible[i]},
                                  {QStringLiteral("opacity"), double(s.layerOpacity[i])}});
    }
    QFile index(s.dir + QStringLiteral("/canvas_layers.json"));
    if (index.open(QIODevice::WriteOnly | QIODevice::Truncate))
        index.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                              {QStringLiteral("activeLayer"), s.activeLayer},
                                              {QStringLiteral("layers"), layers}})
                        .toJson(QJsonDocument::Indented));
    s.flatImage.save(s.dir + QStringLiteral("/canvas.png"), "PNG");
    for (qsizetype k = n; QFile::exists(layerPath(s.dir, k)); ++k)
        QFile::remove(layerPath(s.dir, k));
}

void writeSnapshotInBackground(SaveSnapshot snapshot)
{
    std::thread([s = std::move(snapshot)] { writeSnapshot(s); }).detach();
}

bool waitForSnapshotWrites(int)
{
    QMutexLocker lock(&snapshotWriteMutex());
    return true;
}

bool loadLayersFile(const QString& dir, CanvasWidget* canvas, CanvasSource* source)
{
    QFile file(dir + QStringLiteral("/canvas_layers.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonArray array = doc.object().value(QStringLiteral("layers")).toArray();
    if (doc.isNull() || array.isEmpty())
        return false;
    QList<Layer> layers;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject o = array[i].toObject();
        Layer layer;
        const QJsonValue name = o.value(QStringLiteral("name"));
        layer.name = name.isString() ? name.toString() : QStringLiteral("Layer %1").arg(i + 1);
        layer.visible = o.value(QStringLiteral("visible")).toBool(true);
        layer.opacity = float(o.value(QStringLiteral("opacity")).toDouble(1.0));
        QImage image(layerPath(dir, i));
        if (!image.isNull())
            layer.image = image.convertToFormat(QImage::Format_RGBA8888);
        layers.append(layer);
    }
    canvas->setLayers(layers, doc.object().value(QStringLiteral("activeLayer")).toInt(0));
    if (source)
        source->setContent(canvas->compositeImage());
    return true;
}

void loadCanvasFiles(const QString& key, CanvasWidget* canvas, CanvasSource* source)
{
    if (loadLayersFile(canvasDataDir(key), canvas, source))
        return;
    const QImage image(canvasImagePath(key));
    if (image.isNull())
        return;
    canvas->resetCanvas(image);
    if (source)
        source->setContent(canvas->compositeImage());
}
