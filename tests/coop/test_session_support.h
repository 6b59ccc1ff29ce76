/*
 * Lets a test play either end of a co-op connection and check what a CoopSession reports.
 * SignalLog turns a session's signals into lists, RawPeer connects as a client would, and FakeHost
 * listens as a host would; both ends write frames made by encodeFrame, and RawPeer cuts incoming
 * bytes into messages with takeFrame. Sockets advance through the Qt event loop, so ensureApp
 * comes first and waits go through waitUntil. The handlers in SignalLog and RawPeer capture
 * `this`, so those objects must stay where they were constructed.
 */
#pragma once
// Helpers of the session tests: an application object, bounded waits on the
// event loop, a recorder of a session's signals, and a raw protocol peer
// that speaks frames directly (to act as a misbehaving client or host).

#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline QCoreApplication* ensureApp()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these
        // must outlive the call just as the application does.
        static int argc = 1;
        static char name[] = "ql-coop-test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    return QCoreApplication::instance();
}

// The names end up inside event texts such as "roleChanged(None)", which tests compare literally.
inline const char* roleName(CoopSession::Role r)
{
    switch (r) {
    case CoopSession::Role::None: return "None";
    case CoopSession::Role::Host: return "Host";
    case CoopSession::Role::Client: return "Client";
    }
    return "?";
}

// Every signal of one session as text, in emission order.
struct SignalLog {
    QStringList events;
    // strokes[i] was sent by strokeFrom[i]; both grow together in the strokeReceived handler.
    QList<Stroke> strokes;
    QStringList strokeFrom;
    QList<QImage> canvases;
    QList<QList<CoopUser>> userLists;

    // The handlers run directly during each emission, which keeps `events` in order. Signals
    // emitted before construction are missed, so create the log before calling join() or host().
    explicit SignalLog(CoopSession* s)
    {
        QObject::connect(s, &CoopSession::roleChanged, [this](CoopSession::Role r) {
            events << QString("roleChanged(%1)").arg(roleName(r));
        });
        QObject::connect(s, &CoopSession::hostingStarted, [this] { events << "hostingStarted"; });
        QObject::connect(s, &CoopSession::connectedToHost, [this] { events << "connectedToHost"; });
        QObject::connect(s, &CoopSession::connectionError,
                         [this](const QString& m) { events << QString("connectionError(%1)").arg(m); });
        QObject::connect(s, &CoopSession::sessionEnded, [this] { events << "sessionEnded"; });
        QObject::connect(s, &CoopSession::strokeReceived, [this](const Stroke& st, const QString& from) {
            events << QString("strokeReceived(%1)").arg(from);
            strokes << st;
            strokeFrom << from;
        });
        QObject::connect(s, &CoopSession::clearReceived,
                         [this](const QString& from) { events << QString("clearReceived(%1)").arg(from); });
        QObject::connect(s, &CoopSession::canvasStateReceived, [this](const QImage& img) {
            events << "canvasStateReceived";
            canvases << img;
        });
        QObject::connect(s, &CoopSession::usersChanged, [this](const QList<CoopUser>& u) {
            events << QString("usersChanged(%1)").arg(u.size());
            userLists << u;
        });
        QObject::connect(s, &CoopSession::kicked,
                         [this](const QString& r) { events << QString("kicked(%1)").arg(r); });
    }

    // Matches by prefix, so "usersChanged" counts the signal whatever its argument, but
    // "usersChanged(1" would also count "usersChanged(12)".
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// A connection that reads and writes raw frames.
struct RawPeer {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // Received bytes that do not yet form a whole frame.
    QByteArray buffer;
    QList<QJsonObject> messages;
    bool frameError = false;
    bool paused = false; // leaves what arrives unread

    RawPeer()
    {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] { readAvailable(); });
    }

    // from: the local address to connect from (any of 127.0.0.0/8 is this
    // machine), or the system's choice.
    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull())
            return connectFrom(port, from);
        socket->connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return socket->state() == QAbstractSocket::ConnectedState; });
    }

    // The connection is made here and handed to the socket: after a
    // QAbstractSocket::bind, Qt 6.8 crashes at exit in the destruction of
    // the static application object.
    bool connectFrom(quint16 port, const QHostAddress& from)
    {
        // sin_port stays zero, so the kernel picks the local port and only the address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from.toIPv4Address());
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // These calls block, yet the listener may live in this same thread: the kernel completes
        // the handshake from the listen backlog before anyone accepts.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        // From here on the QTcpSocket owns the descriptor and closes it.
        return socket->setSocketDescriptor(fd);
    }

    void readAvailable()
    {
        // Clearing `paused` reads nothing by itself; the next readyRead or a direct call to this
        // method collects what waited.
        if (paused)
            return;
        buffer.append(socket->readAll());
        qsizetype offset = 0;
        // One read may hold several frames or only part of one, so frames are taken until the rest
        // is incomplete.
        for (;;) {
            QJsonObject msg;
            const FrameStatus st = takeFrame(buffer, &offset, &msg);
            if (st == FrameStatus::Incomplete)
                break;
            if (st != FrameStatus::Message) {
                frameError = true;
                break;
            }
            messages << msg;
        }
        // Consumed frames are dropped in one go; a partial frame at the end stays for the next
        // read.
        buffer.remove(0, offset);
    }

    void send(const QJsonObject& obj) { sendRaw(encodeFrame(obj)); }
    // Takes any bytes, so a test can send something that is not a valid frame.
    void sendRaw(const QByteArray& bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    void hello(const QString& nick) { send(QJsonObject{{"t", "hello"}, {"nick", nick}, {"ver", 1}}); }

    QList<QJsonObject> ofType(const QString& t) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& m : messages)
            if (m.value("t").toString() == t)
                out << m;
        return out;
    }
    // Also true before the first connection is made.
    bool closed() const { return socket->state() == QAbstractSocket::UnconnectedState; }
};

// A hand-made host on 127.0.0.1: the test writes what it sends.
struct FakeHost {
    QTcpServer server;
    // Declared after the server so that it is destroyed first: the pending socket is a child of
    // the server, which would otherwise delete it before this pointer does.
    std::unique_ptr<QTcpSocket> conn;

    // Lets `client` join and takes its connection.
    bool accept(CoopSession& client, const QString& nick = "Cli")
    {
        // Listening starts once on a free port; a later accept() reuses that port.
        if (!server.isListening() && !server.listen(QHostAddress::LocalHost, 0))
            return false;
        client.join("127.0.0.1", nick, server.serverPort());
        if (!waitUntil([&] { return server.hasPendingConnections(); }))
            return false;
        conn.reset(server.nextPendingConnection());
        // Only the TCP connection exists now; any reply to the client is up to the test.
        return true;
    }
    void send(const QJsonObject& obj)
    {
        conn->write(encodeFrame(obj));
        conn->flush();
    }
};

inline Stroke makeStroke(std::initializer_list<StrokePoint> pts, QColor color = QColor(255, 0, 0, 255))
{
    Stroke s;
    s.points = pts;
    s.color = color;
    s.width = 4.0f;
    return s;
}

// Four big-endian bytes, e.g. 258 becomes 00 00 01 02, for announcing a length independently of
// what follows.
inline QByteArray lengthPrefix(quint32 length)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(length, b.data());
    return b;
}
