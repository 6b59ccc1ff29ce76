/*
 * Holds the dock's choices and text rules as functions that keep no state, so a result depends
 * only on the arguments and, for a free name, on the caller's predicate. The text helpers escape
 * what Qt would otherwise interpret in titles, button texts and tool tips.
 */
#include "dock/DockRules.h"

#include <algorithm>

RizaAction rizaButtonAction(std::size_t canvasSources, bool activeCoopCanvas)
{
    if (!activeCoopCanvas) {
        if (canvasSources == 0)
            return RizaAction::CreateCanvas;
        if (canvasSources == 1)
            return RizaAction::OpenCanvasEditor;
    } else if (canvasSources == 0) {
        return RizaAction::OpenCoopEditor;
    }
    return RizaAction::ChooseCanvas;
}

int chooserListHeight(int rows)
{
    // The last row has no gap below it, hence the 4 less: 3 rows give 104. No rows would give -4,
    // which is raised to 0.
    return std::clamp(rows * kChooserRowPitch - 4, 0, kChooserMaxListHeight);
}

namespace {

QString literalWindowTitle(QString text)
{
    // Qt hides "[*]" in a window title unless the window is modified;
    // "[*][*]" shows one.
    return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace

QString editorWindowTitle(const QString& sceneName, const QString& sourceName)
{
    // Chained arg() calls would put the source's name into a scene name that contains "%2".
    return QStringLiteral("Quenlark: Riza [%1: %2]")
        .arg(literalWindowTitle(sceneName), literalWindowTitle(sourceName));
}

QString literalButtonText(const QString& text)
{
    QString literal = text;
    return literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString literalToolTip(const QString& text)
{
    // Escaped and marked up, so that Qt never renders the name as HTML.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

QString nameTakenMessage(const QString& name)
{
    return QStringLiteral("A source named \"%1\" already exists.\n"
                          "Each OBS source needs a name of its own: please choose another.")
        .arg(name);
}

QString freeSourceName(const QString& base, const std::function<bool(const QString&)>& taken)
{
    if (!taken(base))
        return base;
    // Ends only once `taken` returns false, so the predicate must reject some candidate.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(base).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}
