// The reference decoder of the decode benchmark: Wuffs' GIF decoder, built from
// its single-file release into this benchmark alone. Every frame is decoded into
// an 8-bit indexed canvas of the logical screen (the frames' own indices, no
// colour conversion); the pixels of the frames' rectangles are counted.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"

#include "DecodeBenchWuffs.h"

#include <stdlib.h>

struct WuffsGifDecoder {
    wuffs_gif__decoder decoder;
    uint8_t* canvas;
    size_t canvasSize;
    uint8_t* work;
    size_t workSize;
};

WuffsGifDecoder* WuffsGifNew(void) { return calloc(1, sizeof(WuffsGifDecoder)); }

void WuffsGifFree(WuffsGifDecoder* d) {
    if (d == NULL) return;
    free(d->canvas);
    free(d->work);
    free(d);
}

// Grows *block to at least size bytes; false when memory runs out.
static int Reserve(uint8_t** block, size_t* have, size_t size) {
    if (*have >= size) return 1;
    uint8_t* grown = realloc(*block, size);
    if (grown == NULL) return 0;
    *block = grown;
    *have = size;
    return 1;
}

int64_t WuffsGifDecodeAll(WuffsGifDecoder* d, const uint8_t* data, size_t size) {
    wuffs_base__status s = wuffs_gif__decoder__initialize(&d->decoder, sizeof d->decoder, WUFFS_VERSION,
                                                          WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (s.repr) return -1;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config ic;
    s = wuffs_gif__decoder__decode_image_config(&d->decoder, &ic, &src);
    if (s.repr) return -1;
    const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
    const uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    // An indexed canvas keeps its 1024-byte palette after the pixels.
    const size_t canvasSize = (size_t)w * h + 1024;
    if (!Reserve(&d->canvas, &d->canvasSize, canvasSize)) return -1;
    wuffs_base__pixel_buffer pb;
    s = wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(d->canvas, canvasSize));
    if (s.repr) return -1;
    const size_t workSize = (size_t)wuffs_gif__decoder__workbuf_len(&d->decoder).max_incl;
    if (!Reserve(&d->work, &d->workSize, workSize + 1)) return -1;
    int64_t pixels = 0;
    for (;;) {
        wuffs_base__frame_config fc;
        s = wuffs_gif__decoder__decode_frame_config(&d->decoder, &fc, &src);
        if (s.repr == wuffs_base__note__end_of_data) break;
        if (s.repr) return -1;
        s = wuffs_gif__decoder__decode_frame(&d->decoder, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                             wuffs_base__make_slice_u8(d->work, workSize), NULL);
        if (s.repr) return -1;
        const wuffs_base__rect_ie_u32 r = wuffs_base__frame_config__bounds(&fc);
        pixels += (int64_t)(r.max_excl_x - r.min_incl_x) * (r.max_excl_y - r.min_incl_y);
    }
    return pixels;
}
