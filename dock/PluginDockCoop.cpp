// The dock's co-op controls: the co-op button's looks and click, the
// nickname and address dialogs, the co-op canvas set-up and the message
// boxes of the session's reports.

#include "dock/PluginDock.h"

#include "canvas/ReadableColor.h"
#include "coop/CoopSession.h"
#include "dock/CoopButtonLook.h"
#include "dock/DockRules.h"
#include "dock/SetupDialog.h"
#include "editor/EditorIcons.h"
#include "plugin/ObsCompat.h"

#include <obs-frontend-api.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kCoopTitle = QStringLiteral("Quenlark: Riza Co-op");

QWidget* coopParent()
{
    return static_cast<QWidget*>(obs_frontend_get_main_window());
}

// The co-op settings store: "nickname" and "lastJoinIp".
const QString kSettingsOrganisation = QStringLiteral("QuenlarkZari");
const QString kCoopSettingsApplication = QStringLiteral("Coop");

// Texts here may come from another machine (a kick reason, a socket
// error), so none is read as rich text.
void showCoopBox(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, kCoopTitle, text, QMessageBox::Ok, coopParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

CoopButtonState coopButtonState(const CoopSession& session)
{
    if (session.isConnecting())
        return CoopButtonState::Connecting;
    if (session.isHost())
        return CoopButtonState::Hosting;
    if (session.isLive())
        return CoopButtonState::Joined;
    return CoopButtonState::Idle;
}

} // namespace

void PluginDock::setCoopPort(int port)
{
    if (port > 0 && port <= 65535)
        coopTcpPort = quint16(port);
}

void PluginDock::updateCoopButton()
{
    const CoopSession* session = CoopSession::instance();
    // The port actually listened on: the same as the dock's unless a test
    // asked the session for a free one.
    const int port = session->hostPort() ? session->hostPort() : coopTcpPort;
    const CoopButtonLook look = coopButtonLook(coopButtonState(*session), port);
    const QColor iconColour = look.whiteIcon
                                  ? QColor(Qt::white)
                                  : QGuiApplication::palette().color(QPalette::Current, QPalette::ButtonText);
    coopButton->setIcon(makeTintedSvgIcon(usersIconSvg, iconColour, QSize(18, 18)));
    coopButton->setStyleSheet(look.styleSheet);
    coopButton->setToolTip(look.toolTip);
}

void PluginDock::onCoopSessionStateChanged()
{
    updateCoopButton();
}

// The session reports errors and kicks from inside its socket handlers, which
// go on using the socket after the signal returns. The box's own event loop
// must not run in there (it would tear down that socket under them), so the
// box is shown once the handler has returned.
void PluginDock::showCoopConnectionError(const QString& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            showCoopBox(QMessageBox::Warning, message);
            updateCoopButton();
        },
        Qt::QueuedConnection);
}

void PluginDock::showCoopKicked(const QString& reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            showCoopBox(QMessageBox::Information, reason);
            updateCoopButton();
        },
        Qt::QueuedConnection);
}

void PluginDock::onCoopButtonClicked()
{
    CoopSession* session = CoopSession::instance();
    if (session->isActive()) {
        const QString question = session->isHost()
                                     ? QStringLiteral("Stop hosting the co-op session?\n"
                                                      "All joiners will be disconnected.")
                                     : QStringLiteral("Leave the co-op session?");
        QMessageBox box(QMessageBox::Question, kCoopTitle, question, QMessageBox::Yes | QMessageBox::No,
                        coopParent());
        box.setTextFormat(Qt::PlainText);
        // The session may have ended while the question was open.
        if (box.exec() == QMessageBox::Yes)
            session->stop();
        return;
    }

    if (findCoopCanvasSources().empty()) {
        auto* dialog = new SetupDialog(coopParent(),
                                       freeSourceName(QStringLiteral("Quenlark Co-op Canvas"), sourceNameTaken));
        dialog->setWindowTitle(QStringLiteral("Create Co-op Canvas"));
        dialog->setNameTaken(sourceNameTaken);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        const QString name = accepted ? dialog->sourceName() : QString();
        dialog->deleteLater();
        if (!accepted || name.isEmpty())
            return;
        createCoopCanvasSource(name);
    }
    showCoopDialog();
}

bool PluginDock::createCoopCanvasSource(const QString& name)
{
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene();
    if (!scene)
        return false;
    return addSourceAtTop(scene, kCoopCanvasSourceId, name) != nullptr;
}

void PluginDock::showCoopDialog()
{
    QSettings settings(kSettingsOrganisation, kCoopSettingsApplication);
    QDialog dialog(coopParent(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(kCoopTitle);
    dialog.setMinimumWidth(320);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Nickname:"), &dialog));
    auto* nickEdit = new QLineEdit(settings.value(QStringLiteral("nickname")).toString(), &dialog);
    nickEdit->setMaxLength(32);
    nickEdit->setPlaceholderText(QStringLiteral("Your name"));
    layout->addWidget(nickEdit);
    auto* row = new QHBoxLayout();
    auto* hostButton = new QPushButton(QStringLiteral("Host"), &dialog);
    auto* joinButton = new QPushButton(QStringLiteral("Join"), &dialog);
    // Enter in the nickname field chooses nothing by itself.
    for (QPushButton* button : {hostButton, joinButton})
        button->setAutoDefault(false);
    row->addWidget(hostButton);
    row->addWidget(joinButton);
    layout->addLayout(row);
    auto* hint = new QLabel(QStringLiteral("You must port forward on port %1 in order to host.").arg(coopTcpPort),
                            &dialog);
    hint->setWordWrap(true);
    setMutedTextStyle(hint);
    layout->addWidget(hint);

    enum class Choice { None, Host, Join } choice = Choice::None;
    connect(hostButton, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::Host;
        dialog.accept();
    });
    connect(joinButton, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::Join;
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted || choice == Choice::None)
        return;

    QString nickname = nickEdit->text().trimmed();
    if (nickname.isEmpty())
        nickname = QStringLiteral("Anon");
    settings.setValue(QStringLiteral("nickname"), nickname);
    settings.sync();

    CoopSession* session = CoopSession::instance();
    if (choice == Choice::Host) {
        if (!session->host(nickname, coopTcpPort)) {
            showCoopBox(QMessageBox::Warning, QStringLiteral("Could not start hosting:\n") + session->lastError());
            return;
        }
        const int port = session->hostPort() ? session->hostPort() : coopTcpPort;
        showCoopBox(QMessageBox::Information,
                    QStringLiteral("Now hosting a Quenlark: Riza Co-op server on port %1!\n\n"
                                   "Please give your friends your public IP address so they can join.\n\n"
                                   "If you have not port forwarded port %1 already, please do so now, "
                                   "then stop and re-start the server.")
                        .arg(port));
        return;
    }
    QString address;
    if (askJoinAddress(address) && !address.isEmpty())
        session->join(address, nickname, coopTcpPort);
}

bool PluginDock::askJoinAddress(QString& address)
{
    QSettings settings(kSettingsOrganisation, kCoopSettingsApplication);
    QDialog dialog(coopParent(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QStringLiteral("Join Co-op Session"));
    dialog.setMinimumWidth(300);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Host's public IP address:"), &dialog));
    auto* addressEdit = new QLineEdit(settings.value(QStringLiteral("lastJoinIp")).toString(), &dialog);
    addressEdit->setPlaceholderText(QStringLiteral("e.g. 203.0.113.7"));
    layout->addWidget(addressEdit);
    auto* hint = new QLabel(QStringLiteral("Connects on port %1.").arg(coopTcpPort), &dialog);
    setMutedTextStyle(hint);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Join"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    address = addressEdit->text().trimmed();
    settings.setValue(QStringLiteral("lastJoinIp"), address);
    settings.sync();
    return true;
}
