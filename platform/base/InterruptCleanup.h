// What a run that is interrupted (SIGINT, SIGTERM, SIGHUP) removes before it ends:
// the temporary files and folders it is working in. The process then ends as the
// signal would have ended it, so a shell sees the usual status (128 + signal).
#pragma once

#include <signal.h>

#include <string>

namespace zelk {

// Installs the handlers once; later calls do nothing. Until then nothing is removed.
void InstallInterruptCleanup();

// A path removed on interruption while the guard lives: a file, a folder with the
// files directly inside it (a staging folder holds no folders of its own), or a
// folder only while it is empty (one made on the way to the output).
// Guards made later are removed first, so a folder goes after the files and folders
// made inside it.
class TRemoveOnInterrupt {
public:
    enum class Kind { File, Folder, EmptyFolder };
    TRemoveOnInterrupt() = default;
    TRemoveOnInterrupt(const std::string& path, Kind kind);
    ~TRemoveOnInterrupt() { Release(); }
    TRemoveOnInterrupt(TRemoveOnInterrupt&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    TRemoveOnInterrupt& operator=(TRemoveOnInterrupt&& other) noexcept;
    TRemoveOnInterrupt(const TRemoveOnInterrupt&) = delete;
    TRemoveOnInterrupt& operator=(const TRemoveOnInterrupt&) = delete;

    // The path is no longer this run's to remove (moved into place, or removed).
    void Release();

private:
    int slot_ = -1;
};

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: a step that must not be
// cut in the middle (moving finished files into place) completes, and the signal
// takes effect after it.
class TInterruptsHeld {
public:
    TInterruptsHeld();
    ~TInterruptsHeld();
    TInterruptsHeld(const TInterruptsHeld&) = delete;
    TInterruptsHeld& operator=(const TInterruptsHeld&) = delete;

private:
    sigset_t saved_;
};

}  // namespace zelk
