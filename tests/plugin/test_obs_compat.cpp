// What differs between libobs versions: each canvas source has a uuid of its
// own that survives renames and reloads and is never shared with another live
// one (kept in its settings before libobs 30, libobs's own from 30 on), and a
// dock reaches the main window wrapped in a QDockWidget (by the module before
// 30, by the front end's obs_frontend_add_dock_by_id from 30 on).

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

#include <condition_variable>
#include <mutex>

namespace {

bool looksLikeUuid(const QString& key)
{
    static const QRegularExpression pattern(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return pattern.match(key).hasMatch();
}

// A source type whose destroy callback waits until the test opens the gate.
// libobs destroys released sources one after another on its destroy thread,
// so while one of these waits, every source released after it is dead (no
// strong reference left) but not yet destroyed. Opens itself when it goes out
// of scope, so a failed assertion cannot leave the destroy thread stuck.
class DestroyGate {
public:
    DestroyGate()
    {
        static const obs_source_info info = [] {
            obs_source_info i = {};
            i.id = "ql_test_destroy_gate";
            i.type = OBS_SOURCE_TYPE_INPUT;
            i.get_name = [](void*) { return "Destroy gate"; };
            i.create = [](obs_data_t*, obs_source_t*) -> void* { return current; };
            i.destroy = [](void* data) { static_cast<DestroyGate*>(data)->holdDestroy(); };
            return i;
        }();
        current = this;
        obs_register_source(&info); // again per test: each test starts a new libobs
    }
    ~DestroyGate() { open(); }

    // Releases a gate source and returns once its destroy callback is waiting.
    void closeDestroyQueue()
    {
        obs_source_t* gate = obs_source_create_private("ql_test_destroy_gate", "gate", nullptr);
        ASSERT_NE(gate, nullptr);
        obs_source_release(gate);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }

private:
    void holdDestroy()
    {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }

    static inline DestroyGate* current = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool opened = false;
};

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

// OBS re-creates a source from its saved data while the released old one
// still waits in the destroy queue (a scene collection reloaded, an undo of a
// removal). The new source must take up the saved uuid, or its drawing's
// folder is orphaned; the old one's destroy, running later, must leave the
// new one's claim alone.
TEST_F(SourceUuidTest, SourceRecreatedBeforeTheOldOneIsDestroyedKeepsTheUuid)
{
    obs_source_t* original = createCanvas("drawing");
    const QString key = sourceUuid(original);
    obs_data_t* saved = savedCopy(original);

    DestroyGate gate;
    gate.closeDestroyQueue();
    obs_source_remove(original);
    obs_source_release(original);
    ASSERT_NE(findCanvasSource(original), nullptr) << "the old source was destroyed already";

    obs_source_t* recreated = obs_load_source(saved);
    ASSERT_NE(recreated, nullptr);
    EXPECT_EQ(sourceUuid(recreated), key);

    gate.open();
    obs_wait_for_destroy_queue();
    EXPECT_EQ(findCanvasSource(original), nullptr);
    EXPECT_EQ(findCanvasSource(recreated)->source, recreated);

    // The uuid is still the re-created source's: another load of the same
    // saved data gets a fresh one.
    obs_data_t* again = savedCopy(recreated);
    obs_source_t* second = obs_load_source(again);
    obs_data_release(again);
    EXPECT_TRUE(looksLikeUuid(sourceUuid(second)));
    EXPECT_NE(sourceUuid(second), key);
    ObsHost::releaseSource(second);
    EXPECT_EQ(sourceUuid(recreated), key);
    obs_data_release(saved);
    ObsHost::releaseSource(recreated);
}

// Before libobs 30 only canvas sources have a uuid (in their settings); from
// 30 on every source has one of libobs's own, a scene included.
TEST_F(SourceUuidTest, SourcesWithoutOneHaveAnEmptyKey)
{
    EXPECT_TRUE(sourceUuid(nullptr).isEmpty());
    obs_scene_t* scene = obs_scene_create_private("not a canvas");
    const QString key = sourceUuid(obs_scene_get_source(scene));
#if LIBOBS_API_MAJOR_VER < 30
    EXPECT_TRUE(key.isEmpty()) << key.toStdString();
#else
    EXPECT_TRUE(looksLikeUuid(key)) << key.toStdString();
    EXPECT_EQ(key, QString::fromUtf8(obs_source_get_uuid(obs_scene_get_source(scene))));
#endif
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
