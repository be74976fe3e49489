// zelk::gif::Error, and the one place where the engines' errors become it.
#include "library/ErrorTranslation.h"

#include <cstring>
#include <new>
#include <system_error>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk::gif {

Error::Error(ErrorCode code, const std::string& message, std::uint64_t offset)
    : std::runtime_error(message), code_(code), offset_(offset) {}

namespace {

bool Says(const std::exception& e, const char* text) { return std::strcmp(e.what(), text) == 0; }

// The order decides when an exception fits several tests: a read error that is also a stream error
// comes out as truncated, not input_output. Engine errors that no test matches count as
// damaged_data.
ErrorCode CodeOf(const Exception& e) {
    if (dynamic_cast<const EOutOfResources*>(&e) != nullptr) return ErrorCode::too_large;
    if (dynamic_cast<const EOutOfMemory*>(&e) != nullptr) return ErrorCode::out_of_memory;
    // Recognised by its text alone, so the engine must raise it with exactly this message.
    if (Says(e, SUnknownGIFVersion)) return ErrorCode::not_a_gif;
    if (dynamic_cast<const EReadError*>(&e) != nullptr || Says(e, SReadError)) return ErrorCode::truncated;
    if (dynamic_cast<const EStreamError*>(&e) != nullptr) return ErrorCode::input_output;
    return ErrorCode::damaged_data;
}

}  // namespace

// Rethrows so that the handlers can sort the exception by type. A type no handler names leaves the
// function unchanged.
void ThrowTranslated(std::exception_ptr error, std::uint64_t offset) {
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        throw;
    } catch (const Exception& e) {
        const ErrorCode code = CodeOf(e);
        throw Error(code, e.what(), code == ErrorCode::not_a_gif ? 0 : offset);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, "Out of memory", offset);
    }
}

}  // namespace zelk::gif
