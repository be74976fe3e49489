// The desktop's clipboard behind the graphics' clipboard interface, so that a
// copied animation can be pasted into other programs and theirs into ours.
#pragma once

#include <memory>

#include "platform/base/Graphics.h"

namespace zelk {

// Publishes CF_BITMAP as a picture and every registered format under its own
// name (a MIME-type name as that MIME type). Reads what the desktop offers in
// the same terms: any picture counts as CF_BITMAP. Main thread only.
std::unique_ptr<TClipboard> MakeWindowClipboard();

// Installs it as the clipboard of the graphics (after Application().Initialize).
void InstallWindowClipboard();

}  // namespace zelk
