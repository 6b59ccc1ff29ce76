/*
 * Gives the plug-in tests a private settings folder, test images and a libobs that runs for one
 * test at a time. SetUp starts the host and then registers the canvas type; TearDown stops it and
 * then counts leftovers. A test drawing by hand goes through renderCanvas, while reload passes a
 * source through JSON by way of savedCopy.
 */
#include "tests/plugin/PluginTestSupport.h"

#include "plugin/CanvasSource.h"

IsolatedSettings::IsolatedSettings()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

IsolatedSettings::~IsolatedSettings() = default;

QString IsolatedSettings::storeFolder() const
{
    return dir.path() + QStringLiteral("/QuenlarkZari");
}

void IsolatedSettings::setCanvasSetting(const QString& key, const QVariant& value)
{
    QSettings settings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
    settings.setValue(key, value);
}

QImage solidImage(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

QImage patternImage(int w, int h, int salt)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x + 0] = uchar(x + salt);
            row[4 * x + 1] = uchar(y);
            row[4 * x + 2] = uchar((x >> 8) | ((y >> 8) << 4));
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

void CanvasHostTest::SetUp()
{
    ASSERT_TRUE(host.start(kWidth, kHeight)) << host.lastError();
    // Built once per process but registered in each test, since every test starts the host anew.
    static const obs_source_info info = makeCanvasSourceInfo();
    obs_register_source(&info);
}

void CanvasHostTest::TearDown()
{
    host.stop();
    // Counted after the stop, when libobs has freed what it holds for itself.
    EXPECT_EQ(host.leakedAllocations(), 0);
}

QImage CanvasHostTest::renderCanvas(CanvasSource& canvas)
{
    return host.renderDrawing(canvas.width, canvas.height,
                              [&canvas](gs_effect_t* effect) { canvas.render(effect); });
}

obs_source_t* CanvasHostTest::createCanvas(const char* name, obs_data_t* sourceSettings)
{
    return obs_source_create("quenlark_canvas", name, sourceSettings, nullptr);
}

obs_data_t* CanvasHostTest::savedCopy(obs_source_t* source)
{
    obs_data_t* saved = obs_save_source(source);
    // The JSON text belongs to `saved`, so it is parsed before the release.
    obs_data_t* copy = obs_data_create_from_json(obs_data_get_json(saved));
    obs_data_release(saved);
    return copy;
}

obs_source_t* CanvasHostTest::reload(obs_source_t* source)
{
    // Saving has to come before the release, which may destroy the source.
    obs_data_t* saved = savedCopy(source);
    ObsHost::releaseSource(source);
    obs_source_t* loaded = obs_load_source(saved);
    obs_data_release(saved);
    return loaded;
}
