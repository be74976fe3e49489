// Inside the library only: the engines raise their own exceptions; callers get
// zelk::gif::Error.
#pragma once

#include <zelk/gif.h>

#include <cstdint>
#include <exception>

namespace zelk::gif {

// Throws error again as an Error: the engine's message with its code, found at
// offset (a not_a_gif error at byte 0). An Error passes as it is; anything that is
// neither an engine error nor a failed allocation passes unchanged.
[[noreturn]] void ThrowTranslated(std::exception_ptr error, std::uint64_t offset);

}  // namespace zelk::gif
