#pragma once
// The keyboard as the key maps see it: PC scan codes (set 1, extended keys 256
// more), virtual-key codes, a 256-byte key state indexed by virtual-key code
// (bit 7 = down) and key names. X11 delivers evdev key codes + 8 as native scan
// codes; the US layout gives the virtual keys of the character keys.

#include <QString>

#include <array>
#include <cstdint>

namespace qvn {

// Virtual-key codes used by name.
enum : int {
    VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_PAUSE = 19,
    VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112,
    VK_NUMLOCK = 144, VK_SCROLL = 145, VK_LSHIFT = 160, VK_RSHIFT = 161, VK_LCONTROL = 162,
    VK_RCONTROL = 163, VK_LMENU = 164, VK_RMENU = 165,
};

// Scan codes of the modifier keys.
enum : int {
    SC_LSHIFT = 42, SC_RSHIFT = 54, SC_LCONTROL = 29, SC_RCONTROL = 285, SC_LMENU = 56, SC_RMENU = 312,
    SC_CAPSLOCK = 58, SC_NUMLOCK = 325, SC_KEYPAD_ENTER = 284,
};

using TKeyboardState = std::array<std::uint8_t, 256>;

// The shift-state set of a key event.
enum TKeyShift : unsigned { ksShift = 1, ksAlt = 2, ksCtrl = 4 };
using TKeyShiftState = unsigned;

// Set-1 scan code of an X11 native scan code (evdev + 8); 0 when the key has none.
int ScanCodeFromNative(std::uint32_t nativeScanCode);
// The X11 native scan code of a scan code; 0 when none.
std::uint32_t NativeFromScanCode(int scanCode);
// The virtual key of a scan code (US layout; keypad keys as with Num Lock on); 0 when none.
int VirtualKeyFromScanCode(int scanCode);
// The scan code of a virtual key (the first key that gives it); 0 when none.
int ScanCodeFromVirtualKey(int virtualKey);
// The virtual key of a Qt key code; keypad tells a keypad key (Qt::KeypadModifier).
int VirtualKeyFromQtKey(int qtKey, bool keypad);
// The key's name ("F1", "Right Ctrl", "Num 7", "Page Up", "A"); empty when it has none.
QString KeyNameFromScanCode(int scanCode);
// The character the key gives under the US layout with the state's Shift and Caps Lock; 0 when none.
QChar CharFromScanCode(int scanCode, const TKeyboardState &state);

// X11 modifier mask bits that carry the lock keys.
constexpr std::uint32_t NativeCapsLockMask = 0x02;
constexpr std::uint32_t NativeNumLockMask = 0x10;

// The key state of one thread, kept from its key events: which modifiers are
// down (left and right apart, plus the generic Shift, Ctrl and Alt bytes) and
// the Num Lock and Caps Lock toggles from the native modifiers.
class TKeyboardTracker {
public:
    // A key went down or up; native modifiers as the platform reported them.
    void KeyEvent(int scanCode, bool down, std::uint32_t nativeModifiers);
    const TKeyboardState &State() const { return FState; }
    void Clear() { FState.fill(0); }

private:
    void SetDown(int virtualKey, bool down);
    TKeyboardState FState{};
};

} // namespace qvn

