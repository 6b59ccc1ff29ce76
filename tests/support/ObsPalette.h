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
#include <utility>

inline QPalette defaultLookPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// The palette roles of OBS Studio 30's "Yami" theme (its "Default" variant).
inline QPalette obsDarkPalette()
{
    const QColor white(0xff, 0xff, 0xff);
    const QColor grey2(0x4e, 0x55, 0x66);
    const QColor grey4(0x3c, 0x40, 0x4d);
    const QColor grey6(0x27, 0x2a, 0x33);
    const QColor grey7(0x1d, 0x1f, 0x26);
    const QColor blue2(0x47, 0x6b, 0xd7);
    const QColor blue3(0x28, 0x4c, 0xb8);
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, grey7},    {QPalette::WindowText, white},     {QPalette::Base, grey6},
        {QPalette::Light, grey2},     {QPalette::Mid, grey7},            {QPalette::Dark, grey6},
        {QPalette::Highlight, blue3}, {QPalette::HighlightedText, white}, {QPalette::Text, white},
        {QPalette::Link, blue2},      {QPalette::LinkVisited, blue2},    {QPalette::Button, grey4},
        {QPalette::ButtonText, white},
    };
    QPalette p = defaultLookPalette();
    for (const auto& [role, colour] : roles)
        p.setColor(role, colour);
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
