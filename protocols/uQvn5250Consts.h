/*
 * Names the numbers that occur in a 5250 record, grouped by where they stand: the key that ended
 * an input, the record header, the command behind an escape byte, the order inside a write, and
 * the error code sent back. Numbers repeat between groups, for example 0x11 is both CMD5250_WTD
 * and ORD5250_SBA, so a byte can be matched to a name only when its place in the record is known.
 */
#pragma once
// Attention identifier (AID) bytes, commands, orders and negative-response
// codes of the 5250 data stream.

#include <array>
#include <cstdint>

namespace qvn {

// ---- attention identifiers ----
inline constexpr std::uint8_t AID5250_ENTER = 0xF1, AID5250_CLEAR = 0xBD, AID5250_ATTN = 0x60,
                              AID5250_SYSREQ = 0x00, AID5250_TESTREQ = 0x3D, AID5250_HELP = 0xF3,
                              AID5250_PRINT = 0xF6, AID5250_ROLLDOWN = 0xF4, AID5250_ROLLUP = 0xF5,
                              AID5250_ROLLLEFT = 0xDA, AID5250_ROLLRIGHT = 0xD9, AID5250_RECBACKSPACE = 0xF8;
inline constexpr std::array<std::uint8_t, 3> AID_PA{0x6C, 0x6E, 0x6B};
// Indexed by key number less one. The bytes form two runs, so key 12 is index 11 and 0x3C, while
// key 13 is index 12 and starts again at 0xB1.
inline constexpr std::array<std::uint8_t, 24> AID_PF{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                                     0x39, 0x3A, 0x3B, 0x3C, 0xB1, 0xB2, 0xB3, 0xB4,
                                                     0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC};

// ---- record header ----
inline constexpr int REC5250_HEADER = 10;
inline constexpr std::uint8_t REC5250_TYPE_HI = 0x12, REC5250_TYPE_LO = 0xA0;
// One bit each, so a header byte can carry several at once: 0x80 with 0x01 gives 0x81.
inline constexpr std::uint8_t FLAG5250_ERR = 0x80, FLAG5250_ATN = 0x40, FLAG5250_SRQ = 0x04,
                              FLAG5250_TRQ = 0x02, FLAG5250_HLP = 0x01;
// Whole values and not bits: 3 is a code of its own, not 1 and 2 together, so compare with
// equality.
inline constexpr std::uint8_t OP5250_NOOP = 0, OP5250_INVITE = 1, OP5250_OUTPUT_ONLY = 2, OP5250_PUT_GET = 3,
                              OP5250_SAVE_SCREEN = 4, OP5250_RESTORE_SCREEN = 5, OP5250_READ_IMMEDIATE = 6,
                              OP5250_READ_SCREEN = 8, OP5250_CANCEL_INVITE = 0x0A, OP5250_MSG_ON = 0x0B,
                              OP5250_MSG_OFF = 0x0C;

// ---- commands (after ESC) ----
inline constexpr std::uint8_t ESC5250 = 0x04;
// Each restore code is its save code plus 0x10: 0x02 and 0x12, 0x03 and 0x13.
inline constexpr std::uint8_t CMD5250_CLEAR_UNIT = 0x40, CMD5250_CLEAR_UNIT_ALT = 0x20,
                              CMD5250_CLEAR_FMT_TABLE = 0x50, CMD5250_WTD = 0x11, CMD5250_WEC = 0x21,
                              CMD5250_WEC_WINDOW = 0x22, CMD5250_ROLL = 0x23, CMD5250_SAVE_SCREEN = 0x02,
                              CMD5250_SAVE_PARTIAL = 0x03, CMD5250_RESTORE_SCREEN = 0x12,
                              CMD5250_RESTORE_PARTIAL = 0x13, CMD5250_READ_INPUT = 0x42, CMD5250_READ_MDT = 0x52,
                              CMD5250_READ_MDT_ALT = 0x82, CMD5250_READ_SCREEN = 0x62,
                              CMD5250_READ_SCREEN_EXT = 0x64, CMD5250_READ_IMMEDIATE = 0x72,
                              CMD5250_READ_IMMEDIATE_ALT = 0x83, CMD5250_WSF = 0xF3, CMD5250_WSSF = 0xF4,
                              CMD5250_READ_SCREEN_PRINT = 0x66, CMD5250_READ_SCREEN_PRINT_EXT = 0x68,
                              CMD5250_READ_SCREEN_PRINT_GRID = 0x6A, CMD5250_READ_SCREEN_PRINT_EXT_GRID = 0x6C;

// ---- Write To Display orders ----
inline constexpr std::uint8_t ORD5250_SOH = 0x01, ORD5250_RA = 0x02, ORD5250_EA = 0x03, ORD5250_TD = 0x10,
                              ORD5250_SBA = 0x11, ORD5250_WEA = 0x12, ORD5250_IC = 0x13, ORD5250_MC = 0x14,
                              ORD5250_WDSF = 0x15, ORD5250_SF = 0x1D;
inline constexpr std::uint8_t DUP5250 = 0x1C, FM5250 = 0x1E;

// ---- negative responses (the 4-byte code is the data of an error record) ----
inline constexpr std::uint32_t NR5250_INVALID_COMMAND = 0x10030101; // also an unknown order or byte
// This code and those below share the upper half 0x1005, so only the full 32 bits tell them apart.
inline constexpr std::uint32_t NR5250_INVALID_ROW_COL = 0x10050122;
inline constexpr std::uint32_t NR5250_ADDRESS_BEFORE_CURRENT = 0x10050123;
inline constexpr std::uint32_t NR5250_FIELD_PAST_END = 0x10050128;
inline constexpr std::uint32_t NR5250_FORMAT_TABLE_OVERFLOW = 0x10050129;
inline constexpr std::uint32_t NR5250_INVALID_SOH_LENGTH = 0x1005012B;

// Largest input field; the format table has this many entries.
inline constexpr int MaxField5250Length = 8712;
// Field numbers run from 1 to 256; the highest does not fit in a byte, hence the 16-bit position
// map.
inline constexpr int MaxFields5250 = 256;

} // namespace qvn
