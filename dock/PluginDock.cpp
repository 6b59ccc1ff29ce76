#include "dock/PluginDock.h"

#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "dock/DockRules.h"
#include "dock/SetupDialog.h"
#include "editor/DrawingWindow.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>

#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Every dialog and message box of the dock belongs to the OBS main window.
QWidget* mainWindow()
{
    return static_cast<QWidget*>(obs_frontend_get_main_window());
}

QColor iconColour()
{
    return QGuiApplication::palette().color(QPalette::Current, QPalette::ButtonText);
}

void showWarning(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quenlark: Riza"), text, QMessageBox::Ok,
                    mainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

PluginDock::PluginDock(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    zariButton = new QPushButton(QStringLiteral("  Riza"), this);
    zariButton->setIconSize(QSize(16, 16));
    zariButton->setToolTip(QStringLiteral("Open or create a Quenlark Canvas on the current scene"));
    zariButton->setMinimumHeight(32);
    connect(zariButton, &QPushButton::clicked, this, &PluginDock::onButtonClicked);
    row->addWidget(zariButton, 1);

    coopButton = new QPushButton(this);
    coopButton->setIconSize(QSize(18, 18));
    coopButton->setFixedSize(32, 32);
    connect(coopButton, &QPushButton::clicked, this, &PluginDock::onCoopButtonClicked);
    row->addWidget(coopButton, 0);

    layout->addLayout(row);
    layout->addStretch();

    // The update check is created, connected to showUpdatePrompt and
    // started here once it exists: a child of the dock whose
    // updateAvailable(latestVersion, downloadUrl) reaches the prompt.

    // The shared co-op image is made now, at the video size of start-up.
    CoopCanvas::instance();

    CoopSession* session = CoopSession::instance();
    connect(session, &CoopSession::roleChanged, this, &PluginDock::onCoopSessionStateChanged);
    connect(session, &CoopSession::hostingStarted, this, &PluginDock::onCoopSessionStateChanged);
    connect(session, &CoopSession::connectedToHost, this, &PluginDock::onCoopSessionStateChanged);
    connect(session, &CoopSession::sessionEnded, this, &PluginDock::onCoopSessionStateChanged);
    connect(session, &CoopSession::connectionError, this, &PluginDock::showCoopConnectionError);
    connect(session, &CoopSession::kicked, this, &PluginDock::showCoopKicked);

    updateCoopButton();
}

PluginDock::~PluginDock() = default;

SourceList PluginDock::findCanvasSources()
{
    return currentSceneSourcesOfType(kCanvasSourceId);
}

SourceList PluginDock::findCoopCanvasSources()
{
    return currentSceneSourcesOfType(kCoopCanvasSourceId);
}

bool PluginDock::hasActiveCoopCanvas()
{
    return CoopSession::instance()->isActive() && !findCoopCanvasSources().empty();
}

CanvasSource* PluginDock::canvasSourceFor(obs_source_t* source)
{
    return source ? findCanvasSource(source) : nullptr;
}

void PluginDock::onButtonClicked()
{
    SourceList canvases = findCanvasSources();
    const bool coopCanvas = hasActiveCoopCanvas();
    switch (rizaButtonAction(canvases.size(), coopCanvas)) {
    case RizaAction::CreateCanvas:
        createCanvasFromDialog();
        break;
    case RizaAction::OpenCanvasEditor:
        openEditor(canvases.front());
        break;
    case RizaAction::OpenCoopEditor:
        openCoopEditor();
        break;
    case RizaAction::ChooseCanvas:
        chooseAndOpen(std::move(canvases), coopCanvas);
        break;
    }
}

void PluginDock::createCanvasFromDialog()
{
    auto* dialog = new SetupDialog(mainWindow(), freeSourceName(QStringLiteral("Quenlark Canvas"), sourceNameTaken));
    dialog->setNameTaken(sourceNameTaken);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString name = accepted ? dialog->sourceName() : QString();
    dialog->deleteLater();
    if (!name.isEmpty())
        createCanvasSource(name);
}

bool PluginDock::createCanvasSource(const QString& name)
{
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene();
    if (!scene)
        return false;
    if (!name.isEmpty() && sourceNameTaken(name)) {
        // The name was free when the dialog closed; another source took it since.
        showWarning(QStringLiteral("A source named \"%1\" already exists.\n"
                                   "OBS needs a name of its own for each source: please choose another.")
                        .arg(name));
        return false;
    }
    return addSourceAtTop(scene, kCanvasSourceId, name) != nullptr;
}

void PluginDock::chooseAndOpen(SourceList canvases, bool withCoopRow)
{
    QDialog chooser(mainWindow(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    chooser.setWindowTitle(QStringLiteral("Select Canvas"));
    chooser.setMinimumWidth(280);
    auto* layout = new QVBoxLayout(&chooser);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Which canvas do you want to open?"), &chooser));

    auto* scroll = new QScrollArea(&chooser);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);

    bool coopChosen = false;
    obs_source_t* chosen = nullptr; // one of `canvases`, which hold the references
    if (withCoopRow) {
        const bool hosting = CoopSession::instance()->isHost();
        auto* coopRow = new QPushButton(hosting ? QStringLiteral("  Co-op Canvas (hosting)")
                                                : QStringLiteral("  Co-op Canvas (joined)"),
                                        list);
        coopRow->setMinimumHeight(32);
        coopRow->setCursor(Qt::PointingHandCursor);
        coopRow->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #2e8b2e; color: white; text-align: left; padding-left: 8px; "
            "border: 1px solid #246b24; border-radius: 4px; }"));
        connect(coopRow, &QPushButton::clicked, &chooser, [&] {
            coopChosen = true;
            chooser.accept();
        });
        rows->addWidget(coopRow);
    }
    for (const OBSSource& canvas : canvases) {
        auto* canvasRow = new QPushButton(literalButtonText(QString::fromUtf8(obs_source_get_name(canvas))), list);
        canvasRow->setMinimumHeight(32);
        canvasRow->setCursor(Qt::PointingHandCursor);
        obs_source_t* source = canvas;
        connect(canvasRow, &QPushButton::clicked, &chooser, [&chosen, &chooser, source] {
            chosen = source;
            chooser.accept();
        });
        rows->addWidget(canvasRow);
    }
    rows->addStretch();
    scroll->setWidget(list);
    const int rowCount = int(canvases.size()) + (withCoopRow ? 1 : 0);
    scroll->setFixedHeight(chooserListHeight(rowCount));
    layout->addWidget(scroll);

    if (chooser.exec() != QDialog::Accepted)
        return;
    if (coopChosen)
        openCoopEditor();
    else if (chosen)
        openEditor(chosen);
}

void PluginDock::openEditor(obs_source_t* source)
{
    // Our own reference for the editor's construction: a source that is
    // going away (no reference to be had) or was removed from OBS is gone,
    // and its record must not be handed on.
    OBSSource ref = source;
    CanvasSource* record = ref && !obs_source_removed(ref) ? canvasSourceFor(ref) : nullptr;
    if (!record) {
        showWarning(QStringLiteral("Could not locate the canvas source data.\nTry restarting OBS."));
        return;
    }
    const QString key = sourceUuid(ref);
    if (!key.isEmpty()) {
        if (DrawingWindow* open = editorsByUuid.value(key).data()) {
            open->showNormal();
            open->raise();
            open->activateWindow();
            return;
        }
    }

    auto* editor = new DrawingWindow(record, mainWindow(), false);
    // A source without a key is never entered: each click opens another window.
    if (!key.isEmpty())
        editorsByUuid.insert(key, editor);
    editor->setWindowTitle(editorWindowTitle(currentSceneName(), QString::fromUtf8(obs_source_get_name(ref))));
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void PluginDock::openCoopEditor()
{
    if (DrawingWindow* open = coopEditor.data()) {
        // show, not showNormal: a minimised co-op editor stays minimised.
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* editor = new DrawingWindow(nullptr, mainWindow(), true);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    coopEditor = editor;
    editor->show();
    editor->raise();
    editor->activateWindow();
}

DrawingWindow* PluginDock::editorFor(const QString& uuid) const
{
    return editorsByUuid.value(uuid).data();
}

DrawingWindow* PluginDock::coopEditorWindow() const
{
    return coopEditor.data();
}

void PluginDock::showUpdatePrompt(const QString& latestVersion, const QString& downloadUrl)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quenlark: Riza"),
                    QStringLiteral("Update available: %1").arg(latestVersion), QMessageBox::Yes | QMessageBox::No,
                    mainWindow());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Would you like to update now?"));
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes)
        QDesktopServices::openUrl(QUrl(downloadUrl));
}

// Co-op: the button's idle look. Its connecting and live looks, the click
// (host, join or end a session) and the session's reports come with the
// co-op controls.
void PluginDock::updateCoopButton()
{
    coopButton->setStyleSheet(QString());
    coopButton->setToolTip(QStringLiteral("Host or join a Quenlark: Riza co-op session"));
}

void PluginDock::onCoopButtonClicked() {}

void PluginDock::onCoopSessionStateChanged()
{
    updateCoopButton();
}

void PluginDock::showCoopConnectionError(const QString&) {}

void PluginDock::showCoopKicked(const QString&) {}
