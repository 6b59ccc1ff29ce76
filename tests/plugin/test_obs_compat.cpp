// What differs on this libobs: each canvas source has a uuid of its own that
// survives renames and reloads and is never shared with another live one,
// and a dock reaches the main window wrapped in a QDockWidget.

#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Application.h"

#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "host/Frontend.h"
#include "plugin/ObsCompat.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>

namespace {

bool looksLikeUuid(const QString& key)
{
    static const QRegularExpression pattern(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return pattern.match(key).hasMatch();
}

} // namespace

using SourceUuidTest = CanvasHostTest;

TEST_F(SourceUuidTest, EachCanvasSourceGetsItsOwnStableUuid)
{
    obs_source_t* a = createCanvas("a");
    obs_source_t* b = createCanvas("b");
    const QString keyA = sourceUuid(a);
    EXPECT_TRUE(looksLikeUuid(keyA)) << keyA.toStdString();
    EXPECT_TRUE(looksLikeUuid(sourceUuid(b)));
    EXPECT_NE(keyA, sourceUuid(b));

    obs_source_set_name(a, "renamed");
    EXPECT_EQ(sourceUuid(a), keyA);
    a = reload(a);
    EXPECT_EQ(sourceUuid(a), keyA);
    ObsHost::releaseSource(a);
    ObsHost::releaseSource(b);
}

TEST_F(SourceUuidTest, DuplicateGetsAFreshUuidAndTheFreedOneCanReturn)
{
    obs_source_t* original = createCanvas("original");
    const QString key = sourceUuid(original);
    obs_source_t* copy = obs_source_duplicate(original, "copy", false);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, original);
    EXPECT_TRUE(looksLikeUuid(sourceUuid(copy)));
    EXPECT_NE(sourceUuid(copy), key);
    EXPECT_EQ(sourceUuid(original), key);

    // Settings that name the uuid of a live source: a fresh one.
    obs_data_t* clashing = savedCopy(original);
    obs_source_t* clash = obs_load_source(clashing);
    obs_data_release(clashing);
    EXPECT_TRUE(looksLikeUuid(sourceUuid(clash)));
    EXPECT_NE(sourceUuid(clash), key);
    EXPECT_EQ(sourceUuid(original), key);
    ObsHost::releaseSource(clash);

    // Once its holder is gone, the uuid is taken up again as it was saved.
    obs_data_t* saved = savedCopy(original);
    ObsHost::releaseSource(original);
    obs_source_t* restored = obs_load_source(saved);
    obs_data_release(saved);
    EXPECT_EQ(sourceUuid(restored), key);
    EXPECT_EQ(findCanvasSource(restored)->source, restored);
    ObsHost::releaseSource(restored);
    ObsHost::releaseSource(copy);
}

TEST_F(SourceUuidTest, SourcesWithoutOneHaveAnEmptyKey)
{
    EXPECT_TRUE(sourceUuid(nullptr).isEmpty());
    obs_scene_t* scene = obs_scene_create_private("not a canvas");
    EXPECT_TRUE(sourceUuid(obs_scene_get_source(scene)).isEmpty());
    obs_scene_release(scene);
}

TEST(DockById, WrapsTheWidgetInANamedDockOfTheMainWindow)
{
    testApplication();
    QMainWindow main;
    auto* content = new QLabel("content");
    QPointer<QLabel> orphan = new QLabel("no window");

    // Without a main window nothing is handed to the front end.
    EXPECT_FALSE(addDockById("quenlark-draw-dock", "Quenlark: Riza", orphan));
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock"), 0);
    EXPECT_EQ(orphan->parent(), nullptr);
    delete orphan;

    hostSetMainWindow(&main);
    EXPECT_TRUE(addDockById("quenlark-draw-dock", "Quenlark: Riza", content));
    const QList<QWidget*> docks = hostDocks();
    ASSERT_EQ(docks.size(), 1);
    auto* dock = qobject_cast<QDockWidget*>(docks[0]);
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->objectName(), "quenlark-draw-dock");
    EXPECT_EQ(dock->windowTitle(), "Quenlark: Riza");
    EXPECT_EQ(dock->widget(), content);
    EXPECT_EQ(dock->parent(), &main); // owned by the main window
    EXPECT_EQ(main.findChild<QDockWidget*>("quenlark-draw-dock"), dock);
    hostResetFrontend();
}
