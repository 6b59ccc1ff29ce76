// The built module (quenlark-riza.so) loaded by the host as OBS loads it:
// its entry points, its banner, its source type, a saved drawing shown
// through the module's own copy of the canvas source, and its dock in the
// host's main window.

#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Application.h"
#include "tests/support/EventLoop.h"

#include "host/Frontend.h"
#include "host/HostWindow.h"
#include "module/DockPlacement.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/ObsCompat.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

const char* const kBanner = "[QL-Perf] Quenlark: Riza 0.9.2 Beta loaded — perf logging active "
                            "(look for '[QL-Perf]' lines; emitted ~every 5s per active source)";
const char* const kDescription =
    "Quenlark: Riza 0.9.2 Beta — draw on a transparent canvas source in any scene";

// The Docks menu entries with `title`.
QList<QAction*> docksMenuEntries(QMainWindow* window, const QString& title)
{
    QList<QAction*> entries;
    for (QAction* action : hostDocksMenu(window)->actions()) {
        if (action->text() == title)
            entries.append(action);
    }
    return entries;
}

// A widget of the module's own class `className` among `widgets` and their
// descendants (the module's classes are known by name only).
QWidget* findByClass(const QList<QWidget*>& widgets, const char* className)
{
    for (QWidget* widget : widgets) {
        if (widget->inherits(className))
            return widget;
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if (child->inherits(className))
                return child;
        }
    }
    return nullptr;
}

void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class ModuleTest : public testing::Test {
protected:
    void SetUp() override { startAndLoad(); }
    void startAndLoad()
    {
        ASSERT_TRUE(host.start(kWidth, kHeight)) << host.lastError();
        ASSERT_TRUE(host.loadModule(ObsHost::builtModulePath(), ObsHost::builtModuleDataPath()))
            << host.lastError();
        module = obs_get_module("quenlark-riza");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        mainWindow.reset(); // as OBS closes its main window before it shuts libobs down
        host.stop();
        EXPECT_EQ(host.leakedAllocations(), 0);
    }

    static constexpr uint32_t kWidth = 80;
    static constexpr uint32_t kHeight = 48;
    IsolatedSettings settings;
    LogCapture log; // before the host starts: sees the module load
    ObsHost host;
    std::unique_ptr<HostWindow> mainWindow;
    obs_module_t* module = nullptr;
};

// The module loaded into a host that has a main window, as in OBS Studio.
class ModuleWithMainWindowTest : public ModuleTest {
protected:
    void SetUp() override
    {
        testApplication();
        mainWindow = std::make_unique<HostWindow>(host);
        hostSetMainWindow(mainWindow.get());
        startAndLoad();
    }
    QDockWidget* dockWindow() const
    {
        return mainWindow->findChild<QDockWidget*>(QStringLiteral("quenlark-draw-dock"));
    }

    // In the current scene, which must be empty: Riza asks for a name and
    // creates the canvas, Riza again opens its editor, and one stroke goes
    // across the middle of the canvas. Gives the canvas's folder and editor.
    struct DrawnCanvas {
        QString dir;
        QWidget* editor = nullptr;
    };
    DrawnCanvas createOpenAndDraw()
    {
        QPushButton* riza = nullptr;
        for (QPushButton* button : dockWindow()->widget()->findChildren<QPushButton*>())
            if (button->text() == "  Riza")
                riza = button;
        if (!riza)
            return {};
        QTimer confirm;
        QObject::connect(&confirm, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        confirm.start(20);
        riza->click();
        confirm.stop();
        obs_source_t* source = obs_get_source_by_name("Quenlark Canvas");
        if (!source)
            return {};
        DrawnCanvas drawn{canvasDataDir(sourceUuid(source))};
        obs_source_release(source);
        riza->click();
        drawn.editor = findByClass(QApplication::topLevelWidgets(), "DrawingWindow");
        QWidget* canvas = drawn.editor ? findByClass({drawn.editor}, "CanvasWidget") : nullptr;
        if (!canvas)
            return {};
        const QPointF from(canvas->width() * 0.2, canvas->height() * 0.5);
        const QPointF to(canvas->width() * 0.8, canvas->height() * 0.5);
        sendMouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= 20; ++i)
            sendMouse(canvas, QEvent::MouseMove, from + (to - from) * (i / 20.0), Qt::LeftButton);
        sendMouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
        return drawn;
    }
};

TEST_F(ModuleTest, LogsItsBannerOnceAtInfoLevel)
{
    EXPECT_EQ(log.lines(LOG_INFO).count(QString::fromUtf8(kBanner)), 1);
    EXPECT_EQ(log.count("[QL"), 1); // and nothing else of its own
}

TEST_F(ModuleTest, AnswersWithItsDescriptionVersionAndText)
{
    EXPECT_STREQ(obs_get_module_description(module), kDescription);
    auto ver = reinterpret_cast<uint32_t (*)()>(dlsym(obs_get_module_lib(module), "obs_module_ver"));
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver(), uint32_t(LIBOBS_API_VER));

    const char* text = nullptr;
    EXPECT_TRUE(obs_module_get_locale_string(module, "Name", &text));
    EXPECT_STREQ(text, "Quenlark: Riza");
    EXPECT_FALSE(obs_module_get_locale_string(module, "NoSuchKey", &text));
}

TEST_F(ModuleTest, RegistersTheCanvasSourceType)
{
    std::set<std::string> inputs;
    const char* id = nullptr;
    for (size_t i = 0; obs_enum_input_types(i, &id); ++i)
        inputs.insert(id);
    EXPECT_EQ(inputs.count("quenlark_canvas"), 1u);
    EXPECT_STREQ(obs_source_get_display_name("quenlark_canvas"), "Quenlark Canvas");
    EXPECT_EQ(obs_get_source_output_flags("quenlark_canvas"), uint32_t(OBS_SOURCE_VIDEO));
}

TEST_F(ModuleTest, WithoutAMainWindowAddsNoDock)
{
    // The module asked the host's front end (not the front-end library's).
    EXPECT_EQ(hostFrontendCalls("obs_frontend_get_main_window"), 1);
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock"), 0);
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock_by_id"), 0);
    EXPECT_TRUE(hostDocks().isEmpty());
}

TEST_F(ModuleTest, ShowsTheSavedDrawingAndWigglesItOnOBSTicks)
{
    obs_source_t* source = obs_source_create("quenlark_canvas", "saved", nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    const QString key = sourceUuid(source);
    ASSERT_FALSE(key.isEmpty());
    QImage drawing = solidImage(kWidth, kHeight, Qt::transparent);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 60; ++x)
            drawing.setPixelColor(x, y, x < 40 ? Qt::red : Qt::blue);
    ASSERT_TRUE(QDir().mkpath(canvasDataDir(key)));
    ASSERT_TRUE(drawing.save(canvasImagePath(key)));

    // As at the next start of OBS: the source loads from its saved data.
    obs_data_t* saved = obs_save_source(source);
    const std::string json = obs_data_get_json(saved);
    obs_data_release(saved);
    ObsHost::releaseSource(source);
    auto load = [&json] {
        obs_data_t* file = obs_data_create_from_json(json.c_str());
        obs_source_t* loaded = obs_load_source(file);
        obs_data_release(file);
        return loaded;
    };
    source = load();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(host.renderSource(source), drawing);
    ObsHost::releaseSource(source);

    // With the wiggle on in the settings store (4 px: every cell moves by 3
    // or 4), OBS's own ticks warp it; pixels move, colours stay.
    settings.setCanvasSetting("jitterEnabled", true);
    settings.setCanvasSetting("jitterSpeed", 100);
    settings.setCanvasSetting("jitterAmount", 100);
    source = load();
    ASSERT_NE(source, nullptr);
    QImage shown = host.renderSource(source);
    for (int i = 0; i < 30 && shown == drawing; ++i) {
        ASSERT_TRUE(host.waitForTicks(1));
        shown = host.renderSource(source);
    }
    EXPECT_NE(shown, drawing);
    std::set<QRgb> colours;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            colours.insert(shown.pixel(x, y));
    EXPECT_EQ(colours, (std::set<QRgb>{qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255)}));
    ObsHost::releaseSource(source);
}

TEST_F(ModuleWithMainWindowTest, PutsItsDockIntoTheMainWindowListedInTheDocksMenu)
{
    QDockWidget* dock = dockWindow();
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "Quenlark: Riza");
    EXPECT_EQ(dock->parent(), mainWindow.get()); // owned by the main window
    // The module's own PluginDock (its classes are hidden inside the module,
    // so it is known here by name), with the Riza button.
    ASSERT_NE(dock->widget(), nullptr);
    EXPECT_STREQ(dock->widget()->metaObject()->className(), "PluginDock");
    EXPECT_EQ(dock->widget()->parent(), dock);
    const QList<QPushButton*> buttons = dock->widget()->findChildren<QPushButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(),
                            [](QPushButton* b) { return b->text() == "  Riza"; }));
    EXPECT_EQ(hostDocks(), QList<QWidget*>{dock});
    EXPECT_EQ(mainWindow->findChildren<QDockWidget*>().size(), 1);
    // libobs 30+ makes the dock window itself (by id); before 30 the module
    // wraps its widget and hands the wrapper over.
#if LIBOBS_API_MAJOR_VER >= 30
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock_by_id"), 1);
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock"), 0);
#else
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock"), 1);
#endif
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetClosable));
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetFloatable));

    // It waits, floating and closed, until it is picked from the menu; then
    // it opens centred on the screen at its size hint, at least 280 x 120.
    const QList<QAction*> entries = docksMenuEntries(mainWindow.get(), "Quenlark: Riza");
    ASSERT_EQ(entries.size(), 1);
    QAction* entry = entries[0];
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_FALSE(entry->isChecked());
    EXPECT_FALSE(dock->isVisible());
    EXPECT_TRUE(dock->isFloating());
    const QRect area = mainWindow->screen()->availableGeometry();
    EXPECT_EQ(dock->geometry(), centredDockGeometry(area, dock->sizeHint()));
    EXPECT_GE(dock->width(), 280);
    EXPECT_GE(dock->height(), 120);
}

TEST_F(ModuleWithMainWindowTest, TheDocksMenuEntryShowsAndHidesTheDockAndFollowsIt)
{
    QDockWidget* dock = dockWindow();
    ASSERT_NE(dock, nullptr);
    const QList<QAction*> entries = docksMenuEntries(mainWindow.get(), "Quenlark: Riza");
    ASSERT_EQ(entries.size(), 1);
    QAction* entry = entries[0];
    mainWindow->show();

    entry->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());
    entry->trigger();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());

    // Shown and closed by other means (its own close button): the entry follows.
    entry->trigger();
    ASSERT_TRUE(dock->isVisible());
    dock->close();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());
    dock->show();
    EXPECT_TRUE(entry->isChecked());
}

TEST_F(ModuleWithMainWindowTest, OffersAnUpdateOnlyWhileObsRuns)
{
    // The host reported the end of loading after the module's post-load, as
    // OBS does; the dock hears it, and the start of quitting, through the
    // module's front-end callback.
    QObject* checker = nullptr;
    for (QObject* child : dockWindow()->widget()->children())
        if (child->inherits("UpdateChecker"))
            checker = child;
    ASSERT_NE(checker, nullptr);
    QString shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(10);
    ASSERT_TRUE(QMetaObject::invokeMethod(checker, "updateAvailable", Qt::DirectConnection,
                                          Q_ARG(QString, "9.9.9"), Q_ARG(QString, "https://example.org/riza")));
    EXPECT_TRUE(waitUntil([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, "Update available: 9.9.9");

    shown.clear();
    hostSendFrontendEvent(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN);
    ASSERT_TRUE(QMetaObject::invokeMethod(checker, "updateAvailable", Qt::DirectConnection,
                                          Q_ARG(QString, "9.9.10"), Q_ARG(QString, "https://example.org/riza")));
    settle(300);
    EXPECT_TRUE(shown.isEmpty()) << "prompted while OBS quits";
}

TEST_F(ModuleWithMainWindowTest, UnloadWaitsForTheCanvasFilesBeingWritten)
{
    // A full-size canvas, so that its files take a while to encode.
    ASSERT_TRUE(host.resetVideo(1920, 1080)) << host.lastError();
    obs_scene_t* scene = obs_scene_create("scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
    const DrawnCanvas drawn = createOpenAndDraw();
    ASSERT_NE(drawn.editor, nullptr);
    const QString& dir = drawn.dir;
    QWidget* editor = drawn.editor;

    // The autosave the stroke started, run now rather than in 1.5 s: its
    // worker thread is writing when the module is told to unload.
    QTimer* autosave = nullptr;
    for (QTimer* timer : editor->findChildren<QTimer*>())
        if (timer->isSingleShot() && timer->interval() == 1500 && timer->isActive())
            autosave = timer;
    ASSERT_NE(autosave, nullptr);
    autosave->start(0);
    ASSERT_TRUE(waitUntil([autosave] { return !autosave->isActive(); }));
    auto unload = reinterpret_cast<void (*)()>(dlsym(obs_get_module_lib(module), "obs_module_unload"));
    ASSERT_NE(unload, nullptr);
    unload();

    // Every file is complete when unloading returns.
    EXPECT_TRUE(QFileInfo::exists(dir + "/canvas_layers.json"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/canvas_layer_0.png"));
    const QImage flat(dir + "/canvas.png");
    ASSERT_EQ(flat.size(), QSize(1920, 1080));
    EXPECT_GT(qAlpha(flat.pixel(960, 540)), 0); // the stroke across the middle
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
}

// OBS Studio removes every source when it quits (its main window closing)
// and when it loads another scene collection; it reports each first.
class ModuleRemovingAllSourcesTest : public ModuleWithMainWindowTest,
                                     public testing::WithParamInterface<obs_frontend_event> {};

INSTANTIATE_TEST_SUITE_P(QuitOrOtherCollection, ModuleRemovingAllSourcesTest,
                         testing::Values(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN,
                                         OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING));

TEST_P(ModuleRemovingAllSourcesTest, WritesTheStrokesAnOpenEditorHasNotSavedYet)
{
    obs_scene_t* scene = obs_scene_create("scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
    const DrawnCanvas drawn = createOpenAndDraw();
    ASSERT_NE(drawn.editor, nullptr);
    const QString& dir = drawn.dir;
    QPointer<QWidget> editor = drawn.editor;
    ASSERT_FALSE(QFileInfo::exists(dir + "/canvas.png")); // the autosave is still 1.5 s away

    // The report, then every source removed (on quitting, then the exit
    // report and the main window deleted).
    hostSendFrontendEvent(GetParam());
    hostSetCurrentScene(nullptr);
    obs_enum_sources(
        [](void*, obs_source_t* each) {
            obs_source_remove(each);
            return true;
        },
        nullptr);
    obs_source_remove(obs_scene_get_source(scene));
    QCoreApplication::processEvents();
    hostSendFrontendEvent(OBS_FRONTEND_EVENT_EXIT);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull()); // closed, and so deleted
    mainWindow.reset();
    obs_scene_release(scene);

    const QImage flat(dir + "/canvas.png");
    ASSERT_EQ(flat.size(), QSize(int(kWidth), int(kHeight)));
    EXPECT_GT(qAlpha(flat.pixel(int(kWidth) / 2, int(kHeight) / 2)), 0); // the stroke across the middle
    EXPECT_TRUE(QFileInfo::exists(dir + "/canvas_layers.json"));
}

// OBS Studio's quit as its main window runs it: the scripting shutdown
// report, every dialog of the main window closed, every scene and source
// removed, the deferred deletes, then the posted events and libobs's
// destroy queue until both are empty, then the exit report. The editor is
// caught in each state a user can leave it in.
enum class EditorAtQuit { Open, StrokeInProgress, JustClosed, PreviewOn };

class ModuleQuitTest : public ModuleWithMainWindowTest, public testing::WithParamInterface<EditorAtQuit> {};

INSTANTIATE_TEST_SUITE_P(EditorStates, ModuleQuitTest,
                         testing::Values(EditorAtQuit::Open, EditorAtQuit::StrokeInProgress,
                                         EditorAtQuit::JustClosed, EditorAtQuit::PreviewOn));

TEST_P(ModuleQuitTest, QuitsAsObsDoesAndDestroysTheCanvasAfterTheEditor)
{
    obs_scene_t* scene = obs_scene_create("scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
    obs_set_output_source(0, obs_scene_get_source(scene));
    const DrawnCanvas drawn = createOpenAndDraw();
    ASSERT_NE(drawn.editor, nullptr);
    QPointer<QWidget> editor = drawn.editor;
    obs_source_t* canvasSource = obs_get_source_by_name("Quenlark Canvas");
    ASSERT_NE(canvasSource, nullptr);
    obs_weak_source_t* weakCanvas = obs_source_get_weak_source(canvasSource);
    obs_source_release(canvasSource);

    switch (GetParam()) {
    case EditorAtQuit::Open:
        break;
    case EditorAtQuit::StrokeInProgress: {
        QWidget* canvas = findByClass({editor.data()}, "CanvasWidget");
        ASSERT_NE(canvas, nullptr);
        sendMouse(canvas, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
        for (int i = 1; i <= 10; ++i)
            sendMouse(canvas, QEvent::MouseMove, QPointF(10 + 5 * i, 10 + 3 * i), Qt::LeftButton);
        break;
    }
    case EditorAtQuit::JustClosed:
        editor->close(); // its deferred delete still pending
        break;
    case EditorAtQuit::PreviewOn:
        ASSERT_TRUE(QMetaObject::invokeMethod(editor, "onPreviewBtnClicked", Q_ARG(bool, true)));
        settle(250); // the preview timer captures the scene meanwhile
        break;
    }

    hostSendFrontendEvent(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN);
    const QList<QDialog*> dialogs = mainWindow->findChildren<QDialog*>();
    for (QDialog* dialog : dialogs)
        dialog->close();
    obs_set_output_source(0, nullptr);
    hostSetCurrentScene(nullptr);
    const auto remove = [](void*, obs_source_t* each) {
        obs_source_remove(each);
        return true;
    };
    obs_enum_scenes(remove, nullptr);
    obs_enum_sources(remove, nullptr);
    obs_scene_release(scene);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    do {
        QCoreApplication::sendPostedEvents(nullptr);
    } while (obs_wait_for_destroy_queue());
    hostSendFrontendEvent(OBS_FRONTEND_EVENT_EXIT);

    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(obs_weak_source_expired(weakCanvas)) << "the canvas source outlived the quit";
    obs_weak_source_release(weakCanvas);
    mainWindow.reset();
    // What the editor had committed is on disk.
    const QImage flat(drawn.dir + "/canvas.png");
    ASSERT_EQ(flat.size(), QSize(int(kWidth), int(kHeight)));
    EXPECT_GT(qAlpha(flat.pixel(int(kWidth) / 2, int(kHeight) / 2)), 0);
}

// A box would hold OBS up: a save that fails while OBS closes the editors is
// logged, and the editor closes as it would otherwise.
TEST_P(ModuleRemovingAllSourcesTest, AnEditorWhoseSaveFailsClosesWithALogLineAndNoBox)
{
    obs_scene_t* scene = obs_scene_create("scene");
    hostSetCurrentScene(obs_scene_get_source(scene));
    const DrawnCanvas drawn = createOpenAndDraw();
    ASSERT_NE(drawn.editor, nullptr);
    QPointer<QWidget> editor = drawn.editor;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(drawn.dir).absolutePath()));
    QFile blocker(drawn.dir); // a file where the canvas folder would be made
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << drawn.dir.toStdString();
    blocker.close();

    QStringList boxes;
    QTimer closeAnyBox;
    closeAnyBox.setInterval(5);
    QObject::connect(&closeAnyBox, &QTimer::timeout, [&boxes] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            boxes.append(modal->windowTitle());
            modal->close();
        }
    });
    closeAnyBox.start();
    hostSendFrontendEvent(GetParam());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
    EXPECT_EQ(log.count("[QL] Canvas files: the editor closes for OBS without its drawing saved"), 1)
        << log.lines().join("\n").toStdString();
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
}

TEST_F(ModuleWithMainWindowTest, ADockRefusedByIdLeavesNoStrayWidgetOnLibobs30)
{
#if LIBOBS_API_MAJOR_VER < 30
    GTEST_SKIP() << "libobs 29's front end takes every dock; only 30+ refuses a taken id";
#else
    // As a second copy of the module would: the id is taken, the front end
    // refuses, and the second dock is not left drawn over the main window.
    auto postLoad = reinterpret_cast<void (*)()>(dlsym(obs_get_module_lib(module), "obs_module_post_load"));
    ASSERT_NE(postLoad, nullptr);
    postLoad();
    EXPECT_EQ(hostFrontendCalls("obs_frontend_add_dock_by_id"), 2);
    EXPECT_EQ(mainWindow->findChildren<QDockWidget*>().size(), 1);
    int docks = 0;
    for (QWidget* widget : mainWindow->findChildren<QWidget*>())
        docks += widget->inherits("PluginDock") ? 1 : 0;
    EXPECT_EQ(docks, 1);
#endif
}
