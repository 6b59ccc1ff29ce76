#pragma once
// The panel in the OBS main window ("quenlark-draw-dock"): the Riza button
// creates a canvas source at the top of the current scene or opens the
// editor of one, the co-op button hosts, joins or ends a co-op session.
// Editor windows are not owned here: their parent is the OBS main window and
// they delete themselves when closed; the dock only keeps guarded pointers.
// Everything runs on the user-interface thread.

#include "dock/SceneSources.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <obs.h>

class DrawingWindow;
class QPushButton;
class UpdateChecker;
struct CanvasSource;

class PluginDock : public QWidget {
    Q_OBJECT
    // The TCP port the co-op button hosts on and joins to: kCoopPort, which
    // a test or the demo may set to another (a property, so that a host that
    // loads the module as a library can reach it by name).
    Q_PROPERTY(int coopPort READ coopPort WRITE setCoopPort)

public:
    explicit PluginDock(QWidget* parent);
    ~PluginDock() override;

    // The "quenlark_canvas" (or "quenlark_coop_canvas") sources of the
    // current scene, topmost first, group members at their group's place.
    // Each entry holds a reference, so a source removed meanwhile (also
    // while a dialog runs its event loop) is never used after it is gone.
    SourceList findCanvasSources();
    SourceList findCoopCanvasSources();
    // A co-op session runs and the current scene shows a co-op canvas.
    bool hasActiveCoopCanvas();
    // The registry record of `source`; null for a null source or one the
    // registry does not know.
    CanvasSource* canvasSourceFor(obs_source_t* source);

    // Adds a new canvas source named `name` to the top of the current
    // scene. Refuses (false) an empty name or one another source already has.
    bool createCanvasSource(const QString& name);
    // Opens the editor of a canvas source, or raises the open one.
    void openEditor(obs_source_t* source);
    // Opens the co-op editor, or raises the open one.
    void openCoopEditor();

    // Adds a new "quenlark_coop_canvas" source named `name` to the top of
    // the current scene; false without a scene or for a refused name.
    bool createCoopCanvasSource(const QString& name);
    // The nickname dialog with Host and Join, and what the choice starts.
    void showCoopDialog();
    // The host's address: true when confirmed (then `address` holds the
    // trimmed text, possibly empty), false when cancelled (untouched).
    bool askJoinAddress(QString& address);

    int coopPort() const { return coopTcpPort; }
    void setCoopPort(int port);

    // Closes every open canvas editor, so that each writes its canvas files:
    // called before OBS removes all sources (quitting, another scene
    // collection), which would close them without writing. The co-op editor
    // stays.
    void closeCanvasEditors();

    // The editor window opened for a source key, if it still exists.
    DrawingWindow* editorFor(const QString& uuid) const;
    DrawingWindow* coopEditorWindow() const;

    // OBS has finished loading (its front end's finished-loading event):
    // from now on an announced update is offered at once, and one announced
    // before is offered as soon as the front end's event has returned.
    void onFrontendFinishedLoading();
    // OBS has begun to quit: no update is offered any more, so that no box
    // waits for an answer while OBS tears down.
    void onFrontendShuttingDown();

public slots:
    // Asks whether to open the download page of a newer version.
    void showUpdatePrompt(const QString& latestVersion, const QString& downloadUrl);

private slots:
    void onButtonClicked();
    void onCoopButtonClicked();
    // A modal prompt while OBS is still loading would hold its start-up
    // (and anything that starts it unattended): the answer waits for the end
    // of loading, and is dropped once OBS quits.
    void onUpdateAvailable(const QString& latestVersion, const QString& downloadUrl);

private:
    // The Riza button's paths that show a dialog.
    void createCanvasFromDialog();
    void chooseAndOpen(SourceList canvases, bool withCoopRow);

    // Co-op button look and the co-op session's reports.
    void updateCoopButton();
    void onCoopSessionStateChanged();
    void showCoopConnectionError(const QString& message);
    void showCoopKicked(const QString& reason);

    QPushButton* zariButton = nullptr;
    QPushButton* coopButton = nullptr;
    QPointer<DrawingWindow> coopEditor;
    quint16 coopTcpPort;
    UpdateChecker* updateChecker = nullptr; // child of the dock
    enum class ObsState { Loading, Running, Quitting };
    ObsState obsState = ObsState::Loading;
    // The newer version announced while OBS was loading, and its page.
    QString pendingUpdateVersion;
    QString pendingUpdateUrl;
    // Entries are added or overwritten when an editor opens, never removed.
    QHash<QString, QPointer<DrawingWindow>> editorsByUuid;
};
