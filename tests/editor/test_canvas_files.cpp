// Canvas files and autosave: what a save writes, what a load makes of every
// kind of folder, and that no drawing is lost to a dying writer, a full disk,
// an unreadable file or an autosave that finishes late.

#include "editor/CanvasFiles.h"

#include "canvas/CanvasWidget.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasFolder.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"
#include "tests/editor/canvas_files_support.h"
#include "tests/plugin/PluginTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <utility>
#include <thread>

namespace {

// Before anything opens a settings store: never the user's configuration.
struct ConfigHome {
    ConfigHome() { qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit()); }
    QTemporaryDir dir;
} configHome;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_canvas_files";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

constexpr int kW = 40;
constexpr int kH = 30;

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

void writePng(const QString& path, const QImage& image)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

QString layerPath(const QString& dir, int i)
{
    return dir + QStringLiteral("/canvas_layer_%1.png").arg(i);
}

// Every file under dir, relative, sorted.
QStringList filesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

QStringList sortedKeys(const QHash<QString, QByteArray>& files)
{
    QStringList keys = files.keys();
    keys.sort();
    return keys;
}

// The one folder under dir/backup, or empty.
QString backupFolder(const QString& dir)
{
    const QStringList entries = QDir(dir + "/backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return entries.size() == 1 ? dir + "/backup/" + entries.first() : QString();
}

struct LayerSpec {
    QString name;
    QColor colour;
    bool visible = true;
    float opacity = 1.0f;
};

std::unique_ptr<CanvasWidget> makeCanvas(int w = kW, int h = kH)
{
    application();
    return std::make_unique<CanvasWidget>(w, h);
}

void fillCanvas(CanvasWidget& canvas, const QList<LayerSpec>& specs, int active)
{
    QList<Layer> layers;
    for (const LayerSpec& spec : specs) {
        Layer layer(canvas.width(), canvas.height(), spec.name);
        layer.image = solidImage(kW, kH, spec.colour);
        layer.visible = spec.visible;
        layer.opacity = spec.opacity;
        layers.append(layer);
    }
    canvas.setLayers(layers, active);
}

class CanvasFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        application();
        dir = canvasDataDir(QStringLiteral("a-canvas-key"));
    }

    // A save of canvas into dir, as the editor makes one.
    void save(CanvasWidget& canvas) { writeSnapshot(makeSaveSnapshot(&canvas, key)); }

    // A new canvas filled from dir, as a newly opened editor.
    std::unique_ptr<CanvasWidget> load()
    {
        auto canvas = makeCanvas();
        loadCanvasFiles(key, canvas.get(), nullptr);
        return canvas;
    }

    IsolatedSettings settings;
    LogCapture log;
    const QString key = QStringLiteral("a-canvas-key");
    QString dir;
};

// ---------------------------------------------------------------- format

TEST_F(CanvasFilesTest, RoundTripKeepsLayersNamesVisibilityAndFloatOpacity)
{
    auto canvas = makeCanvas();
    QList<Layer> layers;
    for (int i = 0; i < 3; ++i) {
        Layer layer(kW, kH, QString());
        layer.image = patternImage(kW, kH, i * 50);
        layers.append(layer);
    }
    layers[0].name = QString::fromUtf8("Hintergrund ä");
    layers[1].name = "Sketch";
    layers[1].visible = false;
    layers[1].opacity = 0.3f;
    layers[2].name = "Ink \"final\"";
    layers[2].opacity = 0.5f;
    canvas->setLayers(layers, 1);
    save(*canvas);

    // The exact bytes: stored files and the canvas source rely on the format.
    EXPECT_EQ(QString::fromUtf8(readBytes(dir + "/canvas_layers.json")).toStdString(),
              QString::fromUtf8("{\n"
                                "    \"activeLayer\": 1,\n"
                                "    \"layers\": [\n"
                                "        {\n"
                                "            \"name\": \"Hintergrund ä\",\n"
                                "            \"opacity\": 1,\n"
                                "            \"visible\": true\n"
                                "        },\n"
                                "        {\n"
                                "            \"name\": \"Sketch\",\n"
                                "            \"opacity\": 0.30000001192092896,\n"
                                "            \"visible\": false\n"
                                "        },\n"
                                "        {\n"
                                "            \"name\": \"Ink \\\"final\\\"\",\n"
                                "            \"opacity\": 0.5,\n"
                                "            \"visible\": true\n"
                                "        }\n"
                                "    ],\n"
                                "    \"version\": 1\n"
                                "}\n")
                  .toStdString());
    EXPECT_EQ(filesUnder(dir), (QStringList{"canvas.png", "canvas_layer_0.png", "canvas_layer_1.png",
                                            "canvas_layer_2.png", "canvas_layers.json"}));
    EXPECT_EQ(QImage(dir + "/canvas.png").convertToFormat(QImage::Format_RGBA8888),
              canvas->compositeImage());

    auto loaded = load();
    ASSERT_EQ(loaded->layers().size(), 3);
    EXPECT_EQ(loaded->activeLayer(), 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Layer& got = loaded->layers()[i];
        EXPECT_EQ(got.name, layers[i].name);
        EXPECT_EQ(got.visible, layers[i].visible);
        EXPECT_EQ(got.opacity, layers[i].opacity); // the same float, bit for bit
        EXPECT_EQ(got.image, layers[i].image);
    }
    EXPECT_EQ(loaded->compositeImage(), canvas->compositeImage());
    EXPECT_EQ(log.count("[QL] Canvas files"), 0) << log.lines().join("\n").toStdString();
}

// What a load makes of an index and the files beside it.
struct IndexCase {
    const char* what;
    std::optional<QByteArray> index; // nullopt: no index file
    QList<int> layerFiles;           // canvas_layer_%1.png present, layer i in colour i
    bool flatFile;                   // canvas.png present (white)
    QStringList names;               // expected layers, bottom first
    QList<int> colours;              // -1 transparent, 99 the flat image, else colour i
    QList<bool> visible;
    QList<float> opacity;
    int active;
};

QColor layerColour(int i)
{
    static const QColor colours[] = {QColor(255, 0, 0), QColor(0, 200, 0), QColor(0, 0, 255, 128)};
    return colours[i % 3];
}

void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.what;
}

class IndexCases : public CanvasFilesTest, public testing::WithParamInterface<IndexCase> {};

TEST_P(IndexCases, LoadAsTheIndexSays)
{
    const IndexCase c = GetParam();
    QDir().mkpath(dir);
    if (c.index)
        writeBytes(dir + "/canvas_layers.json", *c.index);
    for (int i : c.layerFiles)
        writePng(layerPath(dir, i), solidImage(kW, kH, layerColour(i)));
    if (c.flatFile)
        writePng(dir + "/canvas.png", solidImage(kW, kH, Qt::white));

    auto canvas = load();
    ASSERT_EQ(canvas->layers().size(), c.names.size());
    EXPECT_EQ(canvas->activeLayer(), c.active);
    for (int i = 0; i < c.names.size(); ++i) {
        SCOPED_TRACE(i);
        const Layer& layer = canvas->layers()[i];
        EXPECT_EQ(layer.name, c.names[i]);
        EXPECT_EQ(layer.visible, c.visible[i]);
        EXPECT_EQ(layer.opacity, c.opacity[i]);
        const QColor want = c.colours[i] < 0 ? QColor(Qt::transparent)
                            : c.colours[i] == 99 ? QColor(Qt::white)
                                                 : layerColour(c.colours[i]);
        EXPECT_EQ(layer.image, solidImage(kW, kH, want));
    }
}

const QByteArray kThreeLayers = R"({"version": 1, "activeLayer": 1, "layers": [
    {"name": "A", "visible": true, "opacity": 1.0},
    {"name": "B", "visible": false, "opacity": 0.25},
    {"name": "C", "visible": true, "opacity": 0.75}]})";

INSTANTIATE_TEST_SUITE_P(
    Index, IndexCases,
    testing::Values(
        IndexCase{"three layers", kThreeLayers, {0, 1, 2}, true, {"A", "B", "C"}, {0, 1, 2},
                  {true, false, true}, {1.0f, 0.25f, 0.75f}, 1},
        IndexCase{"layers empty", R"({"version": 1, "activeLayer": 0, "layers": []})", {0}, true,
                  {"Layer 1"}, {99}, {true}, {1.0f}, 0},
        IndexCase{"layers missing", R"({"version": 1, "activeLayer": 0})", {0}, true, {"Layer 1"},
                  {99}, {true}, {1.0f}, 0},
        IndexCase{"layers not an array", R"({"layers": {"name": "A"}})", {0}, true, {"Layer 1"},
                  {99}, {true}, {1.0f}, 0},
        IndexCase{"invalid JSON", R"({"version": 1, "layers": [{"name": "A"})", {0}, true,
                  {"Layer 1"}, {99}, {true}, {1.0f}, 0},
        IndexCase{"a JSON array", R"([{"name": "A"}])", {0}, true, {"Layer 1"}, {99}, {true},
                  {1.0f}, 0},
        IndexCase{"no index", std::nullopt, {0}, true, {"Layer 1"}, {99}, {true}, {1.0f}, 0},
        IndexCase{"no index, no canvas.png", std::nullopt, {}, false, {"Layer 1"}, {-1}, {true},
                  {1.0f}, 0},
        IndexCase{"second name missing",
                  R"({"layers": [{"name": "A"}, {"visible": false}, {"name": "C", "opacity": 0.5}]})",
                  {0, 1, 2}, false, {"A", "Layer 2", "C"}, {0, 1, 2}, {true, false, true},
                  {1.0f, 1.0f, 0.5f}, 0},
        IndexCase{"name not a string, element not an object",
                  R"({"layers": [{"name": 5, "visible": "no", "opacity": "x"}, 7]})", {0, 1}, false,
                  {"Layer 1", "Layer 2"}, {0, 1}, {true, true}, {1.0f, 1.0f}, 0},
        IndexCase{"three layers, one PNG", kThreeLayers, {0}, true, {"A", "B", "C"}, {0, -1, -1},
                  {true, false, true}, {1.0f, 0.25f, 0.75f}, 1},
        IndexCase{"activeLayer 9 of three",
                  R"({"activeLayer": 9, "layers": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})",
                  {0, 1, 2}, false, {"A", "B", "C"}, {0, 1, 2}, {true, true, true},
                  {1.0f, 1.0f, 1.0f}, 2},
        IndexCase{"another version", R"({"version": 7, "layers": [{"name": "A"}]})", {0}, false,
                  {"A"}, {0}, {true}, {1.0f}, 0},
        IndexCase{"opacity kept out of range", R"({"layers": [{"name": "A", "opacity": 1.5}]})",
                  {0}, false, {"A"}, {0}, {true}, {1.5f}, 0}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::to_string(info.index); });

TEST_F(CanvasFilesTest, LoadLayersFileIsFalseWithoutAnIndexAndLeavesTheCanvas)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"mine", Qt::red}, {"also mine", Qt::blue}}, 1);
    writePng(dir + "/canvas.png", solidImage(kW, kH, Qt::white));
    EXPECT_FALSE(loadLayersFile(dir, canvas.get(), nullptr));
    ASSERT_EQ(canvas->layers().size(), 2);
    EXPECT_EQ(canvas->layers()[0].name, "mine");
    writeBytes(dir + "/canvas_layers.json", kThreeLayers);
    EXPECT_TRUE(loadLayersFile(dir, canvas.get(), nullptr));
    EXPECT_EQ(canvas->layers().size(), 3);
}

TEST_F(CanvasFilesTest, StaleLayerFilesGoUpToTheFirstGap)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}, {"c", Qt::blue}, {"d", Qt::cyan},
                         {"e", Qt::magenta}},
               4);
    save(*canvas);
    writePng(layerPath(dir, 6), solidImage(kW, kH, Qt::yellow)); // beyond the gap at 5

    fillCanvas(*canvas, {{"x", Qt::black}, {"y", Qt::gray}, {"z", Qt::darkRed}}, 0);
    save(*canvas);
    EXPECT_EQ(filesUnder(dir), (QStringList{"canvas.png", "canvas_layer_0.png", "canvas_layer_1.png",
                                            "canvas_layer_2.png", "canvas_layer_6.png",
                                            "canvas_layers.json"}));
    EXPECT_EQ(QImage(layerPath(dir, 2)).convertToFormat(QImage::Format_RGBA8888),
              solidImage(kW, kH, Qt::darkRed));
    EXPECT_EQ(load()->layers().size(), 3);
}

TEST_F(CanvasFilesTest, WithoutAKeyOrWithMismatchedListsNothingIsWritten)
{
    auto canvas = makeCanvas();
    const SaveSnapshot keyless = makeSaveSnapshot(canvas.get(), QString());
    EXPECT_TRUE(keyless.dir.isEmpty());
    writeSnapshot(keyless);
    EXPECT_EQ(filesUnder(settings.storeFolder()), QStringList());
    EXPECT_EQ(log.count("[QL] Canvas files: a save without a source key was not written"), 1);

    // A snapshot put together by hand with lists that do not match.
    SaveSnapshot mismatched = makeSaveSnapshot(canvas.get(), key);
    mismatched.layerNames.append("extra");
    writeSnapshot(mismatched);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(log.count("[QL] Canvas files: a save of 1 layer images with 2 names"), 1);
}

TEST_F(CanvasFilesTest, SnapshotKeepsItsPixelsWhileTheCanvasGoesOn)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"bottom", Qt::red}, {"top", Qt::blue}}, 1);
    const QImage flatBefore = canvas->compositeImage();
    SaveSnapshot snapshot = makeSaveSnapshot(canvas.get(), key);

    canvas->activeLayerImage()->fill(Qt::green);
    canvas->invalidateComposite();
    canvas->setLayerName(1, "renamed");
    canvas->addLayer();
    ASSERT_NE(canvas->compositeImage(), flatBefore);

    writeSnapshotInBackground(std::move(snapshot));
    ASSERT_TRUE(waitForSnapshotWrites(60000));
    auto loaded = load();
    ASSERT_EQ(loaded->layers().size(), 2);
    EXPECT_EQ(loaded->layers()[1].name, "top");
    EXPECT_EQ(loaded->layers()[1].image, solidImage(kW, kH, Qt::blue));
    EXPECT_EQ(QImage(dir + "/canvas.png").convertToFormat(QImage::Format_RGBA8888), flatBefore);
}

// ---------------------------------------------------------------- order

TEST_F(CanvasFilesTest, AnOlderSnapshotNeverReplacesANewerOne)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"old", Qt::red}}, 0);
    const SaveSnapshot older = makeSaveSnapshot(canvas.get(), key);
    fillCanvas(*canvas, {{"new", Qt::blue}, {"new top", Qt::green}}, 1);
    const SaveSnapshot newer = makeSaveSnapshot(canvas.get(), key);
    EXPECT_LT(older.generation, newer.generation);

    // Another folder's saves play no part in this folder's order.
    const SaveSnapshot elsewhere = makeSaveSnapshot(canvas.get(), "another-key");
    writeSnapshot(elsewhere);

    writeSnapshot(newer);
    writeSnapshot(older); // a worker that reached the lock late
    auto loaded = load();
    ASSERT_EQ(loaded->layers().size(), 2);
    EXPECT_EQ(loaded->layers()[0].name, "new");
    EXPECT_EQ(log.count("[QL] Canvas files: skipped an older save"), 1);

    // Unordered snapshots, made by hand, are always written.
    SaveSnapshot byHand = older;
    byHand.generation = 0;
    writeSnapshot(byHand);
    EXPECT_EQ(load()->layers()[0].name, "old");
}

// A newer save that could not put its files in place, but whose journal is
// in, is the folder's save: the next reader finishes it, and an older
// snapshot that reaches the lock later does not write over it.
TEST_F(CanvasFilesTest, ANewerSaveLeftToItsJournalStillOutranksAnOlderOne)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"old", Qt::red}}, 0);
    save(*canvas);
    const SaveSnapshot older = makeSaveSnapshot(canvas.get(), key);
    fillCanvas(*canvas, {{"new", Qt::blue}}, 0);
    const SaveSnapshot newer = makeSaveSnapshot(canvas.get(), key);

    // A folder in the place of a layer file that the save no longer has
    // cannot be removed: the save stops once its journal is in.
    const QString inTheWay = layerPath(dir, 1);
    ASSERT_TRUE(QDir().mkpath(inTheWay + "/kept"));
    EXPECT_FALSE(writeSnapshot(newer));
    ASSERT_TRUE(QFileInfo::exists(dir + "/canvas_save.json"));
    ASSERT_TRUE(QDir(inTheWay).removeRecursively());

    writeSnapshot(older);
    EXPECT_EQ(load()->layers()[0].name, "new");
    EXPECT_EQ(QImage(dir + "/canvas.png").convertToFormat(QImage::Format_RGBA8888), solidImage(kW, kH, Qt::blue));
}

TEST_F(CanvasFilesTest, AutosavesFinishingInAnyOrderLeaveTheLastState)
{
    auto canvas = makeCanvas(256, 256);
    const auto state = [&](int k) {
        QList<Layer> layers;
        for (int i = 0; i <= k % 3; ++i) {
            Layer layer(256, 256, QStringLiteral("state %1").arg(k));
            layer.image = noiseImage(256, 256, k, i);
            layers.append(layer);
        }
        canvas->setLayers(layers, 0);
    };
    for (int k = 0; k < 12; ++k) {
        state(k);
        writeSnapshotInBackground(makeSaveSnapshot(canvas.get(), key));
    }
    ASSERT_TRUE(waitForSnapshotWrites(60000));
    auto loaded = makeCanvas(256, 256);
    loadCanvasFiles(key, loaded.get(), nullptr);
    ASSERT_EQ(loaded->layers().size(), 11 % 3 + 1);
    for (int i = 0; i < loaded->layers().size(); ++i) {
        EXPECT_EQ(loaded->layers()[i].name, "state 11");
        EXPECT_EQ(loaded->layers()[i].image, noiseImage(256, 256, 11, i));
    }
}

TEST_F(CanvasFilesTest, ALoadDuringAutosavesSeesOneWholeSave)
{
    // Many small layers: most of a save is spent renaming files into place,
    // the moment a load without the writers' lock would see two saves mixed.
    constexpr int kSize = 8;
    constexpr int kRounds = 24;
    const auto layerCount = [](int round) { return round % 2 ? 12 : 9; };
    const auto snapshot = [&](int round) {
        SaveSnapshot s;
        s.dir = dir;
        for (int i = 0; i < layerCount(round); ++i) {
            s.layerImages.append(noiseImage(kSize, kSize, round, i));
            s.layerNames.append(QStringLiteral("round %1 layer %2").arg(round).arg(i));
            s.layerVisible.append(true);
            s.layerOpacity.append(1.0f);
        }
        s.flatImage = s.layerImages.last();
        s.generation = uint64_t(round);
        return s;
    };
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        for (int round = 1; round <= kRounds; ++round)
            writeSnapshot(snapshot(round));
        writerDone = true;
    });
    auto canvas = makeCanvas(kSize, kSize);
    // The round of a whole save, or 0 before the first.
    const auto loadRound = [&]() -> int {
        loadCanvasFiles(key, canvas.get(), nullptr);
        const QList<Layer>& layers = canvas->layers();
        if (!layers.first().name.startsWith("round "))
            return 0;
        const int round = layers.first().name.section(' ', 1, 1).toInt();
        EXPECT_EQ(layers.size(), layerCount(round)) << "round " << round;
        for (int i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(layers[i].name, QStringLiteral("round %1 layer %2").arg(round).arg(i));
            EXPECT_EQ(layers[i].image, noiseImage(kSize, kSize, round, i)) << round << "/" << i;
        }
        return round;
    };
    int loads = 0;
    while (!writerDone && !testing::Test::HasFailure()) {
        loadRound();
        ++loads;
    }
    writer.join();
    EXPECT_EQ(loadRound(), kRounds);
    EXPECT_GT(loads, 0);
}

// ---------------------------------------------------------------- failures

TEST_F(CanvasFilesTest, AFailedWriteLeavesThePreviousFilesAndSaysSo)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}}, 1);
    save(*canvas);
    const QStringList before = filesUnder(dir);
    QHash<QString, QByteArray> bytes;
    for (const QString& name : before)
        bytes[name] = readBytes(dir + "/" + name);

    // canvas.png, the last file a save writes, cannot be written at all.
    ASSERT_TRUE(QFile::remove(dir + "/canvas.png"));
    ASSERT_TRUE(QDir().mkpath(dir + "/canvas.png"));
    bytes.remove("canvas.png");

    fillCanvas(*canvas, {{"x", Qt::blue}}, 0);
    save(*canvas);
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        EXPECT_EQ(readBytes(dir + "/" + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(log.count("[QL] Canvas files: could not write canvas.png"), 1)
        << log.lines().join("\n").toStdString();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), bytes.size()) << "no temporary files left";
}

// Runs the writer process to its end; its output.
QString runWriter(const QStringList& args)
{
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral(QL_CANVAS_FILES_WRITER), args);
    EXPECT_TRUE(writer.waitForFinished(120000));
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 0);
    return QString::fromUtf8(writer.readAll());
}

TEST_F(CanvasFilesTest, AFullDiskLeavesThePreviousFiles)
{
    constexpr int kSize = 300;
    writeSnapshot(roundSnapshot(dir, kSize, kSize, 2));
    QHash<QString, QByteArray> bytes;
    for (const QString& name : filesUnder(dir))
        bytes[name] = readBytes(dir + "/" + name);

    // Round 1's noise PNGs are far beyond 64 KiB; the small index is not.
    const QString out = runWriter({"fsize", dir, QString::number(kSize), QString::number(kSize),
                                   QString::number(64 * 1024)});
    EXPECT_TRUE(out.contains("[QL] Canvas files: could not write canvas_layer_0.png")) << out.toStdString();
    EXPECT_EQ(filesUnder(dir), sortedKeys(bytes)) << "no temporary files left";
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        EXPECT_EQ(readBytes(dir + "/" + it.key()), it.value()) << it.key().toStdString();
}

TEST_F(CanvasFilesTest, WithoutRoomForAThreadTheAutosaveIsWrittenAtOnce)
{
    const QString out = runWriter({"nothread", dir, "64", "64"});
    EXPECT_TRUE(out.contains("[QL] Canvas files: no worker thread for the autosave")) << out.toStdString();
    EXPECT_TRUE(out.contains("waited 1")) << out.toStdString();
    auto canvas = makeCanvas(64, 64);
    loadCanvasFiles(key, canvas.get(), nullptr);
    ASSERT_EQ(canvas->layers().size(), roundLayerCount(1));
    EXPECT_EQ(canvas->layers()[2].image, noiseImage(64, 64, 1, 2));
}

TEST_F(CanvasFilesTest, AnAutosaveRunningAtExitIsFinished)
{
    constexpr int kSize = 1200;
    const QString out = runWriter({"exit", dir, QString::number(kSize), QString::number(kSize)});
    EXPECT_TRUE(out.contains("started 1")) << out.toStdString();
    auto canvas = makeCanvas(kSize, kSize);
    loadCanvasFiles(key, canvas.get(), nullptr);
    ASSERT_EQ(canvas->layers().size(), roundLayerCount(1));
    for (int i = 0; i < canvas->layers().size(); ++i)
        EXPECT_EQ(canvas->layers()[i].image, noiseImage(kSize, kSize, 1, i)) << i;
    EXPECT_EQ(QImage(dir + "/canvas.png").convertToFormat(QImage::Format_RGBA8888),
              noiseImage(kSize, kSize, 1, 2));
}

// Checks that a folder holds one writer round whole, as `canvas` loaded it
// and `flat` ("canvas.png") was read: every layer and the flat image of that
// round, and no other file. The round, or 0 when the first layer is of none.
int expectOneWholeRound(const CanvasWidget& canvas, const QImage& flat, const QString& dir, int w, int h)
{
    const QList<Layer>& layers = canvas.layers();
    const int round = layers.first().name.section(' ', 1, 1).toInt();
    EXPECT_GE(round, 1) << layers.first().name.toStdString();
    if (round < 1)
        return 0;
    const int n = roundLayerCount(round);
    EXPECT_EQ(layers.size(), n) << "round " << round;
    QStringList files{"canvas.png", "canvas_layers.json"};
    for (int i = 0; i < std::min<int>(n, layers.size()); ++i) {
        EXPECT_EQ(layers[i].name, QStringLiteral("round %1 layer %2").arg(round).arg(i));
        EXPECT_TRUE(layers[i].image == noiseImage(w, h, round, i)) << "layer " << i << " of round " << round;
        files.append(QStringLiteral("canvas_layer_%1.png").arg(i));
    }
    EXPECT_TRUE(flat.convertToFormat(QImage::Format_RGBA8888) == noiseImage(w, h, round, n - 1))
        << "canvas.png is not of round " << round;
    files.sort();
    EXPECT_EQ(filesUnder(dir).join(", ").toStdString(), files.join(", ").toStdString());
    return round;
}

// The writer process saving round `round` into dir under strace, which kills
// it at its when-th call of `call`; false when the save finished first.
bool killedWritingAt(const QString& dir, int w, int h, int round, const QString& call, int when)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    EXPECT_FALSE(strace.isEmpty()) << "strace not found; scripts/setup installs it";
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LeakSanitizer cannot run under a tracer.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    writer.setProcessEnvironment(env);
    writer.start(strace, {"-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                          QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(when),
                          QStringLiteral(QL_CANVAS_FILES_WRITER), "round", dir, QString::number(w),
                          QString::number(h), QString::number(round)});
    EXPECT_TRUE(writer.waitForFinished(120000));
    const QByteArray out = writer.readAll();
    if (writer.exitStatus() == QProcess::CrashExit)
        return true; // strace dies of its tracee's SIGKILL
    EXPECT_EQ(writer.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("done %1\n").arg(round).toUtf8())) << out.toStdString();
    return false;
}

// A save killed at each of its links, renames and unlinks in turn: whoever
// reads the folder next, the canvas source at start-up or the editor, finds
// one save whole and nothing a dying save left behind.
TEST_F(CanvasFilesTest, AKillAtAnyLinkRenameOrUnlinkOfASaveLeavesOneWholeSave)
{
    constexpr int kSize = 24;
    int kills = 0;
    // Three layers to two (a layer file goes), then two to three (one comes).
    for (const auto& [from, to] : {std::pair{1, 2}, std::pair{2, 3}}) {
        for (const char* call : {"linkat", "rename", "renameat", "renameat2", "unlink", "unlinkat"}) {
            for (int when = 1;; ++when) {
                SCOPED_TRACE(QStringLiteral("round %1 over round %2, killed at %3 number %4")
                                 .arg(to).arg(from).arg(call).arg(when).toStdString());
                ASSERT_LE(when, 40);
                ASSERT_TRUE(QDir(dir).removeRecursively());
                SaveSnapshot before = roundSnapshot(dir, kSize, kSize, from);
                before.generation = 0;
                ASSERT_TRUE(writeSnapshot(before));
                if (!killedWritingAt(dir, kSize, kSize, to, call, when))
                    break;
                ++kills;
                auto canvas = makeCanvas(kSize, kSize);
                QImage flat;
                if (when % 2) {
                    flat = readCanvasImage(key);
                    loadCanvasFiles(key, canvas.get(), nullptr);
                } else {
                    loadCanvasFiles(key, canvas.get(), nullptr);
                    flat = readCanvasImage(key);
                }
                const int round = expectOneWholeRound(*canvas, flat, dir, kSize, kSize);
                EXPECT_TRUE(round == from || round == to) << round;
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GE(kills, 16);
}

// A writer killed with SIGKILL at some point of a save of a large canvas.
class KilledWriter : public CanvasFilesTest, public testing::WithParamInterface<int> {};

TEST_P(KilledWriter, LeavesAFolderThatLoadsWhole)
{
    constexpr int kW4 = 1920;
    constexpr int kH4 = 1080;
    const int killAfterMs = GetParam();
    QProcess writer;
    writer.start(QStringLiteral(QL_CANVAS_FILES_WRITER),
                 {"rounds", dir, QString::number(kW4), QString::number(kH4), "4"});
    ASSERT_TRUE(writer.waitForStarted());
    // Round 1 is complete; round 2 (one layer fewer) has begun.
    QByteArray out;
    while (!out.contains("begin 2\n")) {
        ASSERT_TRUE(writer.waitForReadyRead(120000)) << out.toStdString();
        out += writer.readAllStandardOutput();
    }
    QThread::msleep(ulong(killAfterMs));
    ::kill(pid_t(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(30000));

    const QImage flat = readCanvasImage(key);
    auto canvas = makeCanvas(kW4, kH4);
    loadCanvasFiles(key, canvas.get(), nullptr);
    EXPECT_GE(expectOneWholeRound(*canvas, flat, dir, kW4, kH4), 1);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, KilledWriter, testing::Values(0, 40, 150, 400),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "ms";
                         });

// ---------------------------------------------------------------- leftovers

TEST_F(CanvasFilesTest, TemporaryFilesOfEarlierSavesGoAndNoOtherFile)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}}, 0);
    save(*canvas);
    const QStringList saved = filesUnder(dir);
    // What saves that died left: staged files, and the temporary files that
    // Qt's QSaveFile makes on the way (six letters, upper and lower case).
    const QStringList ours{"canvas_layer_2.png.ZXCUMO", "canvas_layer_0.png.new-k3x9q2",
                           "canvas_layers.json.hysTAd", "canvas.png.YazBru", "canvas_save.json.abcdef",
                           "canvas.png.new-k3x9q2.QwErTy"};
    const QStringList others{"canvas.png.bak", "canvas.png.backup", "canvas.png.ZXCUM", "canvas.png.ZXCUMOP",
                             "canvas.png.new-K3X9Q2", "canvas.png.new-k3x9q", "canvas_layer_x.png.ZXCUMO",
                             "Canvas.png.ZXCUMO", "notes.txt", "backup/20240101-000000/canvas.png.ZXCUMO"};
    for (const QString& name : ours + others)
        writeBytes(dir + "/" + name, "left");

    load(); // an editor opening the folder
    QStringList expected = saved + others;
    expected.sort();
    EXPECT_EQ(filesUnder(dir), expected);
    EXPECT_EQ(log.count("[QL] Canvas files: removed 6 temporary files"), 1) << log.lines().join("\n").toStdString();
}

// A journal left by a save that was cut short is finished by the next reader;
// one that cannot be finished yet keeps the files it names; one that is
// damaged, or names files that are not a save's own, is dropped and nothing
// else is touched.
TEST_F(CanvasFilesTest, AJournalIsFinishedKeptOrDropped)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}}, 0);
    save(*canvas);
    const QString journal = dir + "/canvas_save.json";
    const QByteArray greenPng = readBytes(layerPath(dir, 1));

    // canvas.png cannot be replaced while a folder stands in its place.
    writeBytes(dir + "/canvas_layer_0.png.new-k3x9q2", greenPng);
    writeBytes(dir + "/canvas_layer_1.png.new-k3x9q2", greenPng);
    writeBytes(dir + "/canvas_layers.json.new-k3x9q2", readBytes(dir + "/canvas_layers.json"));
    writeBytes(dir + "/canvas.png.new-k3x9q2", greenPng);
    writeBytes(journal, R"({"layers": 2, "staged": ["canvas_layer_0.png.new-k3x9q2", "canvas_layer_1.png.new-k3x9q2",
                           "canvas_layers.json.new-k3x9q2", "canvas.png.new-k3x9q2"], "version": 1})");
    ASSERT_TRUE(QFile::remove(dir + "/canvas.png"));
    ASSERT_TRUE(QDir().mkpath(dir + "/canvas.png"));
    EXPECT_TRUE(readCanvasImage(key).isNull());
    EXPECT_EQ(log.count("[QL] Canvas files: could not finish a save"), 1) << log.lines().join("\n").toStdString();
    EXPECT_TRUE(QFileInfo::exists(journal));
    EXPECT_TRUE(QFileInfo::exists(dir + "/canvas.png.new-k3x9q2")); // named by the journal: kept
    EXPECT_EQ(readBytes(layerPath(dir, 0)), greenPng);           // put in place before canvas.png

    // Once it can, the next reader finishes it.
    ASSERT_TRUE(QDir(dir + "/canvas.png").removeRecursively());
    EXPECT_EQ(readCanvasImage(key).convertToFormat(QImage::Format_RGBA8888), solidImage(kW, kH, Qt::green));
    EXPECT_EQ(log.count("[QL] Canvas files: finished a save"), 1);
    EXPECT_FALSE(QFileInfo::exists(journal));
    const QStringList whole = filesUnder(dir);
    EXPECT_EQ(whole, (QStringList{"canvas.png", "canvas_layer_0.png", "canvas_layer_1.png", "canvas_layers.json"}));

    for (const QByteArray& bad :
         {QByteArray("{\"layers\": 2, \"staged\": [\"canvas.png.k3x"), // cut short
          QByteArray(R"({"layers": 0, "staged": ["../Canvas.conf.new-k3x9q2"]})"),
          QByteArray(R"({"layers": 0, "staged": ["notes.txt.new-k3x9q2"]})"),
          QByteArray(R"({"layers": 0, "staged": ["canvas.png"]})"),
          QByteArray(R"({"layers": "all", "staged": ["canvas.png.new-k3x9q2"]})"),
          // Not the files of one save: a layer named twice, the index missing.
          QByteArray(R"({"layers": 1, "staged": ["canvas_layer_0.png.new-aaaaaa", "canvas_layer_0.png.new-bbbbbb",
                         "canvas_layers.json.new-cccccc", "canvas.png.new-dddddd"]})"),
          QByteArray(R"({"layers": 1, "staged": ["canvas_layer_0.png.new-aaaaaa", "canvas.png.new-dddddd"]})")}) {
        SCOPED_TRACE(bad.toStdString());
        writeBytes(journal, bad);
        writeBytes(settings.storeFolder() + "/Canvas.conf.new-k3x9q2", "not a canvas file");
        writeBytes(dir + "/notes.txt.new-k3x9q2", "not a canvas file");
        writeBytes(dir + "/canvas_layer_0.png.new-aaaaaa", readBytes(layerPath(dir, 1)));
        EXPECT_EQ(load()->layers().size(), 2);
        EXPECT_FALSE(QFileInfo::exists(journal));
        EXPECT_EQ(readBytes(settings.storeFolder() + "/Canvas.conf.new-k3x9q2"), "not a canvas file");
        EXPECT_EQ(readBytes(dir + "/notes.txt.new-k3x9q2"), "not a canvas file");
        ASSERT_TRUE(QFile::remove(dir + "/notes.txt.new-k3x9q2"));
        EXPECT_EQ(filesUnder(dir), whole);
        EXPECT_EQ(readBytes(layerPath(dir, 0)), greenPng);
    }
    EXPECT_EQ(log.count("[QL] Canvas files: canvas_save.json in"), 7);
}

// A journal that is there but cannot be read now (held open by another
// program, say) may name a save half put in place: it and its files are
// left for a later reader, and nothing is taken for damaged.
TEST_F(CanvasFilesTest, AJournalThatCannotBeReadNowKeepsItsSave)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}}, 0);
    save(*canvas);
    const QString staged = dir + "/canvas.png.new-k3x9q2";
    writeBytes(staged, readBytes(dir + "/canvas.png"));
    ASSERT_TRUE(QDir().mkpath(dir + "/canvas_save.json")); // opens as no file does

    EXPECT_FALSE(readCanvasImage(key).isNull());
    EXPECT_TRUE(QFileInfo::exists(staged));
    EXPECT_TRUE(QFileInfo(dir + "/canvas_save.json").isDir());
    EXPECT_EQ(log.count("[QL] Canvas files: could not read canvas_save.json"), 1)
        << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.count("is damaged"), 0);
}

// ---------------------------------------------------------------- backups

TEST_F(CanvasFilesTest, ABadIndexKeepsTheLayeredDrawingBeforeTheNextSave)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}, {"c", Qt::blue}}, 2);
    save(*canvas);
    QByteArray index = readBytes(dir + "/canvas_layers.json");
    index[index.indexOf("\"layers\"") + 3] = '\x01'; // one bad byte
    writeBytes(dir + "/canvas_layers.json", index);
    QHash<QString, QByteArray> kept;
    for (const char* name : {"canvas_layers.json", "canvas_layer_0.png", "canvas_layer_1.png",
                                "canvas_layer_2.png"})
        kept[name] = readBytes(dir + "/" + QString::fromUtf8(name));

    // The editor falls back to canvas.png as one layer, then autosaves.
    auto reopened = load();
    ASSERT_EQ(reopened->layers().size(), 1);
    EXPECT_EQ(log.count("[QL] Canvas files: canvas_layers.json in"), 1);
    save(*reopened);

    const QString backup = backupFolder(dir);
    ASSERT_FALSE(backup.isEmpty()) << filesUnder(dir).join(", ").toStdString();
    EXPECT_EQ(QDir(backup).entryList(QDir::Files), sortedKeys(kept));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        EXPECT_EQ(readBytes(backup + "/" + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(log.count("[QL] Canvas files: copied"), 1);
    // The folder itself now holds the save, and the next one keeps nothing more.
    EXPECT_EQ(load()->layers().size(), 1);
    save(*reopened);
    EXPECT_EQ(QDir(dir + "/backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

// How many pixels of image are green.
int greenPixels(const QImage& image)
{
    int count = 0;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x)
            count += rgba.pixelColor(x, y) == QColor(Qt::green) ? 1 : 0;
    return count;
}

// A two-layer canvas whose top layer, a green square, is damaged or gone when
// the editor opens it: the layer starts empty, and before the first save
// replaces canvas.png, which still shows the square, canvas.png, the index
// and the damaged file are copied into the backup, once.
class LostLayer : public CanvasFilesTest, public testing::WithParamInterface<bool> {};

TEST_P(LostLayer, KeepsTheFlatImageAndTheIndexBeforeTheFirstSave)
{
    const bool deleted = GetParam();
    auto canvas = makeCanvas();
    Layer bottom(kW, kH, "paper");
    bottom.image = solidImage(kW, kH, Qt::white);
    Layer top(kW, kH, "square");
    top.image = solidImage(kW, kH, Qt::transparent);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            top.image.setPixelColor(x, y, Qt::green);
    canvas->setLayers({bottom, top}, 1);
    save(*canvas);
    ASSERT_EQ(greenPixels(QImage(dir + "/canvas.png")), 100);
    QHash<QString, QByteArray> kept;
    for (const char* name : {"canvas.png", "canvas_layers.json"})
        kept[name] = readBytes(dir + "/" + name);
    if (deleted) {
        ASSERT_TRUE(QFile::remove(layerPath(dir, 1)));
    } else {
        QByteArray png = readBytes(layerPath(dir, 1));
        const qsizetype data = png.indexOf("IDAT");
        ASSERT_GT(data, 0);
        png[data + 8] = char(png[data + 8] ^ 0x01); // one bit of the image data
        writeBytes(layerPath(dir, 1), png);
        ASSERT_TRUE(QImage(layerPath(dir, 1)).isNull());
        kept["canvas_layer_1.png"] = png;
    }

    auto reopened = load();
    ASSERT_EQ(reopened->layers().size(), 2);
    EXPECT_EQ(reopened->layers()[1].image, solidImage(kW, kH, Qt::transparent));
    EXPECT_EQ(log.count(deleted ? "canvas_layer_1.png is missing" : "canvas_layer_1.png does not load as an image"), 1)
        << log.lines().join("\n").toStdString();
    save(*reopened); // the save an opened editor makes 1.5 s later

    EXPECT_EQ(greenPixels(QImage(dir + "/canvas.png")), 0);
    const QString backup = backupFolder(dir);
    ASSERT_FALSE(backup.isEmpty()) << filesUnder(dir).join(", ").toStdString();
    EXPECT_EQ(QDir(backup).entryList(QDir::Files), sortedKeys(kept));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        EXPECT_EQ(readBytes(backup + "/" + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(greenPixels(QImage(backup + "/canvas.png")), 100);
    EXPECT_EQ(log.count("[QL] Canvas files: copied"), 1);
    save(*reopened);
    EXPECT_EQ(QDir(dir + "/backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(DamagedOrDeleted, LostLayer, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Deleted" : "Damaged");
                         });

// A layer file larger than the canvas (the canvas shrank): the layer shows its
// top left corner, and the whole file is kept once. A smaller one is padded
// and loses nothing, so nothing is kept.
TEST_F(CanvasFilesTest, ALayerFileLargerThanTheCanvasIsKeptOnceAndASmallerOneIsNot)
{
    for (const QSize size : {QSize(2 * kW, 2 * kH), QSize(kW + 1, kH), QSize(kW / 2, kH / 2)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const bool larger = size.width() > kW || size.height() > kH;
        QDir(dir).removeRecursively();
        writeBytes(dir + "/canvas_layers.json", R"({"layers": [{"name": "A"}, {"name": "B"}]})");
        writePng(layerPath(dir, 0), solidImage(kW, kH, Qt::red));
        const QImage big = patternImage(size.width(), size.height());
        writePng(layerPath(dir, 1), big);
        const QByteArray original = readBytes(layerPath(dir, 1));
        LogCapture loadLog;

        auto canvas = load();
        ASSERT_EQ(canvas->layers().size(), 2);
        EXPECT_EQ(canvas->layers()[1].image.copy(0, 0, std::min(kW, size.width()), std::min(kH, size.height())),
                  big.copy(0, 0, std::min(kW, size.width()), std::min(kH, size.height())));
        EXPECT_EQ(loadLog.count("larger than the canvas"), larger ? 1 : 0)
            << loadLog.lines().join("\n").toStdString();
        save(*canvas);
        const QString backup = backupFolder(dir);
        if (!larger) {
            EXPECT_FALSE(QFileInfo::exists(dir + "/backup"));
            continue;
        }
        ASSERT_FALSE(backup.isEmpty());
        EXPECT_EQ(readBytes(backup + "/canvas_layer_1.png"), original);
        EXPECT_TRUE(QFileInfo::exists(backup + "/canvas_layers.json"));
        EXPECT_EQ(QImage(layerPath(dir, 1)).size(), QSize(kW, kH));
        save(*load()); // the saved file fits now: nothing more is kept
        EXPECT_EQ(QDir(dir + "/backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }
}

TEST_F(CanvasFilesTest, TheLayersOfOneLoadFitInTwoGibibytes)
{
    EXPECT_EQ(maxLayersPerLoad(QSize(1920, 1080)), 258);
    EXPECT_EQ(maxLayersPerLoad(QSize(3840, 2160)), 64);
    EXPECT_EQ(maxLayersPerLoad(QSize(kW, kH), 3 * kW * kH * 4), 3);
    EXPECT_EQ(maxLayersPerLoad(QSize(kW, kH), 3 * kW * kH * 4 - 1), 2);
    EXPECT_EQ(maxLayersPerLoad(QSize(kW, kH), 1), 1); // never none
    EXPECT_EQ(maxLayersPerLoad(QSize(0, 0)), maxLayersPerLoad(QSize(1, 1)));
}

// An index naming more layers than fit: the first ones load, a log line
// names the rest, and before the next save removes their files, they and the
// index are copied into the backup.
TEST_F(CanvasFilesTest, LayersBeyondTheCapAreLeftOutNamedAndKept)
{
    auto canvas = makeCanvas();
    fillCanvas(*canvas, {{"a", Qt::red}, {"b", Qt::green}, {"c", Qt::blue}, {"d", Qt::cyan}, {"e", Qt::magenta}}, 4);
    save(*canvas);
    QHash<QString, QByteArray> kept;
    for (const char* name : {"canvas.png", "canvas_layers.json", "canvas_layer_3.png", "canvas_layer_4.png"})
        kept[name] = readBytes(dir + "/" + QString::fromUtf8(name));

    auto reopened = makeCanvas();
    loadCanvasFiles(key, reopened.get(), nullptr, 3 * kW * kH * 4);
    ASSERT_EQ(reopened->layers().size(), 3);
    EXPECT_EQ(reopened->layers()[2].name, "c");
    EXPECT_EQ(log.count("names 5 layers"), 1) << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.count("layers 4 to 5 (canvas_layer_3.png to canvas_layer_4.png)"), 1)
        << log.lines().join("\n").toStdString();
    save(*reopened);

    const QString backup = backupFolder(dir);
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(QDir(backup).entryList(QDir::Files), sortedKeys(kept));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        EXPECT_EQ(readBytes(backup + "/" + it.key()), it.value()) << it.key().toStdString();
    EXPECT_FALSE(QFileInfo::exists(layerPath(dir, 3)));
    EXPECT_EQ(load()->layers().size(), 3);
}

// An index of nothing but empty entries, each of which would cost a
// canvas-sized image: the load stops at the cap.
TEST_F(CanvasFilesTest, AnIndexOfManyEmptyEntriesLoadsOnlyWhatFits)
{
    QByteArray index = R"({"layers": [)";
    for (int i = 0; i < 600; ++i)
        index += i ? ",{}" : "{}";
    index += "]}";
    writeBytes(dir + "/canvas_layers.json", index);
    auto canvas = makeCanvas();
    loadCanvasFiles(key, canvas.get(), nullptr, 10 * kW * kH * 4);
    EXPECT_EQ(canvas->layers().size(), 10);
    EXPECT_EQ(log.count("names 600 layers"), 1);
}

TEST_F(CanvasFilesTest, AnUnreadableFlatImageIsKeptAndReadableFilesAreNot)
{
    writeBytes(dir + "/canvas.png", "not a PNG");
    auto canvas = load();
    save(*canvas);
    ASSERT_FALSE(backupFolder(dir).isEmpty());
    EXPECT_EQ(readBytes(backupFolder(dir) + "/canvas.png"), "not a PNG");

    // A folder that loaded whole is saved over without a backup.
    QDir(dir + "/backup").removeRecursively();
    auto again = load();
    save(*again);
    EXPECT_FALSE(QFileInfo::exists(dir + "/backup"));
}

// ---------------------------------------------------------------- keys

class CanvasFilesHostTest : public CanvasHostTest {
protected:
    void SetUp() override
    {
        application();
        CanvasHostTest::SetUp();
    }
};

TEST_F(CanvasFilesHostTest, KeyIsTheUuidAndNamesTheFolderTheSourceReads)
{
    obs_source_t* obsSource = createCanvas("drawing");
    ASSERT_NE(obsSource, nullptr);
    CanvasSource* source = findCanvasSource(obsSource);
    ASSERT_NE(source, nullptr);
    const QString key = sourceKeyFor(source);
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(key, sourceUuid(obsSource));

    auto canvas = makeCanvas(kWidth, kHeight);
    Layer layer(kWidth, kHeight, "ink");
    layer.image = patternImage(kWidth, kHeight, 7);
    canvas->setLayers({layer}, 0);
    writeSnapshot(makeSaveSnapshot(canvas.get(), key));

    // The source shows the saved drawing when OBS creates it again.
    obs_source_t* reloaded = reload(obsSource);
    ASSERT_NE(reloaded, nullptr);
    CanvasSource* again = findCanvasSource(reloaded);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sourceKeyFor(again), key);
    {
        QMutexLocker lock(&again->mutex);
        EXPECT_EQ(again->image, canvas->compositeImage());
    }

    // An editor opened on it loads the layers and hands the source the composite.
    auto editor = makeCanvas(kWidth, kHeight);
    {
        QMutexLocker lock(&again->mutex);
        again->image.fill(Qt::transparent);
    }
    loadCanvasFiles(key, editor.get(), again);
    EXPECT_EQ(editor->layers().first().name, "ink");
    {
        QMutexLocker lock(&again->mutex);
        EXPECT_EQ(again->image, canvas->compositeImage());
    }
    ObsHost::releaseSource(reloaded);
}

// OBS starting after a save was killed between two of its renames: the
// source shows canvas.png of the same save that an editor then opens.
TEST_F(CanvasFilesHostTest, ASourceCreatedAfterACutShortSaveShowsTheSaveTheEditorLoads)
{
    obs_source_t* obsSource = createCanvas("drawing");
    ASSERT_NE(obsSource, nullptr);
    const QString key = sourceKeyFor(findCanvasSource(obsSource));
    const QString dir = canvasDataDir(key);
    // Round 2 over round 1, killed at its third rename (whichever call
    // renames here): round 2's layers are in place, its index and
    // canvas.png are not.
    bool killed = false;
    for (const char* call : {"rename", "renameat2", "renameat"}) {
        QDir(dir).removeRecursively();
        SaveSnapshot before = roundSnapshot(dir, kWidth, kHeight, 1);
        before.generation = 0;
        ASSERT_TRUE(writeSnapshot(before));
        if ((killed = killedWritingAt(dir, kWidth, kHeight, 2, call, 3)))
            break;
    }
    ASSERT_TRUE(killed);

    obs_source_t* reloaded = reload(obsSource);
    ASSERT_NE(reloaded, nullptr);
    CanvasSource* again = findCanvasSource(reloaded);
    ASSERT_NE(again, nullptr);
    QImage shown;
    {
        QMutexLocker lock(&again->mutex);
        shown = again->image;
    }
    auto editor = makeCanvas(kWidth, kHeight);
    loadCanvasFiles(key, editor.get(), nullptr);
    EXPECT_GE(expectOneWholeRound(*editor, shown, dir, kWidth, kHeight), 1);
    ObsHost::releaseSource(reloaded);
}

TEST_F(CanvasFilesHostTest, KeyWithoutUuidIsTheNameAndWithoutEitherEmpty)
{
    EXPECT_EQ(sourceKeyFor(nullptr), QString());
    {
        CanvasSource noSource(nullptr);
        EXPECT_EQ(sourceKeyFor(&noSource), QString());
    }
#if LIBOBS_API_MAJOR_VER < 30
    // Only canvas sources carry a uuid here: a scene has its name alone.
    obs_scene_t* named = obs_scene_create_private("Szene ä");
    {
        CanvasSource record(obs_scene_get_source(named));
        EXPECT_EQ(sourceKeyFor(&record), QString::fromUtf8("Szene ä"));
    }
    obs_scene_release(named);
    obs_scene_t* anonymous = obs_scene_create_private(nullptr);
    ASSERT_EQ(obs_source_get_name(obs_scene_get_source(anonymous)), nullptr);
    {
        CanvasSource record(obs_scene_get_source(anonymous));
        EXPECT_EQ(sourceKeyFor(&record), QString());
    }
    obs_scene_release(anonymous);
#else
    obs_scene_t* scene = obs_scene_create_private("scene");
    {
        CanvasSource record(obs_scene_get_source(scene));
        EXPECT_EQ(sourceKeyFor(&record), QString::fromUtf8(obs_source_get_uuid(obs_scene_get_source(scene))));
    }
    obs_scene_release(scene);
#endif
}

} // namespace
