#pragma once
// A canvas folder kept whole. A save writes each new file under a staged
// name beside the one it replaces ("canvas.png.new-k3x9q2"), then the journal
// "canvas_save.json" that names those files, renames them over the old ones,
// removes the layer files the save no longer has, and removes the journal.
// Whoever uses the folder next (the canvas source when OBS creates it, the
// editor's load, the next save) first finishes a journal that a dying save
// left behind and removes the staged files that no journal names, so every
// reader sees one save whole, never two mixed. All of it happens under
// snapshotWriteMutex(), which also serialises every save of every folder.
//
// Renames go through std::filesystem::rename, which replaces an existing
// file on every platform (QFile::rename refuses to).

#include <QByteArray>
#include <QImage>
#include <QLatin1String>
#include <QMutex>
#include <QString>
#include <QStringList>

inline constexpr QLatin1String kCanvasIndexName("canvas_layers.json");
inline constexpr QLatin1String kCanvasFlatName("canvas.png");
inline constexpr QLatin1String kSaveJournalName("canvas_save.json");

// "canvas_layer_%1.png" with %1 = i.
QString canvasLayerFileName(qsizetype i);

// dir/name.
QString canvasFilePath(const QString& dir, const QString& name);
// A path as log lines show it: native separators, UTF-8.
QByteArray shownPath(const QString& path);

// Held for the whole of every save and every read of canvas files, in every
// folder. Never destroyed, so that an autosave still running at exit finds it.
QMutex& snapshotWriteMutex();

// With the lock held: a name that nothing in dir has, for staging the new
// content of `name`: name, ".new-" and six random lower-case letters and
// digits.
QString stagedFileName(const QString& dir, const QString& name);

// What became of a staged save.
enum class StagedSave {
    NotWritten,    // failed before the journal: the folder is as it was
    LeftToJournal, // failed after it: whoever uses the folder next finishes it
    InPlace,
};

// With the lock held: puts the staged files (names in dir, each made by
// stagedFileName and complete) in place as one save, and removes the layer
// files from canvas_layer_<layerCount>.png up to the first one missing.
// Unless InPlace, with a reason in `error` and a log line; before the journal
// is written the staged files are removed.
StagedSave commitStagedSave(const QString& dir, const QStringList& staged, qsizetype layerCount,
                            QString* error);

// With the lock held: finishes (or, when it is damaged, discards) a journal
// left by a save that was cut short, and removes the staged files of earlier
// saves that no journal still names.
void settleCanvasFolder(const QString& dir);

// Any thread: the "canvas.png" of the folder of key, read once the folder is
// settled; null when there is none or it does not load.
QImage readCanvasImage(const QString& key);
