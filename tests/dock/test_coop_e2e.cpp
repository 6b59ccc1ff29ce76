// Two participants in two processes on 127.0.0.1, each with libobs, the
// dock, the co-op source and the co-op editor: this process hosts from its
// dock, the peer process (coop_e2e_peer) joins from its own. Strokes drawn
// by pointer events in either editor end up as the same pixels in both
// shared canvases, both co-op sources' textures and frames and the other
// side's editor; clears, a kick and the host's end reach the other side.

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "dock/PluginDock.h"
#include "editor/DrawingWindow.h"
#include "tests/dock/CoopTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Application.h"
#include "tests/support/EventLoop.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Before main, so before any QSettings object exists in the process.
const bool configHomeSet = [] {
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    return true;
}();

class PeerProcess {
public:
    ~PeerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QL_COOP_PEER_EXE), {});
        return process.waitForStarted(10000) && waitFor("READY") == "READY";
    }
    void send(const QString& line) { process.write((line + '\n').toUtf8()); }
    // Turns this process's event loop (it hosts) until the peer said a line
    // starting with prefix; that line, or an empty string.
    QString waitFor(const QString& prefix, int timeoutMs = 20000)
    {
        QString found;
        waitUntil([&] {
            while (process.canReadLine() || process.waitForReadyRead(0)) {
                if (!process.canReadLine())
                    break;
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                said.append(line);
            }
            for (qsizetype i = scanned; i < said.size(); ++i) {
                if (said[i].startsWith(prefix)) {
                    found = said[i];
                    scanned = i + 1;
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        }, timeoutMs);
        return found;
    }
    bool saidLine(const QString& line) const { return said.contains(line); }

    QProcess process;
    QStringList said;
    qsizetype scanned = 0;
};

class CoopEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        (void)configHomeSet;
        testApplication();
        QString error;
        ASSERT_TRUE(me.start(&error)) << error.toStdString();
        port = freeLocalPort();
        me.dock->setCoopPort(port);
        ASSERT_TRUE(peer.start()) << peer.said.join('\n').toStdString();
    }

    void TearDown() override
    {
        if (DrawingWindow* editor = me.dock ? me.dock->coopEditorWindow() : nullptr)
            delete editor;
        CoopSession::instance()->stop();
        peer.send("quit");
        me.stop();
    }

    QPushButton* coopButton() { return pushButtonNamed(me.dock.get(), QString()); }

    // The co-op button's path to hosting: create the co-op canvas, Host
    // with a nickname, the information box.
    void hostFromDock()
    {
        ModalScript modals;
        modals.then([](QWidget* setup) { static_cast<QDialog*>(setup)->accept(); });
        modals.then([](QWidget* dialog) {
            setLineEdit(dialog, QStringLiteral("Hostess"));
            pushButtonNamed(dialog, QStringLiteral("Host"))->click();
        });
        coopButton()->click();
        ASSERT_TRUE(CoopSession::instance()->isHost());
        ASSERT_EQ(modals.boxes.size(), 1);
        EXPECT_EQ(modals.boxes[0].icon, "information");
        EXPECT_TRUE(modals.boxes[0].text.contains(QString::number(port)));
        EXPECT_EQ(coopButton()->toolTip(), QStringLiteral("Hosting co-op on port %1 \u2014 click to stop").arg(port));
    }

    void peerJoins()
    {
        peer.send(QStringLiteral("join %1 Guest").arg(port));
        ASSERT_FALSE(peer.waitFor("LIVE").isEmpty()) << peer.said.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([] { return CoopSession::instance()->users().size() == 2; }));
    }

    DrawingWindow* openEditors()
    {
        pushButtonNamed(me.dock.get(), QStringLiteral("  Riza"))->click();
        DrawingWindow* editor = me.dock->coopEditorWindow();
        if (editor)
            editor->resize(900, 600);
        peer.send("open");
        EXPECT_EQ(peer.waitFor("OPEN"), "OPEN");
        return editor;
    }

    struct PeerImages {
        QImage coop, texture, frame, editor;
    };
    PeerImages peerImages()
    {
        peer.send("dump " + dumpDir.path());
        peer.waitFor("DUMPED");
        const QDir dir(dumpDir.path());
        auto load = [&](const char* name) {
            QImage image(dir.filePath(name));
            return image.isNull() ? image : image.convertToFormat(QImage::Format_RGBA8888);
        };
        return {load("coop.png"), load("texture.png"), load("frame.png"), load("editor.png")};
    }
    // Dumps until the peer's shared canvas equals `expected`.
    PeerImages peerImagesOnceEqual(const QImage& expected)
    {
        PeerImages images;
        waitUntil([&] {
            images = peerImages();
            return differingPixels(images.coop, expected) == 0;
        }, 20000);
        return images;
    }

    CoopParticipant me;
    PeerProcess peer;
    QTemporaryDir dumpDir;
    quint16 port = 0;
};

void drawHostPicture(CanvasWidget* canvas)
{
    canvas->setTool(Brush);
    canvas->setColor(QColor(230, 30, 60));
    canvas->setBrushSize(11);
    dragOnCanvas(canvas, {{20, 20}, {90, 50}, {150, 30}, {170, 120}});
    canvas->setTool(Shapes);
    canvas->setShapeType(Ellipse);
    canvas->setShapeMode(Filled);
    canvas->setColor(QColor(40, 200, 90, 180));
    dragOnCanvas(canvas, {{180, 80}, {300, 170}});
}

TEST_F(CoopEndToEndTest, StrokesAndClearsFromEitherSideGiveOneDrawingEverywhere)
{
    hostFromDock();
    peerJoins();
    DrawingWindow* editor = openEditors();
    ASSERT_NE(editor, nullptr);
    CanvasWidget* canvas = canvasOf(editor);
    CoopCanvas* shared = CoopCanvas::instance();

    // The host draws; the peer receives.
    drawHostPicture(canvas);
    const QImage hostDrawing = shared->snapshot();
    ASSERT_FALSE(fullyTransparentImage(hostDrawing));
    PeerImages seen = peerImagesOnceEqual(hostDrawing);
    EXPECT_EQ(differingPixels(seen.coop, hostDrawing), 0);
    EXPECT_EQ(differingPixels(seen.editor, hostDrawing), 0) << "the peer's editor";
    EXPECT_EQ(differingPixels(seen.texture, hostDrawing), 0) << "the peer's co-op source";
    EXPECT_EQ(differingPixels(me.sourceTexture(), hostDrawing), 0) << "this side's co-op source";
    EXPECT_EQ(differingPixels(seen.frame, me.sourceFrame()), 0) << "the two sources as libobs draws them";

    // A clear here empties the other side too.
    pushButtonNamed(editor, QStringLiteral("Clear"))->click();
    EXPECT_TRUE(fullyTransparentImage(shared->snapshot()));
    EXPECT_TRUE(fullyTransparentImage(canvas->layers().front().image));
    seen = peerImagesOnceEqual(shared->snapshot());
    EXPECT_TRUE(fullyTransparentImage(seen.coop));
    EXPECT_TRUE(fullyTransparentImage(seen.editor));
    EXPECT_TRUE(fullyTransparentImage(seen.frame));

    // The peer draws (freehand, an outlined star, a half-transparent fill
    // of everything else); this side receives.
    peer.send("draw");
    ASSERT_EQ(peer.waitFor("DREW"), "DREW");
    QImage peerDrawing;
    ASSERT_TRUE(waitUntil([&] {
        peerDrawing = peerImages().coop;
        return !fullyTransparentImage(peerDrawing) && differingPixels(shared->snapshot(), peerDrawing) == 0;
    }, 20000));
    seen = peerImages();
    EXPECT_EQ(differingPixels(canvas->layers().front().image, peerDrawing), 0) << "this side's editor";
    EXPECT_EQ(differingPixels(me.sourceTexture(), peerDrawing), 0);
    EXPECT_EQ(differingPixels(seen.texture, peerDrawing), 0);
    EXPECT_EQ(differingPixels(seen.frame, me.sourceFrame()), 0);

    // A clear there empties this side.
    peer.send("clear");
    ASSERT_EQ(peer.waitFor("CLEARED"), "CLEARED");
    ASSERT_TRUE(waitUntil([&] { return fullyTransparentImage(shared->snapshot()); }));
    EXPECT_TRUE(fullyTransparentImage(canvas->layers().front().image));
    EXPECT_TRUE(fullyTransparentImage(me.sourceTexture()));
}

TEST_F(CoopEndToEndTest, KickedPeerSeesTheReasonInAnInformationBoxAndLosesItsEditor)
{
    hostFromDock();
    peerJoins();
    DrawingWindow* editor = openEditors();
    ASSERT_NE(editor, nullptr);

    // The host's users popup: the peer's row has the Kick button.
    QToolButton* layers = nullptr;
    for (QToolButton* button : editor->findChildren<QToolButton*>())
        if (button->toolTip() == QStringLiteral("Connected users"))
            layers = button;
    ASSERT_NE(layers, nullptr);
    layers->click();
    auto* popup = editor->findChild<QFrame*>(QStringLiteral("coopUsersPopup"));
    ASSERT_TRUE(popup && popup->isVisible());
    QList<QToolButton*> kicks;
    for (QToolButton* button : popup->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("\u2715"))
            kicks.append(button);
    ASSERT_EQ(kicks.size(), 1);
    kicks.front()->click();

    // The box comes once the session's handler has returned, so the editor
    // may close before or after it: look for both from here.
    const qsizetype from = peer.scanned;
    const QString box = peer.waitFor("BOX");
    EXPECT_EQ(box, QStringLiteral("BOX information You were kicked by the host. Sorry!"));
    peer.scanned = from;
    EXPECT_FALSE(peer.waitFor("EDITOR_CLOSED").isEmpty());
    peer.send("dump " + dumpDir.path());
    EXPECT_EQ(peer.waitFor("DUMPED"), QStringLiteral("DUMPED Host or join a Quenlark: Riza co-op session"));
    EXPECT_TRUE(waitUntil([] { return CoopSession::instance()->users().size() == 1; }));
    EXPECT_TRUE(CoopSession::instance()->isHost()); // the host goes on
}

TEST_F(CoopEndToEndTest, HostEndingTheSessionWarnsThePeerAndClosesBothEditors)
{
    hostFromDock();
    peerJoins();
    QPointer<DrawingWindow> editor = openEditors();
    ASSERT_FALSE(editor.isNull());

    ModalScript modals;
    modals.then([](QWidget* question) { clickBoxButton(question, QMessageBox::Yes); });
    coopButton()->click();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("Stop hosting the co-op session?\nAll joiners will be disconnected."));
    EXPECT_FALSE(CoopSession::instance()->isActive());
    EXPECT_TRUE(waitUntil([&] { return editor.isNull(); }));
    EXPECT_EQ(coopButton()->toolTip(), QStringLiteral("Host or join a Quenlark: Riza co-op session"));

    const qsizetype from = peer.scanned; // the box and the closing come in either order
    EXPECT_EQ(peer.waitFor("BOX"), QStringLiteral("BOX warning Lost connection to the host."));
    peer.scanned = from;
    EXPECT_FALSE(peer.waitFor("EDITOR_CLOSED").isEmpty());
    peer.send("dump " + dumpDir.path());
    EXPECT_EQ(peer.waitFor("DUMPED"), QStringLiteral("DUMPED Host or join a Quenlark: Riza co-op session"));
}

} // namespace
