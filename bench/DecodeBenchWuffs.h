// Wuffs' GIF decoder behind a small C interface for the decode benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WuffsGifDecoder WuffsGifDecoder;

WuffsGifDecoder* WuffsGifNew(void);
void WuffsGifFree(WuffsGifDecoder* decoder);
// Decodes every frame of the GIF file in memory; the pixels of the frames'
// rectangles, or -1 when Wuffs rejects the file.
int64_t WuffsGifDecodeAll(WuffsGifDecoder* decoder, const uint8_t* data, size_t size);
// Composes every frame of the GIF file in memory into an RGBA canvas of the
// logical screen (not premultiplied), as a player does: each frame blended over
// the canvas, the previous frame's disposal applied first. The pixels of the
// composed frames (screen pixels times frames), or -1 when Wuffs rejects the file.
int64_t WuffsGifComposeAll(WuffsGifDecoder* decoder, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
