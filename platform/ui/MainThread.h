// Calls handed to the main thread. Qt widgets may only be touched there, and Qt's
// own cross-thread hand-offs hide their synchronisation from ThreadSanitizer, so the
// hand-off is ours: a call list under a std::mutex and a condition variable for the
// answer. Qt only wakes the main loop (an eventfd watched by a QSocketNotifier).
#pragma once

#include <functional>
#include <thread>

namespace zelk {

// The thread that started the program (recorded before main runs).
std::thread::id MainThreadID();
bool InMainThread();

using TMainThreadCall = std::function<void()>;

// Runs call on the main thread later and returns at once. An exception it raises
// goes to the application's exception handling.
void PostToMainThread(TMainThreadCall call);

// Runs every call handed over so far, in order (main thread only); says whether
// any ran. The main loop does this by itself once the application is initialised.
bool CheckSynchronize();

// Waits on the main thread until a call is handed over or the timeout passes, then
// runs what is there; for loops that wait for a worker without the event loop.
bool WaitAndCheckSynchronize(int timeoutMs);

// The application connects the call list to the Qt event loop (and disconnects it).
void AttachMainLoopWakeup();
void DetachMainLoopWakeup();

}  // namespace zelk
