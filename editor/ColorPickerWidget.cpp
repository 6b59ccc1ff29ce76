/*
 * Keeps one colour in two forms, RGB in color and hue, saturation and value as fractions, and
 * shows it in a square, a strip, spin boxes and a hex field. A mouse pick sets the fractions and
 * derives the RGB from them; a spin change or hex edit sets the RGB and derives the fractions.
 * Each path then refreshes the views that the user did not touch and emits colorChanged. The free
 * functions hold the geometry, so that picking and painting use the same rectangles. The two
 * gradient images are cached and have to be rebuilt when the size changes, the square's also when
 * the hue does.
 */
#include "editor/ColorPickerWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

constexpr int kAreaHeight = 220;
constexpr int kStripWidth = 18;
constexpr int kAreaGap = 6;
// With its 1 px pen the outer circle reaches 6.5 px from its centre; paintEvent keeps the centre 7
// px away from the widget's edges.
constexpr double kRingExtent = 7.0; // the outer circle's radius of 6 with its pen

int isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QRect colorPickerSvRect(int width)
{
    // At the minimum width of 280 the square is 280 - 18 - 6 = 256 px wide, x 0 to 255, and the
    // strip starts at x = 262.
    return QRect(0, 0, width - kStripWidth - kAreaGap, kAreaHeight);
}

QRect colorPickerHueRect(int width)
{
    return QRect(width - kStripWidth, 0, kStripWidth, kAreaHeight);
}

SaturationValue saturationValueAt(QPoint p, const QRect& r)
{
    // Dividing by the size less one lets the last pixel reach the end of the range: in a square
    // 256 px wide, x = 255 gives exactly 1.0. The max keeps a one-pixel square from dividing by
    // zero.
    const double spanX = std::max(r.width() - 1, 1);
    const double spanY = std::max(r.height() - 1, 1);
    return {std::clamp((p.x() - r.x()) / spanX, 0.0, 1.0),
            std::clamp(1.0 - (p.y() - r.y()) / spanY, 0.0, 1.0)};
}

double hueAt(QPoint p, const QRect& r)
{
    // In the 220 px strip, y = 73 gives 73 / 219 = 1/3, which is green; hueMarkerY turns that back
    // into 73.
    return std::clamp((p.y() - r.y()) / double(std::max(r.height() - 1, 1)), 0.0, 1.0);
}

QPoint saturationValueMarker(const QRect& r, double sat, double val)
{
    return QPoint(r.x() + int(std::lround((r.width() - 1) * sat)),
                  r.y() + int(std::lround((1.0 - val) * (r.height() - 1))));
}

int hueMarkerY(const QRect& r, double hue)
{
    return r.y() + int(std::lround((r.height() - 1) * hue));
}

QColor colorFromHexText(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(u'#'))
        digits.remove(0, 1);
    // The check comes before QColor because QColor also accepts colour names and longer hex forms,
    // some with alpha. Half-typed text such as "#12" ends here as invalid.
    if ((digits.size() != 3 && digits.size() != 6) || !std::all_of(digits.begin(), digits.end(), isHexDigit))
        return QColor();
    return QColor(QStringLiteral("#") + digits);
}

QString hexTextOf(const QColor& color)
{
    return color.name(QColor::HexRgb).toUpper();
}

ColorPickerWidget::ColorPickerWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(280, 292);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* channels = new QHBoxLayout;
    channels->setSpacing(4);
    channels->setContentsMargins(0, 0, 0, 0);
    spinR = makeChannelSpin(QStringLiteral("R:"), channels);
    spinG = makeChannelSpin(QStringLiteral("G:"), channels);
    spinB = makeChannelSpin(QStringLiteral("B:"), channels);
    channels->addStretch();

    auto* hexRow = new QHBoxLayout;
    hexRow->setSpacing(4);
    hexRow->setContentsMargins(0, 0, 0, 0);
    hexRow->addWidget(new QLabel(QStringLiteral("HEX:"), this));
    hexEdit = new QLineEdit(this);
    hexEdit->setFixedWidth(80);
    hexEdit->setMaxLength(7);
    hexEdit->setPlaceholderText(QStringLiteral("#rrggbb"));
    hexRow->addWidget(hexEdit);
    hexRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addSpacing(kAreaHeight + 4); // the painted square and strip
    layout->addLayout(channels);
    layout->addLayout(hexRow);

    for (QSpinBox* spin : {spinR, spinG, spinB})
        connect(spin, &QSpinBox::valueChanged, this, &ColorPickerWidget::onSpinChanged);
    connect(hexEdit, &QLineEdit::textEdited, this, &ColorPickerWidget::onHexEdited);

    // Comes last because setColor writes to the three spin boxes and the hex field, which must
    // exist by then.
    setColor(Qt::black);
}

ColorPickerWidget::~ColorPickerWidget() = default;

QSpinBox* ColorPickerWidget::makeChannelSpin(const QString& label, QHBoxLayout* row)
{
    row->addWidget(new QLabel(label, this));
    auto* spin = new QSpinBox(this);
    spin->setRange(0, 255);
    spin->setMinimumWidth(58);
    row->addWidget(spin);
    return spin;
}

QRect ColorPickerWidget::svRect() const
{
    return colorPickerSvRect(width());
}

QRect ColorPickerWidget::hueRect() const
{
    return colorPickerHueRect(width());
}

void ColorPickerWidget::takeHsvOf(const QColor& c)
{
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
    c.getHsvF(&h, &s, &v);
    sat = s;
    val = v;
    if (h >= 0.0f) // a grey has no hue: the square keeps its last one
        hue = h;
}

void ColorPickerWidget::setColor(const QColor& c)
{
    if (!c.isValid())
        return;
    color = c.toRgb();
    takeHsvOf(color);
    rebuildSvImage();
    rebuildHueImage();
    syncInputs();
    update();
}

void ColorPickerWidget::pickSaturationValue(QPoint p)
{
    const SaturationValue picked = saturationValueAt(p, svRect());
    sat = picked.sat;
    val = picked.val;
    applyHsv();
}

void ColorPickerWidget::pickHue(QPoint p)
{
    hue = hueAt(p, hueRect());
    rebuildSvImage();
    applyHsv();
}

void ColorPickerWidget::applyHsv()
{
    // The RGB is derived from the three fractions, and they are not read back from it. Dragging to
    // black or grey therefore keeps the hue and the marker's place, which the RGB alone could not
    // give back.
    color = QColor::fromHsvF(float(hue), float(sat), float(val), 1.0f);
    syncInputs();
    update();
    emit colorChanged(color);
}

void ColorPickerWidget::syncInputs()
{
    // Without the flag the first setValue would run onSpinChanged with the new red beside the old
    // green and blue, and would emit that mixed colour.
    updating = true;
    spinR->setValue(color.red());
    spinG->setValue(color.green());
    spinB->setValue(color.blue());
    hexEdit->setText(hexTextOf(color));
    updating = false;
}

void ColorPickerWidget::writeHexField()
{
    updating = true;
    hexEdit->setText(hexTextOf(color));
    updating = false;
}

void ColorPickerWidget::onSpinChanged()
{
    if (updating)
        return;
    color = QColor(spinR->value(), spinG->value(), spinB->value(), 255);
    takeHsvOf(color);
    rebuildSvImage();
    // The hex field alone is rewritten; the spin boxes already hold what the user is entering.
    writeHexField();
    update();
    emit colorChanged(color);
}

void ColorPickerWidget::onHexEdited()
{
    if (updating)
        return;
    const QColor parsed = colorFromHexText(hexEdit->text());
    // Text that is not yet a colour changes nothing, so the last valid colour stands while the
    // user types. The field is not rewritten on success either, which leaves the text and cursor
    // alone: "abc" stays "abc".
    if (!parsed.isValid())
        return;
    color = parsed;
    takeHsvOf(color);
    rebuildSvImage();
    updating = true;
    spinR->setValue(color.red());
    spinG->setValue(color.green());
    spinB->setValue(color.blue());
    updating = false;
    update();
    emit colorChanged(color);
}

void ColorPickerWidget::rebuildSvImage()
{
    const QRect r = svRect();
    if (r.width() < 1 || r.height() < 1)
        return;
    svImage = QImage(r.size(), QImage::Format_RGB32);
    QPainter painter(&svImage);
    // Two passes make the square: white to the pure hue from left to right, then transparent to
    // opaque black from top to bottom. The top right corner is the pure hue, and the whole bottom
    // edge is black.
    QLinearGradient saturation(0, 0, r.width(), 0);
    saturation.setColorAt(0, Qt::white);
    saturation.setColorAt(1, QColor::fromHsvF(float(hue), 1.0f, 1.0f, 1.0f));
    painter.fillRect(svImage.rect(), saturation);
    QLinearGradient value(0, 0, 0, r.height());
    value.setColorAt(0, QColor(0, 0, 0, 0));
    value.setColorAt(1, QColor(0, 0, 0, 255));
    painter.fillRect(svImage.rect(), value);
}

void ColorPickerWidget::rebuildHueImage()
{
    const QRect r = hueRect();
    if (r.width() < 1 || r.height() < 1)
        return;
    hueImage = QImage(r.size(), QImage::Format_RGB32);
    QPainter painter(&hueImage);
    QLinearGradient strip(0, 0, 0, r.height());
    // Seven stops, 60 degrees apart; the last takes hue 0 again, so the strip begins and ends in
    // red.
    for (int k = 0; k <= 6; ++k)
        strip.setColorAt(k / 6.0, QColor::fromHsvF(k < 6 ? k / 6.0f : 0.0f, 1.0f, 1.0f, 1.0f));
    painter.fillRect(hueImage.rect(), strip);
}

void ColorPickerWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    // The part pressed owns the drag until release. A press in the gap or below the strip starts
    // none, and a drag that leaves its part goes on with clamped values.
    if (svRect().contains(p)) {
        dragMode = DragSquare;
        pickSaturationValue(p);
    } else if (hueRect().contains(p)) {
        dragMode = DragStrip;
        pickHue(p);
    }
}

void ColorPickerWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || dragMode == NoDrag)
        return;
    const QPoint p = event->position().toPoint();
    if (dragMode == DragSquare)
        pickSaturationValue(p);
    else
        pickHue(p);
}

void ColorPickerWidget::mouseReleaseEvent(QMouseEvent*)
{
    dragMode = NoDrag;
}

void ColorPickerWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuildSvImage();
    rebuildHueImage();
    update();
}

void ColorPickerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPen frame(palette().color(QPalette::Mid), 1);

    const QRect s = svRect();
    if (!svImage.isNull())
        painter.drawImage(s.topLeft(), svImage);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // drawRect with a 1 px pen covers one pixel more than the rectangle's size, hence the -1 that
    // keeps the frame on the image's last column and row.
    painter.drawRect(s.adjusted(0, 0, -1, -1));

    painter.setRenderHint(QPainter::Antialiasing);
    // The square's top and left edges are the widget's own: there the ring
    // is moved inside by what it needs to show whole.
    const QPoint marker = saturationValueMarker(s, sat, val);
    const QRectF inside = QRectF(rect()).adjusted(kRingExtent, kRingExtent, -kRingExtent, -kRingExtent);
    // A marker at (0, 0) is drawn at (7, 7). The inner max keeps the upper bound from falling
    // below the lower one in a very small widget, which std::clamp does not allow.
    const QPointF ring(std::clamp(double(marker.x()), inside.left(), std::max(inside.left(), inside.right())),
                       std::clamp(double(marker.y()), inside.top(), std::max(inside.top(), inside.bottom())));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(ring, 5, 5);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawEllipse(ring, 6, 6);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QRect h = hueRect();
    if (!hueImage.isNull())
        painter.drawImage(h.topLeft(), hueImage);
    painter.setPen(frame);
    painter.drawRect(h.adjusted(0, 0, -1, -1));

    const int y = hueMarkerY(h, hue);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(h.left(), y, h.right(), y);
    // On the strip's last row the black line would fall below the strip, so the white one stands
    // alone there.
    if (y + 1 <= h.bottom()) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(h.left(), y + 1, h.right(), y + 1);
    }
}
