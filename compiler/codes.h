// Status codes of celpress: the compiler's own failures and the image readers'.
// Each is also the program's exit status when it ends the run.
#pragma once

namespace code {
inline constexpr int kOk = 0;
inline constexpr int kBadResolution = 1;
inline constexpr int kBadParameters = 2;
inline constexpr int kCannotCreate = 3;
inline constexpr int kCannotRead = 4;
inline constexpr int kCannotWrite = 5;
inline constexpr int kNoFiles = 6;
inline constexpr int kNotBmp = 200;
inline constexpr int kBadTargaType = 201;
inline constexpr int kBadImageType = 202;
inline constexpr int kNotGif = 203;
inline constexpr int kIncompatibleBmp = 204;
inline constexpr int kGifInterlaced = 205;
inline constexpr int kNoMemoryImage = 206;
inline constexpr int kNoMemoryColors = 207;
inline constexpr int kCannotOpenImage = 208;
inline constexpr int kCannotReadImage = 209;
inline constexpr int kInvalidBmp = 210;
inline constexpr int kNotPcx = 211;
inline constexpr int kPcxColors = 212;
inline constexpr int kPcxNotRle = 213;
inline constexpr int kCannotWriteImage = 214;
inline constexpr int kBadGifCode = 215;
inline constexpr int kNotPng = 216;
inline constexpr int kNotJpeg = 217;
}  // namespace code
