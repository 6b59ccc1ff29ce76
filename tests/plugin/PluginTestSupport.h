#pragma once
// Shared pieces of the plug-in tests: a settings store of their own, the OBS
// log captured, and a running host with the canvas source type registered
// in-process.

#include "host/ObsHost.h"
#include "tests/support/LogCapture.h"

#include <QColor>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Points the Qt settings store (and with it every canvas folder) at a new
// temporary folder for the test's life.
class IsolatedSettings {
public:
    IsolatedSettings();
    ~IsolatedSettings();
    QString path() const { return dir.path(); }
    // The folder canvas files live in: <temp>/QuenlarkZari.
    QString storeFolder() const;
    // Writes one key of the "QuenlarkZari"/"Canvas" store.
    void setCanvasSetting(const QString& key, const QVariant& value);

private:
    QTemporaryDir dir;
};

// A w x h RGBA8888 image of one colour.
QImage solidImage(int w, int h, QColor colour);
// A w x h RGBA8888 image whose every pixel is distinct (x, y, a counter).
QImage patternImage(int w, int h, int salt = 0);

struct CanvasSource;

// A running host with a small base canvas, the "quenlark_canvas" type of this
// executable registered, and the settings store isolated. Every test ends
// with libobs shut down and no libobs allocation left.
class CanvasHostTest : public testing::Test {
public:
    static constexpr uint32_t kWidth = 96;
    static constexpr uint32_t kHeight = 64;

protected:
    void SetUp() override;
    void TearDown() override;

    // Drives the canvas's render callback by hand into a base-sized target.
    QImage renderCanvas(CanvasSource& canvas);
    // A new "quenlark_canvas" source (OBS routes tick and render to it).
    obs_source_t* createCanvas(const char* name, obs_data_t* settings = nullptr);
    // Saves, releases and loads `source` again, as OBS does across a restart.
    obs_source_t* reload(obs_source_t* source);
    // What OBS would write to and read back from its scene collection file
    // for `source` (a copy through JSON, sharing nothing with the source).
    static obs_data_t* savedCopy(obs_source_t* source);

    IsolatedSettings settings;
    ObsHost host;
};
