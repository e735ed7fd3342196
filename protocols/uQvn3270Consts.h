/*
 * Gives the code of each attention key by name and, for PA and PF keys, by key number. The tables
 * are needed because the codes do not form one sequence, so none can be had by adding the key
 * number to a base.
 */
#pragma once
// Attention identifier (AID) bytes of the 3270 data stream.

#include <array>
#include <cstdint>

namespace qvn {

inline constexpr std::uint8_t AID_NO_AID = 0x60;
inline constexpr std::uint8_t AID_ENTER = 0x7D;
inline constexpr std::uint8_t AID_CLEAR = 0x6D;
inline constexpr std::uint8_t AID_SELECTOR_PEN = 0x7E;

// The PA codes do not follow key order: PA3 has the lowest and PA2 the highest.
inline constexpr std::uint8_t AID_PA1 = 0x6C;
inline constexpr std::uint8_t AID_PA2 = 0x6E;
inline constexpr std::uint8_t AID_PA3 = 0x6B;

inline constexpr std::uint8_t AID_PF1 = 0xF1;
inline constexpr std::uint8_t AID_PF2 = 0xF2;
inline constexpr std::uint8_t AID_PF3 = 0xF3;
inline constexpr std::uint8_t AID_PF4 = 0xF4;
inline constexpr std::uint8_t AID_PF5 = 0xF5;
inline constexpr std::uint8_t AID_PF6 = 0xF6;
inline constexpr std::uint8_t AID_PF7 = 0xF7;
inline constexpr std::uint8_t AID_PF8 = 0xF8;
inline constexpr std::uint8_t AID_PF9 = 0xF9;
// The run from 0xF1 ends at PF9 and goes on here at 0x7A. PF13 to PF24 repeat the same low digits,
// 1 to C, over 0xC0 and then 0x40.
inline constexpr std::uint8_t AID_PF10 = 0x7A;
inline constexpr std::uint8_t AID_PF11 = 0x7B;
inline constexpr std::uint8_t AID_PF12 = 0x7C;
inline constexpr std::uint8_t AID_PF13 = 0xC1;
inline constexpr std::uint8_t AID_PF14 = 0xC2;
inline constexpr std::uint8_t AID_PF15 = 0xC3;
inline constexpr std::uint8_t AID_PF16 = 0xC4;
inline constexpr std::uint8_t AID_PF17 = 0xC5;
inline constexpr std::uint8_t AID_PF18 = 0xC6;
inline constexpr std::uint8_t AID_PF19 = 0xC7;
inline constexpr std::uint8_t AID_PF20 = 0xC8;
inline constexpr std::uint8_t AID_PF21 = 0xC9;
inline constexpr std::uint8_t AID_PF22 = 0x4A;
inline constexpr std::uint8_t AID_PF23 = 0x4B;
inline constexpr std::uint8_t AID_PF24 = 0x4C;

// Indexed by key number - 1: AidPF[0] is PF1, AidPA[2] is PA3.
inline constexpr std::array<std::uint8_t, 3> AidPA = {AID_PA1, AID_PA2, AID_PA3};
// Brackets on std::array check no index, so a key number has to be within 1 to 24 first; key 13
// reads AidPF[12], which is 0xC1.
inline constexpr std::array<std::uint8_t, 24> AidPF = {
    AID_PF1, AID_PF2, AID_PF3, AID_PF4, AID_PF5, AID_PF6, AID_PF7, AID_PF8,
    AID_PF9, AID_PF10, AID_PF11, AID_PF12, AID_PF13, AID_PF14, AID_PF15, AID_PF16,
    AID_PF17, AID_PF18, AID_PF19, AID_PF20, AID_PF21, AID_PF22, AID_PF23, AID_PF24,
};

} // namespace qvn
