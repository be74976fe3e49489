// TForm1, the viewer's main window (unit Unit1): the animator at the top left, a column of controls
// on the right (transparent and gray switches, open, start, stop, quit, the frame
// number) and a label with the frame count.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "display/Animator.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "viewer/FileInParts.h"
#include "viewer/PictureView.h"

class QAction;

namespace zelk {

// How the window reads a file: a small one whole before it shows, as one step; a
// large one from its first frame on, which shows at once, and the rest behind it
// in slices of the event loop.
struct TReadingOptions {
    // Files up to this size are read and checked whole before they show.
    int64_t WholeFileBytes = 4 << 20;
    // Of a larger file this much comes in first, doubled until it holds the
    // first frame whole.
    int64_t FirstBytes = 1 << 20;
    // How long one slice of the reading behind may hold the event loop.
    std::chrono::milliseconds Slice{8};
};

class TForm1 : public TForm {
public:
    ZELK_CLASS_NAME(TForm1)
    explicit TForm1(TComponent* owner);

    // In creation order; the window owns them.
    TZelkGIFAnimator* GIFA1;
    TLabel* Label1;
    TButton* btnOpen;
    TButton* btnQuit;
    TCheckBox* cbTransp;
    TButton* btnStart;
    TButton* btnStop;
    TCheckBox* cbGray;
    TGroupBox* gbIndex;
    TEdit* edIndex;
    TUpDown* UpDown1;
    TOpenDialog* OpenDialog1;
    // Added to the designed window: the status line under the animation and the
    // dialog that saves the frame shown.
    TLabel* lblStatus;
    TSaveDialog* SaveDialog1;

    void btnOpenClick(TObject* sender);
    void btnQuitClick(TObject* sender);
    void cbTranspClick(TObject* sender);
    void cbGrayClick(TObject* sender);
    void btnStartClick(TObject* sender);
    void btnStopClick(TObject* sender);
    void edIndexChange(TObject* sender);
    void FormResize(TObject* sender);

    TReadingOptions Reading;

    // What "ОТКРЫТЬ" does once it has a file name; also for the command line and
    // for files dropped onto the window. The file is read into an image of its own
    // (a small one whole, a large one up to its first frame) and its first frame
    // composed before it is read into the animator, so a file that is empty, no
    // GIF or beyond the memory budget raises (the reader's error, or the window's
    // own text) and leaves the animation playing. A file that loads with damage
    // plays and is then reported once as damaged. Of a large file the first frame
    // shows at once and the rest is read behind it (FramesToCome): the frame count
    // and the range follow, and the damage or an error met on the way is reported
    // once when the reading ends, the frames read before it playing on.
    void OpenFile(const std::string& fileName);
    // A large file's frames are still being read behind the first.
    bool FramesToCome() const { return reading_ != nullptr; }
    // Reads the rest of such a file now: what needs the whole animation.
    void ReadToTheEnd();
    // PgDn/PgUp: the next or previous GIF in the folder of the file opened last
    // (the last one tried: a file that failed is passed, not tried again).
    void OpenNeighbour(int direction);
    // Ctrl+S: the frame shown, as composed, into a PNG file the save dialog names;
    // the dialog starts in the folder last used and proposes the file's name and
    // the frame's number (counted from 1, as the status line counts).
    void SaveFrameShown();
    // Ctrl+C: the animation shown, as GIF data and a picture of its first frame.
    void CopyToClipboard();
    // Ctrl+V: what the clipboard holds, GIF data first, else a picture.
    void PasteFromClipboard();
    // Left/Right while stopped: the frame before or after the one shown.
    void StepFrame(int delta);
    // Playing speed: one of kSpeeds, shown checked in the menu and in the status line.
    static constexpr std::array<double, 3> kSpeeds{0.5, 1.0, 2.0};
    void SetSpeed(double speed);
    // Ctrl+Up, Ctrl+Down: the next speed up or down, none past either end.
    void StepSpeed(int direction);
    // Minimised or hidden: no ticks and no CPU until the window shows again.
    void WindowOnScreen(bool onScreen);

    // The room the right-hand column and the frame count label take from the
    // client area's right edge, and the area left of it for the animation.
    int ColumnLeft() const;
    TRect PictureArea() const;
    // Where the animation lies, zoomed and scrolled.
    TPictureView& Picture() const { return *picture_; }

private:
    void CreateControls();
    void ConnectKeysAndDrops();
    // The animation's menu (zoom, speed, the folder's files) and the keys of its
    // actions, which work anywhere in the window.
    void ConnectMenu();
    void ConnectFrameField();
    // After a file or a paste: show it playing, then the count and the range.
    void ShowLoadedImage();
    void ShowFrameCount();
    // The count, the range and the status line for the frames read so far.
    void ShowFramesRead();
    // The arrows of the frame field go from 0 to the last frame read.
    void ShowFrameRange();
    // One slice of reading a large file behind its first frame, and the next one
    // queued after the events that came meanwhile.
    void ReadSlice();
    void QueueReadSlice();
    // No more frames come (a new image replaces them, or an error ended them).
    void StopReading();
    // The status line for the frame shown, shortened to the window's width.
    void ShowStatus();
    // The same while frames change: playing, at most every kStatusInterval, and
    // the frame shown last once that has passed; stopped, at once.
    void FollowFrameInStatus();
    // The field and its arrows show the frame on screen (stopped or stepped).
    void ShowFrameNumber();
    // The field was left or confirmed: an entry that is no frame number is
    // reported now, and the field shows the frame on screen again.
    void FrameFieldDone();
    // The animator beside the column, never under it; the label right-aligned in
    // the column so that any count fits.
    void ArrangeControls();
    // Grows the window to hold the animation and the column, up to the screen.
    void FitWindowToPicture();

    bool showingFrameNumber_ = false;
    // The file shown, as the status line names it; empty after a paste.
    std::string fileName_;
    // The file opened last, or tried last; PgDn and PgUp go on from it.
    std::string browsed_;
    std::unique_ptr<TPictureView> picture_;
    // The large file being read behind its first frame; none otherwise.
    std::unique_ptr<TFileInParts> reading_;
    // Its first frame, checked aside, was found damaged: said once, at the end.
    bool readingDamaged_ = false;
    std::array<QAction*, kSpeeds.size()> speedActions_{};
    std::chrono::steady_clock::time_point statusShownAt_{};
    bool statusDue_ = false;
};

extern TForm1* Form1;

}  // namespace zelk
