#pragma once
// The direct writer and reader of "stroke" messages, the one message that
// travels at drawing speed. The writer gives, byte for byte, the frame that
// encodeFrame gives for {"t": "stroke", "stroke": strokeToJson(s)} (and
// "from", as the host sends and relays them), without building JSON
// objects. The reader takes only payloads in exactly that form, so what it
// takes decodes as QJsonDocument and strokeFromJson decode it; every other
// payload is left to them.

#include "canvas/Stroke.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The frame of {"t": "stroke", "stroke": strokeToJson(s)}, as a client sends it.
QByteArray encodeStrokeFrame(const Stroke& s);
// The same with "from": from, as the host sends its own strokes.
QByteArray encodeStrokeFrame(const Stroke& s, QStringView from);
// A client's stroke message that readStrokePayload took without "from", as
// the host relays it: the same object with "from": from.
QByteArray relayStrokeFrame(QByteArrayView payload, QStringView from);

// True when payload is exactly what the writer above writes for the stroke
// it decodes to: then *out holds that stroke as strokeFromJson decodes it
// and, when `from` is given, *from the message's "from". With `from` null a
// message that carries "from" is not taken, with it one that does not.
bool readStrokePayload(QByteArrayView payload, Stroke* out, QString* from = nullptr);

// A string as QJsonDocument writes it, quotes included.
void appendJsonString(QByteArray* out, QStringView s);
// A number held as a double (strokeToJson's coordinates and width), as
// QJsonDocument writes it.
void appendJsonDouble(QByteArray* out, double v);
