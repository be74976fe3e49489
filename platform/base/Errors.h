// Exceptions of the platform layer. Every error carries a fixed English message;
// the messages are part of the system's behaviour and are tested word for word.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace zelk {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

#define ZELK_EXCEPTION(Name, Base)                                              \
    class Name : public Base {                                                  \
    public:                                                                     \
        explicit Name(const std::string& message) : Base(message) {}            \
    }

ZELK_EXCEPTION(EAbort, Exception);
ZELK_EXCEPTION(EInvalidGraphic, Exception);
ZELK_EXCEPTION(EInvalidGraphicOperation, Exception);
ZELK_EXCEPTION(EStreamError, Exception);
ZELK_EXCEPTION(EReadError, EStreamError);
ZELK_EXCEPTION(EWriteError, EStreamError);
ZELK_EXCEPTION(EFOpenError, EStreamError);
ZELK_EXCEPTION(EFCreateError, EStreamError);
ZELK_EXCEPTION(EListError, Exception);
ZELK_EXCEPTION(EConvertError, Exception);
ZELK_EXCEPTION(EOutOfResources, Exception);
ZELK_EXCEPTION(EOutOfMemory, Exception);
ZELK_EXCEPTION(EClassNotFound, Exception);

#undef ZELK_EXCEPTION

// Fixed messages.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* STempFileError = "Cannot create a temporary file in folder \"%s\" to replace \"%s\". %s";
inline constexpr const char* SOperationAborted = "Operation aborted";

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The silent abort: unwinds without an error report.
[[noreturn]] void Abort();

inline constexpr const char* SNotImplemented = "Функция не реализована";

// Shows "Функция не реализована" (a message box once the window layer has
// installed its hook, a line on stderr without one), then aborts silently with
// EAbort.
[[noreturn]] void ReportNotImplemented();

// The hook that shows the report; the window layer installs a message box. An
// empty hook restores the default (one line on stderr).
using TNotImplementedHook = std::function<void(const std::string& message)>;
void SetNotImplementedHook(TNotImplementedHook hook);

// StrToInt with the platform's conversion error.
int StrToInt(const std::string& text);

}  // namespace zelk
