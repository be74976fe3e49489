// The viewer's start: zelk-animator [--snapshot FILE.png] [FILE.gif]
//
// A file named on the command line opens as "ОТКРЫТЬ" would open it. With
// --snapshot the window is drawn off screen once the file shows, saved as a PNG
// and its path printed; no window appears and the program ends. It shows no box
// either: what a box would say goes to stderr, and the program ends with 1.
#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "viewer/MainWindow.h"
#include "platform/base/ZeroedMemory.h"
#include "platform/ui/Application.h"
#include "platform/ui/WindowClipboard.h"

namespace {

struct TOptions {
    std::string snapshot;
    std::string file;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc) {
            options.snapshot = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return false;
        } else if (options.file.empty()) {
            options.file = argv[i];
        } else {
            return false;
        }
    }
    return true;
}

// Lets the window lay itself out and the animator paint its first frame.
void Settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        zelk::Application().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Set once a message was due; a snapshot run then ends with 1.
bool reported = false;

void Report(const std::string& message) {
    std::fprintf(stderr, "zelk-animator: %s\n", message.c_str());
    reported = true;
}

int WriteSnapshot(const std::string& path) {
    zelk::Form1->Show();
    Settle();
    zelk::Form1->GIFA1->SetAnimate(false);
    if (!zelk::Form1->Widget()->grab().save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "zelk-animator: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return reported ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: zelk-animator [--snapshot FILE.png] [FILE.gif]\n");
        return 2;
    }
    if (!options.snapshot.empty()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Files are opened one after another and every frame is decoded once shown:
    // the pages of the file before serve the next one instead of faulting anew.
    zelk::RetainFreedMemory();

    zelk::Application().Initialize();
    zelk::InstallWindowClipboard();
    const bool snapshot = !options.snapshot.empty();
    // Besides the box, the error goes to stderr as a command-line program's would,
    // where a terminal or a log keeps it after the box is gone.
    zelk::Application().OnException = [snapshot](zelk::TObject*, const std::exception& error) {
        if (snapshot) {
            Report(error.what());
            return;
        }
        std::fprintf(stderr, "zelk-animator: %s\n", error.what());
        zelk::Application().ShowException(error);
    };
    if (snapshot)
        zelk::SetMessageDlgHook([](const std::string& message, zelk::TMsgDlgType, zelk::TMsgDlgButtons) {
            Report(message);
            return zelk::mrOk;
        });
    zelk::Application().CreateForm(zelk::Form1);
    if (!options.file.empty()) {
        try {
            zelk::Form1->OpenFile(options.file);
        } catch (...) {
            if (!options.snapshot.empty()) {
                std::fprintf(stderr, "zelk-animator: %s: ", options.file.c_str());
                try {
                    throw;
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "%s\n", error.what());
                }
                return 1;
            }
            zelk::Application().HandleException(zelk::Form1);
        }
    }
    if (!options.snapshot.empty()) return WriteSnapshot(options.snapshot);
    zelk::Application().Run();
    return 0;
}
