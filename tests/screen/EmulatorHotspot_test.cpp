// The hotspot set of the emulator's click test. Hotspots and the screen control
// cannot share a translation unit (their colour types differ), so the set is
// made here and handed over as an object.

#include "EmulatorHotspot.h"

#include "session/uQvnHotspot.h"

namespace qvn::test {

std::unique_ptr<QObject> ClickablePfHotspots(THostFields *Fields)
{
    auto set = std::make_unique<TQvnHotspots>();
    TQvnHotspot *hot = set->GetItems().Add();
    hot->SetPattern(QStringLiteral("PF(\\d)"));
    hot->SetActionFieldData(QStringLiteral("{PF$1}"));
    hot->SetViewAs(hsButton);
    set->OnHotspotPressed = [](TQvnHotSpotField *, bool &ExecuteDefault) { ExecuteDefault = true; };
    set->Execute(Fields, 1252);
    return set;
}

} // namespace qvn::test
