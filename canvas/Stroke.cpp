/*
 * Creates layers with a transparent image, moves them together with their histories, and registers
 * Stroke as a meta type.
 */
#include "canvas/Stroke.h"

Layer::Layer(int w, int h, const QString& layerName) : name(layerName)
{
    // A size that is not positive leaves the image null. The fill is needed because a new QImage
    // holds uninitialised pixels.
    if (w > 0 && h > 0) {
        image = QImage(w, h, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
    }
}

// The exchange leaves the source with empty histories.
Layer::Layer(Layer&& other) noexcept
    : name(std::move(other.name)),
      image(std::move(other.image)),
      visible(other.visible),
      opacity(other.opacity),
      undoStack(std::exchange(other.undoStack, {})),
      redoStack(std::exchange(other.redoStack, {}))
{
}

Layer& Layer::operator=(Layer&& other) noexcept
{
    if (this != &other) {
        name = std::move(other.name);
        image = std::move(other.image);
        visible = other.visible;
        opacity = other.opacity;
        undoStack = std::exchange(other.undoStack, {});
        redoStack = std::exchange(other.redoStack, {});
    }
    return *this;
}

void registerStrokeMetaType()
{
    qRegisterMetaType<Stroke>("Stroke");
}
