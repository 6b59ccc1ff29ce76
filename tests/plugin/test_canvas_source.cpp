// The "quenlark_canvas" source on the real libobs: construction from the
// settings store and the saved drawing, the upload hand-over between the
// editor's setters, tick and render, the statistics line and the registry.

#include "tests/plugin/PluginTestSupport.h"

#include "canvas/Jitter.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

// Tests that drive tick and render by hand construct the CanvasSource
// directly on a private scene's OBS source: libobs ticks every source on
// its graphics thread, so a record it reaches through a "quenlark_canvas"
// source would see extra ticks and break a deterministic sequence. This one
// OBS never routes to.
class CanvasSourceTest : public CanvasHostTest {
protected:
    // The scene can only be made once the base fixture has libobs running.
    void SetUp() override
    {
        CanvasHostTest::SetUp();
        holder = obs_scene_create_private("holder");
    }
    void TearDown() override
    {
        // Destroyed first, while the source it was built on and the running host both still exist.
        canvas.reset();
        obs_scene_release(holder);
        CanvasHostTest::TearDown();
    }
    // The constructor reads the settings store and the saved drawing, so a test writes those
    // before calling this. A second call would destroy the first canvas and leave references to it
    // dangling.
    CanvasSource& makeCanvas()
    {
        canvas = std::make_unique<CanvasSource>(obs_scene_get_source(holder));
        return *canvas;
    }
    // Reads the pixels back from the graphics side, which shows what was really uploaded and not
    // just what the canvas holds in memory.
    QImage texture() { return host.readTexture(canvas->texture); }

    obs_scene_t* holder = nullptr;
    std::unique_ptr<CanvasSource> canvas;
};

TEST_F(CanvasSourceTest, StartsTransparentAtTheBaseSizeWithATextureOfIt)
{
    CanvasSource& c = makeCanvas();
    EXPECT_EQ(c.width, kWidth);
    EXPECT_EQ(c.height, kHeight);
    ASSERT_NE(c.texture, nullptr);
    EXPECT_EQ(c.image, solidImage(kWidth, kHeight, Qt::transparent));
    EXPECT_EQ(texture(), solidImage(kWidth, kHeight, Qt::transparent));
    // The constructor has already put the image into the texture, so the first render has nothing
    // to upload.
    EXPECT_FALSE(c.imageDirty);
}

// An empty optional leaves that key out of the store, which tests the default and not a stored
// zero or false.
struct JitterSettingsCase {
    const char* name;
    std::optional<int> amount, speed;
    std::optional<bool> enabled;
    float expectedAmount;
    float expectedInterval;
    bool expectedEnabled;
};

class CanvasSourceJitterSettings : public CanvasSourceTest,
                                   public testing::WithParamInterface<JitterSettingsCase> {};

TEST_P(CanvasSourceJitterSettings, AreReadFromTheStoreAndClamped)
{
    const JitterSettingsCase c = GetParam();
    // Written before makeCanvas, because the values are picked up during construction.
    if (c.amount)
        settings.setCanvasSetting("jitterAmount", *c.amount);
    if (c.speed)
        settings.setCanvasSetting("jitterSpeed", *c.speed);
    if (c.enabled)
        settings.setCanvasSetting("jitterEnabled", *c.enabled);
    CanvasSource& s = makeCanvas();
    EXPECT_FLOAT_EQ(s.jitterAmount, c.expectedAmount);
    // The speed percentage becomes steps per second and the interval is its inverse: 50 percent is
    // 15 steps, so 1/15 s.
    EXPECT_FLOAT_EQ(s.jitterInterval, c.expectedInterval);
    EXPECT_EQ(s.jitterEnabled.load(), c.expectedEnabled);
}

// With an empty store the values equal those of amount 50 (2.05 pixels) and speed 20 (6 steps per
// second). 250 is held to 100 percent, giving 4 pixels, and -5 to 0 percent, giving 0.1 pixel and
// one step per second.
INSTANTIATE_TEST_SUITE_P(
    Store, CanvasSourceJitterSettings,
    testing::Values(JitterSettingsCase{"empty", {}, {}, {}, 2.05f, 1.0f / 6.0f, false},
                    JitterSettingsCase{"high", 250, 100, true, 4.0f, 1.0f / 30.0f, true},
                    JitterSettingsCase{"low", -5, -5, false, 0.1f, 1.0f, false},
                    JitterSettingsCase{"middle", 50, 50, true, 2.05f, 1.0f / 15.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanvasSourceTest, JitterIntervalHasAFloorOfTenMilliseconds)
{
    CanvasSource& c = makeCanvas();
    // Values on both sides of the floor, with 0.011 kept as it is. NaN fails every ordered
    // comparison, so a careless minimum could let it through; it has to end at the floor too.
    const struct {
        float in, stored;
    } cases[] = {{0.0f, 0.01f},  {0.5f, 0.5f},  {0.01f, 0.01f}, {-1.0f, 0.01f},
                 {0.011f, 0.011f}, {std::numeric_limits<float>::quiet_NaN(), 0.01f}};
    for (const auto& t : cases) {
        c.setJitterInterval(t.in);
        EXPECT_EQ(c.jitterInterval, t.stored) << t.in;
    }
    c.setJitterAmount(-7.5f); // the amount is not clamped
    EXPECT_EQ(c.jitterAmount, -7.5f);
}

// The saved drawing is found through the source's key, across a reload as
// OBS does it at start-up, and used only at exactly the base size.
class CanvasSourceSavedDrawing : public CanvasHostTest,
                                 public testing::WithParamInterface<QSize> {};

// The file is written under the key of a first source, then that source is saved, released and
// loaded. The loaded one has to find the file through the same key while it is being constructed.
TEST_P(CanvasSourceSavedDrawing, LoadsOnlyAtExactlyTheBaseSize)
{
    const QSize size = GetParam();
    obs_source_t* source = createCanvas("saved");
    const QString key = sourceUuid(source);
    ASSERT_FALSE(key.isEmpty());
    const QImage drawing = patternImage(size.width(), size.height(), 7);
    ASSERT_TRUE(QDir().mkpath(canvasDataDir(key)));
    ASSERT_TRUE(drawing.save(canvasImagePath(key)));

    // The old pointer is given up inside reload, so the variable must take the new source.
    source = reload(source);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(sourceUuid(source), key);
    CanvasSource* c = findCanvasSource(source);
    ASSERT_NE(c, nullptr);
    // One column too few or one row too many is enough to reject the file. The drawing is not
    // cropped or padded here, unlike an image handed to setContent.
    const bool fits = size == QSize(kWidth, kHeight);
    const QImage expected = fits ? drawing : solidImage(kWidth, kHeight, Qt::transparent);
    EXPECT_EQ(c->image, expected);
    // The texture is checked without a render in between, so loading has to fill it as well as the
    // image.
    EXPECT_EQ(host.readTexture(c->texture), expected);
    ObsHost::releaseSource(source);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CanvasSourceSavedDrawing,
                         testing::Values(QSize(CanvasHostTest::kWidth, CanvasHostTest::kHeight),
                                         QSize(CanvasHostTest::kWidth - 1, CanvasHostTest::kHeight),
                                         QSize(CanvasHostTest::kWidth, CanvasHostTest::kHeight + 1)));

TEST_F(CanvasSourceTest, UnreadableSavedDrawingLeavesItTransparent)
{
    ASSERT_TRUE(QDir().mkpath(canvasDataDir(QString())));
    QFile file(canvasImagePath(QString())); // the key of a source without a uuid
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The PNG signature is intact but no valid chunk follows, so the file exists and looks like a
    // PNG at its start, yet cannot be decoded.
    file.write("\x89PNG\r\n\x1a\n not really");
    file.close();
    CanvasSource& c = makeCanvas();
    EXPECT_EQ(c.image, solidImage(kWidth, kHeight, Qt::transparent));
}

// One step of the hand-over: what the editor or OBS does, then what the next
// render uploads (nothing, or the image named).
enum class Action { Live, Content, JitterOn, JitterOff, Tick, None };
// The image the texture must hold after the step's render. Nothing means that the render uploads
// nothing and the texture keeps its former pixels.
enum class Shown { Nothing, Live, Content, Warped };

struct Step {
    Action action;
    Shown upload;
};

// A named sequence played on one canvas, so each step starts from the flags and texture the steps
// before it left.
struct FlagCase {
    const char* name;
    std::vector<Step> steps;
};

class CanvasSourceUploads : public CanvasSourceTest, public testing::WithParamInterface<FlagCase> {};

// Each step performs one action and then renders exactly once. The upload counter shows whether
// the render sent an image, and the texture read back shows which one.
TEST_P(CanvasSourceUploads, FollowTheDirtyFlags)
{
    CanvasSource& c = makeCanvas();
    // Equal to the time passed by every Tick action, so each of them completes one jitter step.
    c.setJitterInterval(0.1f);
    // Different salts make the two images differ in every pixel, so one cannot pass for the other.
    const QImage live = patternImage(kWidth, kHeight, 1);
    const QImage content = patternImage(kWidth, kHeight, 2);
    QImage lastWarped;
    int step = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(step++);
        switch (s.action) {
        case Action::Live: c.setLiveImage(live); break;
        case Action::Content:
            c.setContent(content);
            // Committing a drawing ends the live one; otherwise the next tick would go on warping
            // the outdated live image.
            EXPECT_TRUE(c.liveImage.isNull());
            break;
        case Action::JitterOn: c.setJitterEnabled(true); break;
        case Action::JitterOff: c.setJitterEnabled(false); break;
        case Action::Tick: {
            const int before = c.perf.jitters;
            c.tick(0.1f); // one whole step
            ASSERT_EQ(c.perf.jitters, before + 1);
            // A live image takes precedence over the committed one as the source of the warp. The
            // expected frame is computed again from that source with the grid the tick has just
            // drawn, so the random numbers need not be known.
            const QImage from = c.liveImage.isNull() ? c.image : c.liveImage;
            lastWarped = warpImage(from, c.jitterDX, c.jitterDY, c.jitterGridW, c.jitterGridH);
            EXPECT_EQ(c.jitterImage, lastWarped);
            break;
        }
        case Action::None: break;
        }
        // Both the pixels and the counter are taken after the action but before the render, so the
        // differences below belong to the render alone.
        const QImage before = texture();
        const int uploadsBefore = c.perf.uploads;
        const QImage rendered = renderCanvas(c);
        const QImage after = texture();
        switch (s.upload) {
        case Shown::Nothing:
            // Both checks are needed: sending the same image again would leave the pixels equal
            // but raise the counter.
            EXPECT_EQ(c.perf.uploads, uploadsBefore);
            EXPECT_EQ(after, before);
            break;
        case Shown::Live: EXPECT_EQ(after, live); break;
        case Shown::Content: EXPECT_EQ(after, content); break;
        case Shown::Warped: EXPECT_EQ(after, lastWarped); break;
        }
        if (s.upload != Shown::Nothing) {
            // One render sends at most one image, even if several flags were set by the steps
            // before it.
            EXPECT_EQ(c.perf.uploads, uploadsBefore + 1);
        }
        EXPECT_EQ(rendered, after); // opaque pixels: the drawn sprite is the texture
    }
}

// Switching jitter on uploads nothing by itself, as no warped frame exists until a tick. Switching
// it off uploads the committed image again, because the texture still holds the last warped frame.
// In the second sequence the texture thus goes live, content, unchanged, warped content, content,
// live.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CanvasSourceUploads,
    testing::Values(
        FlagCase{"LiveThenContentWithJitterOff",
                 {{Action::None, Shown::Nothing},
                  {Action::Live, Shown::Live},
                  {Action::None, Shown::Nothing},
                  {Action::Content, Shown::Content},
                  {Action::None, Shown::Nothing}}},
        FlagCase{"ContentDropsTheLiveImage",
                 {{Action::Live, Shown::Live},
                  {Action::Content, Shown::Content},
                  {Action::JitterOn, Shown::Nothing},
                  {Action::Tick, Shown::Warped}, // warps the committed image
                  {Action::JitterOff, Shown::Content},
                  {Action::Live, Shown::Live}}},
        FlagCase{"JitterOnShowsWarpedFramesOnlyAfterATick",
                 {{Action::Content, Shown::Content},
                  {Action::JitterOn, Shown::Nothing},
                  {Action::Tick, Shown::Warped},
                  {Action::None, Shown::Nothing},
                  {Action::Live, Shown::Nothing}, // warped by the next tick, not shown raw
                  {Action::Tick, Shown::Warped}}},
        FlagCase{"CommittedImageShowsUnwarpedUntilTheNextFrame",
                 {{Action::JitterOn, Shown::Nothing},
                  {Action::Content, Shown::Content},
                  {Action::Tick, Shown::Warped}}},
        FlagCase{"JitterOffShowsTheCommittedImage",
                 {{Action::Content, Shown::Content},
                  {Action::JitterOn, Shown::Nothing},
                  {Action::Tick, Shown::Warped},
                  {Action::JitterOff, Shown::Content}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two images arrive before any render, so the second replaces the first and one upload is enough.
// The second render finds no new image and leaves the count at 1.
TEST_F(CanvasSourceTest, OnlyTheNewestLiveImageIsUploaded)
{
    CanvasSource& c = makeCanvas();
    c.setLiveImage(patternImage(kWidth, kHeight, 1));
    c.setLiveImage(patternImage(kWidth, kHeight, 3));
    renderCanvas(c);
    renderCanvas(c);
    EXPECT_EQ(c.perf.uploads, 1);
    EXPECT_EQ(texture(), patternImage(kWidth, kHeight, 3));
}

// The texture has the canvas's size; an image of another size is shown
// cropped at the right and bottom, or padded there with transparency.
TEST_F(CanvasSourceTest, ImagesOfAnotherSizeAreFittedToTheCanvas)
{
    // With the 96 x 64 base these are 48 x 32, 136 x 94, 192 x 21 and 32 x 128: padded both ways,
    // cropped both ways, and one of each in both arrangements.
    const QSize sizes[] = {{kWidth / 2, kHeight / 2}, {kWidth + 40, kHeight + 30},
                           {kWidth * 2, kHeight / 3}, {kWidth / 3, kHeight * 2}};
    CanvasSource& c = makeCanvas();
    int salt = 0;
    for (const QSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        // A new salt per size keeps the texture left by the previous size from passing the check.
        const QImage drawing = patternImage(size.width(), size.height(), ++salt);
        // QImage::copy cuts off what lies outside the rectangle and fills the part beyond the
        // source with transparent pixels, so it serves as the reference for cropping and padding
        // alike.
        const QImage fitted = drawing.copy(0, 0, kWidth, kHeight);

        c.setLiveImage(drawing);
        // The fitting is done in the setter, before any render, so tick and render see images of
        // the canvas's size.
        EXPECT_EQ(c.liveImage.size(), QSize(kWidth, kHeight));
        renderCanvas(c);
        EXPECT_EQ(texture(), fitted);

        c.setContent(drawing);
        EXPECT_EQ(c.image.size(), QSize(kWidth, kHeight));
        renderCanvas(c);
        EXPECT_EQ(texture(), fitted);
    }
}

TEST_F(CanvasSourceTest, TicksWarpAtTheJitterRate)
{
    CanvasSource& c = makeCanvas();
    c.setContent(patternImage(kWidth, kHeight));
    c.setJitterInterval(0.1f);
    c.tick(1.0f); // jitter off: nothing happens, nothing is counted
    EXPECT_EQ(c.perf.tickCalls, 0);
    EXPECT_EQ(c.jitterElapsed, 0.0f);

    c.setJitterEnabled(true);
    // Elapsed time starts from zero after each step: 0.04, 0.08, 0.12 makes a step, and the 0.02
    // beyond the interval is dropped. Every third tick therefore steps. Carrying the 0.02 over
    // would bring the third step at the eighth tick and not the ninth.
    const int expectedJitters[] = {0, 0, 1, 1, 1, 2, 2, 2, 3};
    std::vector<float> previousGrid;
    for (int i = 0; i < 9; ++i) {
        c.tick(0.04f);
        EXPECT_EQ(c.perf.jitters, expectedJitters[i]) << i;
        EXPECT_EQ(c.perf.tickCalls, i + 1);
        // A changed grid marks a new step; the ticks in between must leave it alone.
        if (c.perf.jitters > 0 && c.jitterDX != previousGrid) {
            // Cells are 24 pixels wide and a partial one counts as whole: (96 + 23) / 24 is 4 and
            // (64 + 23) / 24 is 3.
            EXPECT_EQ(c.jitterGridW, int(kWidth + 23) / 24);
            EXPECT_EQ(c.jitterGridH, int(kHeight + 23) / 24);
            previousGrid = c.jitterDX;
        }
    }

    // Between steps a new live image is warped at once with the grid it has.
    const std::vector<float> dx = c.jitterDX;
    c.setLiveImage(patternImage(kWidth, kHeight, 5));
    // No time passes, so only the new live image can cause the warp. It still counts as a jitter,
    // the fourth, and clears liveDirty while leaving jitterReady set for the next render.
    c.tick(0.0f);
    EXPECT_EQ(c.perf.jitters, 4);
    EXPECT_EQ(c.jitterDX, dx);
    EXPECT_FALSE(c.liveDirty);
    EXPECT_TRUE(c.jitterReady);
    EXPECT_EQ(c.jitterImage,
              warpImage(patternImage(kWidth, kHeight, 5), dx, c.jitterDY, c.jitterGridW, c.jitterGridH));

    // Elapsed time carries over while jitter is off.
    c.tick(0.05f);
    // Holds the 0.05 s gathered since the last step; the five seconds with jitter off must not add
    // to it.
    const float elapsed = c.jitterElapsed;
    c.setJitterEnabled(false);
    c.tick(5.0f);
    EXPECT_EQ(c.jitterElapsed, elapsed);
    c.setJitterEnabled(true);
    c.tick(0.05f); // 0.05 + 0.05 reaches the interval
    EXPECT_EQ(c.perf.jitters, 5);
}

// While `capturing` is set, render leaves early: no drawing, no counting and no upload. The dirty
// flag has to survive, or the red image would never reach the texture once capturing ends.
TEST_F(CanvasSourceTest, RenderWhileCapturingDrawsAndCountsNothing)
{
    CanvasSource& c = makeCanvas();
    c.setContent(solidImage(kWidth, kHeight, Qt::red));
    c.capturing = true;
    EXPECT_EQ(renderCanvas(c), solidImage(kWidth, kHeight, Qt::transparent));
    EXPECT_EQ(c.perf.uploads, 0);
    EXPECT_EQ(c.perf.renderCalls, 0);
    EXPECT_TRUE(c.imageDirty);
    c.capturing = false;
    EXPECT_EQ(renderCanvas(c), solidImage(kWidth, kHeight, Qt::red));
}

TEST(CanvasPerfLine, HasTheFixedLayout)
{
    // The window fields run in the order of the line: seconds, render calls with total and maximum
    // in nanoseconds, the same for tick, then uploads, jitters and the jitter switch. 30,000,000
    // ns over 150 calls averages 200 us, and 8,123,000 ns over 4 gives 2030.75, printed as 2031.
    // Zero calls average 0 and must not divide by zero. Exact halves go to the even digit, so 6.25
    // s prints as 6.2 and 4000.5 us as 4000.
    const struct {
        CanvasPerfWindow window;
        const char* line;
    } cases[] = {
        {{5.04, 150, 30'000'000, 900'000, 0, 0, 0, 2, 0, false},
         "[QL-Perf] 'Canvas 1' 5.0s | render 150 calls, 30.0 ms total (avg 200 us, max 900 us) | "
         "tick 0 calls, 0.0 ms total (avg 0 us, max 0 us) | uploads 2, jitters 0 | wiggle off"},
        {{6.25, 3, 1'500'000, 1'000'400, 4, 8'123'000, 4'000'500, 3, 2, true},
         "[QL-Perf] 'Canvas 1' 6.2s | render 3 calls, 1.5 ms total (avg 500 us, max 1000 us) | "
         "tick 4 calls, 8.1 ms total (avg 2031 us, max 4000 us) | uploads 3, jitters 2 | wiggle ON"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCanvasPerfLine("Canvas 1", c.window).toStdString(), c.line);
}

TEST_F(CanvasSourceTest, WritesOnePerfLinePerWindowAndStartsAfresh)
{
    // Capturing starts before the canvas exists, so that no line it writes is missed.
    LogCapture log;
    CanvasSource& c = makeCanvas();
    c.setJitterInterval(0.1f);
    c.setContent(solidImage(kWidth, kHeight, Qt::blue));
    renderCanvas(c); // the first counted render starts the window
    EXPECT_GT(c.perf.perfWindowStartNs, 0);
    renderCanvas(c);
    EXPECT_EQ(log.count("[QL-Perf]"), 0);

    c.setJitterEnabled(true);
    c.tick(0.1f);
    const int64_t setAt = steadyNowNs();
    // Moving the start back makes the window look overdue without waiting, so the next render
    // closes it.
    c.perf.perfWindowStartNs = setAt - 6'000'000'000; // as if 6 s had passed
    renderCanvas(c);
    const QStringList lines = log.lines(LOG_INFO).filter("[QL-Perf]");
    // The closing render is itself counted before the line is written, hence 3 calls in the
    // pattern below.
    ASSERT_EQ(lines.size(), 1);
    // The window is 6 s plus however long this thread took since setting it.
    const QRegularExpressionMatch head =
        QRegularExpression(R"(^\[QL-Perf\] 'holder' (\d+\.\d)s \| render 3 calls, )").match(lines[0]);
    ASSERT_TRUE(head.hasMatch()) << lines[0].toStdString();
    EXPECT_GE(head.captured(1).toDouble(), 6.0);
    // The upper bound leaves a slow machine a minute between setting the start and rendering, yet
    // still catches a wrong unit or start time.
    EXPECT_LT(head.captured(1).toDouble(), 66.0);
    EXPECT_TRUE(lines[0].contains("| tick 1 calls, ")) << lines[0].toStdString();
    // One upload was the blue image on the first render, the other the warped frame on the third.
    // The second render had nothing new to send.
    EXPECT_TRUE(lines[0].endsWith("| uploads 2, jitters 1 | wiggle ON")) << lines[0].toStdString();

    // Every counter is back at zero and the window restarted.
    EXPECT_EQ(c.perf.renderCalls, 0);
    EXPECT_EQ(c.perf.renderTotalNs, 0);
    EXPECT_EQ(c.perf.renderMaxNs, 0);
    EXPECT_EQ(c.perf.tickCalls, 0);
    EXPECT_EQ(c.perf.tickTotalNs, 0);
    EXPECT_EQ(c.perf.tickMaxNs, 0);
    EXPECT_EQ(c.perf.uploads, 0);
    EXPECT_EQ(c.perf.jitters, 0);
    // A start no earlier than setAt shows that the window begins at the closing render and not at
    // the moved-back time.
    EXPECT_GE(c.perf.perfWindowStartNs, setAt);
    // A start left in the past would make this render write a second line.
    renderCanvas(c);
    EXPECT_EQ(log.count("[QL-Perf]"), 1);
}

// The registry maps an OBS source to its canvas. It must return the very object libobs keeps as
// the source's data, and null for a source of another type or one already released.
TEST_F(CanvasHostTest, RegistryKnowsExactlyTheLiveSources)
{
    obs_source_t* first = createCanvas("first");
    obs_source_t* second = createCanvas("second");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(findCanvasSource(first), obs_obj_get_data(first));
    EXPECT_EQ(findCanvasSource(second), obs_obj_get_data(second));
    EXPECT_NE(findCanvasSource(first), findCanvasSource(second));
    EXPECT_EQ(findCanvasSource(first)->source, first);

    obs_scene_t* neverCanvas = obs_scene_create_private("other");
    EXPECT_EQ(findCanvasSource(obs_scene_get_source(neverCanvas)), nullptr);
    obs_scene_release(neverCanvas);

    // Kept only as an address to look up. The lookup follows the release directly, so the entry
    // must be gone by the time releaseSource returns.
    obs_source_t* stale = first;
    ObsHost::releaseSource(first);
    EXPECT_EQ(findCanvasSource(stale), nullptr);
    // Removing one canvas must not disturb the other's entry.
    EXPECT_NE(findCanvasSource(second), nullptr);
    ObsHost::releaseSource(second);
}

// Unlike renderCanvas, this takes the path through libobs, so the size and render callbacks of the
// registered type are tested too.
TEST_F(CanvasHostTest, RenderedThroughOBSTheSourceShowsItsDrawingAtItsSize)
{
    obs_source_t* source = createCanvas("shown");
    EXPECT_EQ(obs_source_get_width(source), kWidth);
    EXPECT_EQ(obs_source_get_height(source), kHeight);
    // Different colours on the first and last row reveal a picture drawn upside down or shifted by
    // a row, and the transparent middle shows that alpha passes through unchanged.
    QImage drawing = solidImage(kWidth, kHeight, Qt::transparent);
    for (int x = 0; x < int(kWidth); ++x) {
        drawing.setPixelColor(x, 0, Qt::red);           // top row
        drawing.setPixelColor(x, kHeight - 1, Qt::green); // bottom row
    }
    findCanvasSource(source)->setContent(drawing);
    EXPECT_EQ(host.renderSource(source), drawing);
    ObsHost::releaseSource(source);
}
