// The co-op mode of the editor window on the real libobs, with real sessions
// on 127.0.0.1: the set-up, the pieces drawn by pointer events reaching the
// shared canvas and the other participants, clears both ways, the host's
// image adopted on the welcome, the users popup of host and client, the
// window's end with the session, and the limits a piece is fitted to before
// the editor paints it.

#include "canvas/CanvasWidget.h"
#include "canvas/Jitter.h"
#include "canvas/StrokePainter.h"
#include "coop/CoopCanvas.h"
#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"
#include "editor/DrawingWindow.h"
#include "editor/LongPressButton.h"
#include "tests/coop/test_coop_canvas_support.h"
#include "tests/dock/CoopTestSupport.h"
#include "tests/editor/DrawingWindowTestSupport.h"
#include "tests/support/Application.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Runs while globals are initialised, before a test can open QSettings, so that the settings are
// read and written below a temporary directory and not in the user's own. The directory is static
// to last until the process ends.
const bool configHomeSet = [] {
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    return true;
}();

using Access = DrawingWindowTestAccess;

// Writes to the same store that SetUp empties. The temporary QSettings is destroyed at the end of
// the statement, which passes the value on to later readers, so call this before the editor is
// opened.
void setCanvasSetting(const char* key, const QVariant& value)
{
    QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas")).setValue(QLatin1String(key), value);
}

// Strokes and clears a participant's session received.
struct Received {
    // Counts from construction on; what arrived earlier is not included. Tests therefore create it
    // before the action whose messages they wait for.
    explicit Received(CoopSession* session)
    {
        QObject::connect(session, &CoopSession::strokeReceived, session,
                         [this](Stroke s, QString) { strokes.append(s); });
        QObject::connect(session, &CoopSession::clearReceived, session, [this](QString) { ++clears; });
    }
    QList<Stroke> strokes;
    int clears = 0;
};

// One row of the users popup as shown.
struct UserRow {
    QString name;
    Qt::TextFormat nameFormat = Qt::AutoText;
    QString ping;
    // Null when the row has no button. The button belongs to the popup and is only borrowed here.
    QToolButton* kick = nullptr;
};

struct UsersPopup {
    QString header;
    QList<UserRow> rows;
};

// Reads the popup by its structure: a label directly in the layout is the header, and another
// widget there is a user's row, whose first label is the name and second the ping. Without a
// vertical layout the result is empty.
UsersPopup readUsersPopup(QFrame* popup)
{
    UsersPopup shown;
    auto* layout = qobject_cast<QVBoxLayout*>(popup->layout());
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (auto* header = qobject_cast<QLabel*>(widget)) {
            shown.header = header->text();
            continue;
        }
        const QList<QLabel*> labels = widget->findChildren<QLabel*>();
        UserRow row;
        if (labels.size() >= 2) {
            row.name = labels[0]->text();
            row.nameFormat = labels[0]->textFormat();
            row.ping = labels[1]->text();
        }
        // A row is added even if its labels were not found, so the number of rows stays true and a
        // test fails on the empty name instead.
        row.kick = widget->findChild<QToolButton*>();
        shown.rows.append(row);
    }
    return shown;
}

// Hosts or joins with the process-wide session and canvas, while further participants get sessions
// of their own. As those two outlive a test, SetUp empties the canvas and TearDown stops the
// session.
class CoopEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        (void)configHomeSet;
        testApplication();
        // Clears what an earlier test, or the editor it opened, may have stored, so the editor
        // starts from its defaults.
        QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas")).clear();
        QString error;
        ASSERT_TRUE(me.start(&error)) << error.toStdString();
        modals = std::make_unique<ModalScript>();
        session = CoopSession::instance();
        shared = CoopCanvas::instance();
        shared->clearLocal();
    }
    void TearDown() override
    {
        // The editor goes before the session stops, because the end of a session closes an open
        // editor. The peers follow once the session they joined has ended.
        editor.reset();
        session->stop();
        peers.clear();
        me.stop();
    }

    DrawingWindow* openEditor()
    {
        // The third argument selects the co-op mode. Assigning here destroys an editor opened
        // earlier in the same test.
        editor = std::make_unique<DrawingWindow>(nullptr, nullptr, true);
        editor->resize(900, 600);
        editor->show();
        return editor.get();
    }
    CanvasWidget* canvas() { return Access::canvas(editor.get()); }
    QFrame* usersPopup() { return editor->findChild<QFrame*>(QStringLiteral("coopUsersPopup")); }

    // This process hosts; a client of its own joins with `nick`.
    CoopSession* joinPeer(const QString& nick)
    {
        // Held through pointers, so the address returned for one peer stays valid when a later
        // join makes the vector grow. The peers live until TearDown.
        peers.push_back(std::make_unique<CoopSession>());
        CoopSession* peer = peers.back().get();
        // The session must be hosting already, since the port to join is asked from it.
        peer->join(QStringLiteral("127.0.0.1"), nick, session->hostPort());
        // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return peer->isLive(); }));
        return peer;
    }

    CoopParticipant me;
    std::unique_ptr<ModalScript> modals; // the dock's message boxes, answered with OK
    CoopSession* session = nullptr;
    CoopCanvas* shared = nullptr;
    std::unique_ptr<DrawingWindow> editor;
    std::vector<std::unique_ptr<CoopSession>> peers;
};

// ---- set-up ----

TEST_F(CoopEditorTest, SetUpHidesHistoryAndPreviewAndTurnsLayersIntoTheUsersButton)
{
    openEditor();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Quenlark: Riza \u2014 Co-op Canvas"));
    // isHidden reports a button that was hidden on purpose, which a mere check for visibility
    // would not tell from one whose window is not shown.
    EXPECT_TRUE(Access::undoBtn(editor.get())->isHidden());
    EXPECT_TRUE(Access::redoBtn(editor.get())->isHidden());
    EXPECT_TRUE(Access::previewBtn(editor.get())->isHidden());
    EXPECT_EQ(Access::layersBtn(editor.get())->toolTip(), QStringLiteral("Connected users"));
    EXPECT_EQ(Access::layerPanel(editor.get()), nullptr);
    QFrame* popup = usersPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popup->minimumWidth(), 220);
    EXPECT_FALSE(popup->isVisible());
    // The editor's layer has the size of the shared canvas, so a coordinate means the same pixel
    // in both.
    EXPECT_EQ(canvas()->layers().front().image.size(), QSize(shared->width(), shared->height()));
}

struct StoredJitter {
    const char* name;
    // An invalid QVariant leaves the key out of the store, which tests the default; this differs
    // from storing 0 or false.
    QVariant enabled, amount, speed; // invalid: not stored
    bool expectOn;
    int amountPercent, speedPercent; // after clamping
};

class CoopEditorJitterTest : public CoopEditorTest, public testing::WithParamInterface<StoredJitter> {};

TEST_P(CoopEditorJitterTest, StoredJitterGoesToTheSharedCanvas)
{
    const StoredJitter& c = GetParam();
    if (c.enabled.isValid())
        setCanvasSetting("jitterEnabled", c.enabled);
    if (c.amount.isValid())
        setCanvasSetting("jitterAmount", c.amount);
    if (c.speed.isValid())
        setCanvasSetting("jitterSpeed", c.speed);
    // Puts the canvas into the opposite state first, so the check below passes only if opening the
    // editor really sets it.
    shared->setJitterEnabled(!c.expectOn);
    openEditor();
    EXPECT_EQ(shared->jitterEnabled(), c.expectOn);
    EXPECT_FLOAT_EQ(shared->jitterAmount(), jitterAmountFromPercent(c.amountPercent));
    // The interval is one second divided by the frame rate, and the canvas does not go below 0.01.
    EXPECT_FLOAT_EQ(shared->jitterInterval(),
                    std::max(0.01f, 1.0f / float(jitterFpsFromPercent(c.speedPercent))));
    // The canvas is shared by the whole process, so jitter left on would carry over into later
    // tests.
    shared->setJitterEnabled(false);
}

// With nothing stored the editor uses off, 50 and 20. In the last case 250 is brought down to 100
// and -7 up to 0.
INSTANTIATE_TEST_SUITE_P(
    Store, CoopEditorJitterTest,
    testing::Values(StoredJitter{"nothing_stored", {}, {}, {}, false, 50, 20},
                    StoredJitter{"on_extremes", true, 0, 100, true, 0, 100},
                    StoredJitter{"out_of_range_clamped", true, 250, -7, true, 100, 0}),
    [](const testing::TestParamInfo<StoredJitter>& info) { return std::string(info.param.name); });

TEST_F(CoopEditorTest, JitterControlsAlsoSetTheSharedCanvas)
{
    openEditor();
    Access::jitterBtn(editor.get())->click();
    // Compares with the button's own state after the click, so the test does not depend on how it
    // started.
    EXPECT_EQ(shared->jitterEnabled(), Access::jitterBtn(editor.get())->isChecked());
    // The slider and the spin box are both tried, with different values, so that neither can pass
    // on what the other has set.
    Access::jitterSlider(editor.get())->setValue(80);
    EXPECT_FLOAT_EQ(shared->jitterAmount(), jitterAmountFromPercent(80));
    Access::jitterSpin(editor.get())->setValue(10);
    EXPECT_FLOAT_EQ(shared->jitterAmount(), jitterAmountFromPercent(10));
    Access::jitterSpeedSlider(editor.get())->setValue(100);
    EXPECT_FLOAT_EQ(shared->jitterInterval(), 1.0f / float(jitterFpsFromPercent(100)));
    Access::jitterSpeedSpin(editor.get())->setValue(0);
    EXPECT_FLOAT_EQ(shared->jitterInterval(), 1.0f / float(jitterFpsFromPercent(0)));
    shared->setJitterEnabled(false);
}

// ---- drawing ----

TEST_F(CoopEditorTest, EachPieceIsPaintedIntoTheSharedCanvasAndSentWhenItIsMade)
{
    // Port 0 leaves the choice of a free port to the system, and joinPeer asks the session for the
    // result.
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    CoopSession* peer = joinPeer(QStringLiteral("Peer"));
    // Connected before the first stroke, so that none is missed.
    Received got(peer);
    openEditor();

    canvas()->setTool(Brush);
    canvas()->setColor(QColor(200, 20, 20));
    dragOnCanvas(canvas(), {{20, 20}, {120, 40}});
    canvas()->setTool(Shapes);
    canvas()->setShapeType(Heart);
    dragOnCanvas(canvas(), {{150, 60}, {250, 160}});
    clickOnCanvas(canvas(), {300, 20}); // no drag: no shape
    canvas()->setTool(Brush);
    clickOnCanvas(canvas(), {60, 150}); // a dot
    canvas()->setTool(FillBucket);
    clickOnCanvas(canvas(), {5, 170});
    ASSERT_TRUE(waitUntil([&] { return got.strokes.size() >= 3; }));
    // The pieces arrive one after another, so each poll paints everything received so far onto a
    // fresh transparent image, until it matches. Order matters: a fill depends on what was painted
    // before it. 200 is the fill tolerance used for the shared canvas.
    ASSERT_TRUE(waitUntil([&] {
        QImage mirror(shared->width(), shared->height(), QImage::Format_RGBA8888);
        mirror.fill(Qt::transparent);
        for (const Stroke& s : std::as_const(got.strokes))
            paintStroke(&mirror, s, 200);
        return differingPixels(mirror, shared->snapshot()) == 0;
    })) << "the peer's pieces, painted in order, give the shared canvas";

    int shapes = 0, fills = 0, dots = 0, twoPoint = 0;
    for (const Stroke& s : std::as_const(got.strokes)) {
        shapes += s.shape;
        fills += s.fill;
        // A dot is a stroke with a single point, while a brush drag travels as many strokes of two
        // points each. The click with the shape tool must add nothing to these counts.
        dots += !s.shape && !s.fill && s.points.size() == 1;
        twoPoint += !s.shape && !s.fill && s.points.size() == 2;
    }
    EXPECT_EQ(shapes, 1);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(dots, 1);
    EXPECT_GT(twoPoint, 10); // the drag, piece by piece
    // The editor shows the shape, dot and fill exactly as everybody else.
    const QImage own = canvas()->layers().front().image;
    // (200, 120) lies within the box the heart was dragged over, and (5, 170) is where the fill
    // began.
    EXPECT_EQ(own.pixelColor(200, 120), shared->snapshot().pixelColor(200, 120));
    EXPECT_EQ(own.pixelColor(5, 170), shared->snapshot().pixelColor(5, 170));
}

TEST_F(CoopEditorTest, FillAfterTheToleranceSliderMovedFillsHereWithItAndForEverybodyWithTwoHundred)
{
    openEditor();
    // One piece, painted alike here and in the shared canvas.
    canvas()->setTool(Shapes);
    canvas()->setShapeType(Rectangle);
    canvas()->setShapeMode(Filled);
    canvas()->setColor(QColor(20, 20, 20, 150));
    dragOnCanvas(canvas(), {{40, 80}, {280, 100}});
    // Both pictures must be equal before the fill; otherwise a later difference would not prove
    // that the tolerance caused it.
    ASSERT_EQ(differingPixels(canvas()->layers().front().image, shared->snapshot()), 0);
    Access::fillToleranceSlider(editor.get())->setValue(30);
    canvas()->setTool(FillBucket);
    canvas()->setColor(QColor(0, 0, 255));
    // Starts on the empty canvas outside the rectangle. The stroke's alpha of 150 lies between the
    // two tolerances, so the fill with 200 crosses it and the fill with 30 does not.
    clickOnCanvas(canvas(), {5, 5});
    EXPECT_EQ(shared->snapshot().pixelColor(160, 90), QColor(0, 0, 255)) << "200 runs over the faint stroke";
    EXPECT_EQ(canvas()->layers().front().image.pixelColor(160, 90).alpha(), 150) << "30 stops at it";
}

TEST_F(CoopEditorTest, ClearHereClearsForEverybodyAndAClearFromAnotherClearsHere)
{
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    CoopSession* peer = joinPeer(QStringLiteral("Peer"));
    Received got(peer);
    openEditor();
    canvas()->setTool(Brush);
    dragOnCanvas(canvas(), {{20, 20}, {200, 150}});
    // Without something drawn first, the checks for an empty canvas below would pass even if the
    // clear did nothing.
    ASSERT_FALSE(fullyTransparentImage(shared->snapshot()));

    pushButtonNamed(editor.get(), QStringLiteral("Clear"))->click();
    EXPECT_TRUE(fullyTransparentImage(shared->snapshot()));
    EXPECT_TRUE(fullyTransparentImage(canvas()->layers().front().image));
    // The editor and the shared canvas are cleared at once, but the peer hears of it over the
    // network and has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return got.clears == 1; }));

    dragOnCanvas(canvas(), {{20, 150}, {200, 20}});
    ASSERT_FALSE(fullyTransparentImage(canvas()->layers().front().image));
    peer->sendClear();
    // The clear comes in through the event loop, so the layer empties some time after sendClear
    // has returned.
    EXPECT_TRUE(waitUntil([&] { return fullyTransparentImage(canvas()->layers().front().image); }));
    EXPECT_TRUE(fullyTransparentImage(shared->snapshot()));
}

// Undo is hidden in co-op, so no edit may keep a copy of the layer for it:
// twenty clears from others used to hold twenty whole layers.
TEST_F(CoopEditorTest, KeepsNoHistorySoNoEditOrClearCopiesTheLayer)
{
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    CoopSession* peer = joinPeer(QStringLiteral("Peer"));
    openEditor();
    // Counts the signals that announce an undo; those that report none add 0.
    int undoOffered = 0;
    QObject::connect(canvas(), &CanvasWidget::undoAvailabilityChanged, canvas(),
                     [&](bool available) { undoOffered += available; });
    // The first paint gives the layer pixels of its own (it starts as the
    // shared canvas's snapshot); from then on they are edited in place.
    canvas()->setTool(Brush);
    dragOnCanvas(canvas(), {{20, 20}, {60, 40}});
    // Only the address is kept, and constBits does not detach the image. QImage shares its pixels
    // until one holder writes, so a copy kept for undo would make the next edit move the layer to
    // a new buffer and change this address.
    const uchar* const pixels = canvas()->layers().front().image.constBits();

    for (int i = 0; i < 20; ++i) {
        peer->sendStroke(dot(float(10 + 20 * i), 10, QColor(0, 0, 255), 12));
        peer->sendClear();
    }
    Received got(peer);
    session->sendClear(); // a marker behind the twenty
    ASSERT_TRUE(waitUntil([&] { return got.clears == 1; }));
    dragOnCanvas(canvas(), {{20, 150}, {200, 20}});
    canvas()->setTool(Shapes);
    dragOnCanvas(canvas(), {{150, 60}, {250, 160}});
    canvas()->setTool(FillBucket);
    clickOnCanvas(canvas(), {5, 170});
    pushButtonNamed(editor.get(), QStringLiteral("Clear"))->click();

    // The same address means that brush, shape, fill and clear wrote into the one buffer in place.
    EXPECT_EQ(canvas()->layers().front().image.constBits(), pixels);
    EXPECT_EQ(undoOffered, 0);
    // With a history this would bring back what was there before the Clear; without one the layer
    // stays empty.
    canvas()->undo();
    EXPECT_TRUE(fullyTransparentImage(canvas()->layers().front().image));
}

TEST_F(CoopEditorTest, OnTheWelcomeTheEditorShowsTheAdoptedImageWithWhatWasDrawnMeanwhile)
{
    // A host played by the test itself, which allows the welcome to be held back until something
    // has been drawn.
    LoopbackHost host;
    session->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), host.port());
    ASSERT_TRUE(host.acceptClient());
    ASSERT_TRUE(host.receive("hello"));
    openEditor(); // while connecting
    canvas()->setTool(Brush);
    // Wide enough for the pixel at the click to be covered fully, so its colour can be compared
    // exactly.
    canvas()->setBrushSize(16);
    canvas()->setColor(QColor(255, 0, 255));
    clickOnCanvas(canvas(), {100, 100});

    QImage hostImage(shared->width(), shared->height(), QImage::Format_RGBA8888);
    // Opaque and different from the dot, so each pixel shows whether it came from the host or from
    // the editor.
    hostImage.fill(QColor(10, 120, 10, 255));
    host.send({{"t", "welcome"}, {"id", 1}, {"canvas", encodeCanvas(hostImage)}});
    ASSERT_TRUE(waitUntil([&] { return session->isLive(); }));
    const QImage own = canvas()->layers().front().image;
    // Adopting the image must lay it beneath the local dot, in the editor as well as in the shared
    // canvas; replacing the picture outright would lose the dot.
    EXPECT_EQ(differingPixels(own, shared->snapshot()), 0);
    EXPECT_EQ(own.pixelColor(100, 100), QColor(255, 0, 255)) << "the dot drawn while connecting";
    EXPECT_EQ(own.pixelColor(10, 10), QColor(10, 120, 10)) << "the host's drawing";
}

// ---- users popup ----

TEST_F(CoopEditorTest, HostsPopupListsEveryoneWithPingsAndKicksOthers)
{
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    joinPeer(QStringLiteral("Plain"));
    // A name made of tags and an entity, to show in which places it would be taken for markup.
    CoopSession* html = joinPeer(QStringLiteral("<b>Bold</b> &amp; <img src=x>"));
    // The host itself counts, so two peers make three. Waiting here makes the first popup
    // complete.
    ASSERT_TRUE(waitUntil([&] { return session->users().size() == 3; }));
    openEditor();
    Access::layersBtn(editor.get())->click();
    QFrame* popup = usersPopup();
    ASSERT_TRUE(popup->isVisible());
    // Right edge under the button's right edge, 2 px below it.
    QToolButton* anchor = Access::layersBtn(editor.get());
    // The bottom right corner of the button in screen coordinates, because a popup is a window of
    // its own and its position is given on the screen.
    const QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
    // (Within the frame margin a platform may add to a placed window.)
    EXPECT_LE(std::abs(popup->pos().x() - (corner.x() - popup->width())), 2);
    EXPECT_LE(std::abs(popup->pos().y() - (corner.y() + 2)), 2);

    UsersPopup shown = readUsersPopup(popup);
    EXPECT_EQ(shown.header, QStringLiteral("<b>Connected \u2014 3</b>"));
    ASSERT_EQ(shown.rows.size(), 3);
    EXPECT_EQ(shown.rows[0].name, QStringLiteral("Me  (host)  (you)"));
    EXPECT_EQ(shown.rows[0].ping, QStringLiteral("\u2014"));
    // The host's own row has no button, so it cannot kick itself.
    EXPECT_EQ(shown.rows[0].kick, nullptr);
    EXPECT_EQ(shown.rows[1].name, QStringLiteral("Plain"));
    // The label shows the name unchanged because its format is plain text, as checked below; the
    // header, in contrast, uses markup.
    EXPECT_EQ(shown.rows[2].name, QStringLiteral("<b>Bold</b> &amp; <img src=x>"));
    for (const UserRow& row : std::as_const(shown.rows))
        EXPECT_EQ(row.nameFormat, Qt::PlainText);
    for (int i : {1, 2}) {
        EXPECT_EQ(shown.rows[i].ping, QStringLiteral("\u2026")) << "not measured yet";
        ASSERT_NE(shown.rows[i].kick, nullptr);
        EXPECT_EQ(shown.rows[i].kick->text(), QStringLiteral("\u2715"));
    }
    // The tool tip shows the name as typed, not as markup.
    EXPECT_TRUE(shown.rows[2].kick->toolTip().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt; &amp;amp;")));

    // Pings arrive with the next users list while the popup is open.
    ASSERT_TRUE(waitUntil([&] {
        // Read again on every poll, because the popup's content is renewed as users lists arrive
        // and earlier results go stale.
        shown = readUsersPopup(popup);
        return shown.rows.size() == 3 && shown.rows[1].ping.endsWith(QStringLiteral(" ms")) &&
               shown.rows[2].ping.endsWith(QStringLiteral(" ms"));
    }, 10000));
    const QList<CoopUser> users = session->users();
    EXPECT_EQ(shown.rows[1].ping, QStringLiteral("%1 ms").arg(users[1].pingMs));

    // Kick the one with the HTML name: it goes, and the open popup follows.
    shown.rows[2].kick->click();
    EXPECT_TRUE(waitUntil([&] { return !html->isActive(); }));
    ASSERT_TRUE(waitUntil([&] { return readUsersPopup(popup).rows.size() == 2; }));
    EXPECT_EQ(readUsersPopup(popup).header, QStringLiteral("<b>Connected \u2014 2</b>"));

    // The button closes it again.
    Access::layersBtn(editor.get())->click();
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(CoopEditorTest, ClientsPopupHasNoKickButtonsAndMarksItsOwnRow)
{
    // A second session in the same process plays the host, and the process-wide one used by the
    // editor becomes the client.
    CoopSession other;
    ASSERT_TRUE(other.host(QStringLiteral("Hostess"), 0));
    session->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), other.hostPort());
    // Live alone is not enough: the popup is read once, right after it opens, so both users must
    // be known by then.
    ASSERT_TRUE(waitUntil([&] { return session->isLive() && session->users().size() == 2; }));
    openEditor();
    Access::layersBtn(editor.get())->click();
    const UsersPopup shown = readUsersPopup(usersPopup());
    ASSERT_EQ(shown.rows.size(), 2);
    EXPECT_EQ(shown.rows[0].name, QStringLiteral("Hostess  (host)"));
    EXPECT_EQ(shown.rows[0].ping, QStringLiteral("\u2014"));
    EXPECT_EQ(shown.rows[1].name, QStringLiteral("Me  (you)"));
    for (const UserRow& row : shown.rows)
        EXPECT_EQ(row.kick, nullptr);
    // The host is local to this test and is destroyed before TearDown runs, so both ends are
    // stopped here, the client first.
    session->stop();
    other.stop();
}

TEST_F(CoopEditorTest, UsersChangeWhileThePopupIsHiddenIsShownWhenItOpens)
{
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    openEditor();
    // Opened and closed once, so that the popup holds the row of an earlier state. It can then be
    // seen that the join leaves it alone until the next opening.
    Access::layersBtn(editor.get())->click();
    EXPECT_EQ(readUsersPopup(usersPopup()).rows.size(), 1);
    Access::layersBtn(editor.get())->click();
    ASSERT_FALSE(usersPopup()->isVisible());
    joinPeer(QStringLiteral("Late"));
    ASSERT_TRUE(waitUntil([&] { return session->users().size() == 2; }));
    EXPECT_EQ(readUsersPopup(usersPopup()).rows.size(), 1) << "not rebuilt while hidden";
    Access::layersBtn(editor.get())->click();
    EXPECT_EQ(readUsersPopup(usersPopup()).rows.size(), 2);
}

// ---- the window's end ----

TEST_F(CoopEditorTest, SessionEndClosesTheEditorARefusedAttemptDoesNot)
{
    // Nothing is expected to listen on that port, so the attempt fails and the session never
    // becomes live.
    session->join(QStringLiteral("127.0.0.1"), QStringLiteral("Me"), freeLocalPort());
    // Not held by a smart pointer: with WA_DeleteOnClose the window deletes itself when it closes,
    // and an owner would delete it a second time. The QPointer below turns null at that moment.
    auto* window = new DrawingWindow(nullptr, nullptr, true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QPointer<DrawingWindow> guard = window;
    ASSERT_TRUE(waitUntil([&] { return !session->isActive(); }));
    // Gives a close that was merely queued the chance to run, so the check that the window is
    // still there means something.
    settle();
    ASSERT_FALSE(guard.isNull()) << "a refused attempt leaves the editor open";
    ASSERT_EQ(modals->boxes.size(), 1); // the dock's warning
    EXPECT_EQ(modals->boxes[0].icon, "warning");
    // What is drawn now goes only into this process's shared canvas.
    canvasOf(window)->setTool(Brush);
    clickOnCanvas(canvasOf(window), {50, 50});
    EXPECT_FALSE(fullyTransparentImage(shared->snapshot()));

    // This session does become live before it stops, which is the difference from the refused
    // attempt, and the same window must now close.
    ASSERT_TRUE(session->host(QStringLiteral("Me"), 0));
    session->stop();
    // A window deleted on close goes through the event loop, so it is still there when stop()
    // returns.
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(CoopEditorTest, UndoKeysAreNeitherHandledNorConsumed)
{
    openEditor();
    canvas()->setTool(Brush);
    dragOnCanvas(canvas(), {{20, 20}, {200, 150}});
    const QImage before = canvas()->layers().front().image;
    editor->activateWindow();
    // Qt sends ShortcutOverride ahead of the key press to ask whether a widget wants the key. The
    // filter is called directly, and false means that the event passes on untouched.
    for (QEvent::Type type : {QEvent::ShortcutOverride, QEvent::KeyPress}) {
        QKeyEvent key(type, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(editor->eventFilter(canvas(), &key));
    }
    // The drawing is unchanged, so the key did not undo anything on the way either.
    EXPECT_EQ(differingPixels(canvas()->layers().front().image, before), 0);
}

// ---- the limits every participant paints by ----

// A co-op canvas widget of 3840 x 2160 in a window of 160 x 90: one widget
// pixel is 24 canvas pixels, so a drag that leaves the window by a few
// thousand pixels ends far beyond the coordinates the receivers keep.
class SharedLimitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        (void)configHomeSet;
        testApplication();
        registerStrokeMetaType();
        widget = std::make_unique<CanvasWidget>(3840, 2160);
        widget->resize(160, 90);
        widget->show();
        // Collects the pieces exactly as they would be sent, without a session or a network.
        QObject::connect(widget.get(), &CanvasWidget::coopStrokeSegment, widget.get(),
                         [this](Stroke s) { pieces.append(s); });
    }

    // What a receiver paints from the pieces, each decoded from the wire.
    QImage receiversImage()
    {
        QImage image(3840, 2160, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
        for (const Stroke& piece : std::as_const(pieces)) {
            Stroke decoded;
            // The trip through JSON matters: decoding is where receivers refuse a stroke or clamp
            // its coordinates, so painting the piece directly would hide the difference these
            // tests look for.
            EXPECT_TRUE(strokeFromJson(strokeToJson(piece), &decoded)) << "refused by the receivers";
            paintStroke(&image, decoded, 200);
        }
        return image;
    }

    // Sends a press, eight evenly spaced moves and a release straight to the widget. Points
    // outside it are allowed, as in a real drag that leaves the window, and the eighth move lands
    // exactly on the end point.
    void dragWidget(QPoint from, QPoint to)
    {
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            // A move names no button of its own and lists the left one as held; the release names
            // the left one and lists none as held, as Qt reports them.
            QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(widget.get(), &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 8; ++i)
            send(QEvent::MouseMove, from + (to - from) * i / 8, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    std::unique_ptr<CanvasWidget> widget;
    QList<Stroke> pieces;
};

struct ExtremeCase {
    const char* name;
    int tool;
    int shapeType;
    int shapeMode;
    float brush;
    QPoint from, to; // widget pixels
};

class SharedLimitsExtremeTest : public SharedLimitsTest, public testing::WithParamInterface<ExtremeCase> {};

TEST_P(SharedLimitsExtremeTest, TheEditorPaintsExactlyWhatTheReceiversAcceptAndPaint)
{
    const ExtremeCase& c = GetParam();
    // Must be on before the drag, since the pieces are fitted while they are being made.
    widget->setSharedStrokeLimits(true);
    widget->setTool(c.tool);
    widget->setShapeType(c.shapeType);
    widget->setShapeMode(c.shapeMode);
    widget->setBrushSize(c.brush);
    widget->setColor(QColor(30, 60, 200));
    dragWidget(c.from, c.to);
    // Without a single piece, two empty pictures would be compared and found equal.
    ASSERT_FALSE(pieces.isEmpty());
    EXPECT_EQ(differingPixels(widget->layers().front().image, receiversImage()), 0);
}

// At 24 canvas pixels for one widget pixel, the ellipse's end at (8000, 60) is (192000, 1440) on a
// canvas 3840 wide, and the star ends at (-144000, 216000). The last case stays inside the window
// and takes the brush width to its extreme instead.
INSTANTIATE_TEST_SUITE_P(
    Editor, SharedLimitsExtremeTest,
    testing::Values(
        ExtremeCase{"ellipse_dragged_far_right", Shapes, Ellipse, Filled, 8, {40, 30}, {8000, 60}},
        ExtremeCase{"star_outline_dragged_far_down_left", Shapes, Star, Outline, 9999, {120, 20}, {-6000, 9000}},
        ExtremeCase{"heart_dragged_up_and_out", Shapes, Heart, Filled, 40, {80, 80}, {7000, -7000}},
        ExtremeCase{"widest_brush_line", Eraser, Rectangle, Filled, 9999, {10, 10}, {150, 80}}),
    [](const testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

TEST_F(SharedLimitsTest, WithoutTheLimitsAFarShapeWouldDifferFromWhatReceiversPaint)
{
    // The reason the co-op editor fits its pieces: the receivers clamp the
    // coordinates of what they decode, which moves a far ellipse's curve.
    widget->setTool(Shapes);
    widget->setShapeType(Ellipse);
    dragWidget({40, 30}, {8000, 60});
    // A shape is sent as one piece when the drag ends, not once for every move.
    ASSERT_EQ(pieces.size(), 1);
    // The end point is 8000 * 24 = 192000, so the piece really leaves the editor unfitted.
    EXPECT_GT(pieces.front().points.back().x, 100000.0f);
    EXPECT_GT(differingPixels(widget->layers().front().image, receiversImage()), 0);
}

} // namespace
