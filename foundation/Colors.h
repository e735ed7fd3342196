#pragma once
// The colour and font-style types every unit shares.

#include <cstdint>

namespace qvn {

// 32-bit colour: $00BBGGRR, $FF0000nn for system colour nn, or one of the special
// values clNone ("no colour of its own") and clDefault.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clNavy = 0x800000,
                 clPurple = 0x800080, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clBtnFace = 0xFF00000F, clBtnText = 0xFF000012, clNone = 0x1FFFFFFF, clDefault = 0x20000000;

// A set of font styles in one byte.
using TFontStyles = std::uint8_t;
constexpr TFontStyles fsBold = 0x01, fsItalic = 0x02, fsUnderline = 0x04, fsStrikeOut = 0x08;

} // namespace qvn
