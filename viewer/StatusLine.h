// The status line under the animation: which file, which frame, how long it
// shows, the picture's size and colours, and the zoom and speed when changed.
#pragma once

#include <string>

namespace zelk {

struct TStatus {
    std::string FileName;  // empty: the animation came from the clipboard
    int Frame = 0;         // 0-based
    int FrameCount = 0;
    int DelayMs = 0;       // as the file says
    int Width = 0;
    int Height = 0;
    int Colors = 0;        // the frame's colour table; 0 when it has none
    double Scale = 1.0;
    double Speed = 1.0;
};

// The line without the file name, which comes first and is shortened to fit.
std::string StatusDetails(const TStatus& status);

}  // namespace zelk
