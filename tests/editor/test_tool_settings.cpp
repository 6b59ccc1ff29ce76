// The editor's tool settings: what each stored value does to the controls,
// the canvas and the canvas source when a window opens, the defaults of an
// empty store, and what a closing window writes back.

#include "tests/editor/DrawingWindowTestSupport.h"

#include "canvas/CanvasWidget.h"
#include "editor/EditorGeometry.h"
#include "editor/LongPressButton.h"
#include "plugin/CanvasSource.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <map>
#include <optional>

using A = DrawingWindowTestAccess;

namespace {

// Must name the same organisation and application as the editor, or the tests would read another
// store. QSettings can't be copied; returning it works because C++17 builds the temporary directly
// in the caller's variable.
QSettings store()
{
    return QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas"));
}

// What a window shows and does after loading the store; the defaults are
// those of an empty store.
struct Expected {
    // The table below names these fields in its initializers, and C++ wants those in declaration
    // order, so moving a field can break the rows. A field that a row leaves out keeps the default
    // given here.
    int brushSpin = 8;
    // The slider ends at 150 while the spin box goes to 9999, so the two differ for large brushes:
    // a stored 400 shows as 400 and 150.
    int brushSlider = 8;
    float brushWidth = 8.0f; // of a stroke drawn afterwards
    // The id of the checked button: 0 is Brush, 1 Eraser, 2 Fill Bucket and 3 Shapes.
    int tool = 0;
    int shapeType = 0;
    int shapeMode = 0;
    bool shapeErase = false;
    // Alpha is the opacity scaled to 255 and cut to a whole number: 50 gives 127.5 and so 127, 40
    // gives 102.
    QColor color = QColor(0, 0, 0, 255); // with the opacity's alpha
    int opacity = 100;
    // Written as alpha, red, green, blue, so an opacity of 50 on black reads #7f000000.
    QString swatch = QStringLiteral("#ff000000");
    int tolerance = 200;
    int jitterPercent = 50;
    // Runs in a straight line from 0.1 at 0 percent to 4.0 at 100 percent, so 50 percent gives 0.1
    // + 3.9 / 2 = 2.05.
    float jitterPixels = 2.05f;
    int speedPercent = 20;
    // Seconds per frame, with the rate going from 1 at 0 percent to 30 at 100 percent in whole
    // frames. At 20 percent, 1 + 29 * 20 / 100 is 6.8, which is cut to 6.
    float sourceInterval = 1.0f / 6.0f;
    bool jitterOn = false;
    int previewOpacity = 100;
};

struct SettingsCase {
    // A phrase with spaces, which GoogleTest would refuse as a test name. It reaches the output
    // through PrintTo, and the tests themselves are numbered.
    const char* what;
    std::map<QString, QVariant> stored;
    Expected expected;
};

void PrintTo(const SettingsCase& c, std::ostream* out)
{
    *out << c.what;
}

// EditorHostTest is already a test fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class StoredSettings : public EditorHostTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(StoredSettings, ReachTheControlsTheCanvasAndTheSource)
{
    const SettingsCase& c = GetParam();
    // The store must be filled before openWindow, because the window takes its settings from there
    // as it opens.
    for (const auto& [key, value] : c.stored)
        settings.setCanvasSetting(key, value);
    const Expected& e = c.expected;
    auto window = openWindow();
    DrawingWindow* w = window.get();

    EXPECT_EQ(A::brushSpin(w)->value(), e.brushSpin);
    EXPECT_EQ(A::brushSlider(w)->value(), e.brushSlider);
    EXPECT_EQ(A::toolGroup(w)->checkedId(), e.tool);
    EXPECT_EQ(A::shapeTypeGroup(w)->checkedId(), e.shapeType);
    EXPECT_EQ(A::shapeModeGroup(w)->checkedId(), e.shapeMode);
    EXPECT_EQ(A::shapeEraseBtn(w)->isChecked(), e.shapeErase);
    // The window holds the colour without the opacity, so it is compared with a fully opaque
    // colour. The alpha shows up in the swatch and in the drawn stroke.
    EXPECT_EQ(A::color(w), QColor(e.color.red(), e.color.green(), e.color.blue()));
    EXPECT_EQ(A::opacitySlider(w)->value(), e.opacity);
    EXPECT_EQ(A::opacityLabel(w)->text(), QStringLiteral("%1%").arg(e.opacity));
    EXPECT_EQ(A::colorToggleBtn(w)->styleSheet(),
              QStringLiteral("background-color: %1; border: 1px solid #888;").arg(e.swatch));
    EXPECT_EQ(A::fillToleranceSlider(w)->value(), e.tolerance);
    EXPECT_EQ(A::fillToleranceSpin(w)->value(), e.tolerance);
    EXPECT_EQ(A::jitterSlider(w)->value(), e.jitterPercent);
    EXPECT_EQ(A::jitterSpin(w)->value(), e.jitterPercent);
    // The record is the source's side of the settings: it holds pixels and seconds where the
    // controls hold percentages.
    EXPECT_FLOAT_EQ(record->jitterAmount, e.jitterPixels);
    EXPECT_EQ(A::jitterSpeedSlider(w)->value(), e.speedPercent);
    EXPECT_EQ(A::jitterSpeedSpin(w)->value(), e.speedPercent);
    EXPECT_FLOAT_EQ(record->jitterInterval, e.sourceInterval);
    EXPECT_EQ(A::jitterBtn(w)->isChecked(), e.jitterOn);
    EXPECT_EQ(record->jitterEnabled.load(), e.jitterOn);
    EXPECT_EQ(A::previewOpacitySlider(w)->value(), e.previewOpacity);
    EXPECT_EQ(A::previewOpacitySpin(w)->value(), e.previewOpacity);

    // The canvas: a dot with the brush tool shows the brush and colour, a
    // shape drag the shape settings.
    CanvasWidget* canvas = A::canvas(w);
    // Each committed stroke overwrites the last one, so the checks after a drawing see that
    // drawing.
    Stroke committed;
    QObject::connect(canvas, &CanvasWidget::strokeCommitted, [&](Stroke s) { committed = s; });
    // The stored tool may be any of them, and the brush width and colour are to be read from a
    // brush stroke. Clicking changes the checked tool, which is why the tool was checked further
    // up.
    A::toolGroup(w)->button(Brush)->click();
    drawStroke(canvas, {QPointF(40, 30)});
    EXPECT_FLOAT_EQ(committed.width, e.brushWidth);
    EXPECT_EQ(committed.color, e.color);
    A::toolGroup(w)->button(Shapes)->click();
    drawStroke(canvas, {QPointF(10, 10), QPointF(30, 20), QPointF(50, 40)});
    EXPECT_TRUE(committed.shape);
    EXPECT_EQ(committed.shapeType, e.shapeType);
    EXPECT_EQ(committed.shapeMode, e.shapeMode);
    EXPECT_EQ(committed.shapeErase, e.shapeErase);
}

// A row lists just what differs from the defaults. Values out of range go to the nearest end:
// shape type 12 becomes 9 and mode 5 becomes 1, while opacity 180 becomes 100, which is the
// default, so its expectation is empty. A brush size that is no number ends at 1, as a stored 0
// does.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredSettings,
    testing::Values(
        SettingsCase{"an empty store gives the defaults", {}, {}},
        SettingsCase{"a brush size above the slider", {{"brushSize", 400}},
                     {.brushSpin = 400, .brushSlider = 150, .brushWidth = 400.0f}},
        SettingsCase{"a brush size of 0 is the spin box's 1", {{"brushSize", 0}},
                     {.brushSpin = 1, .brushSlider = 1, .brushWidth = 1.0f}},
        SettingsCase{"a negative brush size is 1", {{"brushSize", -5}},
                     {.brushSpin = 1, .brushSlider = 1, .brushWidth = 1.0f}},
        SettingsCase{"a brush size beyond the spin box is 9999", {{"brushSize", 20000}},
                     {.brushSpin = 9999, .brushSlider = 150, .brushWidth = 9999.0f}},
        SettingsCase{"a brush size that is not a number is 1", {{"brushSize", "big"}},
                     {.brushSpin = 1, .brushSlider = 1, .brushWidth = 1.0f}},
        SettingsCase{"tool 7 selects Shapes", {{"tool", 7}}, {.tool = 3}},
        SettingsCase{"tool -2 selects Brush", {{"tool", -2}}, {.tool = 0}},
        SettingsCase{"tool 2 selects the Fill Bucket", {{"tool", 2}}, {.tool = 2}},
        SettingsCase{"shape type 12 selects Cross, mode 5 Outline",
                     {{"shapeType", 12}, {"shapeMode", 5}, {"shapeErase", true}},
                     {.shapeType = 9, .shapeMode = 1, .shapeErase = true}},
        SettingsCase{"shape type -1 selects Rectangle", {{"shapeType", -1}, {"shapeMode", -1}}, {}},
        SettingsCase{"opacity 50 gives alpha 127", {{"opacity", 50}},
                     {.color = QColor(0, 0, 0, 127), .opacity = 50, .swatch = QStringLiteral("#7f000000")}},
        SettingsCase{"opacity above 100 is 100", {{"opacity", 180}}, {}},
        SettingsCase{"a stored colour at full opacity", {{"color", "#12ab34"}, {"opacity", 100}},
                     {.color = QColor(0x12, 0xab, 0x34, 255), .swatch = QStringLiteral("#ff12ab34")}},
        SettingsCase{"an unparsable colour is black at the stored opacity", {{"color", "nonsense"}, {"opacity", 40}},
                     {.color = QColor(0, 0, 0, 102), .opacity = 40, .swatch = QStringLiteral("#66000000")}},
        SettingsCase{"a colour with alpha keeps the opacity's alpha", {{"color", "#80ff0000"}},
                     {.color = QColor(255, 0, 0, 255), .swatch = QStringLiteral("#ffff0000")}},
        SettingsCase{"a tolerance above 255 is 255", {{"fillTolerance", 300}}, {.tolerance = 255}},
        SettingsCase{"a negative tolerance is 0", {{"fillTolerance", -1}}, {.tolerance = 0}},
        SettingsCase{"jitter amount 250 acts as 100", {{"jitterAmount", 250}},
                     {.jitterPercent = 100, .jitterPixels = 4.0f}},
        SettingsCase{"jitter amount 0", {{"jitterAmount", 0}}, {.jitterPercent = 0, .jitterPixels = 0.1f}},
        SettingsCase{"jitter speed -5 acts as 0: one frame a second", {{"jitterSpeed", -5}},
                     {.speedPercent = 0, .sourceInterval = 1.0f}},
        SettingsCase{"jitter speed 100: thirty frames a second", {{"jitterSpeed", 100}},
                     {.speedPercent = 100, .sourceInterval = 1.0f / 30.0f}},
        SettingsCase{"jitter switched on", {{"jitterEnabled", true}}, {.jitterOn = true}},
        SettingsCase{"preview opacity above 100 is 100", {{"previewOpacity", 150}}, {}},
        SettingsCase{"preview opacity 30", {{"previewOpacity", 30}}, {.previewOpacity = 30}}));

// The bucket's tolerance as the canvas applies it: from a transparent seed
// a pixel matches when its alpha is at most the tolerance.
TEST_F(EditorHostTest, TheStoredToleranceIsTheBucketsTolerance)
{
    // The values sit on both sides of the limit for a pixel of alpha 150: 150 still takes it and
    // 149 does not. A tolerance of -4 acts as 0, which leaves it out too.
    const struct {
        int stored;
        bool fillsAlpha150;
    } cases[] = {{200, true}, {150, true}, {149, false}, {-4, false}};
    for (const auto& c : cases) {
        settings.setCanvasSetting(QStringLiteral("fillTolerance"), c.stored);
        auto window = openWindow();
        CanvasWidget* canvas = A::canvas(window.get());
        QImage layer = solidImage(kWidth, kHeight, Qt::transparent);
        // The left half stays transparent and holds the seed at (5, 5). The right half is
        // half-transparent blue and is reached only if the tolerance admits its alpha.
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = int(kWidth) / 2; x < int(kWidth); ++x)
                layer.setPixelColor(x, y, QColor(0, 0, 255, 150));
        canvas->resetCanvas(layer);
        A::toolGroup(window.get())->button(FillBucket)->click();
        drawStroke(canvas, {QPointF(5, 5)});
        const QColor right = canvas->compositeImage().pixelColor(kWidth - 5, 5);
        // The default colour is black at full opacity, so a filled pixel is opaque black and an
        // untouched one keeps its blue.
        EXPECT_EQ(right == QColor(0, 0, 0, 255), c.fillsAlpha150) << c.stored;
        // The window is gone before the next round stores its own tolerance and opens another.
        window.reset();
    }
}

TEST_F(EditorHostTest, TheStoredJitterSpeedSetsTheCanvasTimer)
{
    // The canvas's timer is its only QTimer child with the jitter interval.
    const struct {
        // The interval is 1000 ms divided by the whole frame rate and cut down: speed 20 is 6
        // frames a second and gives 166, speed 100 is 30 and gives 33.
        int stored;
        int intervalMs;
    } cases[] = {{0, 1000}, {20, 166}, {100, 33}};
    for (const auto& c : cases) {
        settings.setCanvasSetting(QStringLiteral("jitterSpeed"), c.stored);
        auto window = openWindow();
        const QList<QTimer*> timers = A::canvas(window.get())->findChildren<QTimer*>();
        // The search includes nested children. A second timer anywhere below the canvas stops the
        // test here, before first() could pick the wrong one.
        ASSERT_EQ(timers.size(), 1);
        EXPECT_EQ(timers.first()->interval(), c.intervalMs) << c.stored;
    }
}

TEST_F(EditorHostTest, AStoredWindowPlaceThatDoesNotRestoreGivesTheDefaultPlace)
{
    // A damaged store, or one written by another program, holds bytes that
    // are no saved geometry: the window opens where a new one would.
    const QRect expected = defaultEditorGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    // One value is readable text and the other is raw bytes. QWidget::restoreGeometry checks the
    // header of its data and rejects both, and the messages print them in hex because they may not
    // be printable.
    for (const QByteArray& stored : {QByteArray("not a geometry"), QByteArray(64, '\xff')}) {
        settings.setCanvasSetting(QStringLiteral("windowGeometry"), stored);
        auto window = std::make_unique<DrawingWindow>(record, nullptr, false);
        EXPECT_EQ(window->size(), expected.size()) << stored.toHex().toStdString();
        EXPECT_EQ(window->pos(), expected.topLeft()) << stored.toHex().toStdString();
    }
}

TEST_F(EditorHostTest, ClosingAnUntouchedWindowWritesEveryKey)
{
    auto window = openWindow();
    window->close();
    // Opened after the close, so it reads what the closing window has written.
    QSettings written = store();
    const std::map<QString, QVariant> expected = {
        {"brushSize", 8},      {"tool", 0},         {"color", "#000000"},   {"opacity", 100},
        {"fillTolerance", 200}, {"jitterAmount", 50}, {"jitterSpeed", 20}, {"jitterEnabled", false},
        {"shapeType", 0},      {"shapeMode", 0},    {"shapeErase", false},  {"previewOpacity", 100},
    };
    for (const auto& [key, value] : expected) {
        // A missing key would read as an empty string, so its absence is reported on its own
        // first.
        ASSERT_TRUE(written.contains(key)) << key.toStdString();
        // Compared as text because some QSettings formats give numbers and booleans back as
        // strings, so a stored false may return as "false".
        EXPECT_EQ(written.value(key).toString(), value.toString()) << key.toStdString();
    }
    // The bytes depend on the platform and the screen, so the check is that something was saved.
    EXPECT_FALSE(written.value("windowGeometry").toByteArray().isEmpty());
}

TEST_F(EditorHostTest, ClosingWritesWhatTheControlsHoldAndTheNextWindowReadsIt)
{
    {
        auto window = openWindow();
        DrawingWindow* w = window.get();
        A::brushSpin(w)->setValue(33);
        A::toolGroup(w)->button(Eraser)->click();
        // The slot is called by name through the meta-object system. invokeMethod returns false if
        // the name or the argument type doesn't match, and the ASSERT keeps that from passing as
        // an unchanged colour.
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "onColorChanged", Q_ARG(QColor, QColor(0x20, 0x40, 0x60))));
        A::opacitySlider(w)->setValue(70);
        A::fillToleranceSpin(w)->setValue(12);
        A::jitterSpin(w)->setValue(80);
        A::jitterSpeedSlider(w)->setValue(60);
        // Jitter and shape erase are off by default, so one click switches each of them on.
        A::jitterBtn(w)->click();
        A::shapeTypeGroup(w)->button(Heart)->click();
        A::shapeModeGroup(w)->button(Outline)->click();
        A::shapeEraseBtn(w)->click();
        A::previewOpacitySpin(w)->setValue(45);
        window->close();
    }
    QSettings written = store();
    EXPECT_EQ(written.value("brushSize").toInt(), 33);
    EXPECT_EQ(written.value("tool").toInt(), 1);
    // The colour is stored without alpha even though the opacity is 70, because the opacity has a
    // key of its own.
    EXPECT_EQ(written.value("color").toString(), QStringLiteral("#204060"));
    EXPECT_EQ(written.value("opacity").toInt(), 70);
    EXPECT_EQ(written.value("fillTolerance").toInt(), 12);
    EXPECT_EQ(written.value("jitterAmount").toInt(), 80);
    EXPECT_EQ(written.value("jitterSpeed").toInt(), 60);
    EXPECT_TRUE(written.value("jitterEnabled").toBool());
    // Groups are stored by button id: Heart is 8, Outline is 1 and Eraser, above, is 1.
    EXPECT_EQ(written.value("shapeType").toInt(), 8);
    EXPECT_EQ(written.value("shapeMode").toInt(), 1);
    EXPECT_TRUE(written.value("shapeErase").toBool());
    EXPECT_EQ(written.value("previewOpacity").toInt(), 45);

    // The first window was destroyed at the end of its block, so these values can come only from
    // the store.
    auto next = openWindow();
    EXPECT_EQ(A::brushSpin(next.get())->value(), 33);
    EXPECT_EQ(A::toolGroup(next.get())->checkedId(), 1);
    EXPECT_EQ(A::color(next.get()), QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(A::jitterSpin(next.get())->value(), 80);
    EXPECT_TRUE(A::jitterBtn(next.get())->isChecked());
    EXPECT_EQ(A::shapeTypeGroup(next.get())->checkedId(), 8);
    // Set through the spin box and read from the slider, which shows that loading reaches both
    // controls of the pair.
    EXPECT_EQ(A::previewOpacitySlider(next.get())->value(), 45);
}

} // namespace
