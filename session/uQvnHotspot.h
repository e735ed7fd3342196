#pragma once
// Hotspot sets: screen text matched by patterns that becomes clickable fields.
// A session bound to a set runs Execute with the host fields of every new screen
// (and on Refresh); Execute splices the hotspot fields into that list.
//
// This version has no hotspots yet: Execute leaves the list as it is.

#include "runtime/Component.h"

namespace qvn {

class THostFields;

class TQvnHotspots : public TComponent {
public:
    explicit TQvnHotspots(TComponent *AOwner = nullptr);
    ~TQvnHotspots() override;

    // Matches the protected text of the screen held by HostFields and splices a
    // hotspot field into HostFields for each match.
    virtual void Execute(THostFields *HostFields);
};

} // namespace qvn
