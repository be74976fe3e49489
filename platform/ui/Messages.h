// Window messages as the units send them: a number and two parameters, answered
// with a result. Only the messages the units use are named here.
#pragma once

#include <cstdint>
#include <functional>

namespace zelk {

inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_QUERYNEWPALETTE = 0x030F;

struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

// A window handle: an identifier the window registry hands out; 0 is no window.
// Identifiers are never reused, so a handle kept after its window went away
// simply finds nothing.
using HWND = uintptr_t;

using TWndMethod = std::function<void(TMessage& message)>;

}  // namespace zelk
