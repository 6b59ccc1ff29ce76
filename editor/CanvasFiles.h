#pragma once
// A canvas's files: one PNG per layer ("canvas_layer_%1.png", bottom first),
// the index "canvas_layers.json" (names, visibility, opacity, active layer)
// and the flattened "canvas.png" that the canvas source shows at start-up.
//
// A save goes in as one whole (plugin/CanvasFolder.h): a writer that dies at
// any moment leaves the files of one save, the old or the new. One
// process-wide mutex serialises every write and every load. Before a save
// replaces or removes files that the last load could not use whole (a damaged
// index or layer, a layer larger than the canvas, layers beyond the memory
// cap), it copies them into "backup/<yyyyMMdd-HHmmss>/"; when a layer was
// lost or cut, also the index and canvas.png, which still show it.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>

class CanvasWidget;
struct CanvasSource;

// The folder key of a canvas source: its uuid, else its name, else empty
// (also for a null record or one without an OBS source).
QString sourceKeyFor(const CanvasSource* source);

// Everything one save writes, taken on the user-interface thread. The images
// are shared copies of the canvas's, so the canvas may go on drawing while a
// worker encodes them. The four lists always have the same length.
struct SaveSnapshot {
    QString dir; // canvasDataDir of the key; empty for an empty key
    QList<QImage> layerImages;
    QList<QString> layerNames;
    QList<bool> layerVisible;
    QList<float> layerOpacity;
    int activeLayer = 0;
    QImage flatImage;
    // Rises with every snapshot made (one counter for all folders): a write
    // never replaces the files of a newer snapshot of the same folder. 0 is
    // unordered and always written.
    uint64_t generation = 0;

    SaveSnapshot() = default;
    SaveSnapshot(const SaveSnapshot&) = default;
    SaveSnapshot& operator=(const SaveSnapshot&) = default;
    SaveSnapshot(SaveSnapshot&&) noexcept = default;
    SaveSnapshot& operator=(SaveSnapshot&&) noexcept = default;
};

// User-interface thread: the canvas's layers and composite for the folder of
// key, with the folder's next generation. An empty key gives no folder, and
// writing such a snapshot writes nothing.
SaveSnapshot makeSaveSnapshot(CanvasWidget* canvas, const QString& key);

// Any thread: writes the snapshot's files, unless a newer snapshot of the same
// folder has been written already. False when it was not written: the reason
// is logged and put in `error`, and the files are as they were.
bool writeSnapshot(const SaveSnapshot& snapshot, QString* error = nullptr);

// The autosave: writes the snapshot on a worker thread of its own. When no
// thread can be started it is written at once on the calling thread.
void writeSnapshotInBackground(SaveSnapshot snapshot);

// Waits up to timeoutMs for every write started by writeSnapshotInBackground
// to finish; true when none is left. Called before the module's code goes.
bool waitForSnapshotWrites(int timeoutMs);

// Loads the layered form from dir into the canvas (and the composite into the
// source, when there is one). False when the index is missing or unusable;
// the canvas is then untouched.
bool loadLayersFile(const QString& dir, CanvasWidget* canvas, CanvasSource* source);

// What the layers of one load may take: each is a canvas-sized RGBA image.
constexpr qint64 kMaxLayerImageBytes = qint64(2) << 30;

// How many canvas-sized layers fit in maxLayerImageBytes; at least one.
qsizetype maxLayersPerLoad(QSize canvasSize, qint64 maxLayerImageBytes = kMaxLayerImageBytes);

// Fills a newly opened editor's canvas from the folder of key: the layered
// form, else "canvas.png" as one layer "Layer 1", else nothing. Layers beyond
// maxLayerImageBytes are left out.
void loadCanvasFiles(const QString& key, CanvasWidget* canvas, CanvasSource* source,
                     qint64 maxLayerImageBytes = kMaxLayerImageBytes);
