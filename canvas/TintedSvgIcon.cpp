#include "canvas/TintedSvgIcon.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QSvgRenderer>

#include <algorithm>

// A paintbrush laid diagonally: round tip at the lower left, head and
// ferrule towards the handle at the upper right.
const char brushIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="ICON_COLOR" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
<path d="M3 21v-4a4 4 0 1 1 4 4h-4"/>
<path d="M21 3a16 16 0 0 0 -12.8 10.2M21 3a16 16 0 0 1 -10.2 12.8"/>
<path d="M10.6 9a9 9 0 0 1 4.4 4.4"/>
</g>
</svg>)svg";

// An eraser block tilted by 45 degrees on a base line, a stroke across it
// parting the rubber tip from the sleeve.
const char eraserIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path fill="none" stroke="ICON_COLOR" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"
 d="M19 20h-10.5l-4.2 -4.3a1 1 0 0 1 0 -1.4l10 -10a1 1 0 0 1 1.4 0l5 5a1 1 0 0 1 0 1.4l-9.2 9.3M18 13.3l-6.3 -6.3"/>
</svg>)svg";

// A paint bucket tipped on its side with paint running from the rim and a
// drop below it. Drawn with the drop at the right, then mirrored so that it
// hangs at the lower left.
const char bucketIconSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="576" height="512" viewBox="0 0 576 512">
<g transform="translate(576,0) scale(-1,1)" fill="ICON_COLOR" stroke="none">
<path fill-rule="evenodd" d="M214 28c9-9 24-9 33 0l178 178c9 9 9 24 0 33l-178 178c-9 9-24 9-33 0l-178-178c-9-9-9-24 0-33z
 M230 86l-136 136 136 136 136-136z"/>
<path d="M80 236H380L230 386Z"/>
<path d="M100 120c-30-30-30-78 0-108 20-20 52-20 72 0l26 26-24 24-26-26c-8-8-16-8-24 0-14 14-14 34 0 50z"/>
<path d="M408 222c34 6 62 22 80 48 14 20 18 44 18 70 0 14-10 22-22 22s-20-8-20-22c0-20-4-36-14-50-12-16-30-26-56-30z"/>
<path d="M512 300c14 38 64 86 64 148a64 64 0 0 1-128 0c0-62 50-110 64-148z"/>
</g>
</svg>)svg";

QIcon makeTintedSvgIcon(const char* svg, const QColor& color, QSize size)
{
    QByteArray text(svg);
    text.replace("ICON_COLOR", color.name(QColor::HexRgb).toUtf8());

    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(text);
    const QSize natural = renderer.defaultSize();
    if (renderer.isValid() && !natural.isEmpty() && !size.isEmpty()) {
        const double scale = std::min(double(size.width()) / natural.width(),
                                      double(size.height()) / natural.height());
        const double width = natural.width() * scale;
        const double height = natural.height() * scale;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF((size.width() - width) / 2.0,
                                         (size.height() - height) / 2.0, width, height));
    }
    return QIcon(pixmap);
}

QIcon makeBrushIcon(const QColor& color, QSize size)
{
    return makeTintedSvgIcon(brushIconSvg, color, size);
}

QIcon makeEraserIcon(const QColor& color, QSize size)
{
    return makeTintedSvgIcon(eraserIconSvg, color, size);
}

QIcon makeBucketIcon(const QColor& color, QSize size)
{
    return makeTintedSvgIcon(bucketIconSvg, color, size);
}
