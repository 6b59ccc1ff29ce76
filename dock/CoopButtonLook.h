#pragma once
// The co-op button's look for each state of the session, as a plain
// function: its style sheet, whether the icon is white, and its tool tip.

#include <QString>

enum class CoopButtonState {
    Idle,       // no session
    Connecting, // a join waiting for the host's welcome
    Hosting,
    Joined,
};

struct CoopButtonLook {
    QString styleSheet; // empty: the theme's own look
    bool whiteIcon = false; // else the palette's button text colour
    QString toolTip;
};

// `hostPort` fills the hosting tool tip.
CoopButtonLook coopButtonLook(CoopButtonState state, int hostPort);
