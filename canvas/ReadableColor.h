#pragma once
// Colours that read on what is behind them. Texts, marks and icons take
// their colour from a palette role, and a theme may put that role close to
// the colour behind it (OBS Studio's dark theme makes Mid the window colour,
// Qt's default look puts white highlighted text on a mid blue). Here such a
// colour is moved just far enough toward black or white to read, so it stays
// as near its role as it can; one that reads already is left as it is.

#include <QColor>
#include <QList>
#include <QPalette>

class QString;
class QWidget;

// The least contrast that text needs against its background, and that marks
// and icons need.
constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 3.0;

// The contrast ratio of two opaque colours as the eye sees it: 1 (the same)
// to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// `colour`, drawn over each background (its alpha kept), when it reaches
// `ratio` against all of them; else the least blend of it toward black or
// white (whichever reads better on them) that does, or that extreme itself.
QColor readableOn(const QColor& colour, const QList<QColor>& backgrounds, double ratio);

// A style sheet's value for the application palette's role `role` (style
// sheets resolve "palette(...)" against the application's palette): the
// role itself, "palette(mid)" say, when it reads on the roles `behind`;
// else the colour it takes readableOn them.
QString readableRole(QPalette::ColorRole role, const QList<QPalette::ColorRole>& behind, double ratio);

// The muted look of secondary texts (hints, pings): "color: palette(mid);",
// the role kept readable on the window.
void setMutedTextStyle(QWidget* label);
