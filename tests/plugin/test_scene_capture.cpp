// CanvasSource::captureScene: the front end's current scene rendered
// without the capturing canvas, at the canvas's own size.

#include "tests/plugin/PluginTestSupport.h"

#include "host/Frontend.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"

#include <dlfcn.h>

namespace {

// OpenGL's glDisable from the EGL library libobs-opengl loaded.
using GlDisable = void (*)(unsigned int);
GlDisable glDisableFunction()
{
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!egl)
        return nullptr;
    auto getProc = reinterpret_cast<void* (*)(const char*)>(dlsym(egl, "eglGetProcAddress"));
    auto function = getProc ? reinterpret_cast<GlDisable>(getProc("glDisable")) : nullptr;
    dlclose(egl);
    return function;
}

} // namespace

class SceneCaptureTest : public CanvasHostTest {
protected:
    void SetUp() override
    {
        CanvasHostTest::SetUp();
        scene = obs_scene_create("scene");
    }
    void TearDown() override
    {
        hostSetCurrentScene(nullptr);
        obs_scene_release(scene);
        for (obs_source_t* s : sources)
            ObsHost::releaseSource(s);
        CanvasHostTest::TearDown();
    }
    CanvasSource* addCanvas(const char* name, const QImage& drawing, int x = 0, int y = 0)
    {
        obs_source_t* source = createCanvas(name);
        sources.push_back(source);
        obs_sceneitem_t* item = obs_scene_add(scene, source);
        const vec2 pos = {float(x), float(y)};
        obs_sceneitem_set_pos(item, &pos);
        CanvasSource* canvas = findCanvasSource(source);
        canvas->setContent(drawing);
        return canvas;
    }

    obs_scene_t* scene = nullptr;
    std::vector<obs_source_t*> sources;
};

TEST_F(SceneCaptureTest, WithoutACurrentSceneGivesANullImage)
{
    CanvasSource* canvas = addCanvas("only", solidImage(kWidth, kHeight, Qt::red));
    const int calls = hostFrontendCalls("obs_frontend_get_current_scene");
    EXPECT_TRUE(canvas->captureScene().isNull());
    EXPECT_EQ(hostFrontendCalls("obs_frontend_get_current_scene"), calls + 1);
    EXPECT_FALSE(canvas->capturing);
}

TEST_F(SceneCaptureTest, LeavesThisCanvasOutAndShowsTheOthers)
{
    // `self` covers the whole canvas in red; `other` is a green square at
    // (10, 20) with a translucent blue row beneath it.
    CanvasSource* self = addCanvas("self", solidImage(kWidth, kHeight, Qt::red));
    QImage otherDrawing = solidImage(kWidth, kHeight, Qt::transparent);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            otherDrawing.setPixelColor(x, y, Qt::green);
    for (int x = 0; x < 8; ++x)
        otherDrawing.setPixelColor(x, 8, QColor(200, 100, 50, 128));
    addCanvas("other", otherDrawing, 10, 20);
    hostSetCurrentScene(obs_scene_get_source(scene));

    const QImage captured = self->captureScene();
    ASSERT_FALSE(captured.isNull());
    EXPECT_EQ(captured.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(captured.size(), QSize(kWidth, kHeight));
    EXPECT_FALSE(self->capturing);

    EXPECT_EQ(captured.pixelColor(0, 0), QColor(0, 0, 0, 0)); // self left out
    EXPECT_EQ(captured.pixelColor(kWidth - 1, kHeight - 1), QColor(0, 0, 0, 0));
    EXPECT_EQ(captured.pixelColor(10, 20), QColor(Qt::green)); // top row is row 0
    EXPECT_EQ(captured.pixelColor(17, 27), QColor(Qt::green));
    EXPECT_EQ(captured.pixelColor(18, 20), QColor(0, 0, 0, 0));
    // Translucent colour keeps its brightness (straight alpha, not darkened).
    const QColor translucent = captured.pixelColor(12, 28);
    EXPECT_EQ(translucent.alpha(), 128);
    EXPECT_NEAR(translucent.red(), 200, 2);
    EXPECT_NEAR(translucent.green(), 100, 2);
    EXPECT_NEAR(translucent.blue(), 50, 2);

    // The scene itself still shows self: only the capture leaves it out.
    EXPECT_EQ(host.renderSource(obs_scene_get_source(scene)).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(self->perf.renderCalls, 1);
}

TEST_F(SceneCaptureTest, SceneOfOnlyThisCanvasIsFullyTransparent)
{
    CanvasSource* self = addCanvas("self", solidImage(kWidth, kHeight, Qt::yellow));
    hostSetCurrentScene(obs_scene_get_source(scene));
    EXPECT_EQ(self->captureScene(), solidImage(kWidth, kHeight, QColor(0, 0, 0, 0)));
}

TEST_F(SceneCaptureTest, KeepsTheCanvasSizeAfterTheBaseSizeChanges)
{
    CanvasSource* self = addCanvas("self", solidImage(kWidth, kHeight, Qt::red));
    ASSERT_TRUE(host.resetVideo(kWidth * 2, kHeight + 10)) << host.lastError();
    CanvasSource* later = addCanvas("later", solidImage(kWidth * 2, kHeight + 10, Qt::blue));
    EXPECT_EQ(later->width, kWidth * 2);
    hostSetCurrentScene(obs_scene_get_source(scene));

    const QImage captured = self->captureScene();
    EXPECT_EQ(captured.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(captured.pixelColor(kWidth - 1, kHeight - 1), QColor(Qt::blue));
    EXPECT_EQ(later->captureScene().size(), QSize(kWidth * 2, kHeight + 10));
}

// Until libobs's graphics thread draws its first frame, OpenGL's blending is
// off while libobs's own record says it is on; a capture or a host render
// made then must compose translucent colours like any other.
TEST_F(SceneCaptureTest, ComposeTranslucentColoursAlsoWhileOpenGLBlendingIsOff)
{
    CanvasSource* self = addCanvas("self", solidImage(kWidth, kHeight, Qt::red));
    addCanvas("other", solidImage(kWidth, kHeight, QColor(200, 100, 50, 128)));
    hostSetCurrentScene(obs_scene_get_source(scene));
    const GlDisable glDisable = glDisableFunction();
    ASSERT_NE(glDisable, nullptr);

    obs_enter_graphics();
    glDisable(0x0BE2); // GL_BLEND
    const QImage captured = self->captureScene();
    glDisable(0x0BE2);
    // The host's own render of the scene (self included, other on top)
    // keeps libobs's premultiplied colours.
    const QImage rendered = host.renderSource(obs_scene_get_source(scene));
    obs_leave_graphics();
    ASSERT_FALSE(captured.isNull());
    const QColor translucent = captured.pixelColor(5, 5);
    EXPECT_EQ(translucent.alpha(), 128);
    EXPECT_NEAR(translucent.red(), 200, 2);
    EXPECT_NEAR(translucent.green(), 100, 2);
    EXPECT_NEAR(translucent.blue(), 50, 2);
    ASSERT_FALSE(rendered.isNull());
    const QColor over = rendered.pixelColor(5, 5); // 50 % of (200, 100, 50) over red
    EXPECT_EQ(over.alpha(), 255);
    EXPECT_NEAR(over.red(), 227, 2);
    EXPECT_NEAR(over.green(), 50, 2);
    EXPECT_NEAR(over.blue(), 25, 2);
}
