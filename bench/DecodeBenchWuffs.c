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
#include <string.h>

struct WuffsGifDecoder {
    wuffs_gif__decoder decoder;
    uint8_t* canvas;
    size_t canvasSize;
    uint8_t* work;
    size_t workSize;
    size_t workLength;  // what the decoder asks for of the work buffer
    uint8_t* saved;  // the canvas under a frame that restores the previous picture
    size_t savedSize;
};

WuffsGifDecoder* WuffsGifNew(void) { return calloc(1, sizeof(WuffsGifDecoder)); }

void WuffsGifFree(WuffsGifDecoder* d) {
    if (d == NULL) return;
    free(d->canvas);
    free(d->work);
    free(d->saved);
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

// The steps before the first frame: the decoder initialised, the image's
// configuration read, a canvas of the screen in format (bytesPerPixel, plus extra
// bytes after the pixels) and the work buffer made. False when Wuffs refuses.
static int Begin(WuffsGifDecoder* d, wuffs_base__io_buffer* src, uint32_t format, size_t bytesPerPixel, size_t extra,
                 wuffs_base__pixel_buffer* pb, uint32_t* w, uint32_t* h) {
    wuffs_base__status s = wuffs_gif__decoder__initialize(&d->decoder, sizeof d->decoder, WUFFS_VERSION,
                                                          WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (s.repr) return 0;
    wuffs_base__image_config ic;
    s = wuffs_gif__decoder__decode_image_config(&d->decoder, &ic, src);
    if (s.repr) return 0;
    *w = wuffs_base__pixel_config__width(&ic.pixcfg);
    *h = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, format, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, *w, *h);
    const size_t canvasSize = (size_t)*w * *h * bytesPerPixel + extra;
    if (!Reserve(&d->canvas, &d->canvasSize, canvasSize + 1)) return 0;
    s = wuffs_base__pixel_buffer__set_from_slice(pb, &ic.pixcfg, wuffs_base__make_slice_u8(d->canvas, canvasSize));
    if (s.repr) return 0;
    d->workLength = (size_t)wuffs_gif__decoder__workbuf_len(&d->decoder).max_incl;
    return Reserve(&d->work, &d->workSize, d->workLength + 1);
}

int64_t WuffsGifDecodeAll(WuffsGifDecoder* d, const uint8_t* data, size_t size) {
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__pixel_buffer pb;
    uint32_t w = 0, h = 0;
    // An indexed canvas keeps its 1024-byte palette after the pixels.
    if (!Begin(d, &src, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY, 1, 1024, &pb, &w, &h)) return -1;
    const size_t workSize = d->workLength;
    wuffs_base__status s;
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

// The rectangle r of an RGBA canvas w pixels wide: cleared to transparent, or
// copied to or from a block of the same size.
static void ClearRect(uint8_t* canvas, uint32_t w, wuffs_base__rect_ie_u32 r) {
    for (uint32_t y = r.min_incl_y; y < r.max_excl_y; ++y)
        memset(canvas + ((size_t)y * w + r.min_incl_x) * 4, 0, (size_t)(r.max_excl_x - r.min_incl_x) * 4);
}

static void CopyRect(uint8_t* canvas, uint32_t w, wuffs_base__rect_ie_u32 r, uint8_t* block, int toCanvas) {
    const size_t bytes = (size_t)(r.max_excl_x - r.min_incl_x) * 4;
    for (uint32_t y = r.min_incl_y; y < r.max_excl_y; ++y, block += bytes) {
        uint8_t* row = canvas + ((size_t)y * w + r.min_incl_x) * 4;
        if (toCanvas)
            memcpy(row, block, bytes);
        else
            memcpy(block, row, bytes);
    }
}

int64_t WuffsGifComposeAll(WuffsGifDecoder* d, const uint8_t* data, size_t size) {
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__pixel_buffer pb;
    uint32_t w = 0, h = 0;
    if (!Begin(d, &src, WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL, 4, 0, &pb, &w, &h)) return -1;
    const size_t canvasSize = (size_t)w * h * 4;
    if (!Reserve(&d->saved, &d->savedSize, canvasSize + 1)) return -1;
    memset(d->canvas, 0, canvasSize);
    const size_t workSize = d->workLength;
    wuffs_base__status s;
    int64_t pixels = 0;
    wuffs_base__rect_ie_u32 shown = wuffs_base__empty_rect_ie_u32();
    uint8_t shownDisposal = WUFFS_BASE__ANIMATION_DISPOSAL__NONE;
    for (;;) {
        wuffs_base__frame_config fc;
        s = wuffs_gif__decoder__decode_frame_config(&d->decoder, &fc, &src);
        if (s.repr == wuffs_base__note__end_of_data) break;
        if (s.repr) return -1;
        if (shownDisposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_BACKGROUND) ClearRect(d->canvas, w, shown);
        if (shownDisposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS) CopyRect(d->canvas, w, shown, d->saved, 1);
        const wuffs_base__rect_ie_u32 r = wuffs_base__frame_config__bounds(&fc);
        const uint8_t disposal = wuffs_base__frame_config__disposal(&fc);
        if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS) CopyRect(d->canvas, w, r, d->saved, 0);
        const wuffs_base__pixel_blend blend = wuffs_base__frame_config__overwrite_instead_of_blend(&fc)
                                                  ? WUFFS_BASE__PIXEL_BLEND__SRC
                                                  : WUFFS_BASE__PIXEL_BLEND__SRC_OVER;
        s = wuffs_gif__decoder__decode_frame(&d->decoder, &pb, &src, blend,
                                             wuffs_base__make_slice_u8(d->work, workSize), NULL);
        if (s.repr) return -1;
        shown = r;
        shownDisposal = disposal;
        pixels += (int64_t)w * h;
    }
    return pixels;
}
