// The other participant of the co-op end-to-end test, in a process of its
// own (the session, the shared canvas and libobs are one per process). It
// runs the same dock as the test does and obeys one command per line on
// stdin, answering on stdout:
//   join PORT NICK  the co-op button's path: create the co-op canvas, the
//                   nickname dialog's Join, address 127.0.0.1; "LIVE" once welcomed
//   open            the Riza button opens the co-op editor; "OPEN"
//   draw            a freehand stroke, an ellipse and a fill by pointer events; "DREW"
//   clear           the editor's Clear button; "CLEARED"
//   dump DIR        coop.png (shared canvas), texture.png and frame.png (the co-op
//                   source), editor.png (the editor's layer, if open); "DUMPED <tooltip>"
// and on its own: "BOX <icon> <text>" for every message box (answered with
// OK), "EDITOR_CLOSED" when the co-op editor goes, "ENDED" at sessionEnded.

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "dock/PluginDock.h"
#include "editor/DrawingWindow.h"
#include "tests/dock/CoopTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);

    CoopParticipant me;
    QString error;
    if (!me.start(&error)) {
        say(QStringLiteral("FAILED ") + error);
        return 1;
    }
    {
        QSettings store(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
        store.setValue("brushSize", 9);
    }
    PluginDock& dock = *me.dock;
    QPointer<DrawingWindow> editor;

    ModalScript modals;
    int boxesSaid = 0;
    QTimer boxReporter;
    QObject::connect(&boxReporter, &QTimer::timeout, [&] {
        for (; boxesSaid < modals.boxes.size(); ++boxesSaid) {
            const ShownBox& box = modals.boxes[boxesSaid];
            say(QStringLiteral("BOX %1 %2%3")
                    .arg(box.icon, box.format == Qt::PlainText ? QString() : QStringLiteral("[rich] "),
                         QString(box.text).replace('\n', QStringLiteral("\\n"))));
        }
    });
    boxReporter.start(5);

    CoopSession* session = CoopSession::instance();
    QObject::connect(session, &CoopSession::connectedToHost, [] { say(QStringLiteral("LIVE")); });
    QObject::connect(session, &CoopSession::sessionEnded, [] { say(QStringLiteral("ENDED")); });

    auto run = [&](const QStringList& words) {
        const QString command = words.value(0);
        if (command == "join" && words.size() >= 3) {
            dock.setCoopPort(words[1].toInt());
            const QString nick = words[2];
            modals.then([](QWidget* setup) { static_cast<QDialog*>(setup)->accept(); });
            modals.then([nick](QWidget* dialog) {
                setLineEdit(dialog, nick);
                pushButtonNamed(dialog, QStringLiteral("Join"))->click();
            });
            modals.then([](QWidget* dialog) {
                setLineEdit(dialog, QStringLiteral("127.0.0.1"));
                pushButtonNamed(dialog, QStringLiteral("Join"))->click();
            });
            pushButtonNamed(&dock, QString())->click(); // the co-op button has no text
        } else if (command == "open") {
            pushButtonNamed(&dock, QStringLiteral("  Riza"))->click();
            editor = dock.coopEditorWindow();
            if (editor) {
                editor->resize(900, 600);
                QObject::connect(editor, &QObject::destroyed, [] { say(QStringLiteral("EDITOR_CLOSED")); });
            }
            say(editor ? QStringLiteral("OPEN") : QStringLiteral("NO_EDITOR"));
        } else if (command == "draw" && editor) {
            CanvasWidget* canvas = canvasOf(editor);
            canvas->setTool(Brush);
            canvas->setColor(QColor(20, 90, 230));
            dragOnCanvas(canvas, {{200, 30}, {260, 60}, {300, 140}});
            canvas->setTool(Shapes);
            canvas->setShapeType(Star);
            canvas->setShapeMode(Outline);
            dragOnCanvas(canvas, {{30, 100}, {120, 170}});
            canvas->setTool(FillBucket);
            canvas->setColor(QColor(250, 220, 0, 160));
            clickOnCanvas(canvas, {5, 5});
            say(QStringLiteral("DREW"));
        } else if (command == "clear" && editor) {
            pushButtonNamed(editor, QStringLiteral("Clear"))->click();
            say(QStringLiteral("CLEARED"));
        } else if (command == "dump" && words.size() >= 2) {
            const QDir dir(words[1]);
            CoopCanvas::instance()->snapshot().save(dir.filePath("coop.png"));
            me.sourceTexture().save(dir.filePath("texture.png"));
            me.sourceFrame().save(dir.filePath("frame.png"));
            QFile::remove(dir.filePath("editor.png"));
            if (CanvasWidget* canvas = canvasOf(editor))
                canvas->layers().front().image.save(dir.filePath("editor.png"));
            QPushButton* coopButton = pushButtonNamed(&dock, QString());
            say(QStringLiteral("DUMPED ") + coopButton->toolTip());
        } else if (command == "quit") {
            QCoreApplication::quit();
        } else {
            say(QStringLiteral("UNKNOWN ") + words.join(' '));
        }
    };

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit(); // the test went away
            return;
        }
        pending.append(chunk, qsizetype(got));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            // Run from the event loop, not inside the notifier: a command
            // may open modal dialogs with loops of their own.
            QTimer::singleShot(0, &app, [&run, line] { run(line.split(' ', Qt::SkipEmptyParts)); });
        }
    });
    say(QStringLiteral("READY"));
    const int result = app.exec();
    if (editor)
        delete editor.data();
    session->stop();
    me.stop();
    return result;
}
