// The dock on the real libobs: which canvases of the current scene it finds
// and in what order, where a new canvas goes and under which name, what the
// chooser shows, and that a source removed while it was chosen is not used.

#include "dock/PluginDock.h"

#include "coop/CoopCanvasSource.h"
#include "coop/CoopSession.h"
#include "dock/CanvasChooser.h"
#include "dock/DockRules.h"
#include "dock/SetupDialog.h"
#include "dock/UpdateChecker.h"
#include "editor/DrawingWindow.h"
#include "plugin/ObsCompat.h"
#include "dock/SceneSources.h"
#include "host/Frontend.h"
#include "plugin/CanvasRegistry.h"
#include "tests/dock/DockTestSupport.h"
#include "tests/support/EventLoop.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <cstring>

namespace {

QStringList namesOf(const SourceList& sources)
{
    QStringList names;
    for (const OBSSource& source : sources)
        names.append(QString::fromUtf8(obs_source_get_name(source)));
    return names;
}

// The names of a scene's items from the top of its list down.
QStringList itemNamesTopFirst(obs_scene_t* scene)
{
    QStringList names;
    // libobs enumerates a scene from the bottom item up, so each name is put in front of the
    // earlier ones. A group counts as one item here and its members are not listed.
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            static_cast<QStringList*>(param)->prepend(
                QString::fromUtf8(obs_source_get_name(obs_sceneitem_get_source(item))));
            return true;
        },
        &names);
    return names;
}

// What the chooser showed: its row texts in order and its list's geometry.
struct ChooserView {
    QString title;
    QString question;
    QStringList rows;
    // The value -1 cannot come from a real list, so a dialog without a scroll area is told apart
    // from an empty or unscrolled one.
    int listHeight = -1;
    bool horizontalScrollOff = false;
    int verticalScrollMax = -1;
    QWidget* parent = nullptr;
};

// Copies texts and numbers out of the dialog while it is open, because the tests compare them
// after the dialog has been closed.
ChooserView inspectChooser(QWidget* modal)
{
    ChooserView view;
    view.title = modal->windowTitle();
    view.parent = modal->parentWidget();
    if (auto* label = modal->findChild<QLabel*>())
        view.question = label->text();
    auto* scroll = modal->findChild<QScrollArea*>();
    if (!scroll)
        return view;
    // The size is settled before anything is measured: the list height, the scroll range and the
    // buttons' y positions below depend on the layout.
    modal->adjustSize();
    view.listHeight = scroll->height();
    view.horizontalScrollOff = scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
    view.verticalScrollMax = scroll->verticalScrollBar()->maximum();
    QList<QPushButton*> buttons = scroll->widget()->findChildren<QPushButton*>();
    // findChildren follows the object tree, not the screen. Sorting by y gives the rows in the
    // order a user sees them.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->y() < b->y(); });
    // These are the raw button texts, so an ampersand in a canvas name appears doubled.
    for (QPushButton* button : buttons)
        view.rows.append(button->text());
    return view;
}

class PluginDockTest : public DockHostTest {
protected:
    void SetUp() override
    {
        DockHostTest::SetUp();
        // The struct is static, so it is built once and stays alive for the whole process, while
        // the registration is repeated for each test after the base fixture is set up.
        static const obs_source_info coopInfo = makeCoopSourceInfo();
        obs_register_source(&coopInfo);
    }
    void TearDown() override
    {
        // The session is one object for the whole process. Left running, also after a test that
        // stopped at a failed assertion, it would make the next test's dock see a live co-op
        // session.
        CoopSession::instance()->stop();
        DockHostTest::TearDown();
    }

    // A group named `name` at the top of the current scene; its own scene.
    obs_scene_t* addGroup(const char* name)
    {
        obs_sceneitem_t* group = obs_scene_add_group(scene, name);
        // A group is a scene of its own in libobs, so the helpers that add a source to a scene can
        // fill a group through this pointer.
        return obs_sceneitem_group_get_scene(group);
    }

    obs_source_t* addCoopCanvas(const char* name, obs_scene_t* into)
    {
        obs_source_t* source = obs_source_create("quenlark_coop_canvas", name, nullptr, nullptr);
        obs_scene_add(into, source);
        // The scene item holds its own reference, so the creating one can go. The returned pointer
        // is therefore borrowed and good only as long as something else, such as the item, keeps
        // the source.
        obs_source_release(source);
        return source;
    }
};

TEST_F(PluginDockTest, BuildsTheRizaAndIdleCoopButtons)
{
    PluginDock dock(mainWindow.get());
    QPushButton* riza = rizaButton(&dock);
    ASSERT_NE(riza, nullptr);
    EXPECT_EQ(riza->toolTip(), "Open or create a Quenlark Canvas on the current scene");
    EXPECT_EQ(riza->minimumHeight(), 32);
    EXPECT_EQ(riza->iconSize(), QSize(16, 16));

    // The co-op button carries an icon and no text, which is why it is looked up by the empty
    // string.
    QPushButton* coop = buttonWithText(&dock, "");
    ASSERT_NE(coop, nullptr);
    EXPECT_EQ(coop->minimumSize(), QSize(32, 32));
    EXPECT_EQ(coop->maximumSize(), QSize(32, 32));
    EXPECT_EQ(coop->iconSize(), QSize(18, 18));
    EXPECT_EQ(coop->toolTip(), "Host or join a Quenlark: Riza co-op session");
    EXPECT_TRUE(coop->styleSheet().isEmpty());
}

TEST_F(PluginDockTest, FindsCanvasesTopFirstWithGroupMembersAtTheGroupsPlace)
{
    addCanvas("bottom");
    obs_scene_t* group = addGroup("Group");
    addCanvas("group lower", group);
    addCanvas("group upper", group);
    obs_scene_t* other = obs_scene_create("Nested scene"); // a scene item that is no canvas
    obs_scene_add(scene, obs_scene_get_source(other));
    addCanvas("top");
    addCoopCanvas("co-op", scene);

    PluginDock dock(mainWindow.get());
    // From the top the scene holds the co-op canvas, "top", the nested scene, the group and
    // "bottom". The co-op canvas belongs to the other search, the nested scene is no canvas, and
    // the group is replaced by its members, upper one first.
    EXPECT_EQ(namesOf(dock.findCanvasSources()),
              QStringList({"top", "group upper", "group lower", "bottom"}));
    EXPECT_EQ(namesOf(dock.findCoopCanvasSources()), QStringList({"co-op"}));

    hostSetCurrentScene(nullptr);
    EXPECT_TRUE(dock.findCanvasSources().empty());
    EXPECT_EQ(currentSceneName(), "Unknown");
    // obs_scene_create handed the test a reference of its own, apart from the one the scene item
    // holds, and it has to be given back before the host shuts down.
    ObsHost::releaseSource(obs_scene_get_source(other));
}

TEST_F(PluginDockTest, ActiveCoopCanvasNeedsASessionAndACoopSourceInTheCurrentScene)
{
    // The dock is built before any session or co-op source exists, so each answer below has to be
    // worked out at the time of the call.
    PluginDock dock(mainWindow.get());
    obs_scene_t* elsewhere = obs_scene_create("Elsewhere");
    addCoopCanvas("co-op elsewhere", elsewhere);
    EXPECT_FALSE(dock.hasActiveCoopCanvas()); // idle, none here

    ASSERT_TRUE(CoopSession::instance()->host("Riza", 0)) << CoopSession::instance()->lastError().toStdString();
    EXPECT_FALSE(dock.hasActiveCoopCanvas()); // live, but in another scene

    addCoopCanvas("co-op in group", addGroup("Group"));
    EXPECT_TRUE(dock.hasActiveCoopCanvas()); // live, inside a group of this scene

    CoopSession::instance()->stop();
    EXPECT_FALSE(dock.hasActiveCoopCanvas()); // here, but no session
    ObsHost::releaseSource(obs_scene_get_source(elsewhere));
}

TEST_F(PluginDockTest, NewCanvasGoesToTheTopOfTheCurrentScene)
{
    addCanvas("existing");
    obs_scene_t* group = addGroup("Group");
    addCanvas("grouped", group);
    PluginDock dock(mainWindow.get());

    EXPECT_TRUE(dock.createCanvasSource("Board"));
    // The new canvas lies above the group in the scene itself, not inside the group that was on
    // top before. This list shows the group as one item, while the dock's list further down shows
    // its member instead.
    EXPECT_EQ(itemNamesTopFirst(scene), QStringList({"Board", "Group", "existing"}));
    // obs_get_source_by_name returns a new reference, which the wrapper gives back at the end of
    // the test.
    OBSSourceAutoRelease board = obs_get_source_by_name("Board");
    ASSERT_NE(board.Get(), nullptr);
    EXPECT_STREQ(obs_source_get_id(board), "quenlark_canvas");
    // An editor can be opened only for a source the registry knows, so a new canvas has to be in
    // it right after its creation.
    EXPECT_NE(findCanvasSource(board), nullptr);
    EXPECT_EQ(namesOf(dock.findCanvasSources()), QStringList({"Board", "grouped", "existing"}));

    hostSetCurrentScene(nullptr);
    EXPECT_FALSE(dock.createCanvasSource("Nowhere"));
    // A refused creation must leave no source behind. One created before the scene was checked
    // would still be found here by its name.
    EXPECT_EQ(obs_get_source_by_name("Nowhere"), nullptr);
}

TEST_F(PluginDockTest, NameOfAnyExistingSourceIsRefusedWithAMessage)
{
    addCanvas("Board");
    obs_scene_t* named = obs_scene_create("Stage");
    PluginDock dock(mainWindow.get());

    // Names are shared by all sources, and scenes are sources too. "Stage" is a scene that is not
    // current and "Scene" is the current scene itself, so looking only at the canvases would miss
    // both.
    for (const char* taken : {"Board", "Stage", "Scene"}) {
        QString message;
        QWidget* parent = nullptr;
        // The answer is set up before the call, because createCanvasSource does not return until
        // its message box has been closed.
        answerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            message = box->text();
            parent = box->parentWidget();
            box->accept();
        });
        EXPECT_FALSE(dock.createCanvasSource(taken)) << taken;
        EXPECT_TRUE(message.contains(QStringLiteral("\"%1\" already exists").arg(taken))) << message.toStdString();
        EXPECT_EQ(parent, mainWindow.get());
    }
    // None of the three refusals added an item to the scene.
    EXPECT_EQ(itemNamesTopFirst(scene), QStringList({"Board"}));
    ObsHost::releaseSource(obs_scene_get_source(named));
}

TEST_F(PluginDockTest, RizaButtonInAnEmptySceneProposesAFreeNameAndCreatesNoEditor)
{
    obs_scene_t* other = obs_scene_create("Other scene");
    // The current scene stays empty, so the button offers to create a canvas, but the default name
    // is already in use in another scene. That is why the dialog has to propose the name with a 2.
    obs_source_t* elsewhere = addCanvas("Quenlark Canvas", other);
    PluginDock dock(mainWindow.get());

    QString proposed;
    QWidget* parent = nullptr;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<SetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        proposed = dialog->nameField()->text();
        parent = dialog->parentWidget();
        dialog->okButton()->click();
    });
    rizaButton(&dock)->click();
    EXPECT_EQ(proposed, "Quenlark Canvas 2");
    EXPECT_EQ(parent, mainWindow.get());
    EXPECT_EQ(namesOf(dock.findCanvasSources()), QStringList({"Quenlark Canvas 2"}));
    // Neither the setup dialog nor an editor may stay on screen, since creating a canvas and
    // opening it take two separate clicks.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));

    // Cancelled: nothing more is created.
    hostSetCurrentScene(obs_scene_get_source(other));
    // Once marked as removed, the source no longer counts as a canvas of this scene. Otherwise the
    // click below would open its editor instead of the setup dialog.
    obs_source_remove(elsewhere);
    ASSERT_TRUE(dock.findCanvasSources().empty());
    dismissNextModal();
    rizaButton(&dock)->click();
    EXPECT_TRUE(dock.findCanvasSources().empty());
    // The first scene is made current again before the other one is released, so the host's
    // current scene is not the one being given up.
    hostSetCurrentScene(obs_scene_get_source(scene));
    ObsHost::releaseSource(obs_scene_get_source(other));
}

TEST_F(PluginDockTest, ChooserListsGroupsInPlaceAndClosingItOpensNothing)
{
    obs_scene_t* group = addGroup("Group");
    addCanvas("lower member", group);
    addCanvas("upper member", group);
    addCanvas("Tom & Jerry");
    PluginDock dock(mainWindow.get());

    ChooserView view;
    answerNextModal([&](QWidget* modal) {
        view = inspectChooser(modal);
        modal->close(); // the title bar's close button
    });
    rizaButton(&dock)->click();
    EXPECT_EQ(view.title, "Select Canvas");
    EXPECT_EQ(view.question, "Which canvas do you want to open?");
    EXPECT_EQ(view.parent, mainWindow.get());
    EXPECT_EQ(view.rows, QStringList({"Tom && Jerry", "upper member", "lower member"}));
    // Three rows give 3 * 36 - 4 = 104, the value of the height rule, and the scroll range of 0
    // shows that they fit exactly.
    EXPECT_EQ(view.listHeight, 104);
    EXPECT_TRUE(view.horizontalScrollOff);
    EXPECT_EQ(view.verticalScrollMax, 0);
    // Objects given to deleteLater are destroyed only when this event is delivered, so it is
    // forced here before the windows are looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(PluginDockTest, ChooserOfNineRowsScrollsInsideItsMaximumHeight)
{
    // Each canvas is added above the ones before it, so the last one made, "Canvas 8", is the
    // first row.
    for (int i = 0; i < 9; ++i)
        addCanvas(QStringLiteral("Canvas %1").arg(i).toUtf8().constData());
    PluginDock dock(mainWindow.get());
    ChooserView view;
    answerNextModal([&](QWidget* modal) {
        view = inspectChooser(modal);
        static_cast<QDialog*>(modal)->reject();
    });
    rizaButton(&dock)->click();
    EXPECT_EQ(view.rows.size(), 9);
    EXPECT_EQ(view.rows.front(), "Canvas 8");
    // Nine rows would take 9 * 36 - 4 = 320 pixels. The list stays at the limit for eight, so the
    // rest has to be reached by scrolling.
    EXPECT_EQ(view.listHeight, 284);
    EXPECT_GT(view.verticalScrollMax, 0);
}

TEST_F(PluginDockTest, ChooserPutsTheActiveCoopCanvasFirst)
{
    addCanvas("Board");
    addCoopCanvas("co-op", scene);
    // The co-op canvas counts only while a session runs. Without one, "Board" would be the single
    // candidate and would open with no chooser at all.
    ASSERT_TRUE(CoopSession::instance()->host("Riza", 0));
    PluginDock dock(mainWindow.get());
    ChooserView view;
    QString coopStyle;
    answerNextModal([&](QWidget* modal) {
        view = inspectChooser(modal);
        // The style is read inside the handler because the row belongs to the dialog, which is
        // closed right afterwards.
        if (QPushButton* coopRow = buttonWithText(modal, "  Co-op Canvas (hosting)"))
            coopStyle = coopRow->styleSheet();
        static_cast<QDialog*>(modal)->reject();
    });
    rizaButton(&dock)->click();
    EXPECT_EQ(view.rows, QStringList({"  Co-op Canvas (hosting)", "Board"}));
    // The co-op row has the height of any other row: two rows give 2 * 36 - 4 = 68.
    EXPECT_EQ(view.listHeight, 68);
    EXPECT_TRUE(coopStyle.contains("background-color: #2e8b2e")) << coopStyle.toStdString();
}

TEST_F(PluginDockTest, SourceRemovedWhileTheChooserIsOpenIsNotOpened)
{
    obs_source_t* doomed = addCanvas("doomed");
    // The key is taken while the source is certainly alive, because it is needed after the source
    // has been removed.
    const QString doomedKey = sourceUuid(doomed);
    // The second canvas is what brings up the chooser; a single one would be opened directly.
    addCanvas("kept");
    PluginDock dock(mainWindow.get());

    QString warning;
    answerNextModal([&](QWidget* modal) {
        // The user deletes the source in OBS while choosing, as OBS Studio
        // does it: the source is removed and its scene item goes. The
        // chooser's reference keeps the record alive meanwhile.
        obs_source_remove(doomed);
        obs_sceneitem_t* item = obs_scene_sceneitem_from_source(scene, doomed); // a new reference
        // This drops the scene's hold on the source, and the next line gives back the reference
        // from the lookup above. From then on the chooser's reference is what keeps the source
        // alive.
        obs_sceneitem_remove(item);
        obs_sceneitem_release(item);
        settle(200); // time enough for libobs's destroy thread, were it the last reference
        EXPECT_NE(findCanvasSource(doomed), nullptr) << "the chosen source died under the chooser";
        // The second answer has to be ready before the row is clicked, since the warning box comes
        // up while the Riza button's click is still being handled.
        answerNextModal([&](QWidget* box) {
            warning = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        });
        buttonWithText(modal, "doomed")->click();
    });
    rizaButton(&dock)->click();
    EXPECT_EQ(warning, "Could not locate the canvas source data.\nTry restarting OBS.");
    // The lookup uses the stored key, and the loop below also searches the top-level windows for
    // an editor that the dock does not list.
    EXPECT_EQ(dock.editorFor(doomedKey), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<DrawingWindow*>(w)) << "an editor was made for a removed source";
    // The chooser's reference was the last one: the record is gone too.
    EXPECT_TRUE(waitUntil([&] { return findCanvasSource(doomed) == nullptr; }));
}

TEST_F(PluginDockTest, UpdatePromptOpensTheDownloadPageOnlyOnYes)
{
    UrlCatcher catcher("https");
    PluginDock dock(mainWindow.get());
    // The dock holds a prompt back until the end of loading has been reported. Without this call
    // the signals below would bring up no box, and the answers would have nothing to click.
    dock.onFrontendFinishedLoading();
    auto* checker = dock.findChild<UpdateChecker*>();
    ASSERT_NE(checker, nullptr);

    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString text, informative, title;
        QWidget* parent = nullptr;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        answerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            parent = box->parentWidget();
            // defaultButton() gives a pointer to a button in the box, so it is turned into the
            // button's enum value, which is still valid once the box has gone.
            defaultButton = box->standardButton(box->defaultButton());
            box->button(answer)->click();
        });
        // The signal is emitted by hand, so no server is needed. The box is shown and answered
        // before emit returns, which is why the checks can follow directly.
        emit checker->updateAvailable("1.2.3", "https://example.org/riza <download>");
        EXPECT_EQ(title, "Quenlark: Riza");
        EXPECT_EQ(text, "Update available: 1.2.3");
        EXPECT_EQ(informative, "Would you like to update now?");
        EXPECT_EQ(parent, mainWindow.get());
        EXPECT_EQ(defaultButton, QMessageBox::Yes);
    }
    // Two prompts were answered and one address was opened: No adds nothing and Yes adds one.
    ASSERT_EQ(catcher.opened.size(), 1);
    // Only the host is compared, because the address contains a space and angle brackets whose
    // spelling may change when it is made into a URL.
    EXPECT_EQ(catcher.opened.front().host(), "example.org");
}

// A modal prompt while OBS is loading would hold up its start-up, and one
// while it quits would hold up the quit: the answer waits for the end of
// loading (A: the answer, L: loaded, Q: quitting).
TEST_F(PluginDockTest, UpdatePromptWaitsUntilObsHasLoadedAndNotOnceItQuits)
{
    const struct {
        const char* steps;
        bool prompted;
    } cases[] = {
        {"AL", true}, {"LA", true}, {"A", false}, {"LQA", false}, {"ALQ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // Each case gets a new dock, so an answer held back or a quit noted in one case cannot
        // affect the next.
        PluginDock dock(mainWindow.get());
        auto* checker = dock.findChild<UpdateChecker*>();
        ASSERT_NE(checker, nullptr);
        QStringList shown;
        // A repeating timer is used because three of the five cases must show no box, and where
        // one comes, its moment differs. The timer also fires inside the box's own event loop and
        // can close it there.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.append(box->text());
                box->button(QMessageBox::No)->click();
            }
        });
        answer.start(5);
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'A':
                emit checker->updateAvailable("1.2.3", "https://example.org/riza");
                break;
            case 'L':
                dock.onFrontendFinishedLoading();
                // For "AL" an answer is already waiting at this point. The list must still be
                // empty, since the prompt has to come later from the event loop and not hold up
                // the front end's call.
                EXPECT_TRUE(shown.isEmpty()) << "prompted inside the front end's event";
                break;
            // In "ALQ" the quit follows before the event loop has run, so the prompt that the end
            // of loading had made due must be dropped.
            case 'Q':
                dock.onFrontendShuttingDown();
                break;
            }
        }
        // The event loop runs here, so a postponed prompt can appear and be answered, and a wrong
        // one has time to show itself.
        settle(300);
        EXPECT_EQ(shown, c.prompted ? QStringList{"Update available: 1.2.3"} : QStringList{});
        // Case "A" is left out: its answer is still waiting for the end of loading, so reporting
        // that now would rightly bring up the prompt.
        if (std::strchr(c.steps, 'L')) {
            // Another report of the end of loading offers nothing again.
            dock.onFrontendFinishedLoading();
            settle(100);
            EXPECT_EQ(shown.size(), c.prompted ? 1 : 0);
        }
    }
}

} // namespace

namespace {

using EditorOpeningTest = PluginDockTest;

TEST_F(EditorOpeningTest, OneCanvasOpensItsEditorOnceAndRaisesItAfterwards)
{
    obs_source_t* board = addCanvas("Board [*] & Co");
    PluginDock dock(mainWindow.get());
    const QString key = sourceUuid(board);
    ASSERT_FALSE(key.isEmpty());

    rizaButton(&dock)->click();
    // A QPointer becomes null when the window is destroyed, which lets the test see the deletion
    // further down.
    QPointer<DrawingWindow> editor = dock.editorFor(key);
    ASSERT_NE(editor.data(), nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(editor->parentWidget(), mainWindow.get());
    // Qt treats a single "[*]" in a title as the place of its modified mark, so the widget's title
    // holds it doubled. The native window's title below shows what the user sees, with one "[*]".
    // The ampersand stays as it is, since titles have no shortcut letters.
    EXPECT_EQ(editor->windowTitle(), "Quenlark: Riza [Scene: Board [*][*] & Co]");
    ASSERT_NE(editor->windowHandle(), nullptr);
    EXPECT_EQ(editor->windowHandle()->title(), "Quenlark: Riza [Scene: Board [*] & Co]");

    // Minimised, then clicked again: the same window comes back.
    editor->showMinimized();
    rizaButton(&dock)->click();
    EXPECT_EQ(dock.editorFor(key), editor.data());
    EXPECT_FALSE(editor->isMinimized());
    // Counting the visible editors catches a second window that the dock's own lookup by key would
    // not reveal.
    int editors = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        editors += qobject_cast<DrawingWindow*>(w) && w->isVisible();
    EXPECT_EQ(editors, 1);

    // Closed: the entry goes null and the next click opens a new window.
    editor->close();
    // With WA_DeleteOnClose, closing only schedules the deletion, so the pending delete is carried
    // out before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(dock.editorFor(key), nullptr);
    rizaButton(&dock)->click();
    ASSERT_NE(dock.editorFor(key), nullptr);
    EXPECT_TRUE(dock.editorFor(key)->isVisible());
    dock.editorFor(key)->close();
}

TEST_F(EditorOpeningTest, ChosenRowOpensThatCanvasAndTheCoopRowTheCoopEditor)
{
    obs_source_t* lower = addCanvas("lower");
    addCanvas("upper");
    addCoopCanvas("co-op", scene);
    // The live session adds a co-op row to the two canvases, so both clicks below go through the
    // chooser, the second one while the first editor is still open.
    ASSERT_TRUE(CoopSession::instance()->host("Riza", 0));
    PluginDock dock(mainWindow.get());

    answerNextModal([](QWidget* modal) { buttonWithText(modal, "lower")->click(); });
    rizaButton(&dock)->click();
    DrawingWindow* editor = dock.editorFor(sourceUuid(lower));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Quenlark: Riza [Scene: lower]");
    // Choosing an ordinary row must leave the co-op editor closed.
    EXPECT_EQ(dock.coopEditorWindow(), nullptr);

    answerNextModal([](QWidget* modal) { buttonWithText(modal, "  Co-op Canvas (hosting)")->click(); });
    rizaButton(&dock)->click();
    QPointer<DrawingWindow> coop = dock.coopEditorWindow();
    ASSERT_NE(coop.data(), nullptr);
    EXPECT_TRUE(coop->isVisible());
    EXPECT_TRUE(coop->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(coop->parentWidget(), mainWindow.get());

    // Asked again, the co-op editor is raised, not doubled.
    dock.openCoopEditor();
    EXPECT_EQ(dock.coopEditorWindow(), coop.data());
    coop->close();
    editor->close();
}

TEST_F(EditorOpeningTest, CoopSessionWithItsCanvasElsewhereLeavesTheRizaButtonToTheCanvas)
{
    obs_source_t* board = addCanvas("Board");
    obs_scene_t* elsewhere = obs_scene_create("Elsewhere");
    // A live session does not count while its source lies in another scene, so the button sees one
    // canvas and no co-op canvas and opens "Board". In the other scene it sees no canvas and an
    // active co-op one.
    addCoopCanvas("co-op", elsewhere);
    ASSERT_TRUE(CoopSession::instance()->host("Riza", 0));
    PluginDock dock(mainWindow.get());

    rizaButton(&dock)->click(); // no chooser: the editor opens directly
    ASSERT_NE(dock.editorFor(sourceUuid(board)), nullptr);
    dock.editorFor(sourceUuid(board))->close();

    // Only the co-op canvas here, session live: the co-op editor.
    hostSetCurrentScene(obs_scene_get_source(elsewhere));
    rizaButton(&dock)->click();
    ASSERT_NE(dock.coopEditorWindow(), nullptr);
    dock.coopEditorWindow()->close();
    hostSetCurrentScene(obs_scene_get_source(scene));
    ObsHost::releaseSource(obs_scene_get_source(elsewhere));
}

TEST_F(EditorOpeningTest, CanvasJustCreatedOpensOnTheNextClick)
{
    PluginDock dock(mainWindow.get());
    const QString key = createCanvasByButton(dock);
    ASSERT_FALSE(key.isEmpty());
    // Creating the canvas has opened nothing yet; the next click finds exactly one canvas and
    // opens it.
    EXPECT_EQ(dock.editorFor(key), nullptr);

    rizaButton(&dock)->click();
    ASSERT_NE(dock.editorFor(key), nullptr);
    EXPECT_EQ(dock.editorFor(key)->windowTitle(), "Quenlark: Riza [Scene: Quenlark Canvas]");
    dock.editorFor(key)->close();
}

TEST_F(EditorOpeningTest, TitleNamesAnUnknownSceneWithoutACurrentOne)
{
    obs_source_t* board = addCanvas("Board");
    PluginDock dock(mainWindow.get());
    hostSetCurrentScene(nullptr);
    // The source is passed in directly, because without a current scene the dock's search finds no
    // canvas and the button could not lead to this editor.
    dock.openEditor(board);
    DrawingWindow* editor = dock.editorFor(sourceUuid(board));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Quenlark: Riza [Unknown: Board]");
    editor->close();
}

TEST_F(EditorOpeningTest, SourceTheRegistryDoesNotKnowOpensNothing)
{
    PluginDock dock(mainWindow.get());
    obs_scene_t* notACanvas = obs_scene_create("Not a canvas");
    // One source is null and the other is a live source of another kind. Both have to end in the
    // same warning, with no editor shown.
    for (obs_source_t* source : {static_cast<obs_source_t*>(nullptr), obs_scene_get_source(notACanvas)}) {
        QString warning;
        // The handler answers one box only, so it is set up again for each source.
        answerNextModal([&](QWidget* modal) {
            warning = static_cast<QMessageBox*>(modal)->text();
            static_cast<QMessageBox*>(modal)->accept();
        });
        dock.openEditor(source);
        EXPECT_EQ(warning, "Could not locate the canvas source data.\nTry restarting OBS.");
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<DrawingWindow*>(w) && w->isVisible());
    ObsHost::releaseSource(obs_scene_get_source(notACanvas));
}

} // namespace

namespace {

TEST(CanvasChooserRows, LongNameIsShortenedWithTheWholeNameInItsToolTip)
{
    // The chooser is built from plain strings here, so this test needs the application object but
    // no scene and no sources.
    dockApplication();
    const QString longName = "<b>" + QString("Very long canvas name ").repeated(20) + "& end";
    CanvasChooser chooser(nullptr, {"short & sweet", longName}, CanvasChooser::CoopRow::Joined);
    chooser.adjustSize();
    // The name is 448 characters long. Shown in full, it would push the dialog far beyond this
    // width.
    EXPECT_LT(chooser.width(), 600);
    ChooserView view = inspectChooser(&chooser);
    // Two names were passed in; the third row is the co-op one, placed above them.
    ASSERT_EQ(view.rows.size(), 3);
    EXPECT_EQ(view.rows[0], "  Co-op Canvas (joined)");
    EXPECT_EQ(view.rows[1], "short && sweet");
    // U+2026 is the ellipsis left by the shortening. The check below finds the name's end still
    // there, so the cut is not at the end, and the ampersand is doubled as in a short name.
    EXPECT_TRUE(view.rows[2].contains(QChar(0x2026))) << view.rows[2].toStdString();
    EXPECT_TRUE(view.rows[2].endsWith("&& end")) << view.rows[2].toStdString();
    // The tool tip carries the uncut name in the literal form, so its "<b>" shows as typed instead
    // of making the text bold. A name that fits gets no tool tip.
    EXPECT_EQ(buttonWithText(&chooser, view.rows[2])->toolTip(), literalToolTip(longName));
    EXPECT_TRUE(buttonWithText(&chooser, "short && sweet")->toolTip().isEmpty());
}

} // namespace
