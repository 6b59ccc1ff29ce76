#pragma once
// The editor's colour chooser: a saturation/value square with a hue strip
// beside it, spin boxes for red, green and blue, and a hex text field. Every
// pick, spin change and valid hex edit updates the other views and emits
// colorChanged with an opaque colour; setColor updates the views silently.
// A grey carries no hue, so setting one keeps the square's last hue.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QLineEdit;
class QSpinBox;

// Geometry for a picker of the given width: the square at the top left and
// the strip at the right edge, 6 px apart, both 220 px high.
QRect colorPickerSvRect(int width);
QRect colorPickerHueRect(int width);

struct SaturationValue
{
    double sat = 0.0;
    double val = 0.0;
};
// The saturation (growing to the right) and value (growing upward) under p
// in the square r, each clamped to 0..1.
SaturationValue saturationValueAt(QPoint p, const QRect& r);
// The hue (0 at the top, 1 at the bottom) under p in the strip r, clamped.
double hueAt(QPoint p, const QRect& r);
// Where the markers are drawn: the ring's centre in the square and the
// strip line's y.
QPoint saturationValueMarker(const QRect& r, double sat, double val);
int hueMarkerY(const QRect& r, double hue);

// The colour of hex text: surrounding white space trimmed, an optional
// leading "#", then three or six hexadecimal digits (#abc is #aabbcc). Any
// other text gives an invalid colour.
QColor colorFromHexText(const QString& text);
// "#RRGGBB", upper case, alpha dropped.
QString hexTextOf(const QColor& color);

class ColorPickerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ColorPickerWidget(QWidget* parent = nullptr);
    ~ColorPickerWidget() override;

    // Ignores an invalid colour; emits nothing.
    void setColor(const QColor& c);

    QColor currentColor() const { return color; }
    double currentHue() const { return hue; }
    double currentSaturation() const { return sat; }
    double currentValue() const { return val; }

signals:
    void colorChanged(const QColor& color);

public slots:
    void onSpinChanged();
    void onHexEdited();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum DragMode { NoDrag = 0, DragSquare = 1, DragStrip = 2 };

    QRect svRect() const;
    QRect hueRect() const;
    void pickSaturationValue(QPoint p);
    void pickHue(QPoint p);
    void applyHsv();
    void syncInputs();
    void takeHsvOf(const QColor& c);
    void writeHexField();
    void rebuildSvImage();
    void rebuildHueImage();
    QSpinBox* makeChannelSpin(const QString& label, class QHBoxLayout* row);

    QImage svImage;  // the square's gradients, the size of svRect
    QImage hueImage; // the strip's gradient, the size of hueRect
    double hue = 0.0;
    double sat = 1.0;
    double val = 1.0;
    QColor color;
    // Set while the widget writes its own inputs, so their change signals
    // do not feed back.
    bool updating = false;
    int dragMode = NoDrag;
    QSpinBox* spinR = nullptr;
    QSpinBox* spinG = nullptr;
    QSpinBox* spinB = nullptr;
    QLineEdit* hexEdit = nullptr;
};
