#pragma once
// A push button with a second action on a long press: holding the left
// button for kHoldMs emits longPressed while still held, and the release
// that ends such a hold is swallowed (no clicked, toggled or released), the
// button drawn up again. A short press is an ordinary click. An optional
// small triangle in the bottom-right corner hints that the button has a
// long press.

#include <QPolygonF>
#include <QPushButton>
#include <QSizeF>
#include <QTimer>

class LongPressButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int kHoldMs = 333;

    explicit LongPressButton(const QString& text, QWidget* parent = nullptr);
    ~LongPressButton() override;

    void setShowIndicator(bool on);
    bool showsIndicator() const { return showIndicator; }

signals:
    void longPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Single shot, kHoldMs; a child named "holdTimer" so tests can drive it.
    QTimer holdTimer;
    // The hold timer fired during the current press.
    bool fired = false;
    bool showIndicator = false;
};

// The corner hint of a button of the given size: a right triangle with 5 px
// legs in the bottom-right corner, 1.5 px inside both edges.
QPolygonF longPressIndicatorTriangle(QSizeF buttonSize);
