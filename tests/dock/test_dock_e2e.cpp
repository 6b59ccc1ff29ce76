// From the dock's button to the scene and back: a canvas made by the Riza
// button, a stroke drawn in its editor by pointer events shows in the scene
// that libobs renders (live while drawing, and after release), undo takes it
// away, closing writes the files, reopening loads them, and a new host
// process on the same settings shows the drawing again.

#include "dock/PluginDock.h"

#include "canvas/CanvasWidget.h"
#include "dock/SetupDialog.h"
#include "editor/CanvasFiles.h"
#include "editor/DrawingWindow.h"
#include "editor/LiveUploadThrottle.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/ObsCompat.h"
#include "tests/dock/DockTestSupport.h"
#include "tests/support/EventLoop.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QThread>

namespace {

// Widget position of a canvas position (the view is a scale and a shift).
QPointF canvasToWidget(const CanvasWidget* canvas, QPointF c)
{
    const QPointF origin = canvas->widgetToCanvas(QPoint(0, 0));
    const QPointF far = canvas->widgetToCanvas(QPoint(1000, 1000));
    const double scale = 1000.0 / (far.x() - origin.x());
    return (c - origin) * scale;
}

void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A horizontal stroke across the canvas at height y, pressed and moved but
// not released.
void pressAndDrag(CanvasWidget* canvas, int y, int x0, int x1)
{
    sendMouse(canvas, QEvent::MouseButtonPress, canvasToWidget(canvas, QPointF(x0, y)), Qt::LeftButton);
    for (int x = x0 + 2; x < x1; x += 2)
        sendMouse(canvas, QEvent::MouseMove, canvasToWidget(canvas, QPointF(x, y)), Qt::LeftButton);
    // The editor hands a live image over at most every 33 ms and drops the
    // moves in between; the last move comes after such a pause, as a hand's
    // next move would.
    QThread::msleep(2 * LiveUploadThrottle::kIntervalMs);
    sendMouse(canvas, QEvent::MouseMove, canvasToWidget(canvas, QPointF(x1, y)), Qt::LeftButton);
}

void release(CanvasWidget* canvas, int y, int x1)
{
    sendMouse(canvas, QEvent::MouseButtonRelease, canvasToWidget(canvas, QPointF(x1, y)), Qt::NoButton);
}

int alphaAt(const QImage& image, int x, int y)
{
    return image.isNull() ? -1 : qAlpha(image.pixel(x, y));
}

class DockEndToEndTest : public DockHostTest {
protected:
    // The scene as libobs renders it now.
    QImage sceneFrame() { return host.renderSource(obs_scene_get_source(scene)); }

    DrawingWindow* openEditor(PluginDock& dock, const QString& key)
    {
        rizaButton(&dock)->click();
        DrawingWindow* editor = dock.editorFor(key);
        if (editor) {
            editor->resize(640, 480);
            QCoreApplication::processEvents();
        }
        return editor;
    }

    static constexpr int kStrokeA = 20; // canvas rows of the two strokes
    static constexpr int kStrokeB = 44;
    static constexpr int kMid = int(kWidth) / 2;
};

TEST_F(DockEndToEndTest, StrokeTravelsFromTheEditorToTheSceneTheFilesAndANewHost)
{
    PluginDock dock(mainWindow.get());

    // The button makes the canvas, at the top of the current scene.
    const QString key = createCanvasByButton(dock);
    ASSERT_FALSE(key.isEmpty());
    ASSERT_EQ(alphaAt(sceneFrame(), kMid, kStrokeA), 0);

    DrawingWindow* editor = openEditor(dock, key);
    ASSERT_NE(editor, nullptr);
    auto* canvas = editor->findChild<CanvasWidget*>();
    ASSERT_NE(canvas, nullptr);

    // Live: the scene shows the stroke while the button is still down.
    pressAndDrag(canvas, kStrokeA, 16, 80);
    EXPECT_TRUE(waitUntil([&] { return alphaAt(sceneFrame(), kMid, kStrokeA) > 200; }))
        << "live stroke not in the scene";
    EXPECT_EQ(alphaAt(sceneFrame(), kMid, kStrokeB), 0);
    release(canvas, kStrokeA, 80);
    EXPECT_TRUE(waitUntil([&] { return alphaAt(sceneFrame(), kMid, kStrokeA) > 200; }));
    settle(100);
    EXPECT_GT(alphaAt(sceneFrame(), kMid, kStrokeA), 200) << "stroke gone after release";

    // Undo, with the editor's key.
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    editor->activateWindow();
    QCoreApplication::sendEvent(canvas, &undo);
    EXPECT_TRUE(waitUntil([&] { return alphaAt(sceneFrame(), kMid, kStrokeA) == 0; })) << "undo left the stroke";

    // A second stroke on a layer of its own, then close: the files are written.
    canvas->addLayer();
    pressAndDrag(canvas, kStrokeB, 16, 80);
    release(canvas, kStrokeB, 80);
    EXPECT_TRUE(waitUntil([&] { return alphaAt(sceneFrame(), kMid, kStrokeB) > 200; }));
    QStringList layerNames;
    for (const Layer& layer : canvas->layers())
        layerNames.append(layer.name);
    ASSERT_EQ(layerNames.size(), 2);
    editor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitForSnapshotWrites(10000));
    const QString folder = canvasDataDir(key);
    EXPECT_TRUE(QFile::exists(folder + "/canvas_layers.json")) << folder.toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/canvas_layer_0.png"));
    EXPECT_TRUE(QFile::exists(folder + "/canvas_layer_1.png"));
    const QImage flat(canvasImagePath(key));
    EXPECT_GT(alphaAt(flat, kMid, kStrokeB), 200);
    EXPECT_EQ(alphaAt(flat, kMid, kStrokeA), 0);

    // Reopened: the same layers, the second stroke in them.
    editor = openEditor(dock, key);
    ASSERT_NE(editor, nullptr);
    canvas = editor->findChild<CanvasWidget*>();
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(canvas->layers().size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(canvas->layers()[i].name, layerNames[i]);
    EXPECT_EQ(alphaAt(canvas->layers()[0].image, kMid, kStrokeB), 0);
    EXPECT_GT(alphaAt(canvas->layers()[1].image, kMid, kStrokeB), 200);
    EXPECT_EQ(alphaAt(canvas->layers()[1].image, kMid, kStrokeA), 0);
    editor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitForSnapshotWrites(10000));

    // A restart: what OBS saved of the sources, loaded by a new process on
    // the same settings folder.
    obs_data_array_t* sources = obs_save_sources();
    obs_data_t* collection = obs_data_create();
    obs_data_set_array(collection, "sources", sources);
    const QString jsonPath = settings.path() + "/collection.json";
    ASSERT_TRUE(obs_data_save_json(collection, jsonPath.toUtf8().constData()));
    obs_data_release(collection);
    obs_data_array_release(sources);

    const QString pngPath = settings.path() + "/after_restart.png";
    QProcess restart;
    restart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    restart.start(QL_DOCK_RESTART_EXE, {settings.path(), jsonPath, "Scene", pngPath, QString::number(kWidth),
                                        QString::number(kHeight)});
    ASSERT_TRUE(restart.waitForFinished(60000));
    ASSERT_EQ(restart.exitCode(), 0);
    const QImage afterRestart(pngPath);
    ASSERT_FALSE(afterRestart.isNull());
    EXPECT_GT(alphaAt(afterRestart, kMid, kStrokeB), 200);
    EXPECT_EQ(alphaAt(afterRestart, kMid, kStrokeA), 0);
}

} // namespace
