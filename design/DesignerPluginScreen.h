#pragma once
// The screen side of the palette and of the editors. The screen's headers and the
// session's hotspot headers each declare colours and font styles of their own,
// so no unit includes both: this one takes the screen's.

#include "design/uQvnRegister.h"

namespace qvn {

TPaletteEntry EmulatorPaletteEntry();
TPaletteEntry StatusBarPaletteEntry();
// True for a screen control (the emulator among them).
bool IsScreen(QObject *Component);

} // namespace qvn
