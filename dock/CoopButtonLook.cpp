/*
 * Maps a session state to the button's style sheet, icon colour flag and tool tip; the two states
 * with a live session share one green sheet, and the port matters only while hosting.
 */
#include "dock/CoopButtonLook.h"

CoopButtonLook coopButtonLook(CoopButtonState state, int hostPort)
{
    static const QString green = QStringLiteral(
        "QPushButton { background-color: #2e8b2e; border: 1px solid #246b24; border-radius: 4px; }");
    switch (state) {
    case CoopButtonState::Connecting:
        return {QStringLiteral("QPushButton { background-color: #c8861a; border: 1px solid #9c6712; "
                               "border-radius: 4px; }"),
                true, QStringLiteral("Connecting to host\u2026")};
    case CoopButtonState::Hosting:
        return {green, true, QStringLiteral("Hosting co-op on port %1 \u2014 click to stop").arg(hostPort)};
    case CoopButtonState::Joined:
        return {green, true, QStringLiteral("Connected to a co-op session \u2014 click to leave")};
    // Idle leaves the switch for the return below, which keeps the theme's look through an empty
    // style sheet.
    case CoopButtonState::Idle:
        break;
    }
    return {QString(), false, QStringLiteral("Host or join a Quenlark: Riza co-op session")};
}
