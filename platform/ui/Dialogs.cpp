/*
 * Shows message boxes and file choosers through Qt, unless an installed hook answers in their
 * place. MessageDlg and TOpenDialog::Execute copy their hook under one mutex, release it, and then
 * call the hook or Qt. The same mutex guards the captions that replace the built-in box titles.
 * Execute gets a path from the hook or from AskDesktop, of which TSaveDialog has its own version,
 * and changes FileName only when one was chosen.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <map>
#include <mutex>

namespace zelk {

namespace {

std::mutex hookMutex;
TMessageDlgHook messageHook;
TOpenDialogHook openHook;
std::map<TMsgDlgType, std::string> captions;

QString CaptionOf(TMsgDlgType type) {
    {
        // Taken here and not by the caller: the mutex is not recursive, so CaptionOf must be
        // called without it held.
        std::lock_guard lock(hookMutex);
        const auto set = captions.find(type);
        if (set != captions.end()) return QString::fromStdString(set->second);
    }
    switch (type) {
        case TMsgDlgType::mtWarning: return "Warning";
        case TMsgDlgType::mtError: return "Error";
        case TMsgDlgType::mtInformation: return "Information";
        case TMsgDlgType::mtConfirmation: return "Confirm";
        default: return QString();
    }
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning: return QMessageBox::Warning;
        case TMsgDlgType::mtError: return QMessageBox::Critical;
        case TMsgDlgType::mtInformation: return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
        default: return QMessageBox::NoIcon;
    }
}

struct TButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton qt;
    int result;
};
// Read in both directions by MessageDlg: from requested bits to Qt buttons, then from the pressed
// Qt button to the result.
const TButtonMap buttonMap[] = {
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

// "GIF|*.gif|All|*" -> "GIF (*.gif);;All (*)".
QString QtFilterOf(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    // Parts are taken in pairs, and Qt wants patterns separated by spaces:
    // "Images|*.bmp;*.gif|All" gives "Images (*.bmp *.gif)", the last description being dropped
    // for want of a pattern.
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

}  // namespace

void SetMessageDlgHook(TMessageDlgHook hook) {
    std::lock_guard lock(hookMutex);
    messageHook = std::move(hook);
}

void SetMessageDlgCaption(TMsgDlgType type, const std::string& caption) {
    std::lock_guard lock(hookMutex);
    captions[type] = caption;
}

void SetOpenDialogHook(TOpenDialogHook hook) {
    std::lock_guard lock(hookMutex);
    openHook = std::move(hook);
}

int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    TMessageDlgHook hook;
    {
        std::lock_guard lock(hookMutex);
        // The copy lets the hook run unlocked, so it may open another dialog or replace itself
        // without deadlock.
        hook = messageHook;
    }
    if (hook) return hook(message, type, buttons);
    QMessageBox box(IconOf(type), CaptionOf(type), QString::fromStdString(message));
    QMessageBox::StandardButtons qtButtons;
    for (const auto& b : buttonMap)
        if (buttons & b.button) qtButtons |= b.qt;
    // With no known button requested the box gets OK, and pressing it returns mrOk.
    box.setStandardButtons(qtButtons == QMessageBox::NoButton ? QMessageBox::Ok : qtButtons);
    const int pressed = box.exec();
    for (const auto& b : buttonMap)
        if (pressed == b.qt) return b.result;
    return mrCancel;
}

bool TOpenDialog::Execute() {
    TOpenDialogHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = openHook;
    }
    std::string chosen;
    if (hook) {
        // A hook signals cancel by returning false; AskDesktop does so with an empty path.
        if (!hook(*this, chosen)) return false;
    } else {
        chosen = AskDesktop();
        if (chosen.empty()) return false;
    }
    FileName = chosen;
    return true;
}

std::string TOpenDialog::AskDesktop() {
    return QFileDialog::getOpenFileName(nullptr, QString::fromStdString(Title), QString::fromStdString(InitialDir),
                                        QtFilterOf(Filter))
        .toStdString();
}

std::string TSaveDialog::AskDesktop() {
    QFileDialog dialog(nullptr, QString::fromStdString(Title), QString::fromStdString(InitialDir), QtFilterOf(Filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Accepts a name that does not exist yet, as saving needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt appends this suffix to a name typed without one.
    dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace zelk
