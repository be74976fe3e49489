// What a command may write: the bytes its output will take are reckoned before
// anything is written, and a run that would pass the limit or fill the disk is
// refused at the start instead of failing (or filling the disk) half-way.
#pragma once

#include <cstdint>
#include <string>

#include "gif/ZelkGIF.h"

namespace zelk::cli {

// 4 GiB: ten times what the indexes of a long full-HD animation take (500 frames
// of 1920 x 1080 are 1 GiB), while a file of a few KB that claims 1000 frames of
// 16384 x 16384 (256 GiB of output) is stopped at once.
inline constexpr int64_t kDefaultMaxOutput = int64_t{4} << 30;

// The bytes of the PGM files `indexes` writes: a header and a byte per pixel of
// each frame.
int64_t IndexFilesBytes(TGIFImage& image);
// The most the PNG files `frames` writes can take: each composed picture of the
// logical screen at four bytes a pixel before compression (compression can only
// make it smaller, bar a few bytes per block that are counted too).
int64_t ComposedFilesBytes(TGIFImage& image);

// Refuses (Exception) when bytes pass maxBytes or the space free to this user on
// the file system that target is (or will be) made on. what names the output,
// as "indexes of 1000 frames".
void CheckOutputFits(int64_t bytes, const std::string& what, const std::string& target, int64_t maxBytes);

// A byte count for people: "512 bytes", "1.5 KiB", "256 GiB".
std::string SizeText(int64_t bytes);

}  // namespace zelk::cli
