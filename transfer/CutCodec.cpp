#include "transfer/CutCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qvn {

namespace {

constexpr char Table6[] = "abcdefghijklmnopqrstuvwxyz&-.,:+ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
constexpr char Alphas[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%&_()<+,-./:>?";
constexpr int AlphaCount = 77;

struct Quadrant {
    std::uint8_t Selector; // host value announcing the quadrant
    std::uint8_t Xlate[AlphaCount];
};

constexpr Quadrant Quadrants[4] = {
    {0x7E, {0x20, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
            0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x61, 0x62, 0x63, 0x64, 0x65,
            0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
            0x76, 0x77, 0x78, 0x79, 0x7A, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x25,
            0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x3A, 0x3B, 0x3F}},
    {0x5E, {0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
            0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x81, 0x82, 0x83, 0x84, 0x85,
            0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4,
            0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x6C,
            0x50, 0x6D, 0x4D, 0x5D, 0x4C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0x7A, 0x6E, 0x6F}},
    {0x5C, {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
            0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x3D, 0x3E, 0x00, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x7B,
            0x7C, 0x7D, 0x7E, 0x7F, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x00, 0x00, 0x00}},
    {0x7D, {0x00, 0xA0, 0xA1, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xE0, 0xE1, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
            0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x80, 0x00, 0xCA, 0xCB, 0xCC,
            0xCD, 0xCE, 0xCF, 0xC0, 0x00, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x00, 0xDA, 0xDB, 0xDC,
            0xDD, 0xDE, 0xDF, 0xD0, 0x00, 0x00, 0x21, 0x22, 0x23, 0x24, 0x5B, 0x5C, 0x00, 0x5E, 0x5F, 0x00,
            0x9C, 0x9D, 0x9E, 0x9F, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0x9A, 0x9B, 0x00}},
};

// What the encoder writes for a byte in each current quadrant (row 0: none yet).
struct Step {
    std::int8_t Quadrant; // the quadrant after the byte
    std::uint8_t Switch;  // 1 when a selector of that quadrant goes first
    char Char;            // the character; 0 for the byte 0 (its character is the page's)
};

// Reverse lookups, made once: a frame moves up to 1,909 characters each way.
struct Indexes {
    std::int8_t Alpha[256];   // Alphas position of a character, or -1
    std::int8_t Xlate[4][256]; // first Xlate position of a byte in each quadrant, or -1
    Step Steps[5][256];
    Indexes()
    {
        std::memset(Alpha, -1, sizeof Alpha);
        std::memset(Xlate, -1, sizeof Xlate);
        for (int i = AlphaCount - 1; i >= 0; --i) {
            Alpha[std::uint8_t(Alphas[i])] = std::int8_t(i);
            for (int q = 0; q < 4; ++q)
                Xlate[q][Quadrants[q].Xlate[i]] = std::int8_t(i);
        }
        // The current quadrant is kept while it has the byte, else the first
        // other one that has it is selected. Every byte but 0 is in one.
        for (int current = -1; current < 4; ++current) {
            Steps[current + 1][0] = {std::int8_t(CutControlQuadrant), std::uint8_t(current != CutControlQuadrant), 0};
            for (int b = 1; b < 256; ++b) {
                Step &step = Steps[current + 1][b];
                if (current >= 0 && Xlate[current][b] >= 0) {
                    step = {std::int8_t(current), 0, Alphas[Xlate[current][b]]};
                    continue;
                }
                for (int q = 0; q < 4; ++q) {
                    if (q != current && Xlate[q][b] >= 0) {
                        step = {std::int8_t(q), 1, Alphas[Xlate[q][b]]};
                        break;
                    }
                }
            }
        }
    }
};

const Indexes &Index()
{
    static const Indexes index;
    return index;
}

int SelectorQuadrant(std::uint8_t C)
{
    for (int q = 0; q < 4; ++q)
        if (Quadrants[q].Selector == C)
            return q;
    return -1;
}

} // namespace

int From6(char C)
{
    if (C == 0)
        return -1;
    const char *p = std::strchr(Table6, C);
    return p != nullptr ? int(p - Table6) : -1;
}

char To6(int Value) { return Table6[Value & 63]; }

int CutDecode(const QByteArray &Chars, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc, int &Quadrant,
              QByteArray &Bytes)
{
    // Written through a pointer into a block sized for the most bytes, then cut
    // to what was decoded: a frame is decoded without a call per byte.
    Bytes.resize(Chars.size());
    auto *out = reinterpret_cast<std::uint8_t *>(Bytes.data());
    std::uint8_t *const first = out;
    const Indexes &index = Index();
    for (char ch : Chars) {
        const std::uint8_t c = Asc2Ebc[std::uint8_t(ch)];
        if (c == 0)
            break;
        if (Quadrant >= 0) {
            if (c < 0x40 || c > 0xF9) {
                Bytes.resize(out - first);
                return -1;
            }
            const int i = index.Alpha[Ebc2Asc[c]];
            if (i >= 0) {
                const std::uint8_t b = Quadrants[Quadrant].Xlate[i];
                // In the other quadrants a 0 entry is no character: c is a selector then.
                if (Quadrant == CutControlQuadrant || c == 0xC1 || b != 0) {
                    *out++ = b;
                    continue;
                }
            }
            Quadrant = -1;
        }
        Quadrant = SelectorQuadrant(c);
        if (Quadrant < 0) {
            Bytes.resize(out - first);
            return -1;
        }
    }
    Bytes.resize(out - first);
    return int(Bytes.size());
}

QByteArray CutEncode(const char *Bytes, qsizetype Count, const TAEATable &Ebc2Asc, int &Quadrant,
                     qsizetype &Consumed)
{
    // Written through a pointer into a block of a whole frame, then cut to what
    // was encoded: a byte costs one look-up of its step and no branch on the
    // quadrant (the selector is written first and overwritten when not wanted).
    QByteArray out(CutMaxFrameData, Qt::Uninitialized);
    char *const first = out.data();
    char *const last = first + CutMaxFrameData;
    char *to = first;
    const char selector[4] = {char(Ebc2Asc[Quadrants[0].Selector]), char(Ebc2Asc[Quadrants[1].Selector]),
                              char(Ebc2Asc[Quadrants[2].Selector]), char(Ebc2Asc[Quadrants[3].Selector])};
    const char zero = char(Ebc2Asc[0xC1]);
    const Indexes &index = Index();
    int quadrant = std::clamp(Quadrant, -1, 3);
    qsizetype at = 0;
    for (; at < Count; ++at) {
        const Step step = index.Steps[quadrant + 1][std::uint8_t(Bytes[at])];
        if (last - to < 1 + step.Switch)
            break;
        to[0] = selector[step.Quadrant];
        to[step.Switch] = step.Char != 0 ? step.Char : zero;
        to += 1 + step.Switch;
        quadrant = step.Quadrant;
    }
    Quadrant = quadrant;
    Consumed = at;
    out.truncate(to - first);
    return out;
}

} // namespace qvn
