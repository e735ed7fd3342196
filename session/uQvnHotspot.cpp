#include "session/uQvnHotspot.h"

namespace qvn {

TQvnHotspots::TQvnHotspots(TComponent *AOwner) : TComponent(AOwner) {}

TQvnHotspots::~TQvnHotspots() { Destroying(); }

void TQvnHotspots::Execute(THostFields *) {}

} // namespace qvn
