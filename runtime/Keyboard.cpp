/*
 * Translates key codes between the native X11 numbering, set-1 scan codes, virtual keys and Qt
 * keys, and derives key names and characters for the US layout. The scan code is the hub: the Keys
 * table ties it to a virtual key, a name and characters, while NativeMoved and PlainEvdev tie it
 * to the native code. Lookups return 0, or a null string or character, for keys they don't know.
 * TKeyboardTracker feeds key events through the same table into a state array, the form of state
 * CharFromScanCode reads to pick the shifted character.
 */
#include "runtime/Keyboard.h"

#include <Qt>

namespace qvn {

namespace {

struct KeyInfo {
    int Scan;
    // Nonzero in every row, so 0 can stand for an unknown key.
    int Vk;
    const char *Name;  // null: the character itself
    // Also the test for whether a key types anything: CharFromScanCode gives a null character for
    // rows with 0 here, the keypad digits among them.
    char Plain;        // the character under the US layout, 0 when none
    char Shifted;
};

// The keys of a PC keyboard, US layout. Where two keys give one virtual key the
// first listed is the one a virtual key maps back to (Enter before keypad Enter,
// the navigation keys before the keypad).
constexpr KeyInfo Keys[] = {
    {1, 27, "Esc", 0, 0},
    {2, '1', nullptr, '1', '!'}, {3, '2', nullptr, '2', '@'}, {4, '3', nullptr, '3', '#'},
    {5, '4', nullptr, '4', '$'}, {6, '5', nullptr, '5', '%'}, {7, '6', nullptr, '6', '^'},
    {8, '7', nullptr, '7', '&'}, {9, '8', nullptr, '8', '*'}, {10, '9', nullptr, '9', '('},
    {11, '0', nullptr, '0', ')'}, {12, 189, nullptr, '-', '_'}, {13, 187, nullptr, '=', '+'},
    {14, VK_BACK, "Backspace", 0, 0}, {15, VK_TAB, "Tab", 0, 0},
    {16, 'Q', nullptr, 'q', 'Q'}, {17, 'W', nullptr, 'w', 'W'}, {18, 'E', nullptr, 'e', 'E'},
    {19, 'R', nullptr, 'r', 'R'}, {20, 'T', nullptr, 't', 'T'}, {21, 'Y', nullptr, 'y', 'Y'},
    {22, 'U', nullptr, 'u', 'U'}, {23, 'I', nullptr, 'i', 'I'}, {24, 'O', nullptr, 'o', 'O'},
    {25, 'P', nullptr, 'p', 'P'}, {26, 219, nullptr, '[', '{'}, {27, 221, nullptr, ']', '}'},
    {28, VK_RETURN, "Enter", 0, 0}, {29, VK_LCONTROL, "Ctrl", 0, 0},
    {30, 'A', nullptr, 'a', 'A'}, {31, 'S', nullptr, 's', 'S'}, {32, 'D', nullptr, 'd', 'D'},
    {33, 'F', nullptr, 'f', 'F'}, {34, 'G', nullptr, 'g', 'G'}, {35, 'H', nullptr, 'h', 'H'},
    {36, 'J', nullptr, 'j', 'J'}, {37, 'K', nullptr, 'k', 'K'}, {38, 'L', nullptr, 'l', 'L'},
    {39, 186, nullptr, ';', ':'}, {40, 222, nullptr, '\'', '"'}, {41, 192, nullptr, '`', '~'},
    {42, VK_LSHIFT, "Shift", 0, 0}, {43, 220, nullptr, '\\', '|'},
    {44, 'Z', nullptr, 'z', 'Z'}, {45, 'X', nullptr, 'x', 'X'}, {46, 'C', nullptr, 'c', 'C'},
    {47, 'V', nullptr, 'v', 'V'}, {48, 'B', nullptr, 'b', 'B'}, {49, 'N', nullptr, 'n', 'N'},
    {50, 'M', nullptr, 'm', 'M'}, {51, 188, nullptr, ',', '<'}, {52, 190, nullptr, '.', '>'},
    {53, 191, nullptr, '/', '?'}, {54, VK_RSHIFT, "Right Shift", 0, 0}, {55, 106, "Num *", 0, 0},
    {56, VK_LMENU, "Alt", 0, 0}, {57, VK_SPACE, "Space", ' ', ' '}, {58, VK_CAPITAL, "Caps Lock", 0, 0},
    {59, 112, "F1", 0, 0}, {60, 113, "F2", 0, 0}, {61, 114, "F3", 0, 0}, {62, 115, "F4", 0, 0},
    {63, 116, "F5", 0, 0}, {64, 117, "F6", 0, 0}, {65, 118, "F7", 0, 0}, {66, 119, "F8", 0, 0},
    {67, 120, "F9", 0, 0}, {68, 121, "F10", 0, 0}, {69, VK_PAUSE, "Pause", 0, 0},
    {70, VK_SCROLL, "Scroll Lock", 0, 0},
    {327, 36, "Home", 0, 0}, {328, 38, "Up", 0, 0}, {329, 33, "Page Up", 0, 0}, {331, 37, "Left", 0, 0},
    {333, 39, "Right", 0, 0}, {335, 35, "End", 0, 0}, {336, 40, "Down", 0, 0}, {337, 34, "Page Down", 0, 0},
    {338, VK_INSERT, "Insert", 0, 0}, {339, VK_DELETE, "Delete", 0, 0},
    {71, 103, "Num 7", 0, 0}, {72, 104, "Num 8", 0, 0}, {73, 105, "Num 9", 0, 0}, {74, 109, "Num -", 0, 0},
    {75, 100, "Num 4", 0, 0}, {76, 101, "Num 5", 0, 0}, {77, 102, "Num 6", 0, 0}, {78, 107, "Num +", 0, 0},
    {79, 97, "Num 1", 0, 0}, {80, 98, "Num 2", 0, 0}, {81, 99, "Num 3", 0, 0}, {82, 96, "Num 0", 0, 0},
    {83, 110, "Num Del", 0, 0}, {86, 226, nullptr, '\\', '|'}, {87, 122, "F11", 0, 0}, {88, 123, "F12", 0, 0},
    {284, VK_RETURN, "Num Enter", 0, 0}, {285, VK_RCONTROL, "Right Ctrl", 0, 0}, {309, 111, "Num /", 0, 0},
    {311, 44, "Prnt Scrn", 0, 0}, {312, VK_RMENU, "Right Alt", 0, 0}, {325, VK_NUMLOCK, "Num Lock", 0, 0},
    {347, 91, "Left Windows", 0, 0}, {348, 92, "Right Windows", 0, 0}, {349, 93, "Application", 0, 0},
};

// The result points into the constant table, so it stays valid and must not be freed; null means
// the scan code is not listed.
const KeyInfo *FindScan(int scanCode)
{
    for (const KeyInfo &k : Keys)
        if (k.Scan == scanCode)
            return &k;
    return nullptr;
}

// evdev key codes whose set-1 scan code is not the key code itself.
struct NativePair {
    int Evdev;
    int Scan;
};
// Searched by either column, so a value may appear only once in each. Evdev 69 (Num Lock) moves to
// scan code 325, while scan code 69 belongs to Pause, which is evdev 119.
constexpr NativePair NativeMoved[] = {
    {69, 325}, {96, 284}, {97, 285}, {98, 309}, {99, 311}, {100, 312}, {102, 327}, {103, 328},
    {104, 329}, {105, 331}, {106, 333}, {107, 335}, {108, 336}, {109, 337}, {110, 338}, {111, 339},
    {119, 69}, {125, 347}, {126, 348}, {127, 349},
};
// X11 key codes are the evdev codes plus 8.
constexpr std::uint32_t X11Offset = 8;

// True where evdev code and scan code are the same number, which lets both directions of the
// conversion share this test. 69 is left out because it means different keys in the two
// numberings; it goes through NativeMoved instead.
bool PlainEvdev(int evdev) { return (evdev >= 1 && evdev <= 83 && evdev != 69) || (evdev >= 86 && evdev <= 88); }

} // namespace

int ScanCodeFromNative(std::uint32_t nativeScanCode)
{
    // The lower bound keeps the unsigned subtraction below from wrapping round; 255 is the highest
    // X11 key code.
    if (nativeScanCode < X11Offset || nativeScanCode > 255)
        return 0;
    // Native 38 gives evdev 30, which is plain and so is the scan code of A. Native 104 gives 96,
    // which the table moves to 284, keypad Enter.
    const int evdev = int(nativeScanCode - X11Offset);
    if (PlainEvdev(evdev))
        return evdev;
    for (const NativePair &p : NativeMoved)
        if (p.Evdev == evdev)
            return p.Scan;
    return 0;
}

std::uint32_t NativeFromScanCode(int scanCode)
{
    // The plain test comes first, as in ScanCodeFromNative, and the two functions undo each other:
    // scan code 30 gives 38, and 69 is not plain, so Pause is found as evdev 119 and gives 127.
    if (PlainEvdev(scanCode))
        return std::uint32_t(scanCode) + X11Offset;
    for (const NativePair &p : NativeMoved)
        if (p.Scan == scanCode)
            return std::uint32_t(p.Evdev) + X11Offset;
    return 0;
}

int VirtualKeyFromScanCode(int scanCode)
{
    const KeyInfo *k = FindScan(scanCode);
    return k ? k->Vk : 0;
}

int ScanCodeFromVirtualKey(int virtualKey)
{
    // Keys lists the modifiers only by side, so without these cases a generic code would find no
    // row and give 0.
    switch (virtualKey) { // the generic modifiers give the left key
    case VK_SHIFT: return SC_LSHIFT;
    case VK_CONTROL: return SC_LCONTROL;
    case VK_MENU: return SC_LMENU;
    default: break;
    }
    // The first row wins, so VK_RETURN gives 28 and not the keypad's 284. Going from scan code to
    // virtual key and back can therefore end on a different key.
    for (const KeyInfo &k : Keys)
        if (k.Vk == virtualKey)
            return k.Scan;
    return 0;
}

int VirtualKeyFromQtKey(int qtKey, bool keypad)
{
    // Keypad digits and operators have virtual keys of their own: Key_7 gives 96 + 7 = 103, the
    // code of "Num 7" in Keys. Other keypad keys, such as Enter, or Home with Num Lock off, fall
    // through to the general mapping.
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return 96 + (qtKey - Qt::Key_0);
        switch (qtKey) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return 107;
        case Qt::Key_Minus: return 109;
        case Qt::Key_Period: case Qt::Key_Comma: return 110;
        case Qt::Key_Slash: return 111;
        default: break;
        }
    }
    // Qt's codes for these letters and digits are their ASCII values, and so are the virtual keys,
    // so no conversion is needed.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey;
    // Both ranges are consecutive: F12 is 11 past F1 and gives 112 + 11 = 123, as in Keys.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Escape: return VK_ESCAPE;
    // Qt reports Shift+Tab as Key_Backtab, though it is the same physical key.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: case Qt::Key_SysReq: return 44;
    case Qt::Key_Home: return 36;
    case Qt::Key_End: return 35;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    // A Qt key does not tell left from right, so the modifiers map to the generic codes, which
    // ScanCodeFromVirtualKey then resolves to the left key.
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Meta: return 91;
    case Qt::Key_Menu: return 93;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Space: return VK_SPACE;
    // Qt reports the symbol typed, so shifted symbols are led back to the key that bears them on a
    // US keyboard. The pairs must agree with Plain and Shifted in Keys.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    // Reached only for the main block; with keypad set the asterisk has already returned 106.
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 186;
    case Qt::Key_Equal: case Qt::Key_Plus: return 187;
    case Qt::Key_Comma: case Qt::Key_Less: return 188;
    case Qt::Key_Minus: case Qt::Key_Underscore: return 189;
    case Qt::Key_Period: case Qt::Key_Greater: return 190;
    case Qt::Key_Slash: case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 222;
    default: return 0;
    }
}

QString KeyNameFromScanCode(int scanCode)
{
    const KeyInfo *k = FindScan(scanCode);
    if (!k)
        return QString();
    if (k->Name)
        return QString::fromLatin1(k->Name);
    // Letters are shown as capitals, as on the key caps: scan code 16 gives "Q". For other keys
    // Shifted is not a letter, so scan code 3 gives "2" and not "@".
    return QString(QChar(k->Shifted >= 'A' && k->Shifted <= 'Z' ? k->Shifted : k->Plain));
}

QChar CharFromScanCode(int scanCode, const TKeyboardState &state)
{
    const KeyInfo *k = FindScan(scanCode);
    if (!k || !k->Plain)
        return QChar();
    // Any of the three entries will do, so a state array that fills in only the generic or only
    // the sided codes works too.
    bool shift = (state[VK_SHIFT] | state[VK_LSHIFT] | state[VK_RSHIFT]) & 0x80;
    // Caps Lock affects letters only, and Shift reverses it: with both active A gives 'a', while
    // Caps Lock alone leaves the 1 key at '1'.
    if (k->Plain >= 'a' && k->Plain <= 'z' && (state[VK_CAPITAL] & 1))
        shift = !shift;
    return QChar(shift ? k->Shifted : k->Plain);
}

void TKeyboardTracker::SetDown(int virtualKey, bool down)
{
    // Unknown scan codes arrive here as 0 and are dropped. The whole byte is overwritten,
    // including the toggle in bit 0, which KeyEvent has to set again afterwards for the lock keys.
    if (virtualKey > 0 && virtualKey < 256)
        FState[std::size_t(virtualKey)] = down ? 0x80 : 0;
}

void TKeyboardTracker::KeyEvent(int scanCode, bool down, std::uint32_t nativeModifiers)
{
    SetDown(VirtualKeyFromScanCode(scanCode), down);
    // The sided entry must be updated before the generic one is derived from both. If both Shift
    // keys are held and the right one is released, the left entry still has 0x80, so VK_SHIFT
    // stays down.
    auto either = [this](int l, int r) { return std::uint8_t((FState[std::size_t(l)] | FState[std::size_t(r)]) & 0x80); };
    FState[VK_SHIFT] = either(VK_LSHIFT, VK_RSHIFT);
    FState[VK_CONTROL] = either(VK_LCONTROL, VK_RCONTROL);
    FState[VK_MENU] = either(VK_LMENU, VK_RMENU);
    // The lock toggles live in bit 0; the native state is the one before this event.
    FState[VK_NUMLOCK] = std::uint8_t((FState[VK_NUMLOCK] & 0x80) | ((nativeModifiers & NativeNumLockMask) ? 1 : 0));
    // Bit 7, just set by SetDown, is kept: Caps Lock held down while its native modifier is on
    // gives 0x81. The toggles are refreshed on every event, even for an unknown key.
    FState[VK_CAPITAL] = std::uint8_t((FState[VK_CAPITAL] & 0x80) | ((nativeModifiers & NativeCapsLockMask) ? 1 : 0));
}

} // namespace qvn
