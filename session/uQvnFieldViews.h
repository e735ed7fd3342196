#pragma once
// Field views: the lists derived from a screen's host fields (its input fields
// and its logical fields), the way back from logical fields to host fields, and
// the look-ups over them. Free functions that keep no state of their own.

#include "session/uQvnBasFld.h"

#include <QString>

#include <cstdint>

namespace qvn {

// Rebuilds Edit from scratch with the input fields of Host in screen order and
// chains those that continue one another (also across the end of the screen
// into position 1, unless FirstFieldByte, the field plane's first byte, says a
// field attribute stands there). With ExcludeEmpty, empty protected fields are
// freed and taken out of Host.
void BuildEditFields(THostFields *Host, THostFields *Edit, bool ExcludeEmpty, std::uint8_t FirstFieldByte);
// Rebuilds Fields with logical fields, each made of contiguous host fields as
// its children, and EFields with the input fields among them.
void BuildLogicalFields(THostFields *Host, THostFields *Fields, THostFields *EFields);
// The reverse: Host becomes a copy of Fields, with every field that runs past
// the last column split at the row end; Edit is rebuilt from it.
void BuildHostFieldsFromLogical(THostFields *Fields, THostFields *Host, THostFields *Edit);

// Index of the input field whose span holds Edit's cursor position; -1 when none.
int CurrentEditField(THostFields *Edit);
// The input field of Host that the label Caption names: "Label", or "Label(n)"
// for the n-th input field below the label; blanks and case are ignored.
TQvnField *FindFieldByLabel(THostFields *Host, const QString &Caption);

} // namespace qvn
