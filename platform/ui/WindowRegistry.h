// Private to platform/ui: the table of window handles behind Windows.h.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "Messages.h"
#include "platform/base/Gdi.h"
#include "platform/base/Types.h"

namespace zelk::ui_detail {

// What a worker (or the main thread) drew through a window's device context:
// the window's picture and the rectangle of it that was painted.
//
// A control may also hand over a picture of its own that it goes on drawing
// into (a live picture): its pixel (0, 0) lies at origin in the window, guard is
// held by every paint into it, and from is the control. The control keeps its own
// live picture and presents from it under the guard, so a part drawn into it
// reaches the screen without a copy; other controls copy what they show of it.
struct TWindowPicture {
    TWindowPicture() = default;
    TWindowPicture(std::shared_ptr<TSurface> picture, const TRect& painted)
        : surface(std::move(picture)), rect(painted) {}
    TWindowPicture(std::shared_ptr<TSurface> picture, const TRect& painted, TPoint at, std::shared_ptr<std::mutex> lock,
                   const void* control)
        : surface(std::move(picture)), rect(painted), origin(at), guard(std::move(lock)), from(control) {}

    std::shared_ptr<TSurface> surface;
    TRect rect;
    TPoint origin{};
    std::shared_ptr<std::mutex> guard;
    const void* from = nullptr;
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
// Hands a picture to the window's present method: at once on the main thread,
// posted to it from any other.
void PresentPicture(HWND window, const TWindowPicture& picture);

}  // namespace zelk::ui_detail
