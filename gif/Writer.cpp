// The GIF stream writer. Until frames can be encoded and composed there is no GIF
// data to write, so both entry points report that.
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {

void TGIFImage::SaveToStream(TStream&) { throw EInvalidGraphicOperation(SNoGIFDataToWrite); }

void TGIFImage::WriteData(TStream&) { throw EInvalidGraphicOperation(SNoGIFDataToWrite); }

}  // namespace zelk
