#pragma once
// The one QApplication of a test executable, made on first use and kept
// until the process ends (widgets need it; it cannot be made twice).

#include <QApplication>

inline QApplication& testApplication()
{
    static int argc = 1;
    static char name[] = "quenlark-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
