#pragma once
// What the co-op canvas and co-op source tests share: a Qt application for
// the session's sockets and queued calls, an event-loop wait with a bound,
// a capture of libobs's log lines and a stand-in host that speaks the co-op
// protocol over a real loopback socket.

#include "canvas/Stroke.h"
#include "coop/CoopProtocol.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

// A freehand dot: a disc of the given diameter.
inline Stroke dot(float x, float y, QColor color, float width)
{
    Stroke s;
    s.points = {{x, y}};
    s.color = color;
    s.width = width;
    return s;
}

// Every pixel has alpha 0 (any RGBA8888 or ARGB32 image).
inline bool fullyTransparent(const QImage& img)
{
    const QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[4 * x + 3] != 0)
                return false;
    }
    return true;
}

// The application outlives every test of the process (the co-op singletons
// are destroyed at exit, after the tests).
inline void ensureCoopTestApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "coop-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    registerStrokeMetaType();
}

// One listening socket on 127.0.0.1 that accepts a single client and plays
// the host's side of the protocol by hand.
class LoopbackHost {
public:
    LoopbackHost() { server.listen(QHostAddress::LocalHost, 0); }

    quint16 port() const { return server.serverPort(); }

    bool acceptClient()
    {
        if (!waitUntil([&] { return server.hasPendingConnections(); }, 10000))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    void send(const QJsonObject& msg)
    {
        peer->write(encodeFrame(msg));
        peer->flush();
    }

    // The type of the client's next message, whatever it is ("" when none
    // arrives in time).
    QString nextType()
    {
        QString type;
        const bool got = waitUntil([&] {
            if (peer->bytesAvailable() > 0)
                buffer.append(peer->readAll());
            qsizetype offset = 0;
            QJsonObject msg;
            if (takeFrame(buffer, &offset, &msg) != FrameStatus::Message)
                return false;
            buffer.remove(0, offset);
            type = msg.value("t").toString();
            return true;
        }, 10000);
        return got ? type : QString();
    }

    // Waits for the next message of type t from the client, skipping others.
    bool receive(const QString& t, QJsonObject* out = nullptr)
    {
        return waitUntil([&] {
            if (peer->bytesAvailable() > 0)
                buffer.append(peer->readAll());
            for (;;) {
                qsizetype offset = 0;
                QJsonObject msg;
                if (takeFrame(buffer, &offset, &msg) != FrameStatus::Message)
                    return false;
                buffer.remove(0, offset);
                if (msg.value("t").toString() == t) {
                    if (out)
                        *out = msg;
                    return true;
                }
            }
        }, 10000);
    }

    QTcpSocket* socket() const { return peer; }

private:
    QTcpServer server;
    QTcpSocket* peer = nullptr; // child of server
    QByteArray buffer;
};
