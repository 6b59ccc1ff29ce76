// Pictures of the co-op controls for a look by eye, not a test:
//   shots_coop <folder>
// writes the dock's co-op button in each state, the nickname and address
// dialogs, the hosting and stop boxes, and the co-op editor of a host with
// its users popup open, in Qt's default look and in OBS Studio's default
// dark theme.

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "dock/PluginDock.h"
#include "editor/DrawingWindow.h"
#include "tests/dock/CoopTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ObsPalette.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

QString folder;
QString lookName; // the look of the pictures being drawn, in their names

void save(const QImage& image, const QString& name)
{
    const QString path = QDir(folder).filePath(QString(name).replace(QStringLiteral(".png"), "-" + lookName + ".png"));
    if (image.save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "shots_coop: cannot write %s\n", qPrintable(path));
}

void save(QWidget* widget, const QString& name)
{
    save(widget->grab().toImage(), name);
}

} // namespace

// Every picture in the look of the application's palette; false when a
// step could not be done.
bool renderLook()
{
    CoopParticipant me;
    QString error;
    if (!me.start(&error)) {
        std::fprintf(stderr, "shots_coop: %s\n", qPrintable(error));
        return false;
    }
    {
        QSettings store(QStringLiteral("QuenlarkZari"), QStringLiteral("Coop"));
        store.setValue("nickname", "Riza fan");
        store.setValue("lastJoinIp", "203.0.113.7");
    }
    PluginDock& dock = *me.dock;
    dock.resize(240, 60);
    dock.show();
    CoopSession* session = CoopSession::instance();
    const quint16 port = freeLocalPort();
    dock.setCoopPort(port);
    me.dock->createCoopCanvasSource(QStringLiteral("Quenlark Co-op Canvas"));

    // The button in each state, in the dock.
    save(&dock, "coop-button-idle.png");
    {
        QTcpServer silent;
        silent.listen(QHostAddress::LocalHost, 0);
        session->join(QStringLiteral("127.0.0.1"), QStringLiteral("Riza fan"), silent.serverPort());
        waitUntil([&] { return silent.hasPendingConnections(); });
        save(&dock, "coop-button-connecting.png");
        session->stop();
    }
    {
        CoopSession other;
        other.host(QStringLiteral("Other"), 0);
        session->join(QStringLiteral("127.0.0.1"), QStringLiteral("Riza fan"), other.hostPort());
        waitUntil([&] { return session->isLive(); });
        save(&dock, "coop-button-joined.png");
        session->stop();
    }
    session->host(QStringLiteral("Riza fan"), port);
    save(&dock, "coop-button-hosting.png");
    session->stop();

    // The two dialogs, as the button opens them.
    {
        ModalScript modals;
        modals.then([](QWidget* dialog) {
            save(dialog, "coop-nickname-dialog.png");
            pushButtonNamed(dialog, QStringLiteral("Join"))->click();
        });
        modals.then([](QWidget* dialog) {
            save(dialog, "coop-address-dialog.png");
            static_cast<QDialog*>(dialog)->reject();
        });
        pushButtonNamed(&dock, QString())->click();
    }

    // A host's co-op editor with three guests and its users popup open.
    session->host(QStringLiteral("Riza fan"), port);
    std::vector<std::unique_ptr<CoopSession>> guests;
    for (const char* nick : {"Guest42", "<b>not bold</b>", "a_very_long_nickname_of_32_chars"}) {
        guests.push_back(std::make_unique<CoopSession>());
        guests.back()->join(QStringLiteral("127.0.0.1"), QString::fromUtf8(nick), port);
    }
    waitUntil([&] { return session->users().size() == 4; });
    waitUntil([&] {
        const QList<CoopUser> users = session->users();
        return users.size() == 4 && users[1].pingMs >= 0;
    }, 5000);

    pushButtonNamed(&dock, QStringLiteral("  Riza"))->click();
    DrawingWindow* editor = dock.coopEditorWindow();
    if (!editor) {
        std::fprintf(stderr, "shots_coop: the co-op editor did not open\n");
        return false;
    }
    editor->resize(1000, 620);
    settle(100);
    CanvasWidget* canvas = canvasOf(editor);
    canvas->setColor(QColor(255, 79, 139));
    canvas->setBrushSize(8);
    dragOnCanvas(canvas, {{30, 120}, {80, 50}, {130, 110}, {180, 40}});
    canvas->setTool(Shapes);
    canvas->setShapeType(Star);
    canvas->setColor(QColor(60, 170, 255));
    dragOnCanvas(canvas, {{200, 60}, {290, 150}});
    guests[0]->sendStroke([] {
        Stroke s;
        s.points = {{40, 150}, {280, 160}};
        s.color = QColor(90, 220, 90);
        s.width = 6;
        return s;
    }());
    settle(300);

    QToolButton* users = nullptr;
    for (QToolButton* button : editor->findChildren<QToolButton*>())
        if (button->toolTip() == QStringLiteral("Connected users"))
            users = button;
    if (users)
        users->click();
    settle(200);
    auto* popup = editor->findChild<QFrame*>(QStringLiteral("coopUsersPopup"));
    QImage shot = editor->grab().toImage();
    if (popup && popup->isVisible()) {
        save(popup, "coop-users-popup.png");
        QPainter painter(&shot);
        painter.drawImage(editor->mapFromGlobal(popup->pos()), popup->grab().toImage());
    }
    save(shot, "coop-editor.png");

    delete editor;
    guests.clear();

    // The stop question of the hosting button, then the boxes of hosting
    // through the nickname dialog.
    {
        ModalScript modals;
        modals.then([](QWidget* box) {
            save(box, "coop-stop-question.png");
            clickBoxButton(box, QMessageBox::Yes);
        });
        pushButtonNamed(&dock, QString())->click();
    }
    {
        ModalScript modals;
        modals.then([](QWidget* dialog) { pushButtonNamed(dialog, QStringLiteral("Host"))->click(); });
        modals.then([](QWidget* box) {
            save(box, "coop-hosting-box.png");
            clickBoxButton(box, QMessageBox::Ok);
        });
        pushButtonNamed(&dock, QString())->click();
    }
    session->stop();
    me.stop();
    return true;
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shots_coop <folder>\n");
        return 1;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    bool ok = true;
    for (const auto& [name, palette] : {std::pair{"default", defaultLookPalette()}, std::pair{"dark", obsDarkPalette()}}) {
        lookName = QString::fromLatin1(name);
        useLook(palette);
        ok &= renderLook();
    }
    return ok ? 0 : 1;
}
