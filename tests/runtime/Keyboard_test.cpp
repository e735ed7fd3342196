// The keyboard layer: X11 native scan codes to PC scan codes, virtual keys, key
// names, and the key state kept from key events.

#include "runtime/Keyboard.h"

#include <gtest/gtest.h>

using namespace qvn;

TEST(Keyboard, ScanCodesVirtualKeysAndNames)
{
    struct Row {
        std::uint32_t Native; // evdev + 8
        int Scan;
        int Vk;
        const char *Name;
    };
    // Scan codes above 256 are extended keys: 284 is 256 + 28, so keypad Enter shares virtual key
    // 13 with the main Enter but keeps its own scan code.
    const Row rows[] = {
        {9, 1, 27, "Esc"},          {67, 59, 112, "F1"},          {96, 88, 123, "F12"},
        {38, 30, 'A', "A"},         {77, 325, 144, "Num Lock"},   {127, 69, 19, "Pause"},
        {104, 284, 13, "Num Enter"}, {105, 285, 163, "Right Ctrl"}, {108, 312, 165, "Right Alt"},
        {111, 328, 38, "Up"},       {118, 338, 45, "Insert"},     {107, 311, 44, "Prnt Scrn"},
        {80, 72, 104, "Num 8"},     {94, 86, 226, "\\"},
    };
    // Native and scan codes are checked both ways, so each pair must map one to one.
    for (const Row &r : rows) {
        EXPECT_EQ(ScanCodeFromNative(r.Native), r.Scan) << r.Name;
        EXPECT_EQ(NativeFromScanCode(r.Scan), r.Native) << r.Name;
        EXPECT_EQ(VirtualKeyFromScanCode(r.Scan), r.Vk) << r.Name;
        EXPECT_EQ(KeyNameFromScanCode(r.Scan), QString::fromLatin1(r.Name));
    }
    EXPECT_EQ(ScanCodeFromNative(0), 0);
    EXPECT_EQ(ScanCodeFromNative(1000), 0);
    // Virtual keys back to scan codes: navigation keys are the extended ones.
    EXPECT_EQ(ScanCodeFromVirtualKey(36), 327);
    // Both 28 and 284 give virtual key 13; the way back picks the plain key.
    EXPECT_EQ(ScanCodeFromVirtualKey(13), 28);
    EXPECT_EQ(ScanCodeFromVirtualKey(VK_CONTROL), 29);
    EXPECT_EQ(ScanCodeFromVirtualKey(255), 0);
    EXPECT_EQ(VirtualKeyFromQtKey(Qt::Key_F5, false), 116);
    EXPECT_EQ(VirtualKeyFromQtKey(Qt::Key_Exclam, false), '1');
    // The second argument marks the keypad: there Plus gives 107, not the main block's 187.
    EXPECT_EQ(VirtualKeyFromQtKey(Qt::Key_7, true), 103);
    EXPECT_EQ(VirtualKeyFromQtKey(Qt::Key_Plus, true), 107);
    EXPECT_EQ(VirtualKeyFromQtKey(Qt::Key_Plus, false), 187);
}

TEST(Keyboard, TrackerKeepsSidesAndLocks)
{
    TKeyboardTracker t;
    // One press sets 0x80 for the right key and for the side-neutral one; a lock in the mask shows
    // as 1.
    t.KeyEvent(SC_RCONTROL, true, NativeNumLockMask);
    EXPECT_EQ(t.State()[VK_RCONTROL], 0x80);
    EXPECT_EQ(t.State()[VK_CONTROL], 0x80);
    EXPECT_EQ(t.State()[VK_LCONTROL], 0);
    EXPECT_EQ(t.State()[VK_NUMLOCK], 1);
    t.KeyEvent(SC_LSHIFT, true, NativeCapsLockMask);
    EXPECT_EQ(CharFromScanCode(30, t.State()), QChar('a')); // Shift and Caps Lock cancel out
    // Caps Lock does not affect a digit key, so Shift still applies.
    EXPECT_EQ(CharFromScanCode(2, t.State()), QChar('!'));
    // No other Control is down, so the neutral entry clears too; the zero mask alone turns Num
    // Lock off.
    t.KeyEvent(SC_RCONTROL, false, 0);
    EXPECT_EQ(t.State()[VK_CONTROL], 0);
    EXPECT_EQ(t.State()[VK_NUMLOCK], 0);
}
