/*
 * Supplies formatted messages, the silent abort, the not-implemented report and strict integer
 * parsing. One shared hook decides how that report is shown, and storing and reading it take the
 * same mutex. Reports and failed conversions end in exceptions, so callers get no error code to
 * test.
 */
#include "Errors.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace zelk {

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the second
    // pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        result.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}

void Abort() { throw EAbort(SOperationAborted); }

namespace {
std::mutex notImplementedMutex;
TNotImplementedHook& NotImplementedHook() {
    static TNotImplementedHook hook;
    return hook;
}
}  // namespace

void SetNotImplementedHook(TNotImplementedHook hook) {
    std::lock_guard lock(notImplementedMutex);
    NotImplementedHook() = std::move(hook);
}

void ReportNotImplemented() {
    TNotImplementedHook hook;
    {
        std::lock_guard lock(notImplementedMutex);
        // Copied under the lock but called after its release, so a hook may itself install another
        // hook without deadlock.
        hook = NotImplementedHook();
    }
    if (hook)
        hook(SNotImplemented);
    else
        std::fprintf(stderr, "%s\n", SNotImplemented);
    Abort();
}

int StrToInt(const std::string& text) {
    // Leading and trailing blanks are not part of a number.
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol does not clear errno, so a stale ERANGE would reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    const bool empty = end == begin;
    const bool overflow = errno == ERANGE || value < INT_MIN || value > INT_MAX;
    const bool trailing = end != nullptr && *end != '\0';
    // strtol skips leading blanks by itself, so " 12" has to be caught here.
    const bool leadingSpace = !text.empty() && (text[0] == ' ' || text[0] == '\t');
    if (empty || overflow || trailing || leadingSpace)
        throw EConvertError(Format(SInvalidInteger, text.c_str()));
    return static_cast<int>(value);
}

}  // namespace zelk
