/*
 * Keeps one process-wide report hook behind a mutex; a report runs it, or prints to stderr when it
 * is empty, then leaves through Abort.
 */
#include "VCLUtils.h"

#include <cstdio>
#include <mutex>

#include "platform/base/Errors.h"

namespace zelk {

namespace {
std::mutex hookMutex;
TNotImplementedHook& Hook() {
    static TNotImplementedHook hook;
    return hook;
}
}  // namespace

void SetNotImplementedHook(TNotImplementedHook hook) {
    std::lock_guard lock(hookMutex);
    Hook() = std::move(hook);
}

void ReportNotImplemented() {
    TNotImplementedHook hook;
    {
        // Copied under the lock but called outside it, so a hook may itself call
        // SetNotImplementedHook without deadlocking.
        std::lock_guard lock(hookMutex);
        hook = Hook();
    }
    if (hook)
        hook(SNotImplemented);
    else
        std::fprintf(stderr, "%s\n", SNotImplemented);
    Abort();
}

}  // namespace zelk
