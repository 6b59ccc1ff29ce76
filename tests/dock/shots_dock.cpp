// Renders the dock, the setup dialog, the canvas chooser and the dock's
// message boxes (a taken name, the update prompt) to PNG files in
// the folder given as the first argument, in Qt's default look and in a
// dark palette like OBS Studio's dark themes: shots_dock <folder>

#include "dock/CanvasChooser.h"
#include "dock/PluginDock.h"
#include "dock/SetupDialog.h"
#include "host/Frontend.h"
#include "tests/support/ObsPalette.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

bool save(QWidget* widget, const QString& path)
{
    widget->show();
    QCoreApplication::processEvents();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget->hide();
    return ok;
}

// Grabs the next modal window into path once it shows, then lets `close`
// end it.
void grabNextModal(const QString& path, bool* ok, std::function<void(QWidget*)> close)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QCoreApplication::processEvents();
        const bool saved = modal->grab().save(path);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
        *ok &= saved;
        close(modal);
    });
    poll->start();
}

bool renderAll(const QString& folder, const QString& look)
{
    bool ok = true;
    QMainWindow main;
    hostSetMainWindow(&main);

    {
        QDockWidget dockWindow(QStringLiteral("Quenlark: Riza"));
        auto* dock = new PluginDock(&main);
        dockWindow.setWidget(dock);
        dockWindow.resize(280, 120);
        ok &= save(&dockWindow, folder + "/dock_" + look + ".png");
    }
    {
        SetupDialog dialog(&main, QStringLiteral("Quenlark Canvas 2"));
        ok &= save(&dialog, folder + "/setup_dialog_" + look + ".png");
        dialog.nameField()->clear();
        ok &= save(&dialog, folder + "/setup_dialog_blank_" + look + ".png");
    }
    {
        CanvasChooser chooser(&main, {"Big Board", "Group: upper", "Tom & Jerry <b>not bold</b>"},
                              CanvasChooser::CoopRow::Hosting);
        ok &= save(&chooser, folder + "/chooser_" + look + ".png");
    }
    {
        QStringList many;
        for (int i = 1; i <= 12; ++i)
            many.append(QStringLiteral("Quenlark Canvas %1").arg(i));
        many.append(QStringLiteral("A canvas with a rather long name that would not fit the dialog"));
        CanvasChooser chooser(&main, many, CanvasChooser::CoopRow::None);
        ok &= save(&chooser, folder + "/chooser_scrolling_" + look + ".png");
    }
    {
        // A taken name: the dialog stays, the message box says why.
        SetupDialog dialog(&main, QStringLiteral("Quenlark Canvas"));
        dialog.setNameTaken([](const QString&) { return true; });
        grabNextModal(folder + "/setup_dialog_" + look + "_again.png", &ok, [&](QWidget*) {
            grabNextModal(folder + "/name_taken_" + look + ".png", &ok, [&](QWidget* box) {
                static_cast<QDialog*>(box)->accept();
                QTimer::singleShot(0, &dialog, &QDialog::reject);
            });
            dialog.okButton()->click();
        });
        dialog.exec();
    }
    {
        PluginDock dock(&main);
        grabNextModal(folder + "/update_prompt_" + look + ".png", &ok,
                      [](QWidget* box) { static_cast<QDialog*>(box)->reject(); });
        dock.showUpdatePrompt(QStringLiteral("1.0.0"), QStringLiteral("https://example.org/riza"));
    }
    hostSetMainWindow(nullptr);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QTemporaryDir configHome; // no real settings are touched
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    useLook(defaultLookPalette());
    bool ok = renderAll(folder, "default");
    useLook(obsDarkPalette());
    ok &= renderAll(folder, "dark");
    return ok ? 0 : 1;
}
