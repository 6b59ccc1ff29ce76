/*
 * Runs a shared drawing session over TCP, either as the host that relays between peers or as a
 * client of one. On the host, socket signals lead to serveHostInput, which gives peers timed
 * turns; each payload is handled, announced by a signal and relayed through broadcastFrame. On a
 * client, serveClientInput feeds payloads to handleHostPayload, and local edits wait in
 * pendingUntilWelcome until the welcome arrives. The role decides which half is active, and
 * endSession brings both back to idle. Signals and writes can drop peers or end the session in
 * mid-call, so peers are looked up again by id or socket afterwards.
 */
#include "coop/CoopSession.h"

#include "coop/CoopProtocol.h"
#include "coop/StrokeWire.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <util/base.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

const char* const kAlreadyActive = "A co-op session is already active.";
const char* const kKickReason = "You were kicked by the host. Sorry!";
// Stands in on the client when a kick message carries no text as its reason; kKickReason is what
// the host sends.
const char* const kDefaultKickedReason = "You were kicked by the host.";
const char* const kSessionFull = "The co-op session is full.";
const char* const kTooMuchBeforeWelcome =
    "Too much was drawn while waiting for the host to let you join. Please try again.";
constexpr int kPingIntervalMs = 2000;
// Relays wait in Qt's buffers until the event loop writes them, which keeps
// many small relays in one write. While a burst of strokes from many peers
// is handled, that would hold every relay back until all were handled, so
// they are handed to the network at once when the oldest waited this long.
constexpr qint64 kRelayFlushNs = 2000000;

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

const char* frameErrorText(FrameStatus status)
{
    switch (status) {
    case FrameStatus::Oversize: return "length over the limit";
    case FrameStatus::BadJson: return "payload is not JSON";
    case FrameStatus::NotObject: return "payload is not a JSON object";
    default: return "unreadable frame";
    }
}

// "15 seconds", "0.3 seconds", "5 minutes".
QString durationText(int ms)
{
    // Minutes are used only for whole ones: 300000 gives "5 minutes", while 90000 gives "90
    // seconds".
    if (ms >= 60000 && ms % 60000 == 0)
        return ms == 60000 ? QStringLiteral("1 minute") : QString("%1 minutes").arg(ms / 60000);
    return ms == 1000 ? QStringLiteral("1 second") : QString("%1 seconds").arg(ms / 1000.0);
}

QString addressKey(const QHostAddress& address)
{
    bool mapped = false;
    // An IPv4 peer may appear in its IPv6-mapped form. Both forms are reduced to the same text, so
    // that the limits per address count them together.
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString sanitizeNick(const QString& in)
{
    QString out;
    for (const QChar c : in) {
        if (c.isPrint() && c != QChar('\n') && c != QChar('\r') && c != QChar('\t'))
            out.append(c);
        // The cap of 32 UTF-16 units applies before trimming, so a name that follows 32 spaces is
        // cut down to blanks and becomes "Anon".
        if (out.size() >= 32)
            break;
    }
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("Anon") : out;
}

QString shortenPeerText(const QString& text)
{
    // The text is cut before the line break that would start line
    // kMaxPeerTextLines + 1, or where the ellipsis still fits within
    // kMaxPeerTextChars, whichever comes first.
    qsizetype cut = text.size() > kMaxPeerTextChars ? kMaxPeerTextChars - 1 : text.size();
    int lines = 1;
    for (qsizetype i = 0; i < cut; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'\n' && c != u'\r' && c != u'\u2028' && c != u'\u2029')
            continue;
        // If the limit were 3 lines, the third line break would raise the count to 4 and the text
        // would end just before that break.
        if (++lines > kMaxPeerTextLines) {
            cut = i;
            break;
        }
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i; // CR LF ends one line
    }
    if (cut == text.size())
        return text;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    return text.left(cut) + QChar(0x2026);
}

CoopSession* CoopSession::instance()
{
    static CoopSession session;
    return &session;
}

CoopSession::CoopSession(QObject* parent) : QObject(parent)
{
    // Queued connections can carry these types as signal arguments only once they are registered,
    // so it is done before any signal can be emitted.
    registerStrokeMetaType();
    qRegisterMetaType<CoopSession::Role>("CoopSession::Role");
    qRegisterMetaType<CoopUser>("CoopUser");
    qRegisterMetaType<QList<CoopUser>>("QList<CoopUser>");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
}

CoopSession::~CoopSession()
{
    // The peer records are plain objects outside the QObject tree and must be deleted by hand. The
    // server and the timers are children of this object and go with it.
    qDeleteAll(peers);
    peers.clear();
}

quint16 CoopSession::hostPort() const
{
    return server ? server->serverPort() : 0;
}

void CoopSession::setCanvasProvider(std::function<QImage()> provider)
{
    canvasProvider = std::move(provider);
}

bool CoopSession::host(const QString& hostNick, quint16 port)
{
    if (role != Role::None) {
        lastErrorText = kAlreadyActive;
        return false;
    }
    server = new QTcpServer(this);
    // The role changes only after listening has succeeded, so on failure the server is all there
    // is to undo. Its error text is read before it is discarded.
    if (!server->listen(QHostAddress::Any, port)) {
        lastErrorText = QString("Could not listen on port %1: %2").arg(port).arg(server->errorString());
        server->deleteLater();
        server = nullptr;
        blog(LOG_WARNING, "[QL-Coop] host failed: %s", utf8(lastErrorText).constData());
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &CoopSession::onNewConnection);
    const quint16 listening = server->serverPort(); // the real one when port is 0

    nick = sanitizeNick(hostNick);
    // Id 0 belongs to the host. Peer ids come from nextPeerId, which endSession sets back to 1, so
    // 0 can also mark output that is no peer's relay.
    myId = 0;
    lastErrorText.clear();
    setRole(Role::Host);

    pingTimer = new QTimer(this);
    pingTimer->setInterval(kPingIntervalMs);
    connect(pingTimer, &QTimer::timeout, this, &CoopSession::onPingTick);
    pingTimer->start();

    // There are no peers yet, so this only announces the one-entry list with the host in it to
    // local listeners.
    broadcastUsers();
    blog(LOG_INFO, "[QL-Coop] hosting on port %u as '%s'", unsigned(listening), utf8(nick).constData());
    emit hostingStarted();
    return true;
}

void CoopSession::join(const QString& address, const QString& joinNick, quint16 port)
{
    if (role != Role::None) {
        emit connectionError(kAlreadyActive);
        return;
    }
    nick = sanitizeNick(joinNick);
    welcomed = false;
    rxBuffer.clear();
    lastErrorText.clear();
    pendingUntilWelcome.clear();
    pendingBytes = 0;

    hostClosed = false;

    socket = new QTcpSocket(this);
    socket->setReadBufferSize(kSocketReadBufferBytes);
    connect(socket, &QTcpSocket::connected, this, &CoopSession::onClientConnected);
    connect(socket, &QTcpSocket::readyRead, this, &CoopSession::onClientReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &CoopSession::onClientDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &CoopSession::onClientErrorOccurred);

    // This timer covers the whole attempt, from connecting to the welcome, and is not extended.
    // welcomeTimer starts only once connected and is restarted while a large frame is still
    // arriving.
    joinAttemptTimer = new QTimer(this);
    joinAttemptTimer->setSingleShot(true);
    connect(joinAttemptTimer, &QTimer::timeout, this, &CoopSession::onJoinAttemptTimeout);
    joinAttemptTimer->start(peerLimits.joinAttemptMs);

    setRole(Role::Client);
    blog(LOG_INFO, "[QL-Coop] joining %s:%u as '%s'", utf8(address).constData(), unsigned(port),
         utf8(nick).constData());
    // The signals above may already have ended the session (a slot calling
    // stop()); connect only while this socket is still ours.
    if (socket)
        socket->connectToHost(address, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void CoopSession::stop()
{
    if (role == Role::None)
        return;
    blog(LOG_INFO, "[QL-Coop] session stopped by local user");
    endSession(true);
}

void CoopSession::kick(int id)
{
    if (role != Role::Host)
        return;
    // The host has no record of its own, so asking to kick id 0 finds nobody and does nothing.
    CoopPeer* peer = findPeerById(id);
    if (!peer)
        return;
    blog(LOG_INFO, "[QL-Coop] kicking id=%d ('%s')", id, utf8(peer->nick).constData());
    dropPeer(peer->socket, true, kKickReason);
}

void CoopSession::sendStroke(const Stroke& s)
{
    // The host signs its strokes with its own nick. A client sends none, because the host adds the
    // name it holds for that connection when it relays the stroke.
    if (role == Role::Host)
        broadcastFrame(encodeStrokeFrame(s, nick), nullptr, "stroke");
    else if (role == Role::Client)
        sendLocalFrame(encodeStrokeFrame(s), "stroke");
}

void CoopSession::sendClear()
{
    if (role == Role::Client && !welcomed) {
        // It clears only the drawing that the host's welcome replaces; sent
        // later it would wipe a drawing this user never saw, for everybody.
        // What was kept to be sent before it goes with it.
        pendingUntilWelcome.clear();
        pendingBytes = 0;
        return;
    }
    if (role == Role::Host)
        broadcast(QJsonObject{{"t", "clear"}, {"from", nick}}, nullptr);
    else if (role == Role::Client)
        sendLocalFrame(encodeFrame(QJsonObject{{"t", "clear"}}), "clear");
}

void CoopSession::sendLocalFrame(const QByteArray& frame, const char* type)
{
    if (!checkFrameLimit(frame, type))
        return;
    if (welcomed) {
        writeFrame(socket, frame);
        return;
    }
    // Both limits are tested before the frame is added, so the queue itself never exceeds them.
    // Going over either one gives up the join, as dropping single edits would leave this user's
    // drawing different from everybody else's.
    if (pendingUntilWelcome.size() >= peerLimits.maxEditsBeforeWelcome
        || pendingBytes + frame.size() > peerLimits.maxBytesBeforeWelcome) {
        blog(LOG_WARNING, "[QL-Coop] join error: %lld edits (%lld bytes) waiting for the welcome (limit %d, %lld)",
             static_cast<long long>(pendingUntilWelcome.size()), static_cast<long long>(pendingBytes),
             peerLimits.maxEditsBeforeWelcome, static_cast<long long>(peerLimits.maxBytesBeforeWelcome));
        abandonJoin(kTooMuchBeforeWelcome);
        return;
    }
    pendingBytes += frame.size();
    pendingUntilWelcome.append(frame);
}

void CoopSession::setRole(Role r)
{
    if (r == role)
        return;
    role = r;
    emit roleChanged(r);
}

void CoopSession::abandonJoin(const QString& message)
{
    // The session ends before the error is announced, so a slot that reacts by joining again finds
    // the role at None. Passing false leaves sessionEnded out.
    endSession(false);
    emit connectionError(message);
}

void CoopSession::onWelcomeTimeout()
{
    if (role != Role::Client || welcomed)
        return;
    blog(LOG_WARNING, "[QL-Coop] join error: no welcome from the host within %d ms", peerLimits.welcomeTimeoutMs);
    abandonJoin(QString("The host accepted the connection but did not let you join within %1.")
                    .arg(durationText(peerLimits.welcomeTimeoutMs)));
}

void CoopSession::onJoinAttemptTimeout()
{
    // The timer is not stopped by the welcome, so it can still fire in a session that was joined
    // successfully and must then do nothing.
    if (role != Role::Client || welcomed)
        return;
    blog(LOG_WARNING, "[QL-Coop] join error: not let in within %d ms of joining", peerLimits.joinAttemptMs);
    abandonJoin(QString("The host did not let you join within %1.").arg(durationText(peerLimits.joinAttemptMs)));
}

void CoopSession::endSession(bool emitEnded)
{
    if (pingTimer) {
        pingTimer->stop();
        pingTimer->deleteLater();
        pingTimer = nullptr;
    }
    // Take the records out first: abort() below must find nothing to drop.
    const QList<CoopPeer*> oldPeers = std::exchange(peers, {});
    for (CoopPeer* peer : oldPeers) {
        if (peer->socket) {
            // The signals are cut first because abort() can emit disconnected on the spot.
            // deleteLater is used because this code may be running inside a signal of that very
            // socket.
            disconnect(peer->socket, nullptr, this, nullptr);
            peer->socket->abort();
            peer->socket->deleteLater();
        }
        delete peer;
    }
    if (server) {
        server->close();
        server->deleteLater();
        server = nullptr;
    }
    nextPeerId = 1;
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    // The loop goes over the addresses of the members so that the members themselves become null;
    // onClientConnected creates a new welcomeTimer only when it finds none.
    for (QTimer** timer : {&welcomeTimer, &joinAttemptTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    rxBuffer.clear();
    hostClosed = false;
    nextTurnPeerId = 0;
    welcomed = false;
    myId = 0;
    userList.clear();
    pendingUntilWelcome.clear();
    pendingBytes = 0;
    welcomeCanvas = {};

    // All state is cleared before the first signal below, so a slot sees an idle session and not
    // half of the old one. The old role is kept because setRole overwrites it and sessionEnded
    // depends on it.
    const Role oldRole = role;
    setRole(Role::None);
    emit usersChanged(userList);
    if (emitEnded && oldRole != Role::None)
        emit sessionEnded();
}

void CoopSession::broadcastUsers()
{
    if (role != Role::Host)
        return;
    userList.clear();
    // The host heads its own list with id 0 and a ping of 0. Connections that have not said hello
    // are left out.
    userList.append(CoopUser{0, nick, 0, true, true});
    for (const CoopPeer* peer : std::as_const(peers)) {
        if (peer->helloReceived)
            userList.append(CoopUser{peer->id, peer->nick, peer->pingMs, false, false});
    }
    // isYou is not sent, since it differs for each receiver; a client works it out by comparing
    // the id with its own.
    QJsonArray array;
    for (const CoopUser& u : std::as_const(userList))
        array.append(QJsonObject{{"id", u.id}, {"nick", u.nick}, {"ping", u.pingMs}, {"host", u.isHost}});
    // Emitted before the frames go out: a backlogged peer dropped by
    // broadcast() announces the shorter list after this one, not before.
    emit usersChanged(userList);
    broadcast(QJsonObject{{"t", "users"}, {"users", array}}, nullptr);
}

bool CoopSession::writeFrame(QTcpSocket* target, const QByteArray& frame)
{
    // Output to peers has to go through writeToPeer, because settleOutput relies on outputWritten
    // counting what was put into the socket. The client's own socket has no such books and is
    // written to directly.
    if (CoopPeer* peer = target == socket ? nullptr : findPeerBySocket(target))
        return writeToPeer(peer, frame, nullptr);
    if (!target || target->state() != QAbstractSocket::ConnectedState)
        return false;
    target->write(frame);
    return true;
}

bool CoopSession::writeToPeer(CoopPeer* peer, const QByteArray& frame, CoopPeer* relayOf)
{
    if (!peer->socket || peer->socket->state() != QAbstractSocket::ConnectedState)
        return false;
    peer->socket->write(frame);
    const int ownerId = relayOf ? relayOf->id : 0;
    peer->outputWritten += frame.size();
    // The runs mirror the socket's queue in the order of writing, and neighbours with the same
    // owner are merged. Relays of 100 and 50 bytes from peer 3, followed by 20 bytes of the host's
    // own, become the runs (3, 150) and (0, 20).
    if (!peer->outputRuns.empty() && peer->outputRuns.back().ownerId == ownerId)
        peer->outputRuns.back().bytes += frame.size();
    else
        peer->outputRuns.push_back({ownerId, frame.size()});
    if (relayOf) {
        // Every copy counts: a frame of 1000 bytes relayed to four peers adds 4000 to its sender.
        relayOf->queuedRelayBytes += frame.size();
        // A timer that is already running is left alone, so further relays do not extend the time
        // allowed.
        if (peerHeldBack(relayOf) && !(relayOf->heldBackTimer && relayOf->heldBackTimer->isActive())) {
            if (!relayOf->heldBackTimer) {
                QTcpSocket* const ownerSocket = relayOf->socket;
                // As a child of the owner's socket, the timer goes away with it. The lambda uses
                // the socket only as a key to look the peer up.
                relayOf->heldBackTimer = new QTimer(ownerSocket);
                relayOf->heldBackTimer->setSingleShot(true);
                connect(relayOf->heldBackTimer, &QTimer::timeout, this,
                        [this, ownerSocket] { onHeldBackTooLong(ownerSocket); });
            }
            relayOf->heldBackTimer->start(peerLimits.frameStallMs);
        }
    }
    return true;
}

void CoopSession::onPeerBytesWritten()
{
    if (CoopPeer* peer = findPeerBySocket(qobject_cast<QTcpSocket*>(sender())))
        settleOutput(peer);
}

void CoopSession::settleOutput(CoopPeer* peer)
{
    // The socket's output is one queue: what it no longer holds of what it
    // was given is the front of the runs.
    qint64 drained = peer->outputWritten - (peer->socket ? peer->socket->bytesToWrite() : 0);
    // With 500 bytes written, 200 still in the socket and 100 settled earlier, 300 - 100 = 200
    // bytes have left since the last call and are taken off the front runs.
    drained -= peer->outputSettled;
    bool wake = false;
    while (drained > 0 && !peer->outputRuns.empty()) {
        CoopPeer::OutputRun& run = peer->outputRuns.front();
        const qint64 taken = std::min(run.bytes, drained);
        // The call stands to the left of || so that it runs for each piece even when wake is
        // already true; otherwise later owners would not be credited.
        wake = relaySent(run.ownerId, taken) || wake;
        run.bytes -= taken;
        drained -= taken;
        peer->outputSettled += taken;
        if (run.bytes == 0)
            peer->outputRuns.pop_front();
    }
    if (wake)
        queueInputContinuation();
}

bool CoopSession::relaySent(int ownerId, qint64 bytes)
{
    // Id 0 is the host's own output, and the owner of a relay may have left before it was sent.
    // Neither has anything to be credited.
    CoopPeer* owner = ownerId ? findPeerById(ownerId) : nullptr;
    if (!owner)
        return false;
    const bool wasHeld = peerHeldBack(owner);
    owner->queuedRelayBytes -= bytes;
    // True only when the count crosses back under the limit. With a limit of 1000, going from 1200
    // to 900 returns true, and from 900 to 700 returns false. The callers then queue a pass for
    // the frames that were held back.
    if (!wasHeld || peerHeldBack(owner))
        return false;
    if (owner->heldBackTimer)
        owner->heldBackTimer->stop();
    return true;
}

void CoopSession::onHeldBackTooLong(QTcpSocket* ownerSocket)
{
    CoopPeer* owner = findPeerBySocket(ownerSocket);
    if (role != Role::Host || !owner || !peerHeldBack(owner))
        return;
    // Whoever holds the most of its relays unsent stopped reading, or reads
    // too slowly for the others to be served.
    CoopPeer* holder = nullptr;
    // The peer dropped here is a receiver, not the sender whose relays are stuck. If 300 bytes of
    // them wait at one peer and 900 at another, the second one goes.
    qint64 held = 0;
    for (CoopPeer* peer : std::as_const(peers)) {
        qint64 bytes = 0;
        for (const CoopPeer::OutputRun& run : peer->outputRuns)
            bytes += run.ownerId == owner->id ? run.bytes : 0;
        if (bytes > held) {
            holder = peer;
            held = bytes;
        }
    }
    if (!holder)
        return;
    // The id is kept because dropPeer announces a new user list, and sending that may drop further
    // backlogged peers, the owner among them. The pointer must not be used again without a new
    // lookup.
    const int ownerId = owner->id;
    blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: it held back the relays of peer id=%d for %d ms "
         "(%lld bytes of them unsent)", holder->id, ownerId, peerLimits.frameStallMs, static_cast<long long>(held));
    dropPeer(holder->socket, false, QString());
    // Another may hold it back still: it gets the same time.
    if ((owner = findPeerById(ownerId)) && peerHeldBack(owner))
        owner->heldBackTimer->start(peerLimits.frameStallMs);
}

void CoopSession::dropIfBacklogged(QTcpSocket* peerSocket)
{
    CoopPeer* peer = findPeerBySocket(peerSocket);
    // An earlier drop in the same round may have removed this peer already, so the socket is
    // touched only after the lookup has found its record.
    if (!peer || peerSocket->bytesToWrite() <= peerLimits.maxPendingOutputBytes)
        return;
    blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: %lld bytes of output not taken up (limit %lld)",
         peer->id, static_cast<long long>(peerSocket->bytesToWrite()),
         static_cast<long long>(peerLimits.maxPendingOutputBytes));
    dropPeer(peerSocket, false, QString());
}

bool CoopSession::checkFrameLimit(const QByteArray& frame, const char* type)
{
    if (frameWithinLimit(frame))
        return true;
    blog(LOG_WARNING, "[QL-Coop] not sending a '%s' message of %lld bytes: over the frame limit", type,
         static_cast<long long>(frame.size() - 4));
    return false;
}

bool CoopSession::encodeChecked(const QJsonObject& obj, QByteArray* frame)
{
    *frame = encodeFrame(obj);
    return checkFrameLimit(*frame, utf8(obj.value("t").toString()).constData());
}

void CoopSession::broadcast(const QJsonObject& obj, QTcpSocket* except)
{
    QByteArray frame;
    if (encodeChecked(obj, &frame))
        broadcastFrame(frame, except);
}

void CoopSession::broadcastFrame(const QByteArray& frame, QTcpSocket* except, const char* type)
{
    // A null type means that the caller has checked the size, as broadcast does through
    // encodeChecked.
    if (type && !checkFrameLimit(frame, type))
        return;
    // What goes to all but one peer is that peer's relay, and counts
    // against it until it is sent.
    CoopPeer* relayOf = findPeerBySocket(except);
    // Only peers that said "hello" take part; dropping a backlogged one
    // changes the list, so write first and drop afterwards.
    QList<QTcpSocket*> targets;
    if (unflushed.isEmpty())
        sinceFlush.start(); // the oldest waiting relay starts the clock
    for (CoopPeer* peer : std::as_const(peers)) {
        if (peer->helloReceived && peer->socket && peer->socket != except) {
            targets.append(peer->socket);
            writeToPeer(peer, frame, relayOf);
            // The flag keeps a socket from being listed twice in unflushed; flushRelays clears it.
            if (!peer->awaitingFlush) {
                peer->awaitingFlush = true;
                unflushed.append(peer->socket);
            }
        }
    }
    // Dropping a peer calls broadcastUsers, which comes back into this function and may drop
    // others. The loop therefore runs over its own list of sockets and leaves it to
    // dropIfBacklogged to skip those whose peer has gone.
    for (QTcpSocket* target : std::as_const(targets))
        dropIfBacklogged(target);
}

bool CoopSession::sendTo(QTcpSocket* target, const QJsonObject& obj)
{
    QByteArray frame;
    return encodeChecked(obj, &frame) && sendFrame(target, frame);
}

bool CoopSession::sendFrame(QTcpSocket* target, const QByteArray& frame)
{
    if (!writeFrame(target, frame))
        return false;
    // False also covers a peer that took the frame but was dropped for its backlog. The hello
    // handler relies on this to stop working with a peer that no longer exists.
    if (target != socket) {
        dropIfBacklogged(target);
        return findPeerBySocket(target) != nullptr;
    }
    return true;
}

void CoopSession::dropPeer(QTcpSocket* peerSocket, bool sendKick, const QString& reason)
{
    CoopPeer* peer = findPeerBySocket(peerSocket);
    if (!peer)
        return;
    // Out of the list and cut off from this object before anything is
    // written: a flush() on a reset connection emits disconnected on the
    // spot, which must find nothing left to drop.
    peers.removeOne(peer);
    // Read now because the record is deleted before the value is needed.
    const bool wasParticipant = peer->helloReceived;
    // Its output is never sent now: the relays in it count no more.
    bool wake = false;
    for (const CoopPeer::OutputRun& run : peer->outputRuns)
        wake = relaySent(run.ownerId, run.bytes) || wake;
    if (peer->stallTimer)
        peer->stallTimer->stop();
    if (peer->heldBackTimer)
        peer->heldBackTimer->stop();
    if (peerSocket) {
        disconnect(peerSocket, nullptr, this, nullptr);
        if (sendKick && peerSocket->state() == QAbstractSocket::ConnectedState) {
            // Written straight to the socket, as the peer is out of the list and its output is no
            // longer accounted for. The flush tries to hand the frame to the system before
            // abort(), which discards whatever is still buffered.
            peerSocket->write(encodeFrame(QJsonObject{{"t", "kick"}, {"reason", reason}}));
            peerSocket->flush();
        }
        peerSocket->abort();
        peerSocket->deleteLater();
    }
    // From here on, a pointer to this record held further up the call stack is dangling, which is
    // why callers look the peer up again after anything that may drop one.
    delete peer;
    if (wake)
        queueInputContinuation();
    // A connection that never said hello was never listed.
    if (role == Role::Host && wasParticipant)
        broadcastUsers();
}

CoopPeer* CoopSession::findPeerById(int id)
{
    for (CoopPeer* peer : std::as_const(peers)) {
        if (peer->id == id)
            return peer;
    }
    return nullptr;
}

CoopPeer* CoopSession::findPeerBySocket(QTcpSocket* s)
{
    // A null socket is a normal argument: broadcastFrame passes its "except" here, and no peer
    // found means that the frame counts as the host's own.
    if (!s)
        return nullptr;
    for (CoopPeer* peer : std::as_const(peers)) {
        if (peer->socket == s)
            return peer;
    }
    return nullptr;
}

void CoopSession::onNewConnection()
{
    while (server && server->hasPendingConnections()) {
        QTcpSocket* peerSocket = server->nextPendingConnection();
        if (!peerSocket)
            break;
        const QString address = addressKey(peerSocket->peerAddress());
        // Room is made before the newcomer is added to the list, so it cannot be chosen as the one
        // to go.
        makeRoomForWaitingPeer(address);
        // Strokes are small and interactive: without this, Nagle's algorithm
        // holds each flushed relay back until the previous one is acknowledged.
        peerSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        peerSocket->setReadBufferSize(kSocketReadBufferBytes);
        auto* peer = new CoopPeer;
        peer->socket = peerSocket;
        peer->address = address;
        // Ids rise in the order of accepting, and so does the peers list. The turn order in
        // serveHostInput depends on that.
        peer->id = nextPeerId++;
        peers.append(peer);
        connect(peerSocket, &QTcpSocket::readyRead, this, &CoopSession::onPeerReadyRead);
        connect(peerSocket, &QTcpSocket::disconnected, this, &CoopSession::onPeerDisconnected);
        connect(peerSocket, &QTcpSocket::bytesWritten, this, &CoopSession::onPeerBytesWritten);
        // Bound to the socket: deleting the socket cancels the timer.
        QTimer::singleShot(peerLimits.helloTimeoutMs, peerSocket,
                           [this, peerSocket] { onHelloTimeout(peerSocket); });
        blog(LOG_INFO, "[QL-Coop] peer connecting (id=%d) from %s", peer->id,
             utf8(peerSocket->peerAddress().toString()).constData());
    }
}

int CoopSession::participantCount() const
{
    return int(std::count_if(peers.begin(), peers.end(), [](const CoopPeer* p) { return p->helloReceived; }));
}

void CoopSession::makeRoomForWaitingPeer(const QString& address)
{
    for (;;) {
        int waiting = 0;
        int fromAddress = 0;
        CoopPeer* oldest = nullptr;
        CoopPeer* oldestFromAddress = nullptr;
        for (CoopPeer* peer : std::as_const(peers)) {
            if (peer->helloReceived)
                continue;
            ++waiting;
            // The list is in accept order, so the first match is the one that has waited longest.
            if (!oldest)
                oldest = peer;
            if (peer->address == address) {
                ++fromAddress;
                if (!oldestFromAddress)
                    oldestFromAddress = peer;
            }
        }
        CoopPeer* victim = nullptr;
        // With a limit of 2 per address and two already waiting from this one, the older is
        // dropped, and the newcomer brings the count back to 2. The loop goes on until the counts
        // are below both limits.
        if (oldestFromAddress && fromAddress >= std::max(1, peerLimits.maxWaitingPerAddress))
            victim = oldestFromAddress;
        else if (oldest && waiting >= std::max(1, peerLimits.maxWaitingPeers))
            victim = oldest;
        if (!victim)
            return;
        blog(LOG_WARNING,
             "[QL-Coop] dropping peer id=%d: no hello yet, and a newcomer from %s needs its place "
             "(%d waiting, %d from that address)",
             victim->id, utf8(address).constData(), waiting, fromAddress);
        dropPeer(victim->socket, false, QString());
    }
}

void CoopSession::onHelloTimeout(QTcpSocket* peerSocket)
{
    CoopPeer* peer = findPeerBySocket(peerSocket);
    // The single-shot timer is not cancelled by a hello, so it also fires for peers that joined in
    // time.
    if (role != Role::Host || !peer || peer->helloReceived)
        return;
    blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: no hello within %d ms", peer->id,
         peerLimits.helloTimeoutMs);
    dropPeer(peerSocket, false, QString());
}

void CoopSession::onPeerReadyRead()
{
    // With a continuation queued, the bytes wait for their turn in it.
    if (!inputContinuationQueued)
        serveHostInput();
}

void CoopSession::queueInputContinuation()
{
    if (inputContinuationQueued)
        return;
    inputContinuationQueued = true;
    // readyRead does not come again for bytes already read, so the frames
    // held back are taken up by this call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before serving, so that this pass can queue the next one. The role is
            // examined only now because the session may have ended or changed sides since the call
            // was queued.
            inputContinuationQueued = false;
            if (role == Role::Host)
                serveHostInput();
            else if (role == Role::Client)
                serveClientInput();
        },
        Qt::QueuedConnection);
}

quint32 CoopSession::frameLimit(const CoopPeer* peer)
{
    return peer->helloReceived ? kMaxClientFrameBytes : kMaxHelloFrameBytes;
}

bool CoopSession::peerHasInput(const CoopPeer* peer) const
{
    // The start of a frame in rxBuffer does not count as input by itself. A length over the limit
    // does, so its sender gets a turn, in which it is refused.
    return peer->rxBuffer.holdsWholeFrame(frameLimit(peer)) || (peer->socket && peer->socket->bytesAvailable() > 0);
}

bool CoopSession::peersWaitingForTurns() const
{
    return std::any_of(peers.begin(), peers.end(),
                       [this](const CoopPeer* p) { return peerHasInput(p) && !peerHeldBack(p); });
}

bool CoopSession::peerHeldBack(const CoopPeer* peer) const
{
    // This is a threshold for stopping, not a hard cap: the frame that crosses it is still relayed
    // in full, and reading from the sender pauses afterwards.
    return peer->queuedRelayBytes > peerLimits.maxQueuedRelayBytes;
}

void CoopSession::serveHostInput()
{
    if (servingInput || role != Role::Host)
        return;
    // Slots called from the handlers may run an event loop of their own and bring readyRead back
    // here; such a nested call returns at once. The flag is reset on every way out of the
    // function.
    const QScopedValueRollback<bool> serving(servingInput, true);
    QElapsedTimer pass;
    pass.start();
    bool passOver = false;
    for (bool waiting = true; waiting && !passOver && role == Role::Host;) {
        // One turn: every peer with frames waiting, in accept order from
        // where the last one stopped (by id: the list may change under each
        // handler). The others save no credit while idle.
        QList<int> turn;
        for (CoopPeer* peer : std::as_const(peers)) {
            // Unused credit is given up, but a debt from an expensive frame stays.
            if (!peerHasInput(peer))
                peer->creditNs = std::min<qint64>(peer->creditNs, 0);
            else if (!peerHeldBack(peer))
                turn.append(peer->id);
        }
        // With the turn [1, 3, 5] and nextTurnPeerId at 4, the order becomes [5, 1, 3]. When no id
        // is that high, the order stays as it is.
        std::rotate(turn.begin(),
                    std::find_if(turn.begin(), turn.end(), [this](int id) { return id >= nextTurnPeerId; }),
                    turn.end());
        for (int id : std::as_const(turn)) {
            servePeerTurn(id, pass, &passOver);
            if (passOver) {
                nextTurnPeerId = id + 1;
                break;
            }
        }
        waiting = peersWaitingForTurns();
    }
    if (!unflushed.isEmpty() && sinceFlush.nsecsElapsed() >= kRelayFlushNs)
        flushRelays();
    if (role == Role::Host && peersWaitingForTurns())
        queueInputContinuation();
}

void CoopSession::servePeerTurn(int peerId, const QElapsedTimer& pass, bool* passOver)
{
    CoopPeer* peer = findPeerById(peerId);
    if (!peer || peerHeldBack(peer))
        return;
    QTcpSocket* const peerSocket = peer->socket;
    // With a slice of 1000, a frame that took 2500 leaves a credit of -1500. The next turn raises
    // it to -500 and serves nothing, and the one after reaches 500 and serves again. The cap keeps
    // a peer from saving up more than one slice.
    peer->creditNs = std::min(peer->creditNs + peerLimits.inputSliceNs, peerLimits.inputSliceNs);
    while (peer->creditNs > 0 && !peerHeldBack(peer)) {
        // Relays written so far go out before a frame that will likely take
        // long (its sender's last one did), not after it.
        if (!unflushed.isEmpty() && peer->lastFrameNs >= kRelayFlushNs)
            flushRelays();
        readPeerInput(peer);
        // Reading may drop a peer to keep within the total of held input, and that may be this
        // one.
        if (!(peer = findPeerById(peerId)))
            return;
        QByteArrayView payload;
        FrameStatus status = peer->rxBuffer.takePayload(&payload, frameLimit(peer));
        if (status == FrameStatus::Incomplete) {
            // The rest of the slice is given up, since there is nothing to spend it on. A peer
            // that has closed its connection cannot complete the frame, so it is dropped just
            // below.
            peer->creditNs = std::min<qint64>(peer->creditNs, 0);
            if (peer->closing)
                dropPeer(peerSocket, false, QString());
            return;
        }
        const qint64 start = pass.nsecsElapsed();
        if (status == FrameStatus::Message)
            status = handlePeerPayload(peerSocket, payload);
        // Only a broken frame costs the connection. A valid JSON object with an unknown type or an
        // invalid stroke is ignored and the peer stays.
        if (status != FrameStatus::Message) {
            blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: %s", peerId, frameErrorText(status));
            dropPeer(peerSocket, false, QString());
            return;
        }
        if (!unflushed.isEmpty() && sinceFlush.nsecsElapsed() >= kRelayFlushNs)
            flushRelays();
        // Taken after the flush, so the time spent sending the relays is charged to the peer whose
        // frame caused them.
        const qint64 end = pass.nsecsElapsed();
        if (!(peer = findPeerById(peerId)))
            return;
        // Must come after the handler, because the payload it worked on points into this buffer.
        peer->rxBuffer.dropHandled();
        peer->lastFrameNs = end - start;
        peer->creditNs -= peer->lastFrameNs;
        if (peer->closing && !peerHasInput(peer)) {
            dropPeer(peerSocket, false, QString()); // that was its last frame
            return;
        }
        // The time counts from the start of the pass, over all peers. What is left waits for a
        // queued call, so the event loop gets to run in between.
        if (end >= peerLimits.inputPassNs) {
            *passOver = true;
            return;
        }
    }
}

void CoopSession::readPeerInput(CoopPeer* peer)
{
    if (peer->rxBuffer.readFrom(peer->socket, frameLimit(peer)) == 0)
        return;
    // Each read that still ends in mid-frame restarts the timer. It therefore limits the time
    // without progress, not the time a whole frame may take.
    if (peer->rxBuffer.endsMidFrame()) {
        if (!peer->stallTimer) {
            QTcpSocket* const peerSocket = peer->socket;
            peer->stallTimer = new QTimer(peerSocket);
            peer->stallTimer->setSingleShot(true);
            connect(peer->stallTimer, &QTimer::timeout, this, [this, peerSocket] { onFrameStalled(peerSocket); });
        }
        peer->stallTimer->start(peerLimits.frameStallMs);
    } else if (peer->stallTimer) {
        peer->stallTimer->stop();
    }
    // What the connections hold of frames still arriving is bounded in all:
    // the one that holds the most goes first.
    for (;;) {
        qint64 held = 0;
        CoopPeer* largest = nullptr;
        for (CoopPeer* p : std::as_const(peers)) {
            held += p->rxBuffer.held();
            if (!largest || p->rxBuffer.held() > largest->rxBuffer.held())
                largest = p;
        }
        // One drop may not be enough, so the sum is taken anew each time round. An empty list ends
        // the loop as well.
        if (held <= peerLimits.maxHeldInputBytes || !largest)
            return;
        blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: it holds %lld bytes of unfinished frames, the most of "
             "all (%lld in all, limit %lld)", largest->id, static_cast<long long>(largest->rxBuffer.held()),
             static_cast<long long>(held), static_cast<long long>(peerLimits.maxHeldInputBytes));
        dropPeer(largest->socket, false, QString());
    }
}

void CoopSession::onFrameStalled(QTcpSocket* peerSocket)
{
    CoopPeer* peer = findPeerBySocket(peerSocket);
    if (role != Role::Host || !peer || !peer->rxBuffer.endsMidFrame())
        return;
    // Frames waiting for their turn hold the reading back: not the peer's doing.
    if (peerHasInput(peer)) {
        peer->stallTimer->start(peerLimits.frameStallMs);
        return;
    }
    blog(LOG_WARNING, "[QL-Coop] dropping peer id=%d: its frame got no further within %d ms", peer->id,
         peerLimits.frameStallMs);
    dropPeer(peerSocket, false, QString());
}

void CoopSession::flushRelays()
{
    sinceFlush.start();
    // The list is taken out and the clock restarted before the first flush, because dropping a
    // peer during a flush sends a new user list and so adds sockets to unflushed again.
    const QList<QPointer<QTcpSocket>> targets = std::exchange(unflushed, {});
    for (const QPointer<QTcpSocket>& target : targets) {
        // A flush may find a connection reset and drop its peer on the spot.
        CoopPeer* peer = findPeerBySocket(target.data());
        if (!peer)
            continue;
        // Cleared before the flush, so that a relay written while it runs lists the socket again.
        peer->awaitingFlush = false;
        target->flush();
    }
}

void CoopSession::onPeerDisconnected()
{
    auto* peerSocket = qobject_cast<QTcpSocket*>(sender());
    CoopPeer* peer = findPeerBySocket(peerSocket);
    if (!peer)
        return;
    // What it sent before it left still counts; it goes once that is handled.
    if (peerHasInput(peer)) {
        // The record stays listed for now, but writeToPeer no longer writes to it because its
        // socket is not connected.
        peer->closing = true;
        queueInputContinuation();
        return;
    }
    dropPeer(peerSocket, false, QString());
}

FrameStatus CoopSession::handlePeerPayload(QTcpSocket* from, QByteArrayView payload)
{
    const CoopPeer* peer = findPeerBySocket(from);
    Stroke stroke;
    // Strokes take a short way that reads them directly from the payload. Whatever
    // readStrokePayload turns down, and everything sent before the hello, goes through the general
    // JSON parser below.
    if (peer && peer->helloReceived && readStrokePayload(payload, &stroke)) {
        const QString fromNick = peer->nick;
        // The relay frame is built as an argument, before strokeReceived is emitted. A slot of
        // that signal may drop the peer, which frees the buffer that the payload points into.
        relayPeerStroke(from, stroke, fromNick, relayStrokeFrame(payload, fromNick));
        return FrameStatus::Message;
    }
    QJsonObject msg;
    const FrameStatus status = parseMessage(payload, &msg);
    if (status == FrameStatus::Message)
        handlePeerMessage(from, msg);
    return status;
}

void CoopSession::relayPeerStroke(QTcpSocket* from, const Stroke& stroke, const QString& fromNick,
                                  const QByteArray& relay)
{
    // If a slot drops the sender here, the pointer still serves below, where it is only compared
    // and looked up; the relay then counts against nobody.
    emit strokeReceived(stroke, fromNick);
    broadcastFrame(relay, from, "stroke");
}

void CoopSession::handlePeerMessage(QTcpSocket* from, const QJsonObject& msg)
{
    CoopPeer* peer = findPeerBySocket(from);
    if (!peer)
        return;
    const QString type = msg.value("t").toString();

    if (type == "hello") {
        // A second hello is ignored, so a participant cannot change its nick or fetch the canvas
        // again.
        if (peer->helloReceived)
            return;
        // This peer is not counted yet: with a limit of 8, the eighth participant is let in and
        // the ninth is refused. The host itself is not part of the count.
        if (participantCount() >= peerLimits.maxPeers) {
            blog(LOG_WARNING, "[QL-Coop] refusing peer id=%d: %d participants (limit)", peer->id,
                 participantCount());
            dropPeer(from, true, kSessionFull);
            return;
        }
        const QString address = peer->address;
        const int fromAddress = int(std::count_if(peers.begin(), peers.end(), [&address](const CoopPeer* p) {
            return p->helloReceived && p->address == address;
        }));
        if (fromAddress >= peerLimits.maxPeersPerAddress) {
            blog(LOG_WARNING, "[QL-Coop] refusing peer id=%d: %d participants from %s (limit)", peer->id,
                 fromAddress, utf8(address).constData());
            dropPeer(from, true, kSessionFull);
            return;
        }
        peer->nick = sanitizeNick(msg.value("nick").toString());
        peer->helloReceived = true;
        // Copied because sendFrame may drop the peer, after which its record is gone.
        const int id = peer->id;
        const QString peerNick = peer->nick;

        QJsonObject welcome{{"t", "welcome"}, {"id", id}};
        if (canvasProvider) {
            const QImage image = canvasProvider();
            if (!image.isNull())
                welcome.insert("canvas", welcomeCanvas.encode(image));
        }
        QByteArray frame = encodeFrame(welcome);
        // Without its canvas the message holds only the type and the id, so the second frame fits.
        if (!frameWithinLimit(frame)) {
            blog(LOG_WARNING, "[QL-Coop] canvas too large for the welcome; peer id=%d starts blank", id);
            welcome.remove("canvas");
            frame = encodeFrame(welcome);
        }
        if (!sendFrame(from, frame))
            return; // dropped meanwhile
        blog(LOG_INFO, "[QL-Coop] peer id=%d joined as '%s'", id, utf8(peerNick).constData());
        broadcastUsers();
        return;
    }
    // Anything but a hello is ignored until the peer has introduced itself. Its hello timeout
    // keeps running meanwhile.
    if (!peer->helloReceived)
        return;

    if (type == "stroke") {
        Stroke stroke;
        // An invalid stroke is neither shown nor relayed, but its sender stays connected.
        if (!strokeFromJson(msg.value("stroke").toObject(), &stroke))
            return;
        // The received object goes on with "from" set, its stroke as decoded
        // here: out-of-range values stop at the host, which paints what it
        // relays; keys of the message that the host does not know go on.
        const QString fromNick = peer->nick;
        QJsonObject relayed = msg;
        relayed.insert("from", fromNick);
        relayed.insert("stroke", strokeToJson(stroke));
        relayPeerStroke(from, stroke, fromNick, encodeFrame(relayed));
    } else if (type == "clear") {
        // Copied before the signal, since a slot may drop the peer and the name is still needed
        // for the relay.
        const QString fromNick = peer->nick;
        emit clearReceived(fromNick);
        broadcast(QJsonObject{{"t", "clear"}, {"from", fromNick}}, from);
    } else if (type == "pong") {
        qint64 ts = 0;
        // Only the answer to the latest ping counts, and only once. A late answer to an earlier
        // ping or a made-up time stamp changes nothing.
        if (!peer->awaitingPong || !jsonNumberToInt64(msg.value("ts").toDouble(0.0), &ts)
            || ts != peer->lastPingSentMs)
            return;
        peer->awaitingPong = false;
        // A ping sent at 1000 and answered at 1045 gives 45 ms. Both times are the host's wall
        // clock, so setting that clock back in between can make the value negative.
        peer->pingMs = int(std::clamp<qint64>(nowMs() - ts, INT_MIN, INT_MAX));
        broadcastUsers();
    } else if (type == "bye") {
        dropPeer(from, false, QString());
    }
}

void CoopSession::onPingTick()
{
    if (role != Role::Host)
        return;
    const qint64 now = nowMs();
    // Current times in milliseconds lie far below 2^53, so the double holds them exactly and the
    // echoed value can be compared for equality.
    const QJsonObject ping{{"t", "ping"}, {"ts", double(now)}};
    QList<QTcpSocket*> targets;
    for (CoopPeer* peer : std::as_const(peers)) {
        if (peer->helloReceived && peer->socket) {
            peer->lastPingSentMs = now;
            peer->awaitingPong = true;
            targets.append(peer->socket);
        }
    }
    // Sending may drop a backlogged peer, and announcing that may drop more. The sockets were
    // therefore collected first, and each is looked up again before its turn.
    for (QTcpSocket* target : std::as_const(targets)) {
        if (findPeerBySocket(target))
            sendTo(target, ping);
    }
}

void CoopSession::onClientConnected()
{
    if (!socket)
        return;
    if (!welcomeTimer) {
        welcomeTimer = new QTimer(this);
        welcomeTimer->setSingleShot(true);
        connect(welcomeTimer, &QTimer::timeout, this, &CoopSession::onWelcomeTimeout);
    }
    welcomeTimer->start(peerLimits.welcomeTimeoutMs);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The hello has to be the first message, since the host ignores others until it has come.
    sendTo(socket, QJsonObject{{"t", "hello"}, {"nick", nick}, {"ver", 1}});
}

void CoopSession::onClientReadyRead()
{
    if (socket && role == Role::Client && !inputContinuationQueued)
        serveClientInput();
}

void CoopSession::serveClientInput()
{
    if (servingInput || role != Role::Client || !socket)
        return;
    const QScopedValueRollback<bool> serving(servingInput, true);
    // A handler may end this session (and a slot may even start another),
    // so keep reading only while this very socket is still the session's.
    QTcpSocket* const current = socket;
    QElapsedTimer pass;
    pass.start();
    while (role == Role::Client && socket == current) {
        if (pass.nsecsElapsed() >= peerLimits.inputPassNs) {
            // hostClosed alone is reason enough for another pass: with no bytes left, that pass is
            // what ends the session.
            if (rxBuffer.holdsWholeFrame() || socket->bytesAvailable() > 0 || hostClosed)
                queueInputContinuation();
            return;
        }
        // A host still sending a frame (a large drawing over a slow link)
        // gets its time; whole frames that are no welcome give it none.
        if (rxBuffer.readFrom(socket) > 0 && !welcomed && welcomeTimer && rxBuffer.endsMidFrame())
            welcomeTimer->start(peerLimits.welcomeTimeoutMs);
        QByteArrayView payload;
        FrameStatus status = rxBuffer.takePayload(&payload);
        if (status == FrameStatus::Incomplete) {
            // The host can send no more, so the unfinished frame is given up and the postponed
            // disconnect is completed.
            if (hostClosed)
                onClientDisconnected();
            return;
        }
        if (status == FrameStatus::Message)
            status = handleHostPayload(payload);
        if (status != FrameStatus::Message) {
            blog(LOG_WARNING, "[QL-Coop] protocol error from host: %s", frameErrorText(status));
            endSession(true);
            emit connectionError("Protocol error.");
            return;
        }
        // This also holds when the handler has ended the session: the buffer was cleared then, so
        // its size and offset are both 0.
        rxBuffer.dropHandled();
    }
}

FrameStatus CoopSession::handleHostPayload(QByteArrayView payload)
{
    Stroke stroke;
    QString fromNick;
    if (readStrokePayload(payload, &stroke, &fromNick)) {
        // A slot may stop the session and so clear the buffer behind the payload, which is not
        // used after this point.
        emit strokeReceived(stroke, fromNick);
        return FrameStatus::Message;
    }
    QJsonObject msg;
    const FrameStatus status = parseMessage(payload, &msg);
    if (status == FrameStatus::Message)
        handleHostMessage(msg);
    return status;
}

void CoopSession::handleHostMessage(const QJsonObject& msg)
{
    const QString type = msg.value("t").toString();
    if (type == "welcome") {
        myId = msg.value("id").toInt(0);
        // Set before the signals below, so that edits made in their slots are written to the
        // socket and not queued.
        welcomed = true;
        if (welcomeTimer) {
            welcomeTimer->stop();
            welcomeTimer->deleteLater();
            welcomeTimer = nullptr;
        }
        // Slots of canvasStateReceived and connectedToHost may stop this session or join another.
        // The waiting edits are sent only if this very socket is still in use.
        QTcpSocket* const current = socket;
        if (msg.contains("canvas")) {
            const QImage image = decodeCanvas(msg.value("canvas").toString());
            if (!image.isNull())
                emit canvasStateReceived(image);
        }
        blog(LOG_INFO, "[QL-Coop] welcomed by host (my id=%d)", myId);
        emit connectedToHost();
        // What was drawn while connecting goes out now, after the listeners
        // have adopted the host's canvas.
        if (role == Role::Client && socket == current && welcomed) {
            const QList<QByteArray> pending = std::exchange(pendingUntilWelcome, {});
            pendingBytes = 0;
            for (const QByteArray& frame : pending)
                writeFrame(socket, frame);
        }
    } else if (type == "users") {
        QList<CoopUser> list;
        const QJsonArray array = msg.value("users").toArray();
        // A host lists itself and at most kMaxPeers participants; a longer
        // list (one that fills a frame with entries) would only freeze the
        // users popup, which builds a row per entry.
        if (array.size() > kMaxUsersListed)
            blog(LOG_WARNING, "[QL-Coop] host sent %lld users; showing the first %d",
                 static_cast<long long>(array.size()), kMaxUsersListed);
        for (const QJsonValue& v : array) {
            if (list.size() >= kMaxUsersListed)
                break;
            const QJsonObject o = v.toObject();
            CoopUser u;
            u.id = o.value("id").toInt(0);
            // Held to what the host's own sanitising lets through, as the
            // popup shows it on one line.
            u.nick = sanitizeNick(o.value("nick").toString());
            // A missing ping reads as -1, which sets it apart from a measured 0.
            u.pingMs = o.value("ping").toInt(-1);
            u.isHost = o.value("host").toBool(false);
            u.isYou = u.id == myId;
            list.append(u);
        }
        userList = list;
        emit usersChanged(userList);
    } else if (type == "stroke") {
        Stroke stroke;
        if (strokeFromJson(msg.value("stroke").toObject(), &stroke))
            emit strokeReceived(stroke, msg.value("from").toString());
    } else if (type == "clear") {
        emit clearReceived(msg.value("from").toString());
    } else if (type == "ping") {
        sendTo(socket, QJsonObject{{"t", "pong"}, {"ts", msg.value("ts")}});
        // Every ping is answered, with its "ts" whatever it holds: a host
        // that sends pings and never reads would have the answers pile up
        // here without end.
        if (socket && socket->bytesToWrite() > peerLimits.maxPendingOutputBytes) {
            blog(LOG_WARNING, "[QL-Coop] leaving: %lld bytes of output the host does not take up (limit %lld)",
                 static_cast<long long>(socket->bytesToWrite()),
                 static_cast<long long>(peerLimits.maxPendingOutputBytes));
            endSession(true);
            emit connectionError("Lost connection to the host.");
        }
    } else if (type == "kick") {
        // The reason comes from the host and is meant to be shown, so its length and number of
        // lines are limited here.
        const QString reason = shortenPeerText(msg.value("reason").toString(kDefaultKickedReason));
        blog(LOG_INFO, "[QL-Coop] kicked: %s", utf8(reason).constData());
        // Ending the session first cuts the socket's signals, so the host closing the connection
        // right after the kick does not add a connection error.
        endSession(true);
        emit kicked(reason);
    }
}

void CoopSession::onClientErrorOccurred()
{
    if (!socket)
        return;
    // The text is fetched first because serving the input below may end the session and set the
    // socket to null.
    const QString text = socket->errorString();
    blog(LOG_WARNING, "[QL-Coop] join error: %s", utf8(text).constData());
    // What the host sent before the error (its welcome, or a kick saying
    // why) is handled first.
    serveClientInput();
    // If the input held a kick, the role is already None and no second message follows. After the
    // welcome the error is only logged here, and onClientDisconnected reports the loss.
    if (role == Role::Client && !welcomed) {
        endSession(false);
        emit connectionError(text);
    }
}

void CoopSession::onClientDisconnected()
{
    if (role != Role::Client)
        return;
    // The host's last frames (a kick, say) are handled before the end.
    if (socket && (rxBuffer.holdsWholeFrame() || socket->bytesAvailable() > 0)) {
        hostClosed = true;
        // The queued pass works through the remaining frames and then calls this function again,
        // which by that time finds nothing left to read.
        queueInputContinuation();
        return;
    }
    blog(LOG_INFO, "[QL-Coop] disconnected from host");
    // Kept because endSession resets it, and the wording of the error depends on it.
    const bool wasWelcomed = welcomed;
    endSession(true);
    emit connectionError(wasWelcomed ? "Lost connection to the host." : "Could not connect to the host.");
}
