// Private to platform/ui: the table of window handles behind Windows.h.
#pragma once

#include <functional>
#include <memory>

#include "Messages.h"
#include "platform/base/Gdi.h"
#include "platform/base/Types.h"

namespace zelk::ui_detail {

// What a worker (or the main thread) drew through a window's device context:
// the window's picture and the rectangle of it that was painted.
struct TWindowPicture {
    std::shared_ptr<TSurface> surface;
    TRect rect;
};

using TPresentMethod = std::function<void(const TWindowPicture& picture)>;

// The smallest rectangle (window coordinates) outside which after shows the same
// pixels as before: empty when nothing changed, all of after's rectangle when the
// two cover different rectangles or pictures of different sizes.
TRect ChangedRect(const TWindowPicture& before, const TWindowPicture& after);

// A window of a control: messages go to proc, pictures to present (both on the
// main thread). Returns its handle.
HWND RegisterWindow(TWndMethod proc, TPresentMethod present);
void UnregisterWindow(HWND window);
// The size of the pictures GetDC hands out for the window.
void SetWindowClientSize(HWND window, int width, int height);

// A device context over a picture of the window's client area, with the picture
// itself; ReleaseWindowDC(..., present = false) only gives the picture back.
HDC AcquireWindowDC(HWND window, std::shared_ptr<TSurface>* surface);
void ReleaseWindowDC(HWND window, HDC dc, bool present);

}  // namespace zelk::ui_detail
