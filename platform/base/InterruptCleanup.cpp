#include "platform/base/InterruptCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace zelk {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Staging folder, its created parents, one temporary file at a time: a few suffice.
constexpr int kSlots = 16;

// Filled and cleared only with the signals blocked, read only by the handler.
struct Slot {
    volatile sig_atomic_t used = 0;
    volatile sig_atomic_t kind = 0;
    unsigned long order = 0;
    char path[PATH_MAX];
};

Slot slots[kSlots];
unsigned long nextOrder = 1;
std::mutex slotsLock;
std::atomic<bool> installed{false};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// The files directly inside a folder, then the folder, with nothing but system
// calls (nothing here may allocate or take a lock).
void RemoveFlatFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                struct Entry {
                    uint64_t inode;
                    int64_t offset;
                    unsigned short length;
                    unsigned char type;
                    char name[1];
                };
                const auto* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->length;
                if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
                ::unlinkat(fd, e->name, 0);
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void OnInterrupt(int signal) {
    // Newest first: a temporary file before its folder, a folder before its parents.
    for (;;) {
        int newest = -1;
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].used != 0 && (newest < 0 || slots[i].order > slots[newest].order)) newest = i;
        if (newest < 0) break;
        const auto kind = static_cast<TRemoveOnInterrupt::Kind>(slots[newest].kind);
        if (kind == TRemoveOnInterrupt::Kind::Folder)
            RemoveFlatFolder(slots[newest].path);
        else if (kind == TRemoveOnInterrupt::Kind::EmptyFolder)
            ::rmdir(slots[newest].path);
        else
            ::unlink(slots[newest].path);
        slots[newest].used = 0;
    }
    // Ends the process as the signal does by default.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

// Changes to the slots happen with the signals held, so the handler never sees
// half a path.
class SlotsHeld {
public:
    SlotsHeld() : lock_(slotsLock) {
        const sigset_t set = InterruptSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SlotsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    std::lock_guard<std::mutex> lock_;
    sigset_t saved_;
};

}  // namespace

void InstallInterruptCleanup() {
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSignals();  // one cleanup at a time
    for (int s : kSignals) {
        struct sigaction previous {};
        ::sigaction(s, nullptr, &previous);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

TRemoveOnInterrupt::TRemoveOnInterrupt(const std::string& path, Kind kind) {
    if (path.size() >= PATH_MAX) return;
    SlotsHeld held;
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used != 0) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].kind = static_cast<sig_atomic_t>(kind);
        slots[i].order = nextOrder++;
        slots[i].used = 1;
        slot_ = i;
        return;
    }
}

TRemoveOnInterrupt& TRemoveOnInterrupt::operator=(TRemoveOnInterrupt&& other) noexcept {
    if (this != &other) {
        Release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void TRemoveOnInterrupt::Release() {
    if (slot_ < 0) return;
    SlotsHeld held;
    slots[slot_].used = 0;
    slot_ = -1;
}

TInterruptsHeld::TInterruptsHeld() {
    const sigset_t set = InterruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

TInterruptsHeld::~TInterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace zelk
