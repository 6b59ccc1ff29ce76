// The host's front end takes a plug-in's dock as OBS Studio's does: a
// QDockWidget of the main window with a checkable entry in the Docks menu,
// floating and closed until picked there; on libobs 30+ also by id.

#include "host/Frontend.h"
#include "tests/support/Application.h"
#include "tests/support/LogCapture.h"

#include <obs-frontend-api.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Each test gets its own main window, registered with the host before the body runs. TearDown
// resets the front end while that window is still alive, because members are destroyed only after
// TearDown returns.
class FrontendTest : public testing::Test {
protected:
    void SetUp() override { hostSetMainWindow(&main); }
    void TearDown() override { hostResetFrontend(); }

    QList<QAction*> menuEntries() const { return hostDocksMenu(const_cast<QMainWindow*>(&main))->actions(); }

    // Members are constructed in order of declaration, so app must stay above main: a QWidget
    // built without a QApplication aborts the program.
    QApplication& app = testApplication(); // before any widget
    QMainWindow main;
};

// A non-null parent owns the dock and deletes it; with a null parent the caller must. The object
// name is set before the dock is added, so a test can make it clash with an id in use.
QDockWidget* namedDock(QMainWindow* parent, const char* name, const char* title)
{
    auto* dock = new QDockWidget(parent);
    dock->setObjectName(QString::fromUtf8(name));
    dock->setWindowTitle(QString::fromUtf8(title));
    dock->setWidget(new QLabel(QStringLiteral("content")));
    return dock;
}

// libobs 30+ marks the call deprecated; it is still offered, and tested here.
QAction* addDock(QWidget* dock)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The front end hands back the menu action as void*, so this cast is unchecked; a refused dock
    // gives null, which stays null.
    return static_cast<QAction*>(obs_frontend_add_dock(dock));
#pragma GCC diagnostic pop
}

} // namespace

TEST_F(FrontendTest, AddedDockGetsACheckableMenuEntryThatFollowsIt)
{
    QDockWidget* dock = namedDock(&main, "some-dock", "Some Dock");
    QAction* entry = addDock(dock);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(menuEntries(), QList<QAction*>{entry});
    EXPECT_EQ(entry->text(), "Some Dock");
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_EQ(hostDocks(), QList<QWidget*>{dock});
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock"), 1);

    // Floating and closed until picked; closable, movable, floatable.
    EXPECT_TRUE(dock->isFloating());
    EXPECT_FALSE(entry->isChecked());
    EXPECT_EQ(dock->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                    | QDockWidget::DockWidgetFloatable);
    main.show();
    EXPECT_FALSE(dock->isVisible());
    // setChecked emits toggled but not triggered, so the dock has to follow the check state itself
    // and not merely a click.
    entry->setChecked(true);
    EXPECT_TRUE(dock->isVisible());
    dock->close();
    EXPECT_FALSE(entry->isChecked());
    dock->show();
    EXPECT_TRUE(entry->isChecked());
    entry->setChecked(false);
    EXPECT_FALSE(dock->isVisible());
}

TEST_F(FrontendTest, EachDockGetsItsOwnEntryInOrder)
{
    QDockWidget* first = namedDock(&main, "first", "First");
    QDockWidget* second = namedDock(&main, "second", "Second");
    QAction* firstEntry = addDock(first);
    QAction* secondEntry = addDock(second);
    ASSERT_EQ(menuEntries(), (QList<QAction*>{firstEntry, secondEntry}));
    main.show();
    secondEntry->trigger();
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(firstEntry->isChecked());

    // A destroyed dock leaves the list; its entry stays, as in OBS.
    delete first;
    // No events are processed in between, so the list has to drop the dock as soon as it is
    // destroyed.
    EXPECT_EQ(hostDocks(), QList<QWidget*>{second});
}

TEST_F(FrontendTest, RefusesWhatIsNotADockAndWorksOnlyWithAMainWindow)
{
    QLabel notADock(QStringLiteral("plain widget"));
    EXPECT_EQ(addDock(&notADock), nullptr);
    EXPECT_EQ(addDock(nullptr), nullptr);
    EXPECT_TRUE(menuEntries().isEmpty());

    // main still exists, but the host no longer knows of it, so even a genuine dock must be
    // refused.
    hostSetMainWindow(nullptr);
    // The refused dock has no parent, so the test deletes it; QPointer turns null if the dock has
    // already gone, and the delete is then harmless.
    QPointer<QDockWidget> dock = namedDock(nullptr, "orphan", "Orphan");
    EXPECT_EQ(addDock(dock), nullptr);
    EXPECT_TRUE(hostDocks().isEmpty());
    delete dock;
    EXPECT_EQ(obs_frontend_get_main_window(), nullptr);
}

TEST_F(FrontendTest, MakesTheDocksMenuOnceAndFindsAnExistingOne)
{
    QMenu* menu = hostDocksMenu(&main);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "menuDocks");
    // A second call must find the first menu; a new one would split the entries between two menus.
    EXPECT_EQ(hostDocksMenu(&main), menu);
    EXPECT_EQ(hostDocksMenu(nullptr), nullptr);
}

// Docks by id exist from libobs 30 on; built against 29 these are skipped.
#if LIBOBS_API_MAJOR_VER < 30
#define SKIP_BEFORE_LIBOBS_30() GTEST_SKIP() << "libobs 29 has no docks by id"
#else
#define SKIP_BEFORE_LIBOBS_30() (void)0
#endif

TEST_F(FrontendTest, DockByIdIsMadeNamedAndListedAndRemovedByIdOnLibobs30)
{
    // Skipping at run time is not enough, since the code after it would still be compiled; the #if
    // also removes the by-id calls when building against 29.
    SKIP_BEFORE_LIBOBS_30();
#if LIBOBS_API_MAJOR_VER >= 30
    QPointer<QLabel> content = new QLabel(QStringLiteral("content"));
    ASSERT_TRUE(obs_frontend_add_dock_by_id("by-id", "By Id", content));
    auto* dock = main.findChild<QDockWidget*>(QStringLiteral("by-id"));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "By Id");
    EXPECT_EQ(dock->widget(), content);
    EXPECT_EQ(dock->parent(), &main);
    EXPECT_TRUE(dock->isFloating());
    EXPECT_EQ(main.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    ASSERT_EQ(menuEntries().size(), 1);
    QAction* entry = menuEntries()[0];
    EXPECT_EQ(entry->text(), "By Id");
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_FALSE(entry->isChecked());
    main.show();
    entry->trigger();
    EXPECT_TRUE(dock->isVisible());

    // No events are processed after the removal, so the dock and its content must be deleted
    // during the call; a deferred delete would leave both pointers set.
    QPointer<QDockWidget> guard = dock;
    obs_frontend_remove_dock("by-id");
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(content.isNull());
    EXPECT_TRUE(menuEntries().isEmpty());
    obs_frontend_remove_dock("by-id"); // a second time: nothing
    obs_frontend_remove_dock("never-added");

    // The id is free again.
    EXPECT_TRUE(obs_frontend_add_dock_by_id("by-id", "By Id", new QLabel));
#endif
}

TEST_F(FrontendTest, DockByIdRefusesATakenIdWithAWarningOnLibobs30)
{
    SKIP_BEFORE_LIBOBS_30();
#if LIBOBS_API_MAJOR_VER >= 30
    LogCapture log;
    ASSERT_TRUE(obs_frontend_add_dock_by_id("taken", "First", new QLabel));
    // This label lives on the stack: the refusal must leave it without a parent, or a dock would
    // later delete an object that was never on the heap.
    QLabel second(QStringLiteral("second"));
    EXPECT_FALSE(obs_frontend_add_dock_by_id("taken", "Second", &second));
    EXPECT_EQ(second.parent(), nullptr);
    EXPECT_EQ(main.findChildren<QDockWidget*>().size(), 1);
    EXPECT_EQ(log.linesContaining("Dock id 'taken' already used").size(), 1);

    // A legacy dock under a taken name is renamed, not refused.
    QDockWidget* legacy = namedDock(&main, "taken", "Legacy");
    EXPECT_NE(addDock(legacy), nullptr);
    // The dock added by id keeps the plain name, and the suffix tells the two apart.
    EXPECT_TRUE(legacy->objectName().endsWith("_oldExtraDock")) << legacy->objectName().toStdString();
#endif
}
