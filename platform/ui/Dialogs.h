// Message boxes and the file dialogs.
#pragma once

#include <functional>
#include <string>

#include "platform/base/Classes.h"

namespace zelk {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = unsigned;

inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// A modal message box (main thread); answers with the button pressed.
int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);

// The title of the boxes of a type, for programs whose window speaks another
// language than the default English titles ("Error", "Warning", ...).
void SetMessageDlgCaption(TMsgDlgType type, const std::string& caption);

// Answers every message box instead of showing it, for tests and headless runs.
// An empty hook shows the boxes again.
using TMessageDlgHook = std::function<int(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons)>;
void SetMessageDlgHook(TMessageDlgHook hook);

class TOpenDialog : public TComponent {
public:
    ZELK_CLASS_NAME(TOpenDialog)
    explicit TOpenDialog(TComponent* owner = nullptr) : TComponent(owner) {}
    // "Description|pattern|Description|pattern".
    std::string Filter;
    std::string InitialDir;
    std::string FileName;
    // The dialog's title; the desktop's own ("Open") when empty.
    std::string Title;
    // Shows the dialog; false when cancelled (FileName then stays as it was).
    // FileName set before names the file the dialog starts with.
    bool Execute();

protected:
    // The desktop's dialog: the name chosen, or empty for Cancel.
    virtual std::string AskDesktop();
};

// The dialog for a file to write: the desktop asks before an existing file is
// replaced, and a name chosen without an extension gets DefaultExt.
class TSaveDialog : public TOpenDialog {
public:
    ZELK_CLASS_NAME(TSaveDialog)
    explicit TSaveDialog(TComponent* owner = nullptr) : TOpenDialog(owner) {}
    std::string DefaultExt;

protected:
    std::string AskDesktop() override;
};

// Answers every file dialog (open and save) instead of showing it: a file name,
// or nothing for Cancel. An empty hook shows the dialogs again.
using TOpenDialogHook = std::function<bool(TOpenDialog& dialog, std::string& fileName)>;
void SetOpenDialogHook(TOpenDialogHook hook);

}  // namespace zelk
