// PaintParentBackground (unit VCLUtils, window half): what lies under a control without a window.
#pragma once

#include "platform/base/Canvas.h"
#include "platform/ui/Controls.h"

namespace zelk {

// Paints into canvas what the control's parent and the windowless siblings
// behind the control show in the control's rectangle, with the control's top-left
// corner at the canvas origin. Siblings in front, windowed siblings and invisible
// ones are left out. The parent's list of controls is read as it is: it changes
// on the main thread only, never while a worker paints.
void PaintParentBackground(TControl* control, TCanvas& canvas);

}  // namespace zelk
