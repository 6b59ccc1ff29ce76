#include "dock/PluginDock.h"

#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "dock/CanvasChooser.h"
#include "dock/DockRules.h"
#include "dock/SetupDialog.h"
#include "dock/UpdateChecker.h"
#include "editor/DrawingWindow.h"
#include "editor/EditorIcons.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>

#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

// Every dialog and message box of the dock belongs to the OBS main window.
QWidget* mainWindow()
{
    return static_cast<QWidget*>(obs_frontend_get_main_window());
}

QColor buttonTextColour()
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
    : QWidget(parent), coopTcpPort(kCoopPort)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    const QColor iconColor = buttonTextColour();
    zariButton = new QPushButton(QStringLiteral("  Riza"), this);
    zariButton->setIcon(makeTintedSvgIcon(logoSvg, iconColor, QSize(16, 16)));
    zariButton->setIconSize(QSize(16, 16));
    zariButton->setToolTip(QStringLiteral("Open or create a Quenlark Canvas on the current scene"));
    zariButton->setMinimumHeight(32);
    connect(zariButton, &QPushButton::clicked, this, &PluginDock::onButtonClicked);
    row->addWidget(zariButton, 1);

    coopButton = new QPushButton(this);
    coopButton->setIcon(makeTintedSvgIcon(usersIconSvg, iconColor, QSize(18, 18)));
    coopButton->setIconSize(QSize(18, 18));
    coopButton->setFixedSize(32, 32);
    connect(coopButton, &QPushButton::clicked, this, &PluginDock::onCoopButtonClicked);
    row->addWidget(coopButton, 0);

    layout->addLayout(row);
    layout->addStretch();

    // The one update check of the module; its answer arrives queued on
    // this thread.
    updateChecker = new UpdateChecker(this);
    connect(updateChecker, &UpdateChecker::updateAvailable, this, &PluginDock::onUpdateAvailable);
    updateChecker->start();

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
        showWarning(nameTakenMessage(name));
        return false;
    }
    return addSourceAtTop(scene, kCanvasSourceId, name) != nullptr;
}

void PluginDock::chooseAndOpen(SourceList canvases, bool withCoopRow)
{
    // `canvases` keeps its references for as long as the chooser runs its
    // event loop, in which OBS may remove any of them.
    QStringList names;
    for (const OBSSource& canvas : canvases)
        names.append(QString::fromUtf8(obs_source_get_name(canvas)));
    const auto coopRow = !withCoopRow                      ? CanvasChooser::CoopRow::None
                         : CoopSession::instance()->isHost() ? CanvasChooser::CoopRow::Hosting
                                                             : CanvasChooser::CoopRow::Joined;
    CanvasChooser chooser(mainWindow(), names, coopRow);
    if (chooser.exec() != QDialog::Accepted)
        return;
    if (chooser.coopChosen())
        openCoopEditor();
    else if (chooser.chosenCanvas() >= 0)
        openEditor(canvases[std::size_t(chooser.chosenCanvas())]);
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

void PluginDock::closeCanvasEditors()
{
    for (const QPointer<DrawingWindow>& editor : editorsByUuid)
        if (editor)
            editor->closeForObs();
}

DrawingWindow* PluginDock::editorFor(const QString& uuid) const
{
    return editorsByUuid.value(uuid).data();
}

DrawingWindow* PluginDock::coopEditorWindow() const
{
    return coopEditor.data();
}

void PluginDock::onUpdateAvailable(const QString& latestVersion, const QString& downloadUrl)
{
    switch (obsState) {
    case ObsState::Loading:
        pendingUpdateVersion = latestVersion;
        pendingUpdateUrl = downloadUrl;
        break;
    case ObsState::Running:
        showUpdatePrompt(latestVersion, downloadUrl);
        break;
    case ObsState::Quitting:
        break;
    }
}

void PluginDock::onFrontendFinishedLoading()
{
    if (obsState != ObsState::Loading)
        return;
    obsState = ObsState::Running;
    if (pendingUpdateVersion.isEmpty())
        return;
    // Queued: the front end's other listeners hear the event first, and
    // the prompt's own event loop does not run inside the front end's call.
    QMetaObject::invokeMethod(
        this,
        [this, version = std::exchange(pendingUpdateVersion, QString()),
         url = std::exchange(pendingUpdateUrl, QString())] { onUpdateAvailable(version, url); },
        Qt::QueuedConnection);
}

void PluginDock::onFrontendShuttingDown()
{
    obsState = ObsState::Quitting;
    pendingUpdateVersion.clear();
    pendingUpdateUrl.clear();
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
