#pragma once
// The application object and constructed mouse and key events for the
// editor widget tests, delivered straight to a widget with sendEvent.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

inline QApplication* testApp()
{
    static int argc = 1;
    static char name[] = "editor_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

// A mouse event at local position pos of widget, its global position mapped
// from there. buttons are the buttons held after the event.
inline bool sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    // As from the window system: each event later than the one before.
    static quint64 milliseconds = 1000;
    event.setTimestamp(milliseconds += 16);
    QCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

inline void pressAt(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
}

inline void moveTo(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held);
}

inline void releaseAt(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

inline void typeText(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}
