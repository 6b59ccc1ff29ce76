// The participants of bench_coop_flood, each in a process of its own so that
// the host's process holds only the host. Each waits for "go" on its
// standard input and exits when the input closes.
//
//   coop_flood_peer attack PORT SECONDS
//     "Attacker": once go, sends whole-canvas fills and clears as fast as TCP
//     takes them for SECONDS, prints "SENT <frames>", and stays connected.
//   coop_flood_peer honest PORT SECONDS
//     "Honest" draws a small stroke every 100 ms for SECONDS once go;
//     "Observer" takes the relays and times each honest stroke's; both are
//     raw protocol clients on a thread of their own that answer pings.
//     "Idle" is the product's own client session and co-op canvas, drawing
//     nothing. Prints "READY" once all three are in, "DRAWN <n>" when the
//     drawing is done, and on "report" the line
//     "REPORT <relayed> <p50 ms> <p99 ms> <max ms> <pings> <max ping gap ms> <echo us>",
//     on "image" the line "IMAGE <edits painted> <sha1 of the co-op canvas>".

#include "coop/CoopCanvas.h"
#include "coop/CoopProtocol.h"
#include "coop/CoopSession.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One line in one write: the session's log lines go to the same output.
void say(const QByteArray& line)
{
    const QByteArray whole = line + '\n';
    std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout);
    std::fflush(stdout);
}

QByteArray strokeFrame(float x, float y, bool fill, QColor color)
{
    Stroke s;
    s.points = {{x, y}};
    if (!fill)
        s.points.push_back({x + 3, y});
    s.fill = fill;
    s.color = color;
    s.width = 4;
    return encodeFrame(QJsonObject{{"t", "stroke"}, {"stroke", strokeToJson(s)}});
}

// One raw protocol connection: says hello, splits what arrives into frames,
// answers pings and hands every message to onMessage.
class RawClient : public QObject {
public:
    QTcpSocket socket;
    QByteArray buffer;
    std::function<void(const QJsonObject&)> onMessage;
    std::function<void()> onPing;
    bool parse = true; // false: what arrives is only read and dropped

    void start(quint16 port, const QString& nick)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { readAvailable(); });
        connect(&socket, &QTcpSocket::connected, this, [this, nick] {
            socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket.write(encodeFrame(QJsonObject{{"t", "hello"}, {"nick", nick}, {"ver", 1}}));
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

private:
    void readAvailable()
    {
        if (!parse) {
            socket.readAll();
            return;
        }
        buffer.append(socket.readAll());
        qsizetype at = 0;
        while (buffer.size() - at >= 4) {
            const qsizetype length = qFromBigEndian<quint32>(buffer.constData() + at);
            if (buffer.size() - at < length + 4)
                break;
            const QJsonObject msg =
                QJsonDocument::fromJson(QByteArray::fromRawData(buffer.constData() + at + 4, length)).object();
            at += length + 4;
            if (msg.value("t").toString() == "ping") {
                socket.write(encodeFrame(QJsonObject{{"t", "pong"}, {"ts", msg.value("ts")}}));
                if (onPing)
                    onPing();
            }
            if (onMessage)
                onMessage(msg);
        }
        buffer.remove(0, at);
    }
};

// Reads standard input on a thread of its own and hands each line to the
// main thread; the end of the input quits.
void watchStdin(QObject* context, std::function<void(const std::string&)> onLine)
{
    std::thread([context, onLine] {
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(context, [onLine, line] { onLine(line); });
        QMetaObject::invokeMethod(context, [] { QCoreApplication::quit(); });
    }).detach();
}

int attack(quint16 port, int seconds)
{
    RawClient attacker;
    attacker.parse = false;
    attacker.start(port, "Attacker");
    long long frames = 0;
    Clock::time_point until;
    QTimer pump;
    // Keeps Qt's buffer topped up, so the kernel always has the next frames.
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (Clock::now() >= until) {
            pump.stop();
            say(QByteArray("SENT ") + QByteArray::number(frames));
            return;
        }
        while (attacker.socket.bytesToWrite() < 256 * 1024) {
            const int n = int(frames % 8);
            const QByteArray frame = n == 7 ? encodeFrame(QJsonObject{{"t", "clear"}})
                                            : strokeFrame(float(100 + 200 * n), float(100 + 100 * n), true,
                                                          QColor::fromHsv(int(frames * 37 % 360), 200, 220));
            attacker.socket.write(frame);
            ++frames;
        }
    });
    QObject* app = QCoreApplication::instance();
    watchStdin(app, [&](const std::string& line) {
        if (line == "go") {
            until = Clock::now() + std::chrono::seconds(seconds);
            pump.start(1);
        }
    });
    return QCoreApplication::exec();
}

// The honest drawer and the observer, on a thread of their own.
class HonestSide : public QObject {
public:
    RawClient drawer;
    RawClient observer;
    QTcpServer echoServer;
    QTcpSocket echoClient;
    QHash<int, Clock::time_point> sentAt;
    std::vector<double> relayMs;
    std::vector<Clock::time_point> pings;
    QTimer strokeTimer;
    int drawn = 0;
    int toDraw = 0;
    double echoUs = 0;

    void start(quint16 port)
    {
        drawer.start(port, "Honest");
        observer.start(port, "Observer");
        drawer.onPing = [this] { pings.push_back(Clock::now()); };
        observer.onMessage = [this](const QJsonObject& msg) {
            if (msg.value("t").toString() != "stroke" || msg.value("from").toString() != "Honest")
                return;
            const int seq = int(msg.value("stroke").toObject().value("pts").toArray().at(1).toDouble()) - 100;
            const auto sent = sentAt.constFind(seq);
            if (sent != sentAt.constEnd())
                relayMs.push_back(msByNow(*sent));
        };
        connect(&strokeTimer, &QTimer::timeout, this, [this] { drawOne(); });
        measureEcho();
    }

    void go(int seconds)
    {
        toDraw = seconds * 10;
        strokeTimer.start(100);
    }

    QByteArray report()
    {
        std::vector<double> sorted = relayMs;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[size_t(q * double(sorted.size() - 1))]; };
        double maxGap = 0;
        for (size_t i = 1; i < pings.size(); ++i)
            maxGap = std::max(maxGap, msBetween(pings[i - 1], pings[i]));
        return QString("REPORT %1 %2 %3 %4 %5 %6 %7")
            .arg(relayMs.size())
            .arg(at(0.5), 0, 'f', 2)
            .arg(at(0.99), 0, 'f', 2)
            .arg(sorted.empty() ? 0.0 : sorted.back(), 0, 'f', 2)
            .arg(pings.size())
            .arg(maxGap, 0, 'f', 1)
            .arg(echoUs, 0, 'f', 1)
            .toUtf8();
    }

private:
    static double msByNow(Clock::time_point t) { return msBetween(t, Clock::now()); }

    void drawOne()
    {
        if (drawn == toDraw) {
            strokeTimer.stop();
            say(QByteArray("DRAWN ") + QByteArray::number(drawn));
            return;
        }
        // The stroke's row tells it apart.
        const int seq = drawn++;
        sentAt.insert(seq, Clock::now());
        drawer.socket.write(strokeFrame(float(300 + seq % 50), float(100 + seq), false, QColor(20, 20, 20)));
        drawer.socket.flush();
    }

    // A bare framed echo over the same loopback, before the flood: the
    // baseline of the relay times.
    void measureEcho()
    {
        echoServer.listen(QHostAddress::LocalHost, 0);
        connect(&echoServer, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = echoServer.nextPendingConnection();
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
        echoClient.connectToHost(QHostAddress::LocalHost, echoServer.serverPort());
        connect(&echoClient, &QTcpSocket::connected, this, [this] {
            echoClient.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            echoRound(0, Clock::now());
        });
    }

    void echoRound(int round, Clock::time_point start)
    {
        constexpr int kRounds = 200;
        if (round == kRounds) {
            echoUs = msByNow(start) * 1000.0 / kRounds;
            return;
        }
        const QByteArray frame = strokeFrame(10, 10, false, QColor(20, 20, 20));
        auto got = std::make_shared<qsizetype>(0);
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = connect(&echoClient, &QTcpSocket::readyRead, this, [this, frame, got, conn, round, start] {
            *got += echoClient.readAll().size();
            if (*got < frame.size())
                return;
            disconnect(*conn);
            echoRound(round + 1, start);
        });
        echoClient.write(frame);
    }
};

int honest(quint16 port, int seconds)
{
    // Made on its thread, so that its sockets and timers live there.
    QThread thread;
    thread.start();
    QObject anchor;
    anchor.moveToThread(&thread);
    HonestSide* side = nullptr;
    QMetaObject::invokeMethod(
        &anchor,
        [&side, port] {
            side = new HonestSide;
            side->start(port);
        },
        Qt::BlockingQueuedConnection);

    CoopSession* idle = CoopSession::instance();
    CoopCanvas* canvas = CoopCanvas::instance();
    long long edits = 0;
    QObject::connect(idle, &CoopSession::strokeReceived, canvas, [&] { ++edits; });
    QObject::connect(idle, &CoopSession::clearReceived, canvas, [&] { ++edits; });
    idle->join("127.0.0.1", "Idle", port);
    QTimer readyPoll;
    QObject::connect(&readyPoll, &QTimer::timeout, [&] {
        // The host lists itself and the three of us.
        if (idle->isLive() && idle->users().size() >= 4) {
            readyPoll.stop();
            say("READY");
        }
    });
    readyPoll.start(20);

    QObject* app = QCoreApplication::instance();
    watchStdin(app, [&](const std::string& line) {
        if (line == "go") {
            QMetaObject::invokeMethod(side, [side, seconds] { side->go(seconds); });
        } else if (line == "report") {
            QByteArray text;
            QMetaObject::invokeMethod(side, [&] { text = side->report(); }, Qt::BlockingQueuedConnection);
            say(text);
        } else if (line == "image") {
            const QImage image = canvas->snapshot();
            const QByteArray hash = QCryptographicHash::hash(
                QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha1);
            say(QByteArray("IMAGE ") + QByteArray::number(edits) + ' ' + hash.toHex());
        }
    });
    const int rc = QCoreApplication::exec();
    QThread* const mainThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        &anchor,
        [&anchor, side, mainThread] {
            delete side;
            anchor.moveToThread(mainThread);
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    idle->stop();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && (args[1] == "attack" || args[1] == "honest")) {
        const quint16 port = quint16(args[2].toUInt());
        const int seconds = args[3].toInt();
        return args[1] == "attack" ? attack(port, seconds) : honest(port, seconds);
    }
    std::fprintf(stderr, "usage: coop_flood_peer attack|honest PORT SECONDS\n");
    return 1;
}
