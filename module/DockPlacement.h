#pragma once
// Where the module puts its dock's window when it first appears: centred on
// the main window's screen at the dock's size hint, never smaller than a
// usable minimum.

#include <QRect>
#include <QSize>

class QWidget;

// The smallest size the dock's window is given.
inline constexpr QSize kMinimumDockSize{280, 120};

// `hint` raised to kMinimumDockSize, centred in `available`. The halvings
// truncate toward zero, so a hint wider than the area starts left of it.
QRect centredDockGeometry(const QRect& available, const QSize& hint);

// Gives `dock` the centred geometry on the screen of `main` (or the primary
// screen when `main` has none). False, with the geometry left alone, when
// there is no screen at all.
bool centreDockOnScreen(QWidget* dock, QWidget* main);
