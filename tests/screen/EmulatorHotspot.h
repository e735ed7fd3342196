#pragma once
// A hotspot set for the emulator tests (EmulatorHotspot_test.cpp).

#include "session/uQvnBasFld.h"

#include <QObject>

#include <memory>

namespace qvn::test {

// Turns every "PF<n>" of the protected text of Fields into a hotspot field whose
// click plays "{PF<n>}"; the set lives as long as the returned object.
std::unique_ptr<QObject> ClickablePfHotspots(THostFields *Fields);

} // namespace qvn::test
