/*
 * Drives a layered painting widget through its public calls and compares what comes back: the
 * signals in order, the layer records, the composited pixels, and the log lines that cache
 * rebuilds leave behind. The fixture's helpers build strokes and run them through the snapshot,
 * paint and commit sequence, so an edit made that way becomes one undo step on the active layer. A
 * test usually finishes its setup before attaching a signal or log recorder, because whatever the
 * recorder sees is compared in full. Expected images are mostly exact, either flat colours or
 * copies taken earlier, with a tolerance only where blending rounds.
 */
#include "canvas/CanvasWidget.h"
#include "tests/canvas/CanvasTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// The rebuild lines with their timings cut off ("[QL] SplitBelow: rebuilt 2 layers").
std::vector<std::string> rebuilds(const QStringList& lines)
{
    // Lines without the "[QL] " prefix are skipped, while a prefixed line of unexpected shape
    // fails the test but is still returned. The result is therefore a full account of the
    // rebuilds, in log order.
    std::vector<std::string> out;
    for (const QString& text : lines) {
        const std::string line = text.toStdString();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind("[QL] ", 0) != 0)
            continue;
        // The last " in " is taken, so the same words earlier in a message would not cut it short.
        // If there is none, the expectation below fails and substr keeps the whole line, which
        // then shows up in the caller's comparison.
        const size_t in = line.rfind(" in ");
        EXPECT_NE(in, std::string::npos) << line;
        // The subtraction can't wrap, since a line that got this far holds at least the five
        // characters of the prefix.
        EXPECT_EQ(line.substr(line.size() - 3), " ms") << line;
        out.push_back(line.substr(0, in));
    }
    return out;
}

class CanvasWidgetTest : public ::testing::Test
{
protected:
    // The tests place dots and bands by hand inside 64 by 48, so shrinking either value would push
    // some strokes and probed pixels off the canvas.
    static constexpr int kW = 64;
    static constexpr int kH = 48;

    // Runs before each test body and so before its first CanvasWidget. Qt needs an application
    // object to exist before a widget is constructed.
    void SetUp() override { canvasTestApp(); }

    // A stroke of a single point, small enough that dots some ten pixels apart leave separate
    // marks. Tests tell edits apart by position, by colour or by both.
    static Stroke dot(float x, float y, const QColor& c = Qt::red)
    {
        Stroke s;
        s.points = {{x, y}};
        s.color = c;
        s.width = 3.0f;
        return s;
    }

    // One edit as the pointer input makes it: snapshot, paint, commit.
    static void commitEdit(CanvasWidget& canvas, const Stroke& s)
    {
        canvas.beginUndoSnapshot();
        canvas.applyStroke(s);
        canvas.commitUndoSnapshot();
    }

    // Goes through commitEdit, so it also adds an undo step. A test that counts steps has to
    // include it.
    static void fillActive(CanvasWidget& canvas, const QColor& c)
    {
        Stroke s;
        s.fill = true;
        s.points = {{0, 0}};
        s.color = c;
        commitEdit(canvas, s);
    }

    static std::vector<QString> names(const CanvasWidget& canvas)
    {
        std::vector<QString> out;
        for (const Layer& layer : canvas.layers())
            out.push_back(layer.name);
        return out;
    }

    // Returns a QImage by value. QImage shares pixels until one side is written, so the copy is
    // cheap and later strokes leave it as it was, which lets tests keep it as a "before" picture.
    static QImage activeImage(const CanvasWidget& canvas)
    {
        return canvas.layers().at(canvas.activeLayer()).image;
    }
};

} // namespace

TEST_F(CanvasWidgetTest, NewCanvasHasOneTransparentLayer1AndNoHistory)
{
    CanvasWidget canvas(kW, kH);
    // Attached after construction, so the log covers only the calls below.
    SignalLog log(&canvas);
    ASSERT_EQ(canvas.layers().size(), 1);
    EXPECT_EQ(canvas.activeLayer(), 0);
    const Layer& layer = canvas.layers()[0];
    EXPECT_EQ(layer.name, "Layer 1");
    EXPECT_TRUE(layer.visible);
    EXPECT_FLOAT_EQ(layer.opacity, 1.0f);
    ASSERT_EQ(layer.image.size(), QSize(kW, kH));
    EXPECT_EQ(layer.image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(layer.image, solid(kW, kH, Qt::transparent));
    // With no history and no snapshot pending, these three calls must be silent no-ops. They must
    // not even repeat undo(0) or redo(0).
    canvas.undo();
    canvas.redo();
    canvas.commitUndoSnapshot();
    EXPECT_EQ(log.take(), Signals{});
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::transparent));
}

TEST_F(CanvasWidgetTest, OperationsEmitTheirSignalsInOrderAndRejectedOnesEmitNothing)
{
    // One call and the exact signals it may emit. An empty list means the call must be rejected or
    // change nothing, and say nothing.
    struct Case {
        const char* name;
        std::function<void(CanvasWidget&)> op;
        Signals expected;
    };
    // Each case starts from three layers with layer 1 active, holding one undo step.
    const std::vector<Case> cases = {
        {"addLayer",
         [](CanvasWidget& c) { c.addLayer(); },
         {"undo(0)", "redo(0)", "layers", "active(3)"}},
        {"deleteLayer other",
         [](CanvasWidget& c) { c.deleteLayer(2); },
         {"undo(1)", "redo(0)", "layers", "active(1)"}},
        {"deleteLayer active",
         [](CanvasWidget& c) { c.deleteLayer(1); },
         {"undo(0)", "redo(0)", "layers", "active(0)"}},
        {"deleteLayer out of range", [](CanvasWidget& c) { c.deleteLayer(3); }, {}},
        {"deleteLayer negative", [](CanvasWidget& c) { c.deleteLayer(-1); }, {}},
        {"setActiveLayer",
         [](CanvasWidget& c) { c.setActiveLayer(0); },
         {"undo(0)", "redo(0)", "active(0)"}},
        {"setActiveLayer same", [](CanvasWidget& c) { c.setActiveLayer(1); }, {}},
        {"setActiveLayer out of range", [](CanvasWidget& c) { c.setActiveLayer(3); }, {}},
        {"moveLayerUp", [](CanvasWidget& c) { c.moveLayerUp(0); }, {"layers", "active(0)"}},
        {"moveLayerUp top", [](CanvasWidget& c) { c.moveLayerUp(2); }, {}},
        {"moveLayerDown", [](CanvasWidget& c) { c.moveLayerDown(2); }, {"layers", "active(2)"}},
        {"moveLayerDown bottom", [](CanvasWidget& c) { c.moveLayerDown(0); }, {}},
        {"moveLayer onto itself", [](CanvasWidget& c) { c.moveLayer(2, 2); }, {}},
        {"moveLayer out of range", [](CanvasWidget& c) { c.moveLayer(0, 3); }, {}},
        {"moveLayer", [](CanvasWidget& c) { c.moveLayer(2, 0); }, {"layers", "active(2)"}},
        {"setLayerVisible",
         [](CanvasWidget& c) { c.setLayerVisible(0, false); },
         {"layers", "strokes"}},
        {"setLayerVisible out of range", [](CanvasWidget& c) { c.setLayerVisible(3, false); }, {}},
        {"setLayerName", [](CanvasWidget& c) { c.setLayerName(2, "Sky"); }, {"layers"}},
        {"setLayerName out of range", [](CanvasWidget& c) { c.setLayerName(-1, "Sky"); }, {}},
        {"setLayers",
         [](CanvasWidget& c) { c.setLayers({}, 4); },
         {"undo(0)", "redo(0)", "layers", "active(0)"}},
        {"resetCanvas",
         [](CanvasWidget& c) { c.resetCanvas(QImage()); },
         {"undo(0)", "redo(0)", "layers", "active(0)"}},
        {"clearCanvas",
         [](CanvasWidget& c) { c.clearCanvas(); },
         {"undo(1)", "redo(0)", "layers", "strokes"}},
        {"commit", [](CanvasWidget& c) { commitEdit(c, dot(5, 5)); }, {"undo(1)", "redo(0)"}},
        {"commit without snapshot", [](CanvasWidget& c) { c.commitUndoSnapshot(); }, {}},
        {"undo", [](CanvasWidget& c) { c.undo(); }, {"strokes", "undo(0)", "redo(1)"}},
        {"redo without history", [](CanvasWidget& c) { c.redo(); }, {}},
        {"undo then redo",
         [](CanvasWidget& c) {
             // Undo and redo both report the changed pixels before the new availability, so the
             // expected list holds two triples, the second with the two flags swapped.
             c.undo();
             c.redo();
         },
         {"strokes", "undo(0)", "redo(1)", "strokes", "undo(1)", "redo(0)"}},
        {"applyStroke", [](CanvasWidget& c) { c.applyStroke(dot(1, 1)); }, {}},
    };
    for (const Case& test : cases) {
        CanvasWidget canvas(kW, kH);
        // The second addLayer leaves index 2 active, so layer 1 has to be selected before the
        // commit for the undo step to land on it. That step is why deleting layer 2 reports
        // undo(1), while deleting layer 1 itself falls to layer 0, which has no history, and
        // reports undo(0).
        canvas.addLayer();
        canvas.addLayer();
        canvas.setActiveLayer(1);
        commitEdit(canvas, dot(3, 3));
        // Recording starts here so that the signals of the setup don't mix with those of the case.
        // Each case gets its own canvas and can't affect the next.
        SignalLog log(&canvas);
        test.op(canvas);
        EXPECT_EQ(log.take(), test.expected) << test.name;
    }
    // Needs a canvas of its own because the cases above start with three layers. Index 0 is valid
    // here, so the refusal comes from the layer count and not from the range check.
    CanvasWidget single(kW, kH);
    SignalLog log(&single);
    single.deleteLayer(0);
    EXPECT_EQ(log.take(), Signals{}) << "the last layer stays";
    EXPECT_EQ(single.layers().size(), 1);
}

TEST_F(CanvasWidgetTest, AddedLayersAreNamedFromTheCountAndBecomeActive)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    canvas.addLayer();
    EXPECT_EQ(names(canvas), (std::vector<QString>{"Layer 1", "Layer 2", "Layer 3"}));
    canvas.addLayer();
    EXPECT_EQ(canvas.layers()[3].name, "Layer 4");
    EXPECT_EQ(canvas.activeLayer(), 3);
    EXPECT_EQ(canvas.layers()[3].image, solid(kW, kH, Qt::transparent));
    // Three layers remain after this, so the next name is built from 3 + 1 and "Layer 4" appears
    // twice. Names are therefore not unique and can't identify a layer.
    canvas.deleteLayer(0);
    canvas.addLayer();
    EXPECT_EQ(names(canvas), (std::vector<QString>{"Layer 2", "Layer 3", "Layer 4", "Layer 4"}));
}

TEST_F(CanvasWidgetTest, DeletingALayerKeepsTheActiveIndexOnTheSameOrTheLowerLayer)
{
    // Deleting the active layer selects the one beneath it: {2, 2} ends at index 1, "Layer 2".
    // Deleting below it shifts the index but keeps the layer: {2, 0} ends at 1, still "Layer 3".
    // Deleting above changes nothing. At the bottom there is nothing beneath, so {0, 0} stays at 0
    // and picks up "Layer 2".
    struct Case {
        int active, deleted, expectedActive;
        const char* expectedName;
    };
    const Case cases[] = {
        {2, 2, 1, "Layer 2"}, {2, 0, 1, "Layer 3"}, {2, 3, 2, "Layer 3"},
        {0, 0, 0, "Layer 2"}, {3, 3, 2, "Layer 3"}, {1, 3, 1, "Layer 2"},
    };
    for (const Case& c : cases) {
        CanvasWidget canvas(kW, kH);
        for (int i = 0; i < 3; ++i)
            canvas.addLayer();
        canvas.setActiveLayer(c.active);
        canvas.deleteLayer(c.deleted);
        EXPECT_EQ(canvas.layers().size(), 3);
        EXPECT_EQ(canvas.activeLayer(), c.expectedActive) << c.active << " del " << c.deleted;
        EXPECT_EQ(canvas.layers()[canvas.activeLayer()].name, c.expectedName);
    }
}

TEST_F(CanvasWidgetTest, MovingLayersReordersThemAndTheActiveIndexFollowsItsLayer)
{
    // The second argument of moveLayer is the index the layer ends up at, counted after its
    // removal. moveLayer(0, 3) on four layers puts "Layer 1" on top, and an active index of 2
    // drops to 1 because a layer below it has left. moveLayer(3, 1) inserts one below it, so 2
    // becomes 3.
    struct Case {
        const char* name;
        int active;
        std::function<void(CanvasWidget&)> op;
        std::vector<QString> order;
        int expectedActive;
    };
    const std::vector<Case> cases = {
        {"bottom to top",
         2,
         [](CanvasWidget& c) { c.moveLayer(0, 3); },
         {"Layer 2", "Layer 3", "Layer 4", "Layer 1"},
         1},
        {"top to bottom, active",
         3,
         [](CanvasWidget& c) { c.moveLayer(3, 0); },
         {"Layer 4", "Layer 1", "Layer 2", "Layer 3"},
         0},
        {"down past the active",
         2,
         [](CanvasWidget& c) { c.moveLayer(3, 1); },
         {"Layer 1", "Layer 4", "Layer 2", "Layer 3"},
         3},
        {"up, not past the active",
         0,
         [](CanvasWidget& c) { c.moveLayer(1, 3); },
         {"Layer 1", "Layer 3", "Layer 4", "Layer 2"},
         0},
        {"up onto the active",
         3,
         [](CanvasWidget& c) { c.moveLayer(1, 3); },
         {"Layer 1", "Layer 3", "Layer 4", "Layer 2"},
         2},
        {"up one, active",
         1,
         [](CanvasWidget& c) { c.moveLayerUp(1); },
         {"Layer 1", "Layer 3", "Layer 2", "Layer 4"},
         2},
        {"up one, above active",
         2,
         [](CanvasWidget& c) { c.moveLayerUp(1); },
         {"Layer 1", "Layer 3", "Layer 2", "Layer 4"},
         1},
        {"down one, active",
         2,
         [](CanvasWidget& c) { c.moveLayerDown(2); },
         {"Layer 1", "Layer 3", "Layer 2", "Layer 4"},
         1},
        {"down one, below active",
         1,
         [](CanvasWidget& c) { c.moveLayerDown(2); },
         {"Layer 1", "Layer 3", "Layer 2", "Layer 4"},
         2},
        {"down one, unrelated",
         3,
         [](CanvasWidget& c) { c.moveLayerDown(1); },
         {"Layer 2", "Layer 1", "Layer 3", "Layer 4"},
         3},
    };
    for (const Case& c : cases) {
        CanvasWidget canvas(kW, kH);
        for (int i = 0; i < 3; ++i)
            canvas.addLayer();
        canvas.setActiveLayer(c.active);
        // Taken before the move so that the check below follows the layer itself. An index alone
        // could match the table while pointing at the wrong layer.
        const QString activeName = canvas.layers()[c.active].name;
        c.op(canvas);
        EXPECT_EQ(names(canvas), c.order) << c.name;
        EXPECT_EQ(canvas.activeLayer(), c.expectedActive) << c.name;
        EXPECT_EQ(canvas.layers()[canvas.activeLayer()].name, activeName) << c.name;
    }
}

TEST_F(CanvasWidgetTest, EachLayerUndoesOnlyItsOwnEdits)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    // addLayer made the new layer active, so the first edit needs this switch to land on the
    // bottom layer.
    canvas.setActiveLayer(0);
    commitEdit(canvas, dot(10, 10));
    const QImage layer0After = activeImage(canvas);
    canvas.setActiveLayer(1);
    commitEdit(canvas, dot(30, 30, Qt::blue));
    const QImage layer1After = activeImage(canvas);

    SignalLog log(&canvas);
    canvas.setActiveLayer(0);
    // The flags are sent again on a switch because they describe the active layer's history, and
    // they come before the active signal.
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)", "active(0)"}));
    canvas.undo();
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::transparent));
    EXPECT_EQ(canvas.layers()[1].image, layer1After);
    // Drains what the undo emitted, so that the next comparison sees the switch alone.
    log.take();

    // Redo availability follows the layer that is active.
    canvas.setActiveLayer(1);
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)", "active(1)"}));
    canvas.setActiveLayer(0);
    EXPECT_EQ(log.take(), (Signals{"undo(0)", "redo(1)", "active(0)"}));
    canvas.redo();
    EXPECT_EQ(canvas.layers()[0].image, layer0After);

    // A moved layer takes its history along.
    canvas.moveLayer(1, 0);
    // After the move, "Layer 2" sits at index 0 and the active "Layer 1" has followed to index 1.
    // Without this switch the undo would take back the red dot instead of the blue one.
    canvas.setActiveLayer(0);
    canvas.undo();
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::transparent)) << "layer 2's own step";
    EXPECT_EQ(canvas.layers()[1].image, layer0After);
}

TEST_F(CanvasWidgetTest, HistoryKeepsTheTwentyNewestStepsPerList)
{
    CanvasWidget canvas(kW, kH);
    // Entry n is the image after n commits, starting with the blank canvas, so 25 commits give 26
    // entries.
    std::vector<QImage> states{activeImage(canvas)};
    for (int i = 0; i < 25; ++i) {
        // Both position and colour change with i, which keeps each state different from its
        // neighbours. The last dot lies at x = 2 + 2.5 * 24 = 62, still on the canvas, and its red
        // of 240 is still a valid channel value.
        commitEdit(canvas, dot(2.0f + 2.5f * float(i), 20, QColor(10 * i, 0, 255)));
        states.push_back(activeImage(canvas));
    }
    for (int i = 0; i < 20; ++i) {
        canvas.undo();
        // The first undo returns to entry 24 and the twentieth to entry 5. The five oldest steps
        // were dropped, so entries 0 to 4 are out of reach.
        EXPECT_EQ(activeImage(canvas), states[size_t(24 - i)]);
    }
    EXPECT_EQ(activeImage(canvas), states[5]);
    SignalLog log(&canvas);
    canvas.undo();
    EXPECT_EQ(log.take(), Signals{});
    EXPECT_EQ(activeImage(canvas), states[5]);

    for (int i = 0; i < 20; ++i)
        canvas.redo();
    EXPECT_EQ(activeImage(canvas), states[25]);
    canvas.redo();
    // Twenty redos emit three signals each: strokes, undo and redo. A total of 60 proves that the
    // extra call added none.
    EXPECT_EQ(log.take().size(), 20u * 3u) << "the 21st redo does nothing";

    // Parked, the list shows its length: never more than the cap.
    canvas.addLayer();
    EXPECT_EQ(canvas.layers()[0].undoStack.size(), CanvasWidget::kMaxHistorySteps);
    EXPECT_TRUE(canvas.layers()[0].redoStack.isEmpty());
}

TEST_F(CanvasWidgetTest, ACommitAfterAnUndoEmptiesTheRedoList)
{
    CanvasWidget canvas(kW, kH);
    commitEdit(canvas, dot(5, 5));
    commitEdit(canvas, dot(15, 5));
    // Two steps are now waiting to be redone, and the single commit below has to discard both.
    canvas.undo();
    canvas.undo();
    SignalLog log(&canvas);
    commitEdit(canvas, dot(25, 5));
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)"}));
    canvas.redo();
    EXPECT_EQ(log.take(), Signals{});
}

TEST_F(CanvasWidgetTest, ClearCanvasIsOneUndoableStepOnTheActiveLayerOnly)
{
    CanvasWidget canvas(kW, kH);
    fillActive(canvas, Qt::green);
    canvas.addLayer();
    fillActive(canvas, Qt::blue);
    // Copied after the blue fill, so the undo must bring back exactly this image and not the blank
    // layer from before it.
    const QImage before = activeImage(canvas);
    canvas.clearCanvas();
    EXPECT_EQ(canvas.layers()[1].image, solid(kW, kH, Qt::transparent));
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::green));
    // The cleared layer is transparent rather than painted with a background colour, which is why
    // the green beneath shows through.
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::green));
    canvas.undo();
    EXPECT_EQ(canvas.layers()[1].image, before);
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::blue));
}

TEST_F(CanvasWidgetTest, ASnapshotNeverCommittedIsReplacedOrDroppedBySwitchingLayers)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    canvas.beginUndoSnapshot();
    canvas.applyStroke(dot(5, 5));
    // Going away and back leaves the same layer active with the dot still painted, but without the
    // snapshot. The commit then has nothing to store and stays silent.
    canvas.setActiveLayer(0);
    canvas.setActiveLayer(1);
    SignalLog log(&canvas);
    canvas.commitUndoSnapshot();
    EXPECT_EQ(log.take(), Signals{}) << "the switch dropped the pending snapshot";

    // An abandoned transaction: the next begin takes a fresh snapshot.
    canvas.beginUndoSnapshot();
    canvas.applyStroke(dot(20, 5));
    // Includes the dot at x = 20 from the abandoned edit. Had the older snapshot survived, the
    // undo below would remove that dot along with the one at x = 40, and the images would differ.
    const QImage beforeSecond = activeImage(canvas);
    commitEdit(canvas, dot(40, 5));
    canvas.undo();
    EXPECT_EQ(activeImage(canvas), beforeSecond);
}

// A move keeps the active layer active, so an edit begun before it still
// commits onto that layer's own history.
TEST_F(CanvasWidgetTest, MovingLayersKeepsAPendingEditForTheActiveLayer)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    canvas.addLayer();
    canvas.setActiveLayer(1);
    const QImage before = activeImage(canvas);
    canvas.beginUndoSnapshot();
    canvas.applyStroke(dot(5, 5));
    // The active layer goes from index 1 to 2 here, back to 1 with moveLayerDown, then to 0 when
    // moveLayerUp(0) lifts "Layer 1" past it. The pending snapshot has to survive being moved
    // directly and being displaced by a neighbour.
    canvas.moveLayer(1, 2);
    canvas.moveLayerDown(2);
    canvas.moveLayerUp(0);
    ASSERT_EQ(canvas.activeLayer(), 0);
    SignalLog log(&canvas);
    canvas.commitUndoSnapshot();
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)"}));
    canvas.undo();
    EXPECT_EQ(activeImage(canvas), before);
    EXPECT_EQ(canvas.layers()[0].name, "Layer 2");
}

TEST_F(CanvasWidgetTest, HistoryIsMovedNotCopiedWhenTheActiveLayerChanges)
{
    CanvasWidget canvas(kW, kH);
    commitEdit(canvas, dot(5, 5));
    commitEdit(canvas, dot(9, 5));
    // Leaves one step in each list, so the parked record can be checked for undo and redo
    // separately.
    canvas.undo();
    canvas.addLayer();
    commitEdit(canvas, dot(20, 20));

    // While active, a layer's record holds no second reference to its history.
    EXPECT_TRUE(canvas.layers()[1].undoStack.isEmpty());
    EXPECT_EQ(canvas.layers()[0].undoStack.size(), 1);
    EXPECT_EQ(canvas.layers()[0].redoStack.size(), 1);
    // A switch works in both directions: the lists of the layer being left go into its record, and
    // those of the layer being entered come out. An empty undoStack on the active layer therefore
    // doesn't mean that it has no steps.
    canvas.setActiveLayer(0);
    EXPECT_TRUE(canvas.layers()[0].undoStack.isEmpty());
    EXPECT_TRUE(canvas.layers()[0].redoStack.isEmpty());
    EXPECT_EQ(canvas.layers()[1].undoStack.size(), 1);

    // Deleting a layer discards its history with it.
    canvas.deleteLayer(0);
    SignalLog log(&canvas);
    canvas.undo();
    EXPECT_EQ(log.take(), (Signals{"strokes", "undo(0)", "redo(1)"}));
}

TEST_F(CanvasWidgetTest, EditsThroughTheActiveImageLeaveEarlierCopiesAlone)
{
    CanvasWidget canvas(kW, kH);
    // Copying the list shares the pixel data with the canvas, so the stroke below must separate
    // its image before painting, or both copies would change with it.
    const QList<Layer> copy = canvas.layers();
    const QImage composite = canvas.compositeImage();
    canvas.applyStroke(dot(10, 10));
    EXPECT_EQ(copy[0].image, solid(kW, kH, Qt::transparent));
    EXPECT_EQ(composite, solid(kW, kH, Qt::transparent));
    EXPECT_NE(canvas.layers()[0].image, copy[0].image);
    // Compares addresses, not pixels: the pointer handed out must lead to the image in the layer
    // list itself, not to a copy.
    EXPECT_EQ(canvas.activeLayerImage(), &canvas.layers()[0].image);
}

TEST_F(CanvasWidgetTest, CachesAreRebuiltOnlyWhenTheirInputsChange)
{
    // There are three caches: the layers below the active one, the layers above it, and the flat
    // result of both with the active layer between them. A change to the active layer's pixels
    // costs only the flat one.
    const std::string flat = "[QL] FlatComposite: rebuilt (3-blit)";
    // The rebuild lines must match in number and order: below, above, flat. Layer counts include
    // hidden layers, so hiding layer 2 of four still gives "SplitAbove: rebuilt 2 layers" when
    // layer 1 is active.
    struct Case {
        const char* name;
        std::function<void(CanvasWidget&)> op;
        std::vector<std::string> expected;
    };
    // Four layers, layer 1 active, caches built.
    const std::vector<Case> cases = {
        {"nothing", [](CanvasWidget&) {}, {}},
        {"stroke", [](CanvasWidget& c) { c.applyStroke(dot(4, 4)); }, {flat}},
        {"stroke without points", [](CanvasWidget& c) { c.applyStroke(Stroke()); }, {}},
        {"clear", [](CanvasWidget& c) { c.clearCanvas(); }, {flat}},
        {"undo", [](CanvasWidget& c) { c.undo(); }, {flat}},
        {"name", [](CanvasWidget& c) { c.setLayerName(0, "x"); }, {}},
        {"switch only", [](CanvasWidget& c) { c.setActiveLayer(3); }, {}},
        {"switch then stroke",
         [](CanvasWidget& c) {
             // The switch leaves the flat image valid, since the picture hasn't changed, as the
             // case before shows. The stroke makes it stale, and only then are the split caches
             // built for layer 3, with three layers below and none above.
             c.setActiveLayer(3);
             c.applyStroke(dot(4, 4));
         },
         {"[QL] SplitBelow: rebuilt 3 layers", "[QL] SplitAbove: rebuilt 0 layers", flat}},
        {"visibility",
         [](CanvasWidget& c) { c.setLayerVisible(2, false); },
         {"[QL] SplitBelow: rebuilt 1 layers", "[QL] SplitAbove: rebuilt 2 layers", flat}},
        {"add",
         [](CanvasWidget& c) { c.addLayer(); },
         {"[QL] SplitBelow: rebuilt 4 layers", "[QL] SplitAbove: rebuilt 0 layers", flat}},
        {"delete",
         [](CanvasWidget& c) { c.deleteLayer(3); },
         {"[QL] SplitBelow: rebuilt 1 layers", "[QL] SplitAbove: rebuilt 1 layers", flat}},
        {"move",
         [](CanvasWidget& c) { c.moveLayer(1, 0); },
         {"[QL] SplitBelow: rebuilt 0 layers", "[QL] SplitAbove: rebuilt 3 layers", flat}},
        {"invalidate",
         [](CanvasWidget& c) { c.invalidateComposite(); },
         {"[QL] SplitBelow: rebuilt 1 layers", "[QL] SplitAbove: rebuilt 2 layers", flat}},
        {"setLayers",
         [](CanvasWidget& c) { c.setLayers(c.layers(), 2); },
         {"[QL] SplitBelow: rebuilt 2 layers", "[QL] SplitAbove: rebuilt 1 layers", flat}},
        {"resetCanvas",
         [](CanvasWidget& c) { c.resetCanvas(QImage()); },
         {"[QL] SplitBelow: rebuilt 0 layers", "[QL] SplitAbove: rebuilt 0 layers", flat}},
    };
    for (const Case& test : cases) {
        CanvasWidget canvas(kW, kH);
        for (int i = 0; i < 3; ++i)
            canvas.addLayer();
        canvas.setActiveLayer(1);
        // Gives the undo case a step to take back. It runs before the first composite, so it adds
        // no rebuild of its own.
        commitEdit(canvas, dot(2, 2));
        LogCapture capture;
        // The first request builds all three caches and the second must log nothing. This confirms
        // that the caches are warm, so the lines after the operation come from the operation.
        canvas.flatComposite();
        EXPECT_EQ(rebuilds(capture.take()),
                  (std::vector<std::string>{"[QL] SplitBelow: rebuilt 1 layers",
                                            "[QL] SplitAbove: rebuilt 2 layers", flat}));
        canvas.flatComposite();
        EXPECT_TRUE(capture.take().empty());
        test.op(canvas);
        canvas.flatComposite();
        // Asks for the composite a second time through the other accessor. It has to reuse the
        // flat cache, or an extra line would break the comparison.
        canvas.compositeImage();
        EXPECT_EQ(rebuilds(capture.take()), test.expected) << test.name;
    }
}

TEST_F(CanvasWidgetTest, FlatCompositeIsTheSameWhateverLayerIsActive)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    canvas.addLayer();
    canvas.addLayer();
    // Overlapping translucent bands under an opaque one; then one layer at
    // half opacity and one hidden.
    const QColor colours[] = {QColor(255, 0, 0, 200), QColor(0, 255, 0, 90),
                              QColor(0, 0, 255, 160), QColor(255, 255, 0, 255)};
    for (int i = 0; i < 4; ++i) {
        // Strokes land on the active layer, so each band needs its own layer selected first.
        canvas.setActiveLayer(i);
        Stroke band;
        band.shape = true;
        // Band i covers x from 8 * i to 8 * i + 24 over the full height: 0 to 24, 8 to 32, 16 to
        // 40 and 24 to 48. The probes at the end of the test rely on these ranges.
        band.points = {{float(8 * i), 0}, {float(8 * i + 24), float(kH)}};
        band.color = colours[i];
        commitEdit(canvas, band);
    }
    // Opacity is changed by editing a copy of the list and handing it back through setLayers.
    QList<Layer> layers = canvas.layers();
    layers[1].opacity = 0.5f;
    layers[2].visible = false;
    canvas.setLayers(layers, 0);
    std::vector<QImage> composites;
    for (int active = 0; active < 4; ++active) {
        canvas.setActiveLayer(active);
        // Needed because a switch alone keeps the flat image. Without it the loop would collect
        // the same cached picture four times and prove nothing about the split.
        canvas.invalidateComposite();
        composites.push_back(canvas.compositeImage());
    }
    for (int active = 1; active < 4; ++active)
        EXPECT_EQ(composites[size_t(active)], composites[0]) << "active " << active;
    // ... and what drawing the visible layers bottom to top gives.
    QImage reference = solid(kW, kH, Qt::transparent);
    {
        // The inner block ends the painter before the image is compared, as a QPainter should be
        // finished with its device before the result is used.
        QPainter painter(&reference);
        for (const Layer& layer : canvas.layers()) {
            if (!layer.visible)
                continue;
            painter.setOpacity(layer.opacity);
            painter.drawImage(0, 0, layer.image);
        }
    }
    EXPECT_EQ(composites[0], reference);
    // At x = 34 only bands 2 and 3 are present. Band 2 is hidden and band 3 is opaque, so the
    // composite equals layer 3. At x = 2 there is only band 0, and x = 60 lies beyond them all.
    EXPECT_EQ(pixel(composites[0], 34, 10), pixel(canvas.layers()[3].image, 34, 10));
    EXPECT_EQ(pixel(composites[0], 2, 10), pixel(canvas.layers()[0].image, 2, 10));
    EXPECT_EQ(pixel(composites[0], 60, 10), 0u);
}

TEST_F(CanvasWidgetTest, HiddenLayersAndOpacityShapeTheComposite)
{
    CanvasWidget canvas(kW, kH);
    fillActive(canvas, Qt::white);
    canvas.addLayer();
    fillActive(canvas, Qt::black);
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::black));

    canvas.setLayerVisible(1, false); // the active layer
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::white));
    canvas.setLayerVisible(1, true);
    canvas.setLayerVisible(0, false);
    EXPECT_EQ(canvas.compositeImage(), solid(kW, kH, Qt::black));

    // Opacity comes from the layer record: half-black over white is mid grey.
    QList<Layer> layers = canvas.layers();
    layers[0].visible = true;
    layers[1].opacity = 0.5f;
    canvas.setLayers(layers, 0);
    // Half of 255 is 127.5, so either rounding falls within the tolerance of 1 around 128. Alpha
    // must stay at 255 because the white layer beneath is opaque.
    const QColor mid = canvas.compositeImage().pixelColor(10, 10);
    EXPECT_NEAR(mid.red(), 128, 1);
    EXPECT_EQ(mid.alpha(), 255);
    // The half-opaque layer was above the active one before and is the active one now. Its opacity
    // has to be applied once on both paths, and the invalidation makes the second path run.
    canvas.setActiveLayer(1);
    canvas.invalidateComposite();
    EXPECT_EQ(canvas.compositeImage().pixelColor(10, 10), mid);
}

TEST_F(CanvasWidgetTest, SetLayersFitsImagesToTheCanvasAndClampsTheActiveIndex)
{
    CanvasWidget canvas(kW, kH);
    // An empty list is replaced by one blank default layer, so the canvas is not left without a
    // layer, and the index 5 is clamped to 0.
    canvas.setLayers({}, 5);
    ASSERT_EQ(canvas.layers().size(), 1);
    EXPECT_EQ(canvas.layers()[0].name, "Layer 1");
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::transparent));

    QList<Layer> layers;
    // The four layers cover the ways an image can miss the canvas format: larger, smaller, right
    // size but premultiplied pixels, and no image at all.
    Layer wide;
    wide.name = "wide";
    wide.image = solid(100, 50, Qt::red);
    layers.append(wide);
    Layer small;
    small.name = "small";
    small.image = solid(10, 5, Qt::green).convertToFormat(QImage::Format_ARGB32);
    layers.append(small);
    Layer exact;
    exact.name = "exact";
    exact.visible = false;
    exact.opacity = 0.3f;
    exact.image = solid(kW, kH, Qt::blue).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    layers.append(exact);
    Layer empty;
    empty.name = "empty";
    layers.append(empty);

    // Too high an index goes to the top layer, 7 to 3 with four layers, and a negative one goes to
    // 0. The first pair spells out its type so that the plain braces after it can take the same
    // one.
    for (auto [active, expected] : {std::pair{7, 3}, {-3, 0}, {2, 2}}) {
        canvas.setLayers(layers, active);
        EXPECT_EQ(canvas.activeLayer(), expected);
    }
    ASSERT_EQ(canvas.layers().size(), 4);
    for (const Layer& layer : canvas.layers()) {
        EXPECT_EQ(layer.image.size(), QSize(kW, kH)) << layer.name.toStdString();
        EXPECT_EQ(layer.image.format(), QImage::Format_RGBA8888) << layer.name.toStdString();
    }
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::red)) << "cropped";
    const QImage& padded = canvas.layers()[1].image;
    // The 10 by 5 image stays unscaled at the top left. Its last pixel is (9, 4), and one step
    // right or down is already transparent padding.
    EXPECT_EQ(padded.pixelColor(9, 4), QColor(Qt::green));
    EXPECT_EQ(padded.pixelColor(10, 4).alpha(), 0);
    EXPECT_EQ(padded.pixelColor(9, 5).alpha(), 0);
    EXPECT_EQ(canvas.layers()[2].image, solid(kW, kH, Qt::blue));
    EXPECT_FALSE(canvas.layers()[2].visible);
    EXPECT_FLOAT_EQ(canvas.layers()[2].opacity, 0.3f);
    EXPECT_EQ(canvas.layers()[3].image, solid(kW, kH, Qt::transparent));
}

TEST_F(CanvasWidgetTest, SetLayersStartsANewHistoryButKeepsParkedLists)
{
    CanvasWidget canvas(kW, kH);
    commitEdit(canvas, dot(5, 5));
    QList<Layer> layers{Layer(kW, kH, "a"), Layer(kW, kH, "b")};
    // An undo entry is a whole image that becomes the layer's image on undo. Planting a colour
    // painted nowhere else shows that the result came from this list.
    layers[1].undoStack.append(solid(kW, kH, Qt::magenta));
    SignalLog log(&canvas);
    canvas.setLayers(layers, 0);
    // The step committed before setLayers must be gone, so this undo adds no signals and the log
    // holds those of setLayers alone.
    canvas.undo();
    EXPECT_EQ(log.take(), (Signals{"undo(0)", "redo(0)", "layers", "active(0)"}));
    canvas.setActiveLayer(1);
    EXPECT_EQ(log.take(), (Signals{"undo(1)", "redo(0)", "active(1)"}));
    canvas.undo();
    EXPECT_EQ(canvas.layers()[1].image, solid(kW, kH, Qt::magenta));
}

TEST_F(CanvasWidgetTest, ResetCanvasKeepsTheImagesOwnSize)
{
    CanvasWidget canvas(kW, kH);
    canvas.addLayer();
    commitEdit(canvas, dot(5, 5));
    // Unlike setLayers, resetCanvas converts the pixel format but neither pads nor crops, so the
    // layer can be smaller than the canvas.
    canvas.resetCanvas(solid(20, 10, Qt::red).convertToFormat(QImage::Format_ARGB32));
    ASSERT_EQ(canvas.layers().size(), 1);
    EXPECT_EQ(canvas.layers()[0].name, "Layer 1");
    EXPECT_EQ(canvas.layers()[0].image.size(), QSize(20, 10));
    EXPECT_EQ(canvas.layers()[0].image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(canvas.activeLayer(), 0);
    const QImage composite = canvas.compositeImage();
    // The composite keeps the canvas size whatever the layer measures. The image sits at the top
    // left, with (19, 9) as its last pixel and transparency beyond it.
    EXPECT_EQ(composite.size(), QSize(kW, kH));
    EXPECT_EQ(composite.pixelColor(19, 9), QColor(Qt::red));
    EXPECT_EQ(composite.pixelColor(20, 9).alpha(), 0);

    // A null image has no size to keep, so the layer falls back to a blank one of canvas size.
    canvas.resetCanvas(QImage());
    EXPECT_EQ(canvas.layers()[0].image, solid(kW, kH, Qt::transparent));
}

TEST_F(CanvasWidgetTest, ThumbnailIsTheLayerFittedOverACheckerboard)
{
    // A 16:9 canvas in a 2:1 thumbnail is limited by height. 1920 * 32 / 1080 is about 56.9,
    // giving 56 columns and a margin of 4 on each side.
    const int w = 1920, h = 1080;
    CanvasWidget canvas(w, h);
    auto grey = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).red(); };

    const QImage bare = canvas.layerThumbnail(0, QSize(64, 32)).toImage();
    ASSERT_EQ(bare.size(), QSize(64, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Cells are 8 pixels wide and dark where the two cell numbers add up to an even
            // number: (0, 0) gives 180 and (8, 0) gives 240. The layer is still transparent, so
            // the pattern shows across the whole thumbnail. ASSERT stops at the first wrong pixel
            // instead of reporting up to 2048 of them.
            ASSERT_EQ(grey(bare, x, y), ((x / 8 + y / 8) % 2) ? 240 : 180) << x << "," << y;
            ASSERT_EQ(bare.pixelColor(x, y).alpha(), 255);
        }

    fillActive(canvas, QColor(0, 0, 255));
    canvas.setLayerVisible(0, false); // visibility and opacity play no part
    const QImage thumb = canvas.layerThumbnail(0, QSize(64, 32)).toImage();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Columns 4 to 59 hold the scaled layer at full height. Outside them the checkerboard
            // must match the bare thumbnail exactly.
            const bool inside = x >= 4 && x < 60;
            ASSERT_EQ(thumb.pixelColor(x, y), inside ? QColor(0, 0, 255) : bare.pixelColor(x, y))
                << x << "," << y;
        }

    // An index outside the list yields a null pixmap, so a caller can test for it. Index 1 is the
    // first invalid one, since there is a single layer.
    EXPECT_TRUE(canvas.layerThumbnail(-1, QSize(64, 32)).isNull());
    EXPECT_TRUE(canvas.layerThumbnail(1, QSize(64, 32)).isNull());
}
