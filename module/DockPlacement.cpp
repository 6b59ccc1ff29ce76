/*
 * Centres the dock's window, keeping the arithmetic apart from the screen lookup.
 */
#include "module/DockPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QRect centredDockGeometry(const QRect& available, const QSize& hint)
{
    // Each side is raised separately: a 200 x 300 hint becomes 280 x 300, placed at 820,390 in a
    // 1920 x 1080 area starting at 0,0.
    const QSize size = hint.expandedTo(kMinimumDockSize);
    return QRect(available.x() + (available.width() - size.width()) / 2,
                 available.y() + (available.height() - size.height()) / 2, size.width(),
                 size.height());
}

bool centreDockOnScreen(QWidget* dock, QWidget* main)
{
    if (!dock)
        return false;
    QScreen* screen = main ? main->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    dock->setGeometry(centredDockGeometry(screen->availableGeometry(), dock->sizeHint()));
    return true;
}
