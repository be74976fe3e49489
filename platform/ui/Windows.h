// Window handles, messages, window timers and device contexts of windows.
// Hidden windows (AllocateHWnd) receive messages through a method; window timers
// are QTimers that send WM_TIMER. Device contexts of windows draw on the
// platform's own surfaces: a worker never touches a Qt widget, it paints into a
// picture that the main thread presents when the context is released.
#pragma once

#include <cstdint>

#include "Messages.h"
#include "platform/base/Gdi.h"

namespace zelk {

// A hidden window whose messages go to method (main thread only).
HWND AllocateHWnd(TWndMethod method);
// Also stops the window's timers.
void DeallocateHWnd(HWND window);
// The default answer to a message nobody handles.
intptr_t DefWindowProc(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Sends WM_TIMER with id to window every elapseMs milliseconds; returns id, or 0
// when no timer could be set (an unknown window, or the test hook below).
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapseMs, void* timerProc);
bool KillTimer(HWND window, uintptr_t id);
// While set, SetTimer fails as when the system has no timer left (tests only).
void SetTimerFailsForTesting(bool fail);

// Main thread: handles the message now. Posting works from any thread; the
// message is handled on the main thread later, or dropped if the window is gone.
intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// GetDC(0) is the screen's context (for compatible bitmaps); GetDC of a window
// draws on a picture of the window's client area, from any thread. ReleaseDC hands
// what was drawn inside the context's clip box to the main thread, which presents
// it in the controls it covers.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Moves the context's origin by (dx, dy): what is drawn at (0, 0) lands at (dx, dy).
void MoveWindowOrg(HDC dc, int dx, int dy);

}  // namespace zelk
