#include "plugin/CanvasFolder.h"

#include "plugin/CanvasDataDir.h"

#include <obs-module.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

constexpr QLatin1String kStagedMark(".new-");
constexpr int kStagedTagLength = 6;
constexpr qsizetype kStagedSuffixLength = kStagedMark.size() + kStagedTagLength;

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// True when name is a staged name for saved: saved, ".new-" and the tag.
bool isStagedNameOf(const QString& name, const QString& saved)
{
    static const QRegularExpression tag(QStringLiteral("^\\.new-[a-z0-9]{6}$"));
    return name.size() == saved.size() + kStagedSuffixLength && name.startsWith(saved)
           && tag.match(name.mid(saved.size())).hasMatch();
}

// Every temporary name a save makes: a staged file, and the temporary files
// of QSaveFile (a name, "." and six random letters of both cases) where it
// cannot write an unnamed file: beside a staged file or the journal, and
// beside the saved files themselves, as earlier versions' saves used it.
// There six letters without a capital are not taken for QSaveFile's:
// "canvas.png.backup" may be the user's own.
const QRegularExpression& temporaryName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:%1\\.new-[a-z0-9]{6}(?:\\.[A-Za-z]{6})?"
                       "|canvas_save\\.json\\.[A-Za-z]{6}"
                       "|%1\\.(?=[A-Za-z]{0,5}[A-Z])[A-Za-z]{6})$")
            .arg(QStringLiteral("(?:canvas_layer_[0-9]+\\.png|canvas_layers\\.json|canvas\\.png)")));
    return pattern;
}

QString savedNameOf(const QString& staged)
{
    return staged.chopped(kStagedSuffixLength);
}

struct Journal {
    QStringList staged; // in the order they go in
    qsizetype layerCount = 0;
};

// The journal's save: nullopt when the text is damaged or does not name what
// a save stages: each layer file of its layer count, the index and
// canvas.png, in that order.
std::optional<Journal> parseJournal(const QByteArray& text)
{
    const QJsonObject top = QJsonDocument::fromJson(text).object();
    const QJsonValue layers = top.value(QStringLiteral("layers"));
    const QJsonArray staged = top.value(QStringLiteral("staged")).toArray();
    const double layerCount = layers.toDouble(-1);
    if (!layers.isDouble() || layerCount < 0 || layerCount != std::floor(layerCount)
        || layerCount + 2 != double(staged.size()))
        return std::nullopt;
    Journal journal;
    journal.layerCount = qsizetype(layerCount);
    for (qsizetype i = 0; i < staged.size(); ++i) {
        const QString name = staged[i].toString();
        const QString saved = i < journal.layerCount         ? canvasLayerFileName(i)
                              : i == journal.layerCount ? QString(kCanvasIndexName)
                                                        : QString(kCanvasFlatName);
        if (!isStagedNameOf(name, saved))
            return std::nullopt;
        journal.staged.append(name);
    }
    return journal;
}

// Renames each file still staged over the one it replaces (a file no longer
// there went in before), removes the layer files the save does not have,
// then the journal. Done again after being cut short, it ends the same.
bool applyJournal(const QString& dir, const Journal& journal, QString* error)
{
    for (const QString& name : journal.staged) {
        const QString from = canvasFilePath(dir, name);
        if (!QFileInfo::exists(from))
            continue;
        std::error_code failed;
        std::filesystem::rename(fsPath(from), fsPath(canvasFilePath(dir, savedNameOf(name))), failed);
        if (failed) {
            *error = savedNameOf(name) + QStringLiteral(": ") + QString::fromLocal8Bit(failed.message());
            return false;
        }
    }
    for (qsizetype k = journal.layerCount; QFileInfo::exists(canvasFilePath(dir, canvasLayerFileName(k))); ++k) {
        QFile stale(canvasFilePath(dir, canvasLayerFileName(k)));
        if (!stale.remove()) {
            *error = canvasLayerFileName(k) + QStringLiteral(": ") + stale.errorString();
            return false;
        }
    }
    QFile journalFile(canvasFilePath(dir, kSaveJournalName));
    if (!journalFile.remove())
        // Every file is in place; whoever comes next removes it.
        blog(LOG_WARNING, "[QL] Canvas files: could not remove %s from %s (%s)",
             kSaveJournalName.data(), shownPath(dir).constData(), journalFile.errorString().toUtf8().constData());
    return true;
}

void removeTemporaryFiles(const QString& dir, const QStringList& named)
{
    int removed = 0;
    const QStringList candidates = QDir(dir).entryList({QStringLiteral("canvas*")}, QDir::Files);
    for (const QString& name : candidates)
        if (temporaryName().match(name).hasMatch() && !named.contains(name)
            && QFile::remove(canvasFilePath(dir, name)))
            ++removed;
    if (removed > 0)
        blog(LOG_INFO, "[QL] Canvas files: removed %d temporary files that earlier saves left in %s",
             removed, shownPath(dir).constData());
}

} // namespace

QString canvasFilePath(const QString& dir, const QString& name)
{
    return dir + QLatin1Char('/') + name;
}

QByteArray shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path).toUtf8();
}

QString canvasLayerFileName(qsizetype i)
{
    return QStringLiteral("canvas_layer_%1.png").arg(i);
}

QMutex& snapshotWriteMutex()
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}

QString stagedFileName(const QString& dir, const QString& name)
{
    static constexpr char kTagCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString staged;
    do {
        staged = name + kStagedMark;
        for (int i = 0; i < kStagedTagLength; ++i)
            staged += QLatin1Char(kTagCharacters[QRandomGenerator::global()->bounded(36)]);
    } while (QFileInfo::exists(canvasFilePath(dir, staged)));
    return staged;
}

StagedSave commitStagedSave(const QString& dir, const QStringList& staged, qsizetype layerCount,
                            QString* error)
{
    const QByteArray document =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                  {QStringLiteral("layers"), double(layerCount)},
                                  {QStringLiteral("staged"), QJsonArray::fromStringList(staged)}})
            .toJson(QJsonDocument::Compact);
    // Replaces the journal of a save that could not be finished: this save
    // puts every file in place itself.
    QSaveFile journal(canvasFilePath(dir, kSaveJournalName));
    if (!journal.open(QIODevice::WriteOnly) || journal.write(document) != document.size()
        || !journal.commit()) {
        *error = kSaveJournalName + QStringLiteral(": ") + journal.errorString();
        blog(LOG_WARNING, "[QL] Canvas files: could not write %s (%s); the files in %s stay as they were",
             kSaveJournalName.data(), journal.errorString().toUtf8().constData(), shownPath(dir).constData());
        for (const QString& name : staged)
            QFile::remove(canvasFilePath(dir, name));
        return StagedSave::NotWritten;
    }
    if (!applyJournal(dir, Journal{staged, layerCount}, error)) {
        blog(LOG_WARNING, "[QL] Canvas files: could not put the saved files in place in %s (%s); the "
                          "save is finished when the folder is next read or written",
             shownPath(dir).constData(), error->toUtf8().constData());
        return StagedSave::LeftToJournal;
    }
    return StagedSave::InPlace;
}

void settleCanvasFolder(const QString& dir)
{
    QStringList named;
    QFile file(canvasFilePath(dir, kSaveJournalName));
    const bool present = file.exists();
    if (present && !file.open(QIODevice::ReadOnly)) {
        // It may name a save half put in place: nothing is touched until it
        // can be read.
        blog(LOG_WARNING, "[QL] Canvas files: could not read %s in %s (%s); the folder is left as it is",
             kSaveJournalName.data(), shownPath(dir).constData(), file.errorString().toUtf8().constData());
        return;
    }
    const std::optional<Journal> journal = present ? parseJournal(file.readAll()) : std::nullopt;
    file.close();
    if (present && !journal) {
        blog(LOG_WARNING, "[QL] Canvas files: %s in %s is damaged; the save it names is dropped",
             kSaveJournalName.data(), shownPath(dir).constData());
        QFile::remove(canvasFilePath(dir, kSaveJournalName));
    } else if (journal) {
        QString error;
        if (applyJournal(dir, *journal, &error)) {
            blog(LOG_INFO, "[QL] Canvas files: finished a save in %s that was cut short", shownPath(dir).constData());
        } else {
            blog(LOG_WARNING, "[QL] Canvas files: could not finish a save in %s that was cut short (%s); "
                              "the folder may show parts of two saves until it can",
                 shownPath(dir).constData(), error.toUtf8().constData());
            named = journal->staged;
        }
    }
    removeTemporaryFiles(dir, named);
}

QImage readCanvasImage(const QString& key)
{
    QMutexLocker lock(&snapshotWriteMutex());
    settleCanvasFolder(canvasDataDir(key));
    return QImage(canvasImagePath(key));
}
