/*
 * Clamps a popup's corner into its window and centres a first editor window on the screen, from
 * the given rectangles alone.
 */
#include "editor/EditorGeometry.h"

#include <algorithm>

QPoint popupPosition(const QRect& anchorInWindow, QSize popupSize, QSize windowSize)
{
    const int anchorX = anchorInWindow.x();
    const int anchorY = anchorInWindow.y() + anchorInWindow.height() + kPopupGap;
    // Anchor x 700, popup 220 and window 800 wide give 576; a 900 wide popup gives -104, raised to
    // 4.
    const int x = std::max(std::min(anchorX, windowSize.width() - popupSize.width() - kPopupGap), kPopupGap);
    const int y = std::max(std::min(anchorY, windowSize.height() - popupSize.height() - kPopupGap), kPopupGap);
    return {x, y};
}

QRect defaultEditorGeometry(const QRect& availableArea)
{
    // Double factors, truncated: a 1400 px high area gives 979, not 980.
    const int w = int(availableArea.width() * 0.6);
    const int h = int(availableArea.height() * 0.7);
    return {availableArea.x() + (availableArea.width() - w) / 2,
            availableArea.y() + (availableArea.height() - h) / 2, w, h};
}
