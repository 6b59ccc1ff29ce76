// A co-op participant in a process of its own, for the tests that kill or
// freeze one: `coop_session_peer host` prints "PORT <n>" once hosting on a
// free port of 127.0.0.1's machine; `coop_session_peer client <port> <nick>`
// prints "LIVE" once welcomed. Either exits when its session ends.

#include "coop/CoopSession.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    CoopSession* session = CoopSession::instance();
    QObject::connect(session, &CoopSession::sessionEnded, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(session, &CoopSession::connectionError, &app, [] { QCoreApplication::exit(0); });

    if (args.size() >= 2 && args[1] == "host") {
        if (!session->host("Remote", 0))
            return 2;
        std::printf("PORT %u\n", unsigned(session->hostPort()));
        std::fflush(stdout);
    } else if (args.size() >= 4 && args[1] == "client") {
        QObject::connect(session, &CoopSession::connectedToHost, [] {
            std::printf("LIVE\n");
            std::fflush(stdout);
        });
        session->join("127.0.0.1", args[3], quint16(args[2].toUInt()));
    } else {
        std::fprintf(stderr, "usage: coop_session_peer host | client PORT NICK\n");
        return 1;
    }
    return app.exec();
}
