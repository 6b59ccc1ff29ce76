#pragma once
// The co-op wire format: 4-byte big-endian length + compact JSON object.

#include "canvas/Stroke.h"

#include <QByteArray>
#include <QJsonObject>

// A receiver accepts payloads up to this many bytes, this value included.
constexpr quint32 kMaxFrameBytes = 67108864;

QByteArray encodeFrame(const QJsonObject& obj);
QJsonObject strokeToJson(const Stroke& s);
// False: the stroke is invalid and must be neither painted nor relayed.
bool strokeFromJson(const QJsonObject& obj, Stroke* out);
