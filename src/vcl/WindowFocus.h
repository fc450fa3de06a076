#pragma once

#include <QtGlobal>

// Who has the keyboard focus on the desktop, as far as the window system
// tells, and handing it back: for a program that brings its window back
// over another program's without taking the focus from the user.
struct TDesktopFocus
{
    enum Kind {
        Ours,        // a window of this program
        Program,     // a window of the program named to FocusNow
        Elsewhere,   // a window of some other program
        Unknown      // no window system, or it does not say
    };
    Kind kind = Unknown;
    quint32 window = 0;   // the window system's id of the focused window, when known
};

// Where the focus is now; program names the other program by its process
// name (e.g. "soffice.bin").
TDesktopFocus FocusNow(const char* program);

// Asks the window manager to give the focus to that window (of any program).
void GiveFocusTo(quint32 window);
