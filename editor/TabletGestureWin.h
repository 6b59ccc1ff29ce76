#pragma once
// Windows asks every window under a pen whether to turn press-and-hold into
// a right click and to read flicks as gestures; the editor says no to both,
// so that a held pen keeps drawing. Elsewhere there is no such question.

#include <QByteArray>
#include <QtGlobal>

// True when `message` (a native event of eventType) was Windows' tablet
// gesture query and has been answered in *result; false for every other
// message and on every other platform.
bool answerTabletGestureQuery(const QByteArray& eventType, void* message, qintptr* result);
