// The host's main window previews the current scene as libobs renders it,
// fitted to the preview and never rendered above the base size.

#include "host/Frontend.h"
#include "host/HostWindow.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Application.h"

#include <QMenuBar>

namespace {

class HostWindowTest : public CanvasHostTest {
protected:
    void SetUp() override
    {
        testApplication();
        CanvasHostTest::SetUp();
    }
    void TearDown() override
    {
        hostSetCurrentScene(nullptr);
        obs_scene_release(scene);
        if (canvas)
            ObsHost::releaseSource(canvas);
        CanvasHostTest::TearDown();
    }
    // A scene holding one canvas whose left half is red and right half blue.
    void makeScene()
    {
        canvas = createCanvas("canvas");
        ASSERT_NE(canvas, nullptr);
        QImage content = solidImage(kWidth, kHeight, Qt::red);
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = int(kWidth) / 2; x < int(kWidth); ++x)
                content.setPixelColor(x, y, Qt::blue);
        findCanvasSource(canvas)->setContent(content);
        scene = obs_scene_create("scene");
        obs_scene_add(scene, canvas);
    }

    obs_source_t* canvas = nullptr;
    obs_scene_t* scene = nullptr;
};

} // namespace

TEST_F(HostWindowTest, PreviewShowsTheCurrentSceneScaledToFit)
{
    makeScene();
    HostWindow window(host);
    window.preview()->setFixedSize(48, 48); // half the base width
    window.refreshPreview();
    EXPECT_TRUE(window.preview()->frame().isNull()); // no current scene yet

    hostSetCurrentScene(obs_scene_get_source(scene));
    window.refreshPreview();
    const QImage frame = window.preview()->frame();
    ASSERT_EQ(frame.size(), QSize(48, 32));
    EXPECT_EQ(frame.pixelColor(4, 16), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(43, 16), QColor(Qt::blue));
    EXPECT_EQ(window.preview()->frameRect(QSize(kWidth, kHeight)), QRect(0, 8, 48, 32));

    // A preview larger than the base canvas renders at the base size.
    window.preview()->setFixedSize(400, 300);
    window.refreshPreview();
    EXPECT_EQ(window.preview()->frame().size(), QSize(kWidth, kHeight));
}

TEST_F(HostWindowTest, HasADocksMenu)
{
    HostWindow window(host);
    QMenu* menu = hostDocksMenu(&window);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().remove('&'), "Docks");
    EXPECT_TRUE(window.menuBar()->actions().contains(menu->menuAction()));
}
