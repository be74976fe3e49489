// The application object: the Qt application, the message loop, the main form
// and the default handling of exceptions that leave a handler.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "platform/base/Classes.h"

class QApplication;

namespace zelk {

class TForm;

using TExceptionEvent = std::function<void(TObject* sender, const std::exception& error)>;

class TApplication : public TComponent {
public:
    ZELK_CLASS_NAME(TApplication)
    TApplication();
    ~TApplication() override;

    // Creates the Qt application when there is none, takes the system colours
    // from its palette and connects the main-thread call list to its loop.
    void Initialize();
    // The first form created becomes the main form; the application owns it.
    template <typename T>
    void CreateForm(T*& reference) {
        reference = new T(this);
        if (mainForm_ == nullptr) mainForm_ = reference;
    }
    TForm* MainForm() const { return mainForm_; }
    // Shows the main form and runs the loop until Terminate or the main form closes.
    void Run();
    // Ends the loop; any thread.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    std::thread::id MainThreadID() const;
    // Runs the events that are waiting (main thread).
    void ProcessMessages();

    // Called inside a catch handler: EAbort goes unreported; otherwise OnException
    // when assigned, else ShowException. The program goes on.
    void HandleException(TObject* sender);
    // A message box with the error's text. From a worker it is shown later on
    // the main thread; the worker does not wait for it.
    void ShowException(const std::exception& error);
    TExceptionEvent OnException;

private:
    TForm* mainForm_ = nullptr;
    std::atomic<bool> terminated_{false};
};

TApplication& Application();

}  // namespace zelk
