/*
 * Checks the layer list from its arithmetic up to real mouse drags. The first tests call the pure
 * functions that turn a pointer position into a drop slot and a slot into a layer index; the rest
 * drive a LayerPanel over a real CanvasWidget. Rows list the top layer first, so row r of n shows
 * layer n - 1 - r. A change of the layers makes the panel replace its row widgets, so tests call
 * flush() and then fetch the rows again. A press selects a row and arms a drag, enough movement
 * starts it, and a release, another press or a rebuild ends it.
 */
#include "canvas/CanvasWidget.h"
#include "editor/EditorIcons.h"
#include "editor/LayerPanel.h"
#include "tests/editor/WidgetEvents.h"
#include "tests/support/LogCapture.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace LayerPanelMetrics;

// ---- drop-slot arithmetic and heights ------------------------------------------

struct SlotCase
{
    // Pointer height in list coordinates, which may lie above or below the list.
    int y;
    int rows;
    // Slot s is the boundary above row s; the slot equal to the row count lies under the last row.
    int slot;
};

void PrintTo(const SlotCase& c, std::ostream* os)
{
    *os << "y " << c.y << " of " << c.rows << " rows";
}

class DropSlot : public ::testing::TestWithParam<SlotCase>
{
};

// Rows are 39 pixels apart, so the answer changes halfway between boundaries, at 19.5, 58.5 and
// 97.5: y 19 still gives slot 0 and y 20 gives slot 1. Positions outside are clamped to the first
// or last slot, and an empty list has only slot 0.
TEST_P(DropSlot, PicksTheNearerRowBoundaryWithinTheList)
{
    EXPECT_EQ(layerDropSlot(GetParam().y, GetParam().rows), GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Positions, DropSlot,
                         ::testing::Values(SlotCase{-500, 3, 0}, SlotCase{-60, 3, 0}, SlotCase{-20, 3, 0},
                                           SlotCase{0, 3, 0}, SlotCase{19, 3, 0}, SlotCase{20, 3, 1},
                                           SlotCase{58, 3, 1}, SlotCase{59, 3, 2}, SlotCase{97, 3, 2},
                                           SlotCase{98, 3, 3}, SlotCase{116, 3, 3}, SlotCase{5000, 3, 3},
                                           SlotCase{30, 1, 1}, SlotCase{10, 0, 0}));

// A drop as the panel sees it, in rows counted from the top, against the layer index the canvas
// needs, counted from the bottom.
struct DropCase
{
    int dragRow;
    int slot;
    int rows;
    int layer; // where the dragged layer lands; -1 for no move
};

void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << "row " << c.dragRow << " to slot " << c.slot << " of " << c.rows;
}

class DropTarget : public ::testing::TestWithParam<DropCase>
{
};

// Taking the row out first shifts the slots below it up by one, and the resulting row is then
// turned into a layer. Row 0 dropped at slot 2 of 3 becomes row 1, which is layer 3 - 1 - 1 = 1;
// row 2 dropped at slot 0 becomes row 0, which is layer 2.
TEST_P(DropTarget, MapsTheSlotToALayerIndex)
{
    const DropCase& c = GetParam();
    EXPECT_EQ(droppedLayerIndex(c.dragRow, c.slot, c.rows), c.layer);
    // Note the order of arguments: slot first here, row first in the call above. This function
    // gets no row count, so row 3 of 3 counts as moving to slot 0, although the layer index for it
    // is -1.
    EXPECT_EQ(dropSlotMovesRow(c.slot, c.dragRow), c.slot != c.dragRow && c.slot != c.dragRow + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropTarget,
    ::testing::Values(DropCase{0, 3, 3, 0}, DropCase{2, 0, 3, 2}, DropCase{0, 2, 3, 1}, DropCase{1, 0, 3, 2},
                      DropCase{1, 3, 3, 0}, DropCase{2, 1, 3, 1},
                      // Its own slot and the one just below move nothing.
                      DropCase{0, 0, 3, -1}, DropCase{0, 1, 3, -1}, DropCase{1, 1, 3, -1}, DropCase{1, 2, 3, -1},
                      DropCase{2, 3, 3, -1},
                      // Out of range.
                      DropCase{-1, 0, 3, -1}, DropCase{3, 0, 3, -1}, DropCase{0, 4, 3, -1}, DropCase{0, -1, 3, -1},
                      DropCase{0, 1, 0, -1}));

TEST(LayerPanelMetrics, ListHeightGrowsWithTheLayersUpTo380)
{
    // Each layer adds 39, so 9 give 351; 10 would give 390 and are cut to 380. An empty list still
    // keeps 38.
    const std::vector<std::pair<int, int>> cases = {{0, 38}, {1, 39}, {2, 78}, {9, 351}, {10, 380}, {40, 380}};
    for (const auto& [layers, height] : cases)
        EXPECT_EQ(layerListMinimumHeight(layers), height) << layers;
}

TEST(LayerPanelMetrics, IndicatorSitsOnTheSlotBoundaryInsideTheList)
{
    EXPECT_EQ(dropIndicatorListY(0, 3), 0);
    EXPECT_EQ(dropIndicatorListY(1, 3), 39);
    // Three times 39 is 117, one more than the last position inside the list, so the mark is
    // pulled back to 116.
    EXPECT_EQ(dropIndicatorListY(3, 3), 116);
    EXPECT_EQ(dropIndicatorListY(0, 0), 0);
}

// ---- the panel on a real canvas -----------------------------------------------

// Delivers posted events, the layout requests and the rows a rebuild let go.
void flush()
{
    // The first pass delivers the queued events, among them the layout requests; the last one
    // handles whatever the deletions posted in turn.
    QCoreApplication::processEvents();
    // Without a running event loop processEvents() leaves deleteLater() requests alone, so they
    // are sent explicitly. A null receiver means all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Finds a button by its exact tool tip, so the texts used in the tests must follow the panel's
// wording; without a match the result is nullptr.
QToolButton* rowButton(QWidget* row, const QString& tip)
{
    for (QToolButton* button : row->findChildren<QToolButton*>())
        if (button->toolTip() == tip)
            return button;
    return nullptr;
}

// Identifies the visibility button by being checkable, since the up and down buttons are looked up
// by their tool tips instead. A second checkable button in a row would make this ambiguous.
QToolButton* eyeButton(QWidget* row)
{
    for (QToolButton* button : row->findChildren<QToolButton*>())
        if (button->isCheckable())
            return button;
    return nullptr;
}

// Tells the name from the thumbnail by the missing pixmap.
QLabel* nameLabel(QWidget* row)
{
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->pixmap().isNull())
            return label;
    return nullptr;
}

// Bringing both sides to one format lets whole images be compared and single pixels be read alike.
QImage pixels(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour the panel's eye icons are expected to be tinted with.
QColor buttonText()
{
    return QGuiApplication::palette().color(QPalette::ButtonText);
}

// A canvas with a given number of layers and the panel that watches it. Layers are named "Layer 1"
// upwards from the bottom, and the last one added is active.
struct PanelFixture
{
    // Declared before the panel so that it is destroyed after it, because the panel is given a
    // plain pointer to the canvas.
    std::unique_ptr<CanvasWidget> canvas;
    std::unique_ptr<LayerPanel> panel;

    explicit PanelFixture(int layers, bool show = true)
    {
        testApp();
        canvas = std::make_unique<CanvasWidget>(80, 40);
        // A new canvas already has one layer, so the count starts at 1: for 3 layers two are
        // added.
        for (int i = 1; i < layers; ++i)
            canvas->addLayer();
        panel = std::make_unique<LayerPanel>(canvas.get());
        panel->resize(240, 420);
        // Tests of the deferred behaviour pass false and show the panel themselves.
        if (show) {
            panel->show();
            flush();
        }
    }

    // Bottom to top, the reverse of rowNames() below.
    QStringList canvasNames() const
    {
        QStringList names;
        for (const Layer& layer : canvas->layers())
            names << layer.name;
        return names;
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (QWidget* row : panel->rows())
            names << nameLabel(row)->text();
        return names;
    }

    // The content of the scroll area, in whose coordinates row r starts at r times the row pitch.
    QWidget* list() const { return panel->scrollArea()->widget(); }
    // Looks the row up on each call, since a widget kept from before a rebuild may be gone.
    QWidget* row(int r) const { return panel->rows().at(r); }

    // A press on row r at its local point, as a user would.
    void pressRow(int r, QPoint at = QPoint(60, 19)) { pressAt(row(r), at); }
    // A move with the left button held, to a point of the list.
    void moveInList(QPoint at) { moveTo(list(), at); }
    void releaseInList(QPoint at, Qt::MouseButton button = Qt::LeftButton) { releaseAt(list(), at, button); }
    // The list point at the middle of row r (x 60).
    static QPoint rowMiddle(int r) { return QPoint(60, r * kRowPitch + kRowHeight / 2); }

    void paintActiveLayer(const QColor& colour)
    {
        // Covers the whole 80x40 canvas, so the colour also reaches the middle of the thumbnail.
        QPainter painter(canvas->activeLayerImage());
        painter.fillRect(QRect(0, 0, 80, 40), colour);
        // The painter has to let go of the image before the canvas and the panel read it.
        painter.end();
        canvas->invalidateComposite();
        // Painting straight into the image bypasses the canvas, so the change is announced by
        // hand.
        emit canvas->strokesChanged();
    }

    // The colour at the middle of row r's thumbnail.
    QRgb thumbnailMiddle(int r) const
    {
        return pixels(panel->thumbnails().at(r)->pixmap()).pixel(kThumbWidth / 2, kThumbHeight / 2);
    }
};

TEST(LayerPanel, HiddenPanelDefersItsRowsUntilShown)
{
    // Installed before the fixture so that it would catch a rebuild during construction too.
    LogCapture log;
    PanelFixture f(2, false);
    EXPECT_TRUE(f.panel->rows().isEmpty());
    f.canvas->addLayer();
    EXPECT_TRUE(f.panel->rows().isEmpty());
    EXPECT_EQ(log.count("LayerPanel::rebuild"), 0);
    f.panel->show();
    flush();
    EXPECT_EQ(f.panel->rows().size(), 3);
    // Creating the panel and adding a layer while it was hidden lead to a single rebuild. The
    // measured time differs from run to run, so only the text around it is checked.
    const QStringList lines = log.linesContaining("[QL] LayerPanel::rebuild: 3 layers in ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(" ms"));
}

TEST(LayerPanel, RowsShowTheLayersTopFirstWithTheActiveOneHighlighted)
{
    PanelFixture f(3);
    f.canvas->setLayerName(1, QStringLiteral("<b>ink</b>"));
    flush();
    EXPECT_EQ(f.panel->rowLayerIndices(), QList<int>({2, 1, 0}));
    EXPECT_EQ(f.rowNames(), QStringList({"Layer 3", "<b>ink</b>", "Layer 1"}));
    // As rich text the tags would vanish from the display and the name would appear in bold.
    EXPECT_EQ(nameLabel(f.row(1))->textFormat(), Qt::PlainText) << "names from files are not markup";
    ASSERT_EQ(f.canvas->activeLayer(), 2);
    EXPECT_TRUE(f.row(0)->styleSheet().contains("highlight"));
    EXPECT_TRUE(f.row(1)->styleSheet().isEmpty());
    EXPECT_TRUE(f.row(2)->styleSheet().isEmpty());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(f.row(r)->height(), kRowHeight);
        EXPECT_EQ(f.row(r)->y(), r * kRowPitch);
        EXPECT_EQ(f.panel->thumbnails().at(r)->size(), QSize(kThumbWidth, kThumbHeight));
    }
}

// The number of layers is the only input; the expected button states follow from it.
struct ButtonCase
{
    int layers;
};

void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.layers << " layers";
}

class RowButtons : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(RowButtons, EnableOnlyTheMovesThatExist)
{
    const int n = GetParam().layers;
    PanelFixture f(n);
    ASSERT_EQ(f.panel->rows().size(), n);
    for (int r = 0; r < n; ++r) {
        // With 3 layers, row 0 shows layer 2 and cannot go up, while row 2 shows layer 0 and
        // cannot go down. With a single layer both buttons are disabled.
        const int layer = n - 1 - r;
        EXPECT_EQ(rowButton(f.row(r), "Move layer up")->isEnabled(), layer < n - 1) << r;
        EXPECT_EQ(rowButton(f.row(r), "Move layer down")->isEnabled(), layer > 0) << r;
    }
    EXPECT_EQ(f.panel->deleteToolButton()->isEnabled(), n > 1);
    // Through 9 layers the minimum grows by 39 each; 12 layers reach the cap, where minimum and
    // maximum meet at 380.
    EXPECT_EQ(f.panel->scrollArea()->minimumHeight(), layerListMinimumHeight(n));
    EXPECT_EQ(f.panel->scrollArea()->maximumHeight(), kMaxListHeight);
}

INSTANTIATE_TEST_SUITE_P(Counts, RowButtons,
                         ::testing::Values(ButtonCase{1}, ButtonCase{2}, ButtonCase{3}, ButtonCase{9},
                                           ButtonCase{12}));

TEST(LayerPanel, AddAndDeleteButtonsChangeTheLayers)
{
    PanelFixture f(1);
    // Called directly, because the delete button is disabled with one layer and click() does
    // nothing on a disabled button.
    f.panel->onDeleteLayer();
    EXPECT_EQ(f.canvas->layers().size(), 1) << "the last layer stays";
    f.panel->addToolButton()->click();
    flush();
    EXPECT_EQ(f.canvas->layers().size(), 2);
    EXPECT_EQ(f.panel->rows().size(), 2);
    EXPECT_EQ(f.canvas->activeLayer(), 1);
    EXPECT_TRUE(f.panel->deleteToolButton()->isEnabled());
    // Deletion takes the active layer, so choosing the bottom one leaves "Layer 2".
    f.canvas->setActiveLayer(0);
    f.panel->deleteToolButton()->click();
    flush();
    EXPECT_EQ(f.canvasNames(), QStringList({"Layer 2"}));
    EXPECT_EQ(f.rowNames(), QStringList({"Layer 2"}));
    EXPECT_FALSE(f.panel->deleteToolButton()->isEnabled());
}

TEST(LayerPanel, EyeButtonHidesTheLayerAndShowsTheClosedEye)
{
    PanelFixture f(2);
    QToolButton* eye = eyeButton(f.row(1)); // layer 0, not active
    ASSERT_TRUE(eye->isChecked());
    // Icons have no comparison of their own, so their rendered pixels are compared.
    EXPECT_EQ(pixels(eye->icon().pixmap(16, 16)), pixels(makeEyeIcon(buttonText(), {16, 16}).pixmap(16, 16)));
    eye->click();
    flush();
    EXPECT_FALSE(f.canvas->layers().at(0).visible);
    EXPECT_TRUE(f.canvas->layers().at(1).visible);
    // The click rebuilt the rows, so the button is looked up again and the old pointer is not
    // touched any more.
    QToolButton* rebuilt = eyeButton(f.row(1));
    EXPECT_FALSE(rebuilt->isChecked());
    EXPECT_EQ(pixels(rebuilt->icon().pixmap(16, 16)),
              pixels(makeEyeClosedIcon(buttonText(), {16, 16}).pixmap(16, 16)));
    eyeButton(f.row(1))->click();
    flush();
    EXPECT_TRUE(f.canvas->layers().at(0).visible);
}

TEST(LayerPanel, ArrowsMoveTheirRowsLayer)
{
    PanelFixture f(3);
    // Row 2 shows the bottom layer, so "Layer 1" changes places with "Layer 2" and the active
    // "Layer 3" stays on top.
    rowButton(f.row(2), "Move layer up")->click(); // layer 0 up
    flush();
    EXPECT_EQ(f.canvasNames(), QStringList({"Layer 2", "Layer 1", "Layer 3"}));
    EXPECT_EQ(f.rowNames(), QStringList({"Layer 3", "Layer 1", "Layer 2"}));
    // Now the active layer itself moves, from index 2 to index 1, and the active index has to
    // follow.
    rowButton(f.row(0), "Move layer down")->click(); // layer 2 down
    flush();
    EXPECT_EQ(f.canvasNames(), QStringList({"Layer 2", "Layer 3", "Layer 1"}));
    EXPECT_EQ(f.canvas->activeLayer(), 1) << "the active layer moved with its row";
    EXPECT_TRUE(f.row(1)->styleSheet().contains("highlight"));
}

TEST(LayerPanel, PressOnARowSelectsItsLayerAndDoubleClicksDoNothing)
{
    PanelFixture f(3);
    f.pressRow(2);
    // Released where it was pressed, so this is a click and not a drag.
    f.releaseInList(f.rowMiddle(2));
    flush();
    EXPECT_EQ(f.canvas->activeLayer(), 0);
    EXPECT_TRUE(f.row(2)->styleSheet().contains("highlight"));
    EXPECT_TRUE(f.row(0)->styleSheet().isEmpty());

    // Built by hand as the second press of a double click, with no ordinary press before it that
    // could arm a drag.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(60, 19), QPointF(f.row(0)->mapToGlobal(QPoint(60, 19))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.row(0), &twice);
    // 80 pixels are far more than a drag needs, so staying idle shows that the double click armed
    // nothing.
    f.moveInList(f.rowMiddle(0) + QPoint(0, 80));
    EXPECT_EQ(f.canvas->activeLayer(), 0);
    EXPECT_FALSE(f.panel->isDragging());
    f.releaseInList(f.rowMiddle(2));
    flush();
    EXPECT_EQ(f.canvasNames(), QStringList({"Layer 1", "Layer 2", "Layer 3"}));
}

// One drag over three layers (rows show layers 2, 1, 0; layer 2 active).
struct DragCase
{
    const char* name;
    int pressRow;
    QPoint pressAt; // in the row
    std::vector<QPoint> moves; // in the list
    bool dragging;
    // The slot reported after the last move, or -1 while no drag is under way.
    int slot;
    // False when the slot is one of the dragged row's own edges, because a drop there changes
    // nothing.
    bool indicator;
    QStringList order; // bottom to top after the release
};

void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowDrag : public ::testing::TestWithParam<DragCase>
{
};

// Follows one drag from press to release and checks the state at each stage. The list of moves
// must not be empty, as the release happens at its last point.
TEST_P(RowDrag, ReordersOnlyWhenTheDropMovesTheRow)
{
    const DragCase& c = GetParam();
    PanelFixture f(3);
    f.pressRow(c.pressRow, c.pressAt);
    // Selecting another layer replaces the rows, and the moves need them laid out.
    flush(); // the selection's rebuild lays out its new rows
    const int pressedLayer = 2 - c.pressRow;
    EXPECT_EQ(f.canvas->activeLayer(), pressedLayer) << "the press selects the row's layer";
    for (const QPoint& p : c.moves)
        f.moveInList(p);
    EXPECT_EQ(f.panel->isDragging(), c.dragging);
    EXPECT_EQ(f.panel->dropSlot(), c.slot);
    EXPECT_EQ(f.panel->dropIndicatorBar()->isVisible(), c.indicator);
    if (c.dragging) {
        // The dragged row is marked by a dashed style.
        EXPECT_TRUE(f.row(c.pressRow)->styleSheet().contains("dashed"));
    }
    f.releaseInList(c.moves.back());
    flush();
    EXPECT_FALSE(f.panel->isDragging());
    EXPECT_FALSE(f.panel->dropIndicatorBar()->isVisible());
    // Compared from the bottom up, so a row dropped under the last one comes first here.
    EXPECT_EQ(f.canvasNames(), c.order);
    // The dragged layer stays the active one wherever it went.
    EXPECT_EQ(f.canvas->layers().at(f.canvas->activeLayer()).name, QStringLiteral("Layer %1").arg(pressedLayer + 1));
    // The release ended the drag: later moves change nothing.
    f.moveInList(QPoint(60, -200));
    EXPECT_FALSE(f.panel->isDragging());
}

const QStringList kUnmoved = {"Layer 1", "Layer 2", "Layer 3"};

// The presses land at y 19 in their row, which is 97 in the list for row 2. A move from there to
// (64, 100) covers 4 + 3 = 7 pixels and starts nothing; from (60, 19) to (64, 23) it is 4 + 4 = 8
// and the drag begins. A drop at 2 * 39 + 3 = 81 is nearest to the boundary at 78, so it means
// slot 2; for the top row that is one place down.
INSTANTIATE_TEST_SUITE_P(
    Drags, RowDrag,
    ::testing::Values(
        DragCase{"TopRowPastTheBottom", 0, {60, 19}, {{60, 40}, {60, 3 * 39 + 10}}, true, 3, true,
                 {"Layer 3", "Layer 1", "Layer 2"}},
        DragCase{"BottomRowAboveTheTop", 2, {60, 19}, {{60, 60}, {60, -30}}, true, 0, true,
                 {"Layer 2", "Layer 3", "Layer 1"}},
        DragCase{"MiddleRowToTheTop", 1, {60, 19}, {{60, 5}}, true, 0, true, {"Layer 1", "Layer 3", "Layer 2"}},
        DragCase{"TopRowBetweenTheOthers", 0, {60, 19}, {{60, 2 * 39 + 3}}, true, 2, true,
                 {"Layer 1", "Layer 3", "Layer 2"}},
        DragCase{"OwnSlot", 1, {60, 19}, {{60, 39 + 5}}, true, 1, false, kUnmoved},
        DragCase{"SlotJustBelow", 1, {60, 19}, {{60, 2 * 39 + 2}}, true, 2, false, kUnmoved},
        // 7 pixels (Manhattan) arm but never start a drag; 8 do.
        DragCase{"SevenPixels", 2, {60, 19}, {{64, 2 * 39 + 22}}, false, -1, false, kUnmoved},
        DragCase{"EightPixelsFromTheActiveRow", 0, {60, 19}, {{64, 23}}, true, 1, false, kUnmoved}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayerPanel, IndicatorMarksTheSlotInsideTheViewport)
{
    PanelFixture f(3);
    f.pressRow(0);
    f.moveInList({60, 200});
    ASSERT_TRUE(f.panel->isDragging());
    const QWidget* viewport = f.panel->scrollArea()->viewport();
    const QRect bar = f.panel->dropIndicatorBar()->geometry();
    // The slot's line lies at 3 * 39 - 1 = 116, and the bar of 4 pixels starts 2 above it, at 114.
    // It keeps 3 pixels free on the left and on the right.
    EXPECT_EQ(bar, QRect(3, 3 * kRowPitch - 1 - 2, viewport->width() - 6, 4));
    f.moveInList({60, 40});
    EXPECT_FALSE(f.panel->dropIndicatorBar()->isVisible()) << "slot 1 is the top row's own lower edge";
    f.moveInList({60, 80});
    // Slot 2 has its line at 78, so the bar starts at 76. The list is not scrolled, so list and
    // viewport heights agree.
    EXPECT_EQ(f.panel->dropIndicatorBar()->geometry().top(), 2 * kRowPitch - 2);
    f.releaseInList({60, 80});
}

TEST(LayerPanel, OnlyALeftReleaseDropsTheRowAndAnyReleaseEndsTheDrag)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(button);
        PanelFixture f(3);
        // A window of its own, apart from the panel: the drag must end even if the release goes to
        // some other widget.
        QWidget elsewhere;
        elsewhere.setGeometry(2000, 0, 50, 50);
        f.pressRow(0);
        f.moveInList({60, 200});
        ASSERT_TRUE(f.panel->isDragging());
        releaseAt(&elsewhere, {10, 10}, button);
        flush();
        EXPECT_FALSE(f.panel->isDragging());
        // The last move at y 200 chose slot 3, so the left release puts "Layer 3" at the bottom;
        // the right one ends the drag without a drop.
        EXPECT_EQ(f.canvasNames(), button == Qt::LeftButton ? QStringList({"Layer 3", "Layer 1", "Layer 2"})
                                                            : kUnmoved);
    }
}

// A modal dialog that opens mid-drag takes the release; the next press, in
// the dialog or anywhere, must not drop the row at the dialog's pointer.
TEST(LayerPanel, APressWhileADragIsArmedOrUnderWayCancelsIt)
{
    struct Case {
        const char* name;
        bool moveFirst; // the drag is under way, not only armed
        Qt::MouseButton button;
    };
    // The drag is interrupted both after it has started and while it is only armed, and once with
    // the other button.
    const std::vector<Case> cases = {
        {"left press under way", true, Qt::LeftButton},
        {"right press under way", true, Qt::RightButton},
        {"left press armed", false, Qt::LeftButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture f(3);
        QWidget dialog;
        dialog.setGeometry(2000, 0, 200, 200);
        dialog.show();
        f.pressRow(0);
        if (c.moveFirst)
            f.moveInList({60, 200});
        // The press goes to the dialog, not to the panel, and must still cancel the drag.
        pressAt(&dialog, {10, 150}, c.button);
        EXPECT_FALSE(f.panel->isDragging());
        EXPECT_FALSE(f.panel->dropIndicatorBar()->isVisible());
        moveTo(&dialog, {20, 160}); // far enough for a drag, had one been armed
        EXPECT_FALSE(f.panel->isDragging());
        // If the drag had survived, this release could have dropped the row.
        releaseAt(&dialog, {20, 160}, c.button);
        flush();
        EXPECT_EQ(f.canvasNames(), kUnmoved);
        EXPECT_FALSE(f.row(0)->styleSheet().contains("dashed"));
    }
}

TEST(LayerPanel, RebuildDuringADragCancelsIt)
{
    PanelFixture f(3);
    f.pressRow(0);
    f.moveInList({60, 200});
    ASSERT_TRUE(f.panel->isDragging());
    // Another layer than the dragged one: any rebuild replaces the row widgets the drag was using.
    f.canvas->setLayerVisible(1, false); // rebuilds the rows
    flush();
    EXPECT_FALSE(f.panel->isDragging());
    EXPECT_FALSE(f.panel->dropIndicatorBar()->isVisible());
    f.moveInList({60, 5});
    f.releaseInList({60, 5});
    flush();
    EXPECT_EQ(f.canvasNames(), kUnmoved);
}

TEST(LayerPanel, PinButtonEmitsAndSetPinnedLiftsTheHeightLimits)
{
    PanelFixture f(2);
    int toggles = 0;
    QObject::connect(f.panel.get(), &LayerPanel::pinToggled, [&] { ++toggles; });
    f.panel->pinToolButton()->click();
    // A click emits the signal once, whereas setPinned() below sets the button's state without
    // emitting, so a listener may call it without being called back.
    EXPECT_EQ(toggles, 1);
    f.panel->setPinned(true);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(f.panel->pinToolButton()->isChecked());
    EXPECT_EQ(f.panel->scrollArea()->minimumHeight(), 0);
    // Qt's default maximum, which means no limit.
    EXPECT_EQ(f.panel->scrollArea()->maximumHeight(), QWIDGETSIZE_MAX);
    f.canvas->addLayer(); // a pinned panel's rebuild keeps them lifted
    flush();
    EXPECT_EQ(f.panel->scrollArea()->minimumHeight(), 0);
    f.panel->setPinned(false);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(f.panel->pinToolButton()->isChecked());
    // The layer added while pinned counts as well, so the minimum comes back as 3 * 39 = 117 and
    // not as the 78 of two layers.
    EXPECT_EQ(f.panel->scrollArea()->minimumHeight(), 3 * kRowPitch);
    EXPECT_EQ(f.panel->scrollArea()->maximumHeight(), kMaxListHeight);
}

// ---- thumbnails ---------------------------------------------------------------

bool isReddish(QRgb pixel)
{
    // Limits instead of exact values leave room for colours that blend when a layer is scaled
    // down.
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// There is no flush() after painting, so the thumbnail has to be redrawn within the signal itself.
// The active layer is the upper one, in row 0.
TEST(LayerPanel, StrokeChangesRedrawOnlyTheActiveThumbnail)
{
    PanelFixture f(2);
    const QRgb untouched = f.thumbnailMiddle(1);
    f.paintActiveLayer(Qt::red);
    EXPECT_TRUE(isReddish(f.thumbnailMiddle(0)));
    EXPECT_EQ(f.thumbnailMiddle(1), untouched);
}

TEST(LayerPanel, HiddenPanelCatchesUpOnItsThumbnailsWhenShown)
{
    PanelFixture f(2);
    f.panel->hide();
    f.paintActiveLayer(Qt::red);
    // While the panel is hidden the old thumbnail stays; the redraw is made up for when it is
    // shown.
    EXPECT_FALSE(isReddish(f.thumbnailMiddle(0)));
    f.panel->show();
    flush();
    EXPECT_TRUE(isReddish(f.thumbnailMiddle(0)));
}

TEST(LayerPanel, ThumbnailChangedDuringADragDroppedInPlaceIsRedrawnAfterIt)
{
    PanelFixture f(2);
    f.pressRow(0);
    // From y 19 to 6 is 13 pixels, enough to start a drag.
    f.moveInList({60, 6}); // slot 0: its own, nothing will move
    ASSERT_TRUE(f.panel->isDragging());
    f.paintActiveLayer(Qt::red); // an undo key pressed mid-drag, say
    EXPECT_FALSE(isReddish(f.thumbnailMiddle(0))) << "no thumbnails while dragging";
    // A drop in place leaves the layers as they are, so no reordering brings new thumbnails; the
    // end of the drag itself has to redraw the one that was held back.
    f.releaseInList({60, 6});
    flush();
    EXPECT_EQ(f.canvasNames(), QStringList({"Layer 1", "Layer 2"}));
    EXPECT_TRUE(isReddish(f.thumbnailMiddle(0)));
}

} // namespace
