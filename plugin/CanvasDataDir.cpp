/*
 * Maps a canvas key to paths beside the settings file by turning the key into one folder name.
 */
#include "plugin/CanvasDataDir.h"

#include <QFileInfo>
#include <QSettings>

namespace {

QString safeFolderName(const QString& key)
{
    QString name = key;
    bool onlyDots = true;
    // Units are replaced in place, one for one: "my/art 1" becomes "my_art_1".
    for (QChar& c : name) {
        if (c != QLatin1Char('.'))
            onlyDots = false;
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-')
            && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    if (onlyDots)
        name.fill(QLatin1Char('_'));
    return name;
}

} // namespace

QString canvasDataDir(const QString& key)
{
    const QSettings settings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    // Without this return an empty key would give the folder with a trailing "/".
    if (key.isEmpty())
        return folder;
    return folder + QLatin1Char('/') + safeFolderName(key);
}

QString canvasImagePath(const QString& key)
{
    return canvasDataDir(key) + QStringLiteral("/canvas.png");
}
