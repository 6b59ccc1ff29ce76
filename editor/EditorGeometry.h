#pragma once
// Where the editor window and its popups go: plain arithmetic on rectangles,
// kept apart from the widgets so that every case can be checked in a table.

#include <QPoint>
#include <QRect>
#include <QSize>

// Gap between an anchor button and its popup, and the margin a popup keeps
// inside the window.
constexpr int kPopupGap = 4;

// Top-left corner of a popup of popupSize in a window of windowSize whose
// anchor button covers anchorInWindow (window coordinates): the popup's left
// edge lines up with the anchor's, kPopupGap below it, kept kPopupGap inside
// the window's right and bottom edges; when it does not fit, the margin at
// the left and top wins.
QPoint popupPosition(const QRect& anchorInWindow, QSize popupSize, QSize windowSize);

// A first window without stored geometry: 60 % by 70 % of the screen's
// available area (each truncated), centred in it.
QRect defaultEditorGeometry(const QRect& availableArea);

// The first size when there is no screen at all to measure.
constexpr QSize kEditorSizeWithoutScreen(1100, 720);
