#pragma once
// What the co-op canvas and co-op source tests share: a Qt application for
// the session's sockets and queued calls, an event-loop wait with a bound,
// a capture of libobs's log lines and a stand-in host that speaks the co-op
// protocol over a real loopback socket.

#include "canvas/Stroke.h"
#include "coop/CoopProtocol.h"

#include <util/base.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdarg>
#include <cstdio>
#include <functional>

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

// Runs the event loop until pred holds; false when it still fails after
// timeoutMs (a stuck peer, not a speed measure).
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Collects every blog line while alive, then restores the previous handler.
class LogCapture {
public:
    LogCapture()
    {
        base_get_log_handler(&previous, &previousParam);
        base_set_log_handler(&LogCapture::handle, this);
    }
    ~LogCapture() { base_set_log_handler(previous, previousParam); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return captured;
    }
    QStringList linesContaining(const QString& part) const { return lines().filter(part); }

private:
    static void handle(int, const char* format, va_list args, void* param)
    {
        char text[4096];
        vsnprintf(text, sizeof text, format, args);
        auto* self = static_cast<LogCapture*>(param);
        QMutexLocker lock(&self->mutex);
        self->captured.append(QString::fromUtf8(text));
    }

    log_handler_t previous = nullptr;
    void* previousParam = nullptr;
    mutable QMutex mutex;
    QStringList captured;
};

// One listening socket on 127.0.0.1 that accepts a single client and plays
// the host's side of the protocol by hand.
class LoopbackHost {
public:
    LoopbackHost() { server.listen(QHostAddress::LocalHost, 0); }

    quint16 port() const { return server.serverPort(); }

    bool acceptClient()
    {
        if (!waitUntil([&] { return server.hasPendingConnections(); }))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    void send(const QJsonObject& msg)
    {
        peer->write(encodeFrame(msg));
        peer->flush();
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
        });
    }

    QTcpSocket* socket() const { return peer; }

private:
    QTcpServer server;
    QTcpSocket* peer = nullptr; // child of server
    QByteArray buffer;
};
