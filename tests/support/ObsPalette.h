#pragma once
// The two looks the pictures of scripts/screenshots are drawn in, both with
// the Fusion style that OBS Studio uses: Qt's own default palette, and the
// palette of OBS Studio 30's default dark theme ("Yami"), which OBS makes by
// setting the theme's palette roles over that same default palette (the
// roles the theme leaves alone keep their default colours).

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

inline QPalette defaultLookPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

inline QPalette obsDarkPalette()
{
    QPalette p = defaultLookPalette();
    const QColor white(0xff, 0xff, 0xff);
    const QColor grey2(0x4e, 0x55, 0x66);
    const QColor grey4(0x3c, 0x40, 0x4d);
    const QColor grey6(0x27, 0x2a, 0x33);
    const QColor grey7(0x1d, 0x1f, 0x26);
    const QColor blue2(0x47, 0x6b, 0xd7);
    const QColor blue3(0x28, 0x4c, 0xb8);
    p.setColor(QPalette::Window, grey7);
    p.setColor(QPalette::WindowText, white);
    p.setColor(QPalette::Base, grey6);
    p.setColor(QPalette::Light, grey2);
    p.setColor(QPalette::Mid, grey7);
    p.setColor(QPalette::Dark, grey6);
    p.setColor(QPalette::Highlight, blue3);
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Text, white);
    p.setColor(QPalette::Link, blue2);
    p.setColor(QPalette::LinkVisited, blue2);
    p.setColor(QPalette::Button, grey4);
    p.setColor(QPalette::ButtonText, white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(153, 153, 153));
    p.setColor(QPalette::Inactive, QPalette::Text, QColor(255, 254, 255));
    return p;
}

// Fusion with the given palette for the whole application; widgets made
// from now on read their icon colours from it.
inline void useLook(const QPalette& palette)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette);
}
