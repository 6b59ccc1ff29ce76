#pragma once
// Shared pieces of the dock tests: one QApplication whose settings store
// lives in a temporary folder, a host with a main window and a current
// scene, and a way to answer the modal dialogs the dock opens.

#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Modal.h"

#include <QApplication>
#include <QMainWindow>
#include <QUrl>

#include <functional>
#include <memory>

// The test process's QApplication (kept to the end of the process).
// XDG_CONFIG_HOME points at a temporary folder before it is made, so nothing
// reaches the user's settings.
QApplication& dockApplication();

// Closes the next modal with reject() / its Escape path.
void dismissNextModal();

class QPushButton;

// The first push button among parent's descendants with exactly this text.
QPushButton* buttonWithText(QWidget* parent, const QString& text);
// The dock's Riza button.
inline QPushButton* rizaButton(QWidget* dock) { return buttonWithText(dock, QStringLiteral("  Riza")); }

class PluginDock;

// Clicks the Riza button in a scene without canvases and confirms the
// proposed name; the key (uuid) of the one canvas the scene then holds, or
// an empty key when it does not hold exactly one.
QString createCanvasByButton(PluginDock& dock);

// Catches the URLs QDesktopServices::openUrl is asked to open for a scheme
// while it lives, instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QString& scheme);
    ~UrlCatcher() override;
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QString scheme;
};

// A running host (canvas source type of this executable registered), a main
// window the front end hands out and a current scene "Scene".
class DockHostTest : public CanvasHostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new canvas source added to `scene` (default: the current one) at
    // the top; borrowed, the scene holds it.
    obs_source_t* addCanvas(const char* name, obs_scene_t* scene = nullptr);

    std::unique_ptr<QMainWindow> mainWindow;
    obs_scene_t* scene = nullptr; // own reference
};
