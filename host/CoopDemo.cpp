/*
 * Plays a user at the real windows: it clicks the dock's own buttons, answers the dialogs that
 * follow, opens the editor, draws with synthetic mouse events and, if a folder is given, saves
 * pictures. It all runs on the calling thread, with waits that turn nested event loops so that
 * timers and windows keep working. A timer-driven helper answers the modal dialogs, which lets a
 * click that blocks in one return. Host and joiner share most steps but differ in answers,
 * positions and strokes, and meet at the end through the joiner's picture file.
 */
#include "host/CoopDemo.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

void turn(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop until pred holds or ms passed.
bool turnUntil(const std::function<bool()>& pred, int ms)
{
    QDeadlineTimer deadline(ms);
    // The predicate is tested before the deadline, so it runs at least once and gets a last look
    // after the final 20 ms turn.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        turn(20);
    }
    return true;
}

QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QWidget* topLevelOfClass(const char* className)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits(className) && widget->isVisible())
            return widget;
    return nullptr;
}

// Answers the dialogs and boxes of the co-op button as they open.
class DialogAnswers : public QObject {
public:
    DialogAnswers(const CoopDemoOptions& options) : opts(options)
    {
        connect(&timer, &QTimer::timeout, this, &DialogAnswers::poll);
        // A modal dialog's exec turns its own event loop, in which this timer still fires; an
        // answer placed after the click would come too late.
        timer.start(20);
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::fprintf(stderr, "riza-host: %s\n", qPrintable(box->text()));
            box->accept();
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return;
        auto* field = dialog->findChild<QLineEdit*>();
        const QString title = dialog->windowTitle();
        if (title == QStringLiteral("Create Co-op Canvas")) {
            dialog->accept();
        } else if (title == QStringLiteral("Join Co-op Session")) {
            field->setText(QStringLiteral("127.0.0.1"));
            buttonWithText(dialog, QStringLiteral("Join"))->click();
        } else if (field) { // the nickname dialog
            field->setText(opts.hosting ? QStringLiteral("Host") : QStringLiteral("Guest"));
            buttonWithText(dialog, opts.hosting ? QStringLiteral("Host") : QStringLiteral("Join"))->click();
        } else {
            dialog->reject();
        }
    }

    CoopDemoOptions opts;
    QTimer timer;
};

void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    // A move carries no button of its own; the one held down is told by buttons, which is already
    // empty on release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A stroke through points given as fractions of the canvas widget.
void drawStroke(QWidget* canvas, const QList<QPointF>& points)
{
    auto at = [canvas](QPointF f) { return QPointF(f.x() * canvas->width(), f.y() * canvas->height()); };
    sendMouse(canvas, QEvent::MouseButtonPress, at(points.front()), Qt::LeftButton);
    // Sixteen moves per segment, the last one on the point itself. From (0.08, 0.75) to (0.2,
    // 0.3), step 4 lies at (0.11, 0.6375).
    for (qsizetype i = 1; i < points.size(); ++i)
        for (int step = 1; step <= 16; ++step)
            sendMouse(canvas, QEvent::MouseMove, at(points[i - 1] + (points[i] - points[i - 1]) * (step / 16.0)),
                      Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, at(points.back()), Qt::NoButton);
}

QString shotPath(const CoopDemoOptions& options, const char* name)
{
    return QDir(options.shotDir).absoluteFilePath(QString::fromLatin1(name));
}

} // namespace

int runCoopDemo(QDockWidget* dock, const CoopDemoOptions& options)
{
    QWidget* pluginDock = nullptr;
    for (QWidget* child : dock->findChildren<QWidget*>())
        if (child->inherits("PluginDock"))
            pluginDock = child;
    // The co-op button is taken to be the first one without text, while the other is found by its
    // caption, leading spaces included.
    QPushButton* coopButton = pluginDock ? buttonWithText(pluginDock, QString()) : nullptr;
    QPushButton* riza = pluginDock ? buttonWithText(pluginDock, QStringLiteral("  Riza")) : nullptr;
    if (!coopButton || !riza) {
        std::fprintf(stderr, "riza-host: the dock has no co-op button\n");
        return 1;
    }
    pluginDock->setProperty("coopPort", int(options.port));
    // Lives until the function returns, so message boxes that open during later waits are answered
    // too; afterwards dialogs are left to the user.
    auto answers = std::make_unique<DialogAnswers>(options);
    turn(200);
    // Live: the button's tool tip says it can be stopped or left. A joiner
    // started together with its host tries again while the host starts.
    bool live = false;
    // The host gets one try, the joiner ten: up to 10 waits of 5 s and 9 pauses of 1 s, about 59 s
    // before giving up.
    for (int attempt = 0; attempt < (options.hosting ? 1 : 10) && !live; ++attempt) {
        if (attempt > 0)
            turn(1000);
        coopButton->click();
        live = turnUntil([&] { return coopButton->toolTip().contains(QStringLiteral("click to")); }, 5000);
    }
    if (!live) {
        std::fprintf(stderr, "riza-host: no co-op session on port %u\n", unsigned(options.port));
        return 1;
    }
    std::printf("riza-host: co-op %s on port %u\n", options.hosting ? "hosting" : "joined", unsigned(options.port));
    std::fflush(stdout);

    if (!options.hosting) // the guest draws in a colour of its own
        QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas")).setValue("color", "#3fa9ff");
    riza->click(); // the scene holds the co-op canvas and a session runs: the co-op editor
    QWidget* editor = nullptr;
    // The predicate also stores the window it found; on a timeout editor stays null and the canvas
    // check below reports it.
    turnUntil([&] { return (editor = topLevelOfClass("DrawingWindow")) != nullptr; }, 3000);
    QWidget* canvas = nullptr;
    if (editor) {
        editor->resize(760, 480);
        editor->move(options.hosting ? 20 : 800, 40);
        for (QWidget* child : editor->findChildren<QWidget*>())
            if (child->inherits("CanvasWidget"))
                canvas = child;
    }
    if (!canvas) {
        std::fprintf(stderr, "riza-host: the co-op editor did not open\n");
        return 1;
    }
    turn(200);
    // The host's points end at 0.52 of the width and the joiner's begin at 0.55, so the two
    // strokes do not cover each other.
    if (options.hosting)
        drawStroke(canvas, {{0.08, 0.75}, {0.2, 0.3}, {0.32, 0.7}, {0.44, 0.28}, {0.52, 0.6}});
    else
        drawStroke(canvas, {{0.55, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.55, 0.8}, {0.55, 0.2}});
    if (options.shotDir.isEmpty())
        return -1;

    QDir().mkpath(options.shotDir);
    if (!options.hosting) {
        turn(1500); // the host's drawing and the welcome have long arrived
        const bool ok = editor->grab().save(shotPath(options, "riza-coop-join.png"));
        std::printf("%s\n", qPrintable(shotPath(options, "riza-coop-join.png")));
        return ok ? 0 : 1;
    }
    const QString joinShot = shotPath(options, "riza-coop-join.png");
    // The joiner's file is the signal between the processes. After 30 s without it the host goes
    // on: the joiner's image is then null with width 0, and the composite holds the host's picture
    // alone.
    if (!turnUntil([&] { return QFileInfo::exists(joinShot); }, 30000))
        std::fprintf(stderr, "riza-host: no picture from the joiner\n");
    // A file can exist before all of it is written, so this leaves the joiner time to finish it.
    turn(500);
    const QImage hostImage = editor->grab().toImage();
    hostImage.save(shotPath(options, "riza-coop-host.png"));
    std::printf("%s\n", qPrintable(shotPath(options, "riza-coop-host.png")));
    const QImage joinImage(joinShot);
    // A 12 px strip of background separates the pictures: two grabs 760 px wide give 760 + 12 +
    // 760 = 1532 px.
    QImage both(hostImage.width() + 12 + joinImage.width(), std::max(hostImage.height(), joinImage.height()),
                QImage::Format_ARGB32);
    both.fill(QColor(40, 40, 40));
    QPainter painter(&both);
    painter.drawImage(0, 0, hostImage);
    painter.drawImage(hostImage.width() + 12, 0, joinImage);
    painter.end();
    const bool ok = both.save(shotPath(options, "riza-coop.png"));
    std::printf("%s\n", qPrintable(shotPath(options, "riza-coop.png")));
    return ok ? 0 : 1;
}
