#pragma once
// The field lists of one screen, as a session hands them out (IQvnFieldsInfo). The
// session's own entries and its history of screens are in uQvnScreenHistory_p.h.

#include "session/uQvnBasFld.h"

#include <functional>
#include <memory>

namespace qvn {

// The four field lists of one screen.
class IQvnFieldsInfo {
public:
    virtual ~IQvnFieldsInfo() = default;
    // Primary list; owns the physical fields.
    virtual TQVNFields *GetHostFields() = 0;
    // The input fields of HostFields.
    virtual TQVNFields *GetEditFields() = 0;
    // Logical fields made of contiguous pieces of HostFields.
    virtual TQVNFields *GetFields() = 0;
    // The input fields of Fields.
    virtual TQVNFields *GetEFields() = 0;
    // Frees the fields of HostFields and Fields and empties the input views.
    virtual void Clear() = 0;
    // HostFields changed: Fields and EFields are made anew from them when next asked for; the
    // lists handed out before stay as they were while the entry lives.
    virtual void RebuildLogicalFields() = 0;
    // Work that fills HostFields and EditFields, run in order, once, by whoever first
    // asks for any of the lists: a screen nobody reads costs no field list.
    using TFieldsStep = std::function<void(TQVNFields *Host, TQVNFields *Edit)>;
    virtual void AddPendingStep(TFieldsStep Step) = 0;
    // Nobody has asked for the lists yet (so nobody has typed into them either).
    virtual bool ListsPending() const = 0;
};
using IQvnFieldsInfoPtr = std::shared_ptr<IQvnFieldsInfo>;

} // namespace qvn
