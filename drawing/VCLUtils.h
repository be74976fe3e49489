// Small helpers shared by the engines and the display: the not-implemented report,
// zero-filled working memory, and (in KeyedDraw.h) the keyed drawing routines.
// Nothing here needs the window system; the ui layer plugs in the message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/ZeroedMemory.h"

namespace zelk {

inline constexpr const char* SNotImplemented = "Функция не реализована";

// Shows "Функция не реализована" (a message box once the ui layer has installed its
// hook, stderr headless), puts the screen cursor back to the default, then aborts
// silently with EAbort.
[[noreturn]] void ReportNotImplemented();

// The hook that shows the report; the ui layer installs a message box. An empty
// hook restores the headless default (one line on stderr).
using TNotImplementedHook = std::function<void(const std::string& message)>;
void SetNotImplementedHook(TNotImplementedHook hook);

// A zero-filled block of working memory, released with its owner on every path.
using TZeroBlock = TZeroedMemory;
inline TZeroBlock AllocZeroed(size_t size) { return TZeroBlock(size); }

}  // namespace zelk
