/*
 * Starts Qt, runs its event loop and turns exceptions into message boxes or OnException calls.
 * Initialize must come before Run, which needs the QApplication. Work that touches the loop or
 * shows an error is posted to the main thread when a worker asks for it, while the terminated flag
 * is atomic and set directly.
 */
#include "Application.h"

#include <QApplication>
#include <QPalette>

#include "Dialogs.h"
#include "Forms.h"
#include "MainThread.h"
#include "platform/base/Errors.h"
#include "platform/base/Errors.h"
#include "platform/base/Types.h"

namespace zelk {

namespace {

TColor ToColor(const QColor& c) { return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())); }

// Copies the palette's colours once; a later palette change reaches the table only through another
// call.
void TakeSystemColors() {
    const QPalette palette = QApplication::palette();
    SetSystemColor(COLOR_WINDOW, ToColor(palette.color(QPalette::Base)));
    SetSystemColor(COLOR_WINDOWTEXT, ToColor(palette.color(QPalette::Text)));
    SetSystemColor(COLOR_BTNFACE, ToColor(palette.color(QPalette::Button)));
    SetSystemColor(COLOR_BTNTEXT, ToColor(palette.color(QPalette::ButtonText)));
    SetSystemColor(COLOR_HIGHLIGHT, ToColor(palette.color(QPalette::Highlight)));
    SetSystemColor(COLOR_HIGHLIGHTTEXT, ToColor(palette.color(QPalette::HighlightedText)));
}

}  // namespace

TApplication& Application() {
    static TApplication* application = new TApplication;  // lives as long as the process
    return *application;
}

TApplication::TApplication() = default;

TApplication::~TApplication() { DetachMainLoopWakeup(); }

void TApplication::Initialize() {
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv, so they must outlive this call.
        static int argc = 1;
        static char name[] = "zelk-animator";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    TakeSystemColors();
    AttachMainLoopWakeup();
    SetNotImplementedHook([](const std::string& message) {
        MessageDlg(message, TMsgDlgType::mtError, mbOK);
    });
}

std::thread::id TApplication::MainThreadID() const { return zelk::MainThreadID(); }

void TApplication::Run() {
    // A quit sent before the loop starts has no effect, so an earlier Terminate is caught by its
    // flag here.
    if (Terminated()) return;
    if (mainForm_ != nullptr) {
        QObject::connect(qApp, &QApplication::lastWindowClosed, [this] { Terminate(); });
        mainForm_->Show();
    }
    QApplication::exec();
}

void TApplication::Terminate() {
    // Set before quitting, so code that runs once the loop ends already sees Terminated.
    terminated_.store(true);
    if (InMainThread())
        QCoreApplication::quit();
    else
        PostToMainThread([] { QCoreApplication::quit(); });
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
    CheckSynchronize();
}

void TApplication::HandleException(TObject* sender) {
    // A bare throw with no exception in flight would end the process.
    if (!std::current_exception()) return;
    try {
        // Thrown again so that the clauses below can sort it by type; they are tried in order,
        // EAbort first.
        throw;
    } catch (const EAbort&) {
        // The silent abort: nothing to report.
    } catch (const std::exception& error) {
        if (OnException)
            OnException(sender, error);
        else
            ShowException(error);
    } catch (...) {
        // Something thrown that is not a std::exception, such as an int, is wrapped so OnException
        // and ShowException still get one.
        const Exception unknown("Unknown error");
        if (OnException)
            OnException(sender, unknown);
        else
            ShowException(unknown);
    }
}

void TApplication::ShowException(const std::exception& error) {
    // Copied because the posted call may run after the error object is gone.
    std::string message = error.what();
    if (InMainThread())
        MessageDlg(message, TMsgDlgType::mtError, mbOK);
    else
        PostToMainThread([message] { MessageDlg(message, TMsgDlgType::mtError, mbOK); });
}

}  // namespace zelk
