// The co-op mode of the editor window: the set-up that ties the window's
// canvas to the shared co-op canvas and the session, and the popup that
// lists the connected users with their pings (and, for the host, a Kick
// button per user).

#include "editor/DrawingWindow.h"

#include "canvas/CanvasWidget.h"
#include "canvas/Jitter.h"
#include "canvas/ReadableColor.h"
#include "canvas/TintedSvgIcon.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopSession.h"
#include "editor/EditorIcons.h"
#include "editor/LongPressButton.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The ping column: the host measures the others, its own entry has none.
QString pingText(const CoopUser& user)
{
    if (user.isHost)
        return QStringLiteral("\u2014");
    // A negative pingMs shows as an ellipsis in place of a number, while a measured 0 still reads
    // "0 ms".
    if (user.pingMs < 0)
        return QStringLiteral("\u2026");
    return QStringLiteral("%1 ms").arg(user.pingMs);
}

} // namespace

// Expects the tool bar and the canvas to be built already. The buttons are checked for null before
// use, the canvas is not. The network side meets the window here through signals only: finished
// set-up means that local strokes flow to the shared canvas and remote changes flow back to this
// one.
void DrawingWindow::setupCoopMode()
{
    setWindowTitle(QStringLiteral("Quenlark: Riza \u2014 Co-op Canvas"));
    for (QWidget* button : {static_cast<QWidget*>(undoBtn), static_cast<QWidget*>(redoBtn),
                            static_cast<QWidget*>(previewBtn)})
        if (button)
            button->hide();
    // The separator after the history buttons would stand beside the one
    // before them.
    if (redoBtn && redoBtn->parentWidget() && redoBtn->parentWidget()->layout()) {
        QLayout* bar = redoBtn->parentWidget()->layout();
        // itemAt gives null past the end of the bar, and widget() gives null for a spacer, so both
        // cases end with no separator to hide.
        QLayoutItem* next = bar->itemAt(bar->indexOf(redoBtn) + 1);
        QWidget* separator = next ? next->widget() : nullptr;
        // The separator carries no name to look it up by. It is recognised as a widget that is no
        // button and at most 2 px wide, so a wider separator would stay visible.
        if (separator && !qobject_cast<QAbstractButton*>(separator) && separator->maximumWidth() <= 2)
            separator->hide();
    }
    canvas->setScenePreviewEnabled(false);
    // The same 200 goes to applyLocalStroke below, so change the two together.
    canvas->setFillTolerance(200);
    canvas->setSharedStrokeLimits(true);
    canvas->setHistoryEnabled(false);

    CoopCanvas* shared = CoopCanvas::instance();
    {
        // The stored jitter settings go to the shared canvas, not to this window's own. Missing
        // keys give off, 50 and 20, and percentages outside 0 to 100 are clamped before they are
        // converted.
        QSettings store(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
        const bool jitterOn = store.value(QStringLiteral("jitterEnabled"), false).toBool();
        const int amount = std::clamp(store.value(QStringLiteral("jitterAmount"), 50).toInt(), 0, 100);
        const int speed = std::clamp(store.value(QStringLiteral("jitterSpeed"), 20).toInt(), 0, 100);
        shared->setJitterAmount(jitterAmountFromPercent(amount));
        // The interval is the reciprocal of the frame rate, so 10 frames per second gives 0.1. The
        // rate must therefore never be 0.
        shared->setJitterInterval(1.0f / float(jitterFpsFromPercent(speed)));
        // Switched on last, when amount and interval already hold the stored values.
        shared->setJitterEnabled(jitterOn);
    }

    // Co-op has no layers popup, so its button is given the users icon and stands for the users
    // list instead.
    if (layersBtn) {
        const QColor iconColour = QGuiApplication::palette().color(QPalette::Current, QPalette::ButtonText);
        layersBtn->setIcon(makeTintedSvgIcon(usersIconSvg, iconColour, QSize(18, 18)));
        layersBtn->setToolTip(QStringLiteral("Connected users"));
    }

    // A child of the window, so it is destroyed with it. Qt::Popup still makes it a top-level
    // window, which is why it is placed in global coordinates.
    coopUsersPopup = new QFrame(this, Qt::Popup);
    // The style sheet below selects by this name, which keeps its border and background off the
    // labels and buttons inside.
    coopUsersPopup->setObjectName(QStringLiteral("coopUsersPopup"));
    coopUsersPopup->setFrameStyle(QFrame::Box | QFrame::Plain);
    coopUsersPopup->setStyleSheet(QStringLiteral(
        "#coopUsersPopup { background: palette(window); border: 1px solid palette(mid); border-radius: 4px; }"));
    coopUsersLayout = new QVBoxLayout(coopUsersPopup);
    coopUsersLayout->setContentsMargins(8, 8, 8, 8);
    coopUsersLayout->setSpacing(4);
    coopUsersPopup->setMinimumWidth(220);

    CoopSession* session = CoopSession::instance();
    // Every connection here names the window as its context, so it ends with the window and no
    // lambda runs on a destroyed one, however long the session lives.
    connect(canvas, &CanvasWidget::coopStrokeSegment, this,
            [](Stroke piece) { CoopCanvas::instance()->applyLocalStroke(piece, 200); });
    connect(session, &CoopSession::strokeReceived, this,
            [this](Stroke s, QString) { canvas->applyRemoteStroke(s); });
    connect(session, &CoopSession::clearReceived, this, [this](QString) { canvas->clearCanvas(); });
    // The image the shared canvas adopted, not the host's as sent: what was
    // drawn here while connecting is painted over it there, and so here.
    connect(shared, &CoopCanvas::canvasAdopted, this, [this](QImage image) { canvas->resetCanvas(image); });
    // A hidden popup is left stale on purpose, since toggleCoopUsersPopup refills it before each
    // showing.
    connect(session, &CoopSession::usersChanged, this, [this](QList<CoopUser>) {
        if (coopUsersPopup && coopUsersPopup->isVisible())
            rebuildCoopUsersPopup();
    });
    connect(session, &CoopSession::sessionEnded, this, &QWidget::close);
}

void DrawingWindow::toggleCoopUsersPopup()
{
    if (!coopUsersPopup)
        return;
    if (coopUsersPopup->isVisible()) {
        coopUsersPopup->hide();
        return;
    }
    // Refilled and resized before it is placed, because the position depends on the popup's final
    // width.
    rebuildCoopUsersPopup();
    coopUsersPopup->adjustSize();
    const QPoint corner = layersBtn->mapToGlobal(QPoint(layersBtn->width(), layersBtn->height()));
    // Right edges line up, with the popup 2 px below the button: a button corner at (900, 60) and
    // a popup 220 wide give (680, 62).
    coopUsersPopup->move(corner.x() - coopUsersPopup->width(), corner.y() + 2);
    coopUsersPopup->show();
    coopUsersPopup->raise();
}

void DrawingWindow::rebuildCoopUsersPopup()
{
    // takeAt hands over the layout item but leaves its widget a child of the popup, so both must
    // be disposed of. The widget goes by deleteLater, so that a Kick button is still alive if the
    // list is rebuilt during its own click.
    while (QLayoutItem* item = coopUsersLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    CoopSession* session = CoopSession::instance();
    const QList<CoopUser> users = session->users();
    const bool hosting = session->isHost();

    auto* header = new QLabel(QStringLiteral("<b>Connected \u2014 %1</b>").arg(users.size()), coopUsersPopup);
    header->setTextFormat(Qt::RichText);
    coopUsersLayout->addWidget(header);

    for (const CoopUser& user : users) {
        auto* row = new QWidget(coopUsersPopup);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        // Kept apart from the label, so that the tool tip names the user without the host and you
        // marks.
        const QString shownName = user.nick.isEmpty() ? QStringLiteral("Anon") : user.nick;
        QString label = shownName;
        if (user.isHost)
            label += QStringLiteral("  (host)");
        if (user.isYou)
            label += QStringLiteral("  (you)");
        // Nicknames come from other machines: never read as markup.
        auto* name = new QLabel(label, row);
        name->setTextFormat(Qt::PlainText);
        // The stretch of 1 gives the name all the spare width and pushes the ping and the Kick
        // button to the right.
        rowLayout->addWidget(name, 1);
        auto* ping = new QLabel(pingText(user), row);
        ping->setTextFormat(Qt::PlainText);
        setMutedTextStyle(ping);
        rowLayout->addWidget(ping, 0);
        if (hosting && !user.isYou) {
            auto* kick = new QToolButton(row);
            kick->setText(QStringLiteral("\u2715"));
            kick->setAutoRaise(true);
            // Escaped and marked up: Qt shows a tool tip that looks like
            // markup as rich text.
            kick->setToolTip(QStringLiteral("<p style=\"white-space:pre\">Kick %1</p>").arg(shownName.toHtmlEscaped()));
            // Copied by value: the user belongs to a local list that is gone by the time the
            // button is clicked.
            const int id = user.id;
            connect(kick, &QToolButton::clicked, this, [id] { CoopSession::instance()->kick(id); });
            rowLayout->addWidget(kick);
        }
        coopUsersLayout->addWidget(row);
    }
}
