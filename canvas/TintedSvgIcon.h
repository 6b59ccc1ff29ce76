#pragma once
// Single-colour icons from SVG texts. An icon text carries the placeholder
// "ICON_COLOR" wherever a colour belongs (attribute values or a style
// sheet); makeTintedSvgIcon puts a real colour in its place and renders the
// picture centred, aspect kept, into a transparent pixmap of the requested
// size. Nothing is cached: every call parses and renders afresh, so icons
// follow whatever palette colour the caller reads at the time.

#include <QColor>
#include <QIcon>
#include <QSize>

// The canvas tools: brush, eraser and fill bucket (zero-terminated UTF-8).
extern const char brushIconSvg[];
extern const char eraserIconSvg[];
extern const char bucketIconSvg[];

// svg tinted with color (alpha dropped: icons are always opaque) and drawn
// into exactly size pixels, no device-pixel-ratio scaling. A text that does
// not parse gives a fully transparent pixmap of that size, never a null icon.
QIcon makeTintedSvgIcon(const char* svg, const QColor& color, QSize size);

QIcon makeBrushIcon(const QColor& color, QSize size);
QIcon makeEraserIcon(const QColor& color, QSize size);
QIcon makeBucketIcon(const QColor& color, QSize size);
