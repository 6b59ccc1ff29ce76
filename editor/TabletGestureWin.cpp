/*
 * Recognises one native Windows message by its event type and number and answers it with two
 * disable flags; builds for other platforms get a version that answers nothing.
 */
#include "editor/TabletGestureWin.h"

#ifdef Q_OS_WIN
#include <windows.h>

namespace {
constexpr UINT kTabletQuerySystemGestureStatus = 0x02CC; // WM_TABLET_QUERYSYSTEMGESTURESTATUS
constexpr qintptr kDisablePressAndHold = 0x00000001;     // TABLET_DISABLE_PRESSANDHOLD
constexpr qintptr kDisableFlicks = 0x00010000;           // TABLET_DISABLE_FLICKS
} // namespace

bool answerTabletGestureQuery(const QByteArray& eventType, void* message, qintptr* result)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    if (static_cast<const MSG*>(message)->message != kTabletQuerySystemGestureStatus)
        return false;
    // Both bits go into one answer, 0x00010001; without a result pointer the message still counts
    // as handled.
    if (result)
        *result = kDisablePressAndHold | kDisableFlicks;
    return true;
}

#else

bool answerTabletGestureQuery(const QByteArray&, void*, qintptr*)
{
    return false;
}

#endif
