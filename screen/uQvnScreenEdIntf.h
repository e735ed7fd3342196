#pragma once
// The screen style dialog as the screen sees it: the screen forms library
// registers it (RegisterScreenForms); without it ShowEditor shows nothing.

#include "session/uQvnFormRegistry.h"

namespace qvn {

class TQvnScreen;

class TQvnScreenStyleDialog {
public:
    virtual ~TQvnScreenStyleDialog() = default;
    // Shows the dialog modally on Screen; true when closed with OK.
    virtual bool Execute(TQvnScreen &Screen) = 0;
};

using TQvnScreenStyleDialogs = TFormRegistry<TQvnScreenStyleDialog>;

} // namespace qvn
