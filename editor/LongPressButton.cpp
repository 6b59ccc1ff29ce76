#include "editor/LongPressButton.h"

#include "canvas/ReadableColor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

LongPressButton::LongPressButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    holdTimer.setParent(this);
    holdTimer.setObjectName(QStringLiteral("holdTimer"));
    holdTimer.setSingleShot(true);
    holdTimer.setInterval(kHoldMs);
    connect(&holdTimer, &QTimer::timeout, this, [this] {
        fired = true;
        emit longPressed();
    });
}

// holdTimer, a member, leaves the button's children before the base class
// would delete them.
LongPressButton::~LongPressButton() = default;

void LongPressButton::setShowIndicator(bool on)
{
    showIndicator = on;
    update();
}

void LongPressButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        fired = false;
        holdTimer.start();
    }
    QPushButton::mousePressEvent(event);
}

void LongPressButton::mouseReleaseEvent(QMouseEvent* event)
{
    holdTimer.stop();
    if (!fired) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    fired = false;
    // The base handler would click; without it the button would stay drawn
    // down. setDown emits nothing.
    setDown(false);
    event->accept();
}

void LongPressButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!showIndicator)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor mark = palette().color(isChecked() ? QPalette::HighlightedText : QPalette::ButtonText);
    mark.setAlphaF(0.65f);
    // A checked button sits on the highlight, an unchecked flat one on the
    // tool box's button colour or the window.
    const QPalette& p = palette();
    const QList<QColor> behind = isChecked() ? QList<QColor>{p.color(QPalette::Highlight)}
                                             : QList<QColor>{p.color(QPalette::Button), p.color(QPalette::Window)};
    painter.setBrush(readableOn(mark, behind, kMarkContrast));
    painter.drawPolygon(longPressIndicatorTriangle(QSizeF(width(), height())), Qt::OddEvenFill);
}

QPolygonF longPressIndicatorTriangle(QSizeF buttonSize)
{
    const qreal w = buttonSize.width();
    const qreal h = buttonSize.height();
    return QPolygonF({QPointF(w - 1.5, h - 6.5), QPointF(w - 6.5, h - 1.5), QPointF(w - 1.5, h - 1.5)});
}
