#pragma once
// Field views: the lists derived from a screen's host fields (its input fields
// and its logical fields), the way back from logical fields to host fields, and
// the look-ups over them. Free functions that keep no state of their own.

#include "session/uQvnBasFld.h"

#include <QString>

#include <cstdint>
#include <functional>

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

// A field the user changed (bit 7 of its template byte); false for nullptr.
bool FieldModified(const TQvnField *Field);
// Whether any field of List was changed by the user.
bool AnyFieldModified(THostFields *List);
// Index of the input field whose span holds Edit's cursor position; -1 when none.
int CurrentEditField(THostFields *Edit);
// The input field of Host that the label Caption names: "Label", or "Label(n)"
// for the n-th input field below the label; blanks and case are ignored.
TQvnField *FindFieldByLabel(THostFields *Host, const QString &Caption);

// Plays a key string into Edit (the input fields of Host): text is typed from
// the start of the current input field (a formatted screen), or with AtCursor
// from the cursor on (an unformatted screen, whose fields stand for its rows,
// and SSCP-LU text: what the host wrote before the cursor stays), continuing
// in the next input field (after the last comes the first); {TAB}, {TAB+}, {RIGHTTAB}, {LEFTTAB}, {TAB-} move to the next or
// previous input field (both lists' cursors follow), {ERASEFIELD} empties it,
// {BACKSPACE} sets its text again. Aid(NAME) is called first for every {NAME}
// token, NAME upper-cased, and returns true when it was an attention key; after
// each token Stop() says whether the rest of the string is dropped. A string
// with "@" mnemonics (other than "@@", an "@") is left to the protocol sessions.
// EParameterError "Invalid cursor position" when text or a field token has no
// current input field; what was played before stays.
void PlayKeys(THostFields *Edit, THostFields *Host, const QByteArray &Keys,
              const std::function<bool(const QByteArray &Name)> &Aid, const std::function<bool()> &Stop,
              bool AtCursor = false);

} // namespace qvn
