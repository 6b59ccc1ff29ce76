#pragma once
// The co-op mode's networking: one process-wide object that is idle, hosting
// (a TCP server relaying between its clients) or a client of one host.
// Everything runs on the Qt user-interface thread.

#include "canvas/Stroke.h"
#include "coop/CoopProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;

constexpr quint16 kCoopPort = 42069;

// What one connected peer may cost the host. A peer that has not said
// "hello" within the timeout, or whose unsent output grows past the bound
// (it stopped reading), is dropped. A hello beyond kMaxPeers participants,
// or beyond kMaxPeersPerAddress from one address, is answered with a kick
// saying the session is full.
constexpr int kHelloTimeoutMs = 10000;
constexpr qint64 kMaxPendingOutputBytes = 64 * 1024 * 1024;
constexpr int kMaxPeers = 64;
constexpr int kMaxPeersPerAddress = 16;
// The most entries a client takes from a host's users list: the host and
// kMaxPeers participants.
constexpr int kMaxUsersListed = kMaxPeers + 1;
// Connections that have not said hello yet are bounded on their own, per
// remote address and in all, so that they never take a participant's slot;
// when the bound is reached the oldest waiting one makes room for the
// newcomer (a real participant says hello at once and is soon out of reach).
constexpr int kMaxWaitingPeers = 32;
constexpr int kMaxWaitingPerAddress = 8;
// Received frames are handled in turns, so that no participant can hold the
// user-interface thread: a turn gives each connection with frames waiting
// up to a slice of time, and the frames of one pass of the event loop take
// at most the pass budget (one frame may overrun it), after which the
// thread returns to the event loop and a queued call goes on. A participant
// that overran its slice (a costly fill) skips turns until it has paid for
// it. Its time includes painting and relaying what it sent; besides, while
// more of its relays than kMaxQueuedRelayBytes wait unsent at the others,
// it is not served until they drain. Meanwhile its bytes stay in the
// socket's buffer (kSocketReadBufferBytes) and the kernel's, and TCP slows
// the sender down. A sender held back for kFrameStallMs on end is let go
// by dropping the peer that holds the most of its relays unsent.
constexpr qint64 kInputSliceNs = 4'000'000;
constexpr qint64 kInputPassNs = 8'000'000;
constexpr qint64 kMaxQueuedRelayBytes = kMaxPendingOutputBytes / 4;
constexpr qint64 kSocketReadBufferBytes = 1024 * 1024;
// Frames still arriving may hold this much in all connections together;
// past it, the connection that holds the most is dropped. A connection
// whose frame gets no further byte for kFrameStallMs is dropped too.
constexpr qint64 kMaxHeldInputBytes = 96 * 1024 * 1024;
constexpr int kFrameStallMs = 30000;
// A joining client gives up when the host has accepted the connection but
// sends nothing toward a welcome for this long (only bytes of a frame still
// arriving count: a drawing on a slow link takes its time), when the whole
// attempt takes longer than kJoinAttemptMs, or when what was drawn
// meanwhile (kept to be sent after the welcome) passes these bounds.
constexpr int kWelcomeTimeoutMs = 15000;
constexpr int kJoinAttemptMs = 5 * 60 * 1000;
constexpr int kMaxEditsBeforeWelcome = 20000;
constexpr qint64 kMaxBytesBeforeWelcome = 8 * 1024 * 1024;

struct CoopPeerLimits {
    int helloTimeoutMs = kHelloTimeoutMs;
    qint64 maxPendingOutputBytes = kMaxPendingOutputBytes;
    int maxPeers = kMaxPeers;
    int maxPeersPerAddress = kMaxPeersPerAddress;
    int maxWaitingPeers = kMaxWaitingPeers;
    int maxWaitingPerAddress = kMaxWaitingPerAddress;
    qint64 inputSliceNs = kInputSliceNs;
    qint64 inputPassNs = kInputPassNs;
    qint64 maxQueuedRelayBytes = kMaxQueuedRelayBytes;
    qint64 maxHeldInputBytes = kMaxHeldInputBytes;
    int frameStallMs = kFrameStallMs;
    int welcomeTimeoutMs = kWelcomeTimeoutMs;
    int joinAttemptMs = kJoinAttemptMs;
    int maxEditsBeforeWelcome = kMaxEditsBeforeWelcome;
    qint64 maxBytesBeforeWelcome = kMaxBytesBeforeWelcome;
};

struct CoopUser {
    int id = 0;
    QString nick;
    int pingMs = -1;
    bool isHost = false;
    bool isYou = false;
};

Q_DECLARE_METATYPE(CoopUser)

// Host side: one record per accepted connection.
struct CoopPeer {
    QTcpSocket* socket = nullptr;
    int id = 0;
    QString nick;
    QString address; // the remote address, IPv4-mapped addresses as IPv4
    ReceiveBuffer rxBuffer;
    qint64 creditNs = 0; // time left in its turn; below zero, owed
    qint64 lastFrameNs = 0; // what handling its last frame took
    bool closing = false; // the connection closed; its last frames wait
    QTimer* stallTimer = nullptr; // runs while a frame is partly received
    QTimer* heldBackTimer = nullptr; // runs while it is held back
    // Its relays not yet handed to the network, at all the others.
    qint64 queuedRelayBytes = 0;
    // What waits in this socket's output, in order: runs of bytes, each
    // with the id of the peer whose relay it is (0: the host's own).
    struct OutputRun {
        int ownerId;
        qint64 bytes;
    };
    std::deque<OutputRun> outputRuns;
    qint64 outputWritten = 0; // bytes ever given to the socket
    qint64 outputSettled = 0; // of those, the ones taken out of outputRuns
    int pingMs = -1;
    qint64 lastPingSentMs = 0;
    bool awaitingPong = false; // one pong is accepted per ping
    bool awaitingFlush = false; // relays written since the last flush
    bool helloReceived = false;
};

class CoopSession : public QObject {
    Q_OBJECT

public:
    enum class Role : int { None = 0, Host = 1, Client = 2 };
    Q_ENUM(Role)

    static CoopSession* instance();

    explicit CoopSession(QObject* parent = nullptr);
    ~CoopSession() override;

    bool host(const QString& nick, quint16 port);
    void join(const QString& address, const QString& nick, quint16 port);
    void stop();
    void kick(int id);
    void sendStroke(const Stroke& s);
    void sendClear();
    void setCanvasProvider(std::function<QImage()> provider);
    // Applies to connections accepted from now on (hello timeout), to every
    // later write, accept and hello, and to joins started from now on.
    void setPeerLimits(const CoopPeerLimits& limits) { peerLimits = limits; }

    bool isActive() const { return role != Role::None; }
    bool isHost() const { return role == Role::Host; }
    bool isLive() const { return role == Role::Host || (role == Role::Client && welcomed); }
    bool isConnecting() const { return role == Role::Client && !welcomed; }
    QString lastError() const { return lastErrorText; }
    // The port the server listens on while hosting (the real one when host()
    // was given 0), else 0.
    quint16 hostPort() const;
    QList<CoopUser> users() const { return userList; }

signals:
    void roleChanged(CoopSession::Role role);
    void hostingStarted();
    void connectedToHost();
    void connectionError(QString message);
    void sessionEnded();
    void strokeReceived(Stroke s, QString fromNick);
    void clearReceived(QString fromNick);
    void canvasStateReceived(QImage img);
    void usersChanged(QList<CoopUser> users);
    void kicked(QString reason);

private slots:
    void onNewConnection();
    void onPeerReadyRead();
    void onPeerDisconnected();
    void onClientConnected();
    void onClientReadyRead();
    void onClientErrorOccurred();
    void onClientDisconnected();
    void onPingTick();
    void onPeerBytesWritten();

private:
    void setRole(Role r);
    void endSession(bool emitEnded);
    void broadcastUsers();
    // A client's own stroke or clear: to the host, or kept until the welcome.
    void sendLocalFrame(const QByteArray& frame, const char* type);
    void broadcast(const QJsonObject& obj, QTcpSocket* except);
    // With a type, a frame over what receivers accept is logged and not sent.
    void broadcastFrame(const QByteArray& frame, QTcpSocket* except, const char* type = nullptr);
    // False when the message was not written, or its target peer was dropped
    // for output it does not take up.
    bool sendTo(QTcpSocket* target, const QJsonObject& obj);
    bool sendFrame(QTcpSocket* target, const QByteArray& frame);
    bool writeFrame(QTcpSocket* target, const QByteArray& frame);
    // relayOf: the peer whose relay the frame is, if any.
    bool writeToPeer(CoopPeer* peer, const QByteArray& frame, CoopPeer* relayOf);
    // Credits the output a peer's socket has handed to the network to the
    // peers whose relays it was.
    void settleOutput(CoopPeer* peer);
    // The turns of the frame reader (see kInputSliceNs), host and client.
    void serveHostInput();
    void servePeerTurn(int peerId, const QElapsedTimer& pass, bool* passOver);
    // The largest frame a peer may send: a hello's until it said hello.
    static quint32 frameLimit(const CoopPeer* peer);
    bool peerHasInput(const CoopPeer* peer) const;
    bool peerHeldBack(const CoopPeer* peer) const;
    bool peersWaitingForTurns() const;
    // Takes bytes of the owner's relays off its account; true when that
    // lets it be served again.
    bool relaySent(int ownerId, qint64 bytes);
    void onHeldBackTooLong(QTcpSocket* ownerSocket);
    void readPeerInput(CoopPeer* peer);
    void onFrameStalled(QTcpSocket* peerSocket);
    void serveClientInput();
    void queueInputContinuation();
    // Hands the relays written meanwhile to the network at once.
    void flushRelays();
    // Encodes obj; false (logged) when the frame exceeds what receivers accept.
    bool encodeChecked(const QJsonObject& obj, QByteArray* frame);
    bool checkFrameLimit(const QByteArray& frame, const char* type);
    void dropIfBacklogged(QTcpSocket* peerSocket);
    void onHelloTimeout(QTcpSocket* peerSocket);
    // Drops the oldest connections still waiting for their hello until a
    // newcomer from `address` fits within the waiting bounds.
    void makeRoomForWaitingPeer(const QString& address);
    int participantCount() const;
    // Ends a join attempt that never got its welcome (no sessionEnded).
    void abandonJoin(const QString& message);
    void onWelcomeTimeout();
    void onJoinAttemptTimeout();
    void dropPeer(QTcpSocket* peerSocket, bool sendKick, const QString& reason);
    CoopPeer* findPeerById(int id);
    CoopPeer* findPeerBySocket(QTcpSocket* s);
    // One frame's payload: a stroke in the direct writer's form is read and
    // relayed without JSON objects, anything else parsed and handed to the
    // message handler. Message, or the parse error that ends the connection.
    FrameStatus handlePeerPayload(QTcpSocket* from, QByteArrayView payload);
    FrameStatus handleHostPayload(QByteArrayView payload);
    void handlePeerMessage(QTcpSocket* from, const QJsonObject& msg);
    void handleHostMessage(const QJsonObject& msg);
    // A valid stroke from a participant: painted here, then relayed as
    // `relay` to everybody else.
    void relayPeerStroke(QTcpSocket* from, const Stroke& stroke, const QString& fromNick, const QByteArray& relay);

    // Fields whose names would collide with the accessors above carry a suffix.
    Role role = Role::None;
    QString nick;
    int myId = 0;
    QString lastErrorText;
    QTcpServer* server = nullptr;
    QList<CoopPeer*> peers;
    int nextPeerId = 1;
    QTcpSocket* socket = nullptr;
    ReceiveBuffer rxBuffer;
    bool welcomed = false;
    QList<CoopUser> userList;
    QTimer* pingTimer = nullptr;
    std::function<QImage()> canvasProvider;
    CanvasTextCache welcomeCanvas;
    CoopPeerLimits peerLimits;
    QList<QPointer<QTcpSocket>> unflushed; // peers with relays not yet flushed
    QElapsedTimer sinceFlush;              // started by the oldest of them
    // A connecting client's strokes as encoded frames, sent once the welcome
    // has been handled, and their total size.
    QList<QByteArray> pendingUntilWelcome;
    qint64 pendingBytes = 0;
    QTimer* welcomeTimer = nullptr; // client only, until the welcome
    QTimer* joinAttemptTimer = nullptr; // client only, until the welcome
    bool hostClosed = false; // client only: the host's last frames wait
    // The frame reader's state: a pass is running (a handler's nested event
    // loop must not start another), a continuation is queued, and where the
    // next turn starts.
    bool servingInput = false;
    bool inputContinuationQueued = false;
    int nextTurnPeerId = 0;
};

Q_DECLARE_METATYPE(CoopSession::Role)

QString sanitizeNick(const QString& in);
// A text that another participant sent (a kick reason), as it may be shown
// and logged: at most kMaxPeerTextChars characters in at most
// kMaxPeerTextLines lines, ending in "…" where it was cut. A message box
// lays out whatever it is given, and a long text holds it for seconds.
constexpr int kMaxPeerTextChars = 500;
constexpr int kMaxPeerTextLines = 10;
QString shortenPeerText(const QString& text);
qint64 nowMs();
