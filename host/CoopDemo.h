#pragma once
// The co-op part of the riza-host demo: through the module's dock, as a
// user would, host a co-op session or join one on 127.0.0.1, open the
// co-op editor and draw in it. Two riza-host processes, one hosting and one
// joining, show a shared drawing side by side (scripts/run-coop).

#include <QString>

class QDockWidget;

struct CoopDemoOptions {
    bool hosting = true;
    quint16 port = 42069;
    // Empty: the windows stay open for people to draw. Otherwise the
    // joiner writes "riza-coop-join.png" there and exits; the host waits
    // for that picture, writes "riza-coop-host.png" and both editors side
    // by side as "riza-coop.png", and exits.
    QString shotDir;
};

// Runs the demo from the event loop of the caller; returns the exit code
// when shotDir is set, else -1 once the session is up (the caller then runs
// the application).
int runCoopDemo(QDockWidget* dock, const CoopDemoOptions& options);
