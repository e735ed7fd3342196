#pragma once
// The screen fonts the library brings: "quolvane.fon" (the per-size bitmap
// files of the fixed-pitch face "Quolvane") and "tarvix.ttf" (the scalable face
// "Tarvix", which also draws graphic-escape code c as U+F000 + c), built into the
// library as Qt resources and registered with the process on first use.

#include <QString>

namespace qvn {

// True when a face of that name (compared without regard to case) is known.
bool ScreenFontInstalled(const QString &Face);
// Registers the font file of that name; true when its faces are now usable.
// Registrations are counted; each successful one is released once.
bool AddScreenFontFile(const QString &File);
void ReleaseScreenFontFile(const QString &File);

} // namespace qvn
