/*
 * Checks how strokes and layers behave as plain values: their defaults, what a copy keeps, what a
 * move takes away, and the trip through a QVariant. Strokes have to survive being copied while the
 * original changes. Layers also carry undo and redo images, which must follow the layer when it is
 * moved or reordered in a list.
 */
#include "canvas/Stroke.h"

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

TEST(StrokeTypes, DefaultStrokeHasNoPointsInvalidColourWidthEightAndZeroFields)
{
    const Stroke s;
    EXPECT_TRUE(s.points.empty());
    // A default QColor is invalid, which differs from black and from transparent, so an unset
    // colour can be recognised.
    EXPECT_FALSE(s.color.isValid());
    EXPECT_FLOAT_EQ(s.width, 8.0f);
    EXPECT_FALSE(s.eraser);
    EXPECT_FALSE(s.fill);
    EXPECT_FALSE(s.shape);
    EXPECT_FALSE(s.shapeErase);
    EXPECT_EQ(s.shapeType, 0);
    EXPECT_EQ(s.shapeMode, 0);
    EXPECT_EQ(s.arrowDirection, 0);
}

TEST(StrokeTypes, CopiedStrokeKeepsItsOwnPointsAndMovedFromStrokeIsEmpty)
{
    Stroke original;
    original.points = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    original.color = QColor(10, 20, 30, 40);
    original.width = 3.5f;
    original.shapeType = Heart;

    const Stroke copy = original;
    // The original changes only after the copy is made. The copy must keep two points and the old
    // x of 1.0.
    original.points[0].x = 99.0f;
    original.points.push_back({5.0f, 6.0f});
    ASSERT_EQ(copy.points.size(), 2u);
    EXPECT_FLOAT_EQ(copy.points[0].x, 1.0f);
    EXPECT_EQ(copy.color, QColor(10, 20, 30, 40));

    const Stroke moved = std::move(original);
    // Three points, because the move comes after the push_back.
    EXPECT_EQ(moved.points.size(), 3u);
    EXPECT_FLOAT_EQ(moved.width, 3.5f);
    EXPECT_EQ(moved.shapeType, Heart);
    EXPECT_TRUE(original.points.empty()); // NOLINT(bugprone-use-after-move)
}

TEST(StrokeTypes, StrokeIsARegisteredMetaTypeCarriedByValueInVariants)
{
    registerStrokeMetaType();
    // Lookup by name finds only registered types, so the registration has to run first.
    const QMetaType type = QMetaType::fromName("Stroke");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<Stroke>());

    Stroke s;
    s.points = {{7.0f, 8.0f}};
    s.fill = true;
    const QVariant v = QVariant::fromValue(s);
    const Stroke back = v.value<Stroke>();
    ASSERT_EQ(back.points.size(), 1u);
    EXPECT_FLOAT_EQ(back.points[0].y, 8.0f);
    EXPECT_TRUE(back.fill);
}

TEST(StrokeTypes, LayerOfZeroSizeHoldsANullImage)
{
    // A QImage of 0 by 0 is null: the layer has a name but no pixels.
    const Layer layer(0, 0, "empty");
    EXPECT_TRUE(layer.image.isNull());
    EXPECT_EQ(layer.name, "empty");
}

TEST(StrokeTypes, LayerIsATransparentRgbaImageVisibleAtFullOpacity)
{
    const Layer layer(3, 2, "Layer 1");
    ASSERT_EQ(layer.image.size(), QSize(3, 2));
    EXPECT_EQ(layer.image.format(), QImage::Format_RGBA8888);
    // QImage does not clear its memory, so zero words show that the constructor filled the image.
    // Each word is one pixel, with all four channels at 0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(reinterpret_cast<const quint32*>(layer.image.constScanLine(y))[x], 0u);
    EXPECT_TRUE(layer.visible);
    EXPECT_FLOAT_EQ(layer.opacity, 1.0f);
    EXPECT_TRUE(layer.undoStack.isEmpty());
    EXPECT_TRUE(layer.redoStack.isEmpty());

    const Layer byDefault;
    EXPECT_TRUE(byDefault.image.isNull());
    EXPECT_TRUE(byDefault.name.isEmpty());
    EXPECT_TRUE(byDefault.visible);
    EXPECT_FLOAT_EQ(byDefault.opacity, 1.0f);
}

TEST(StrokeTypes, MovedLayerTakesOverItsHistoryAndCopiedLayerSharesIt)
{
    Layer source(4, 4, "a");
    source.visible = false;
    source.opacity = 0.25f;
    // One image in each list gives the move something to carry, so a history left behind or lost
    // would show.
    source.undoStack.append(QImage(4, 4, QImage::Format_RGBA8888));
    source.redoStack.append(QImage(4, 4, QImage::Format_RGBA8888));

    const Layer copy = source;
    EXPECT_EQ(copy.undoStack.size(), 1);
    EXPECT_EQ(copy.redoStack.size(), 1);

    Layer moved(std::move(source));
    EXPECT_EQ(moved.name, "a");
    EXPECT_FALSE(moved.visible);
    EXPECT_FLOAT_EQ(moved.opacity, 0.25f);
    EXPECT_EQ(moved.undoStack.size(), 1);
    EXPECT_EQ(moved.redoStack.size(), 1);
    EXPECT_TRUE(source.undoStack.isEmpty()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.redoStack.isEmpty());

    Layer assigned;
    // Move assignment is separate from move construction, so it has to hand over the history as
    // well.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.undoStack.size(), 1);
    EXPECT_TRUE(moved.undoStack.isEmpty()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.redoStack.isEmpty());

    // Swapping neighbours in a list keeps each history with its layer.
    QList<Layer> list{copy, Layer(4, 4, "b")};
    list.swapItemsAt(0, 1);
    EXPECT_EQ(list[0].name, "b");
    EXPECT_TRUE(list[0].undoStack.isEmpty());
    EXPECT_EQ(list[1].undoStack.size(), 1);
}
