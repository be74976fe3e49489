// Shared by the window-layer and display tests: one offscreen application per
// process, message boxes answered and recorded instead of shown, and a loop that
// runs events until a condition holds (with a generous limit, never an exact time).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/MainThread.h"

namespace zelk::test {

inline constexpr int kGenerousMs = 20000;

class MessageBoxes {
public:
    static MessageBoxes& Instance() {
        static MessageBoxes boxes;
        return boxes;
    }
    void Add(const std::string& message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

inline void EnsureApplication() {
    static const bool ready = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Application().Initialize();
        SetMessageDlgHook([](const std::string& message, TMsgDlgType, TMsgDlgButtons) {
            MessageBoxes::Instance().Add(message);
            return mrOk;
        });
        return true;
    }();
    (void)ready;
}

// Runs the event loop (and the calls handed to the main thread) until done()
// holds; false when it still does not after timeoutMs.
template <typename Done>
bool PumpUntil(Done done, int timeoutMs = kGenerousMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QTimer heartbeat;
    heartbeat.start(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for a while; for checking that something does not happen.
inline void PumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + kGenerousMs);
}

}  // namespace zelk::test
