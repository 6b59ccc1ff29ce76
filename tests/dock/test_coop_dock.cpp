// The dock's co-op controls in one process on the real libobs: the co-op
// button's looks for each state of the session, its click with the
// "Create Co-op Canvas" set-up, the nickname and address dialogs with what
// they store, and the message boxes of the session's reports.

#include "coop/CoopSession.h"
#include "dock/PluginDock.h"
#include "dock/SetupDialog.h"
#include "host/Frontend.h"
#include "tests/coop/test_coop_canvas_support.h"
#include "tests/dock/CoopTestSupport.h"
#include "tests/support/Application.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Set in a namespace-scope initialiser so that the variable is in place before the tests open any
// QSettings. The directory is static because QTemporaryDir deletes its folder when destroyed: as a
// plain local it would be gone as soon as the lambda returned.
const bool configHomeSet = [] {
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    return true;
}();

// Opens the store anew at each call. A key never written gives an invalid QVariant, which the
// tests use to tell "not stored" from "stored as an empty text".
QVariant coopSetting(const char* key)
{
    return QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Coop")).value(QLatin1String(key));
}

// The tests in this process share one config folder, so a nickname or address stored by one would
// be offered by the dialogs of the next.
void clearCoopSettings()
{
    QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Coop")).clear();
}

// The colour of the icon's opaque pixels (the icon is drawn in one colour).
QColor iconColour(const QPushButton* button)
{
    // ARGB32 gives each pixel its own alpha. The scan goes row by row and returns the first fully
    // opaque pixel; antialiased edges have a lower alpha and are passed over.
    const QImage image = button->icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y));
    // Reached when no pixel is fully opaque, or when the button has no icon: the null image then
    // has height 0 and the loops do not run.
    return QColor();
}

const QString kIdleTip = QStringLiteral("Host or join a Quenlark: Riza co-op session");
// Compared as a whole string with the button's style sheet, so any change of spacing or colour in
// the dock has to be made here too. Hosting and joined share this look.
const QString kGreen =
    QStringLiteral("QPushButton { background-color: #2e8b2e; border: 1px solid #246b24; border-radius: 4px; }");
const QString kAmber =
    QStringLiteral("QPushButton { background-color: #c8861a; border: 1px solid #9c6712; border-radius: 4px; }");

// The dock under test works on the process-wide CoopSession::instance(), while `other` is a
// separate session that can play the far end. The members are public because the lambdas of
// lookCases(), which are outside the class, use port and startOtherHost().
class CoopDockTest : public testing::Test {
public:
    void SetUp() override
    {
        (void)configHomeSet;
        // The application has to exist before me.start() builds the dock's widgets, and the
        // settings are cleared before there is a dock that could read them.
        testApplication();
        clearCoopSettings();
        QString error;
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, so it
        // has to cope with a participant that did not start.
        ASSERT_TRUE(me.start(&error)) << error.toStdString();
        port = freeLocalPort();
        me.dock->setCoopPort(port);
    }
    void TearDown() override
    {
        // The instance outlives each test; a session left running would change the button and the
        // clicks of the next one. It is stopped while the dock still exists.
        CoopSession::instance()->stop();
        other.stop();
        me.stop();
    }

    PluginDock& dock() { return *me.dock; }

    QPushButton* coopButton() { return pushButtonNamed(me.dock.get(), QString()); }

    // A host of its own in this process (not the dock's session).
    quint16 startOtherHost()
    {
        // Port 0 lets the system choose a free port, which hostPort() then reports, so this host
        // does not compete for the fixture's own port. EXPECT is used because ASSERT cannot return
        // from a function with a result.
        EXPECT_TRUE(other.host(QStringLiteral("Other"), 0));
        return other.hostPort();
    }

    CoopParticipant me;
    CoopSession other;
    // Chosen afresh in SetUp and given to the dock; the expected tooltips, hints and box texts are
    // built from it.
    quint16 port = 0;
};

// ---- the button's looks ----

struct LookCase {
    // Also becomes the end of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(CoopDockTest&, QTcpServer&)> reach; // brings the session into the state
    QString styleSheet;
    // True expects a white icon, false one in the palette's button text colour.
    bool white;
    // A function of the port, because the table is built once while each test picks its own port.
    std::function<QString(quint16)> toolTip;
};

// The parameter is an index into lookCases(), not the case itself.
class CoopButtonLookTest : public CoopDockTest, public testing::WithParamInterface<int> {};

const std::vector<LookCase>& lookCases()
{
    static const std::vector<LookCase> cases = {
        {"idle", [](CoopDockTest&, QTcpServer&) {}, QString(), false, [](quint16) { return kIdleTip; }},
        {"connecting",
         [](CoopDockTest&, QTcpServer& silent) {
             // Accepts and never answers: the join waits for its welcome.
             silent.listen(QHostAddress::LocalHost, 0);
             CoopSession::instance()->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), silent.serverPort());
             // Goes on only once the connection has reached the server, so the amber look is
             // checked while the session waits for an answer and not merely just after the call to
             // join.
             waitUntil([&] { return silent.hasPendingConnections(); });
         },
         kAmber, true, [](quint16) { return QStringLiteral("Connecting to host\u2026"); }},
        {"hosting",
         [](CoopDockTest& t, QTcpServer&) { CoopSession::instance()->host(QStringLiteral("Me"), t.port); }, kGreen,
         true, [](quint16 p) { return QStringLiteral("Hosting co-op on port %1 \u2014 click to stop").arg(p); }},
        {"joined",
         [](CoopDockTest& t, QTcpServer&) {
             CoopSession::instance()->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), t.startOtherHost());
             // The result is not checked here: if the session does not go live in time, the
             // comparisons in the test body fail instead.
             waitUntil([] { return CoopSession::instance()->isLive(); });
         },
         kGreen, true, [](quint16) { return QStringLiteral("Connected to a co-op session \u2014 click to leave"); }},
    };
    return cases;
}

TEST_P(CoopButtonLookTest, ShowsTheSessionState)
{
    // GetParam() is the row number: 0 is idle, 1 connecting, 2 hosting and 3 joined.
    const LookCase& c = lookCases()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    // Owned by the test body so that it outlives reach(); if it were destroyed there, the
    // connection would close and the connecting state could end before the checks.
    QTcpServer silent;
    c.reach(*this, silent);
    EXPECT_EQ(coopButton()->styleSheet(), c.styleSheet);
    EXPECT_EQ(coopButton()->toolTip(), c.toolTip(port));
    const QColor expected =
        c.white ? QColor(Qt::white) : QGuiApplication::palette().color(QPalette::Current, QPalette::ButtonText);
    // name() gives "#rrggbb", so the two colours are compared without alpha or the way they were
    // specified.
    EXPECT_EQ(iconColour(coopButton()).name(), expected.name());

    // Every state goes back to the idle look when the session ends.
    CoopSession::instance()->stop();
    EXPECT_EQ(coopButton()->styleSheet(), QString());
    EXPECT_EQ(coopButton()->toolTip(), kIdleTip);
}

// Range leaves out its end, so 0 to 4 gives the indices 0, 1, 2 and 3. A fifth row in lookCases()
// would not run until the end is raised to 5.
INSTANTIATE_TEST_SUITE_P(States, CoopButtonLookTest, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(lookCases()[size_t(info.param)].name);
                         });

// ---- the click ----

TEST_F(CoopDockTest, CancellingTheCoopCanvasSetUpShowsNoNicknameDialogAndStartsNothing)
{
    // The steps are queued before the click because click() returns only when the dialogs it
    // opened have closed. Each step handles one modal window, in order.
    ModalScript modals;
    QString title, proposed;
    modals.then([&](QWidget* setup) {
        title = setup->windowTitle();
        proposed = static_cast<SetupDialog*>(setup)->nameField()->text();
        static_cast<QDialog*>(setup)->reject();
    });
    coopButton()->click();
    EXPECT_EQ(title, QStringLiteral("Create Co-op Canvas"));
    EXPECT_EQ(proposed, QStringLiteral("Quenlark Co-op Canvas"));
    // One window handled means that the nickname dialog did not follow the cancelled set-up.
    EXPECT_EQ(modals.handled, 1);
    EXPECT_TRUE(dock().findCoopCanvasSources().empty());
    EXPECT_FALSE(CoopSession::instance()->isActive());
    // Invalid, not just empty: the nickname was never written.
    EXPECT_FALSE(coopSetting("nickname").isValid());
}

TEST_F(CoopDockTest, SetUpAddsTheCoopCanvasAtTheTopThenBlankNicknameHostsAsAnon)
{
    ModalScript modals;
    // Accepted untouched, so the canvas gets the proposed name that is checked below.
    modals.then([](QWidget* setup) { static_cast<QDialog*>(setup)->accept(); });
    QString nicknameTitle, initialNick, hint;
    modals.then([&](QWidget* dialog) {
        nicknameTitle = dialog->windowTitle();
        initialNick = dialog->findChild<QLineEdit*>()->text();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->wordWrap())
                hint = label->text();
        // Spaces alone count as a blank nickname: "Anon" is then both stored and used in the
        // session.
        setLineEdit(dialog, QStringLiteral("   "));
        pushButtonNamed(dialog, QStringLiteral("Host"))->click();
    });
    coopButton()->click();

    const SourceList coop = dock().findCoopCanvasSources();
    ASSERT_EQ(coop.size(), 1u);
    EXPECT_STREQ(obs_source_get_name(coop.front()), "Quenlark Co-op Canvas");
    EXPECT_EQ(nicknameTitle, QStringLiteral("Quenlark: Riza Co-op"));
    EXPECT_EQ(initialNick, QString()); // nothing stored yet
    EXPECT_EQ(hint, QStringLiteral("You must port forward on port %1 in order to host.").arg(port));
    EXPECT_EQ(coopSetting("nickname").toString(), QStringLiteral("Anon"));
    ASSERT_TRUE(CoopSession::instance()->isHost());
    EXPECT_EQ(CoopSession::instance()->hostPort(), port);
    EXPECT_EQ(CoopSession::instance()->users().front().nick, QStringLiteral("Anon"));
    // The script has no step for this box and relies on ModalScript to record and close it. The
    // set-up and nickname dialogs are not in `boxes`, which leaves a count of 1.
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, "information");
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Quenlark: Riza Co-op"));
    // The text holds %1 twice; a single arg() call fills in both places.
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral("Now hosting a Quenlark: Riza Co-op server on port %1!\n\nPlease give your friends your "
                             "public IP address so they can join.\n\nIf you have not port forwarded port %1 already, "
                             "please do so now, then stop and re-start the server.")
                  .arg(port));

    // Stop from the button; the next dialog offers the stored name, and a
    // dialog closed without a choice changes nothing.
    const int before = modals.handled;
    modals.then([](QWidget* question) { clickBoxButton(question, QMessageBox::Yes); });
    // This step serves the second click. The typed name is dropped with the rejected dialog, so
    // "Anon" has to remain in the settings.
    modals.then([&](QWidget* dialog) {
        initialNick = dialog->findChild<QLineEdit*>()->text();
        setLineEdit(dialog, QStringLiteral("Changed"));
        static_cast<QDialog*>(dialog)->reject();
    });
    coopButton()->click(); // the question
    EXPECT_FALSE(CoopSession::instance()->isActive());
    coopButton()->click(); // the co-op canvas is there: straight to the nickname
    EXPECT_EQ(initialNick, QStringLiteral("Anon"));
    EXPECT_EQ(coopSetting("nickname").toString(), QStringLiteral("Anon"));
    EXPECT_FALSE(CoopSession::instance()->isActive());
    // Exactly the question and the nickname dialog: no set-up dialog came between them.
    EXPECT_EQ(modals.handled - before, 2);
}

TEST_F(CoopDockTest, CoopCanvasInsideAGroupCountsAsPresent)
{
    obs_source_t* coop = obs_source_create("quenlark_coop_canvas", "grouped coop", nullptr, nullptr);
    obs_sceneitem_t* group = obs_scene_add_group(me.scene, "Group");
    // obs_scene_add first puts the source directly in the scene, then the item is moved into the
    // group, so no co-op canvas is left at the top level.
    obs_sceneitem_group_add_item(group, obs_scene_add(me.scene, coop));
    // Drops the reference from obs_source_create; the scene item holds its own and keeps the
    // source alive.
    obs_source_release(coop);
    ModalScript modals;
    QString firstTitle;
    modals.then([&](QWidget* dialog) {
        firstTitle = dialog->windowTitle();
        static_cast<QDialog*>(dialog)->reject();
    });
    coopButton()->click();
    // The first window is already the nickname dialog. Had the search stopped at the top level, it
    // would have been "Create Co-op Canvas".
    EXPECT_EQ(firstTitle, QStringLiteral("Quenlark: Riza Co-op"));
}

TEST_F(CoopDockTest, WithoutASceneTheSetUpAddsNothingButTheNicknameDialogStillOpens)
{
    // Only the front end's current scene is taken away; me.scene still exists, so the end of the
    // test can look into it for a stray canvas.
    hostSetCurrentScene(nullptr);
    ModalScript modals;
    modals.then([](QWidget* setup) { static_cast<QDialog*>(setup)->accept(); });
    QString secondTitle;
    modals.then([&](QWidget* dialog) {
        secondTitle = dialog->windowTitle();
        pushButtonNamed(dialog, QStringLiteral("Host"))->click();
    });
    coopButton()->click();
    EXPECT_EQ(secondTitle, QStringLiteral("Quenlark: Riza Co-op"));
    EXPECT_TRUE(CoopSession::instance()->isHost());
    EXPECT_EQ(obs_scene_get_source(me.scene) != nullptr, true);
    EXPECT_TRUE(sceneSourcesOfType(obs_scene_get_source(me.scene), kCoopCanvasSourceId).empty());
}

// Joins through the dialogs with `address` typed; the dialogs' texts.
struct JoinDialogs {
    QString title, placeholder, initialAddress, okText, hint;
};

// Queues one step for the nickname dialog and one for the address dialog, then clicks. Both have
// closed when click() returns, so the reference to `seen` stays valid. The join itself may still
// be under way, so callers wait for isLive(). The co-op canvas has to exist beforehand, or the
// set-up dialog would take the first step.
JoinDialogs joinThroughDialogs(QPushButton* coopButton, const QString& address, ModalScript& modals)
{
    JoinDialogs seen;
    modals.then([](QWidget* dialog) {
        setLineEdit(dialog, QStringLiteral("Me"));
        pushButtonNamed(dialog, QStringLiteral("Join"))->click();
    });
    modals.then([&seen, address](QWidget* dialog) {
        seen.title = dialog->windowTitle();
        auto* edit = dialog->findChild<QLineEdit*>();
        seen.initialAddress = edit->text();
        seen.placeholder = edit->placeholderText();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Connects")))
                seen.hint = label->text();
        QPushButton* ok = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Join"))
                ok = button;
        seen.okText = ok ? ok->text() : QString();
        edit->setText(address);
        ok->click();
    });
    coopButton->click();
    return seen;
}

TEST_F(CoopDockTest, EmptyAddressIsStoredAndStartsNoJoinATypedOneJoinsAndIsOfferedNextTime)
{
    // With the canvas in place the click goes straight to the nickname dialog, which is what
    // joinThroughDialogs() expects first.
    me.dock->createCoopCanvasSource(QStringLiteral("coop"));
    ModalScript modals;
    const JoinDialogs first = joinThroughDialogs(coopButton(), QStringLiteral("   "), modals);
    EXPECT_EQ(first.title, QStringLiteral("Join Co-op Session"));
    EXPECT_EQ(first.placeholder, QStringLiteral("e.g. 203.0.113.7"));
    EXPECT_EQ(first.initialAddress, QString());
    EXPECT_EQ(first.hint, QStringLiteral("Connects on port %1.").arg(port));
    // Valid but empty: the three spaces were trimmed and the result was stored, although no join
    // was started.
    EXPECT_TRUE(coopSetting("lastJoinIp").isValid());
    EXPECT_EQ(coopSetting("lastJoinIp").toString(), QString());
    EXPECT_FALSE(CoopSession::instance()->isActive());
    EXPECT_EQ(coopSetting("nickname").toString(), QStringLiteral("Me"));

    // The typed address carries no port; the join uses the dock's co-op port, so that is pointed
    // at the other host.
    me.dock->setCoopPort(startOtherHost());
    const JoinDialogs second = joinThroughDialogs(coopButton(), QStringLiteral(" 127.0.0.1 "), modals);
    EXPECT_EQ(second.initialAddress, QString());
    EXPECT_EQ(coopSetting("lastJoinIp").toString(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitUntil([] { return CoopSession::instance()->isLive(); }));
    EXPECT_EQ(coopButton()->styleSheet(), kGreen);
    // While a session is active the click would ask about leaving it instead of opening the
    // dialogs.
    CoopSession::instance()->stop();

    const JoinDialogs third = joinThroughDialogs(coopButton(), QString(), modals);
    EXPECT_EQ(third.initialAddress, QStringLiteral("127.0.0.1"));
    // The same script served all three rounds, so this covers each of them: neither an empty
    // address nor a successful join brings up a message box.
    EXPECT_TRUE(modals.boxes.isEmpty());
}

TEST_F(CoopDockTest, ClickWhileConnectingAsksToLeaveNoKeepsTheAttemptYesEndsIt)
{
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    CoopSession::instance()->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), silent.serverPort());
    // Holds directly after join(), without waiting, so the click below already finds an attempt to
    // leave.
    ASSERT_TRUE(CoopSession::instance()->isConnecting());

    ModalScript modals;
    modals.then([](QWidget* question) { clickBoxButton(question, QMessageBox::No); });
    coopButton()->click();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, "question");
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("Leave the co-op session?"));
    EXPECT_TRUE(CoopSession::instance()->isConnecting());

    modals.then([](QWidget* question) { clickBoxButton(question, QMessageBox::Yes); });
    coopButton()->click();
    EXPECT_FALSE(CoopSession::instance()->isActive());
    EXPECT_EQ(coopButton()->toolTip(), kIdleTip);
}

TEST_F(CoopDockTest, HostingOnAPortInUseWarnsWithTheSessionsErrorAndStaysIdle)
{
    // Takes the dock's port on all interfaces before the dock tries to host on it.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, port));
    me.dock->createCoopCanvasSource(QStringLiteral("coop"));
    ModalScript modals;
    modals.then([](QWidget* dialog) { pushButtonNamed(dialog, QStringLiteral("Host"))->click(); });
    coopButton()->click();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, "warning");
    // Only the start is compared, because the reason after the colon comes from the system and
    // differs between platforms.
    EXPECT_TRUE(modals.boxes[0].text.startsWith(
        QStringLiteral("Could not start hosting:\nCould not listen on port %1: ").arg(port)))
        << modals.boxes[0].text.toStdString();
    EXPECT_EQ(modals.boxes[0].format, Qt::PlainText);
    EXPECT_FALSE(CoopSession::instance()->isActive());
    EXPECT_EQ(coopButton()->toolTip(), kIdleTip);
}

// ---- the session's reports ----

TEST_F(CoopDockTest, KickReasonFromTheHostShowsAsPlainTextInAnInformationBox)
{
    // The test plays the host by hand, message by message: it takes the connection, waits for
    // "hello" and answers "welcome". Only then is the session live and the kick can follow.
    LoopbackHost host;
    CoopSession::instance()->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), host.port());
    ASSERT_TRUE(host.acceptClient());
    ASSERT_TRUE(host.receive("hello"));
    host.send({{"t", "welcome"}, {"id", 1}});
    ASSERT_TRUE(waitUntil([] { return CoopSession::instance()->isLive(); }));

    ModalScript modals;
    // Holds a tag, an image and an entity. As rich text these would be rendered and the reason
    // altered; as plain text they appear just as sent.
    const QString reason = QStringLiteral("<b>Out</b> <img src=x> &amp;");
    host.send({{"t", "kick"}, {"reason", reason}});
    // The box is opened by an arriving message and not by a click, so there is no call that
    // returns when it closes; the test has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return modals.boxes.size() == 1 && modals.idle(); }));
    EXPECT_EQ(modals.boxes[0].icon, "information");
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Quenlark: Riza Co-op"));
    EXPECT_EQ(modals.boxes[0].text, reason);
    EXPECT_EQ(modals.boxes[0].format, Qt::PlainText);
    // A recorded box may still be on its way out, so the test waits until no modal window is left
    // before it looks at the button and tears down.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_FALSE(CoopSession::instance()->isActive());
    EXPECT_EQ(coopButton()->toolTip(), kIdleTip);
}

TEST_F(CoopDockTest, RefusedJoinShowsTheSocketErrorInAWarningBox)
{
    // Nothing listens on this port, so the connection is refused.
    const quint16 closed = freeLocalPort();
    // Set up before the join so that it is there when the error box appears.
    ModalScript modals;
    CoopSession::instance()->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), closed);
    ASSERT_TRUE(waitUntil([&] { return modals.boxes.size() == 1; }));
    EXPECT_EQ(modals.boxes[0].icon, "warning");
    // The wording of a socket error depends on the system, so the test asks only that there is
    // one.
    EXPECT_FALSE(modals.boxes[0].text.isEmpty());
    EXPECT_EQ(modals.boxes[0].format, Qt::PlainText);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(coopButton()->toolTip(), kIdleTip);
}

} // namespace
