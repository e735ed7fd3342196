#pragma once
// The printer layout dialog as the engine sees it: the printing forms library
// registers it (RegisterPrintingForms); without it a session shows nothing.

#include "session/uQvnFormRegistry.h"

namespace qvn {

class TQvnPrinter;

class TQvnPrinterLayoutDialog {
public:
    virtual ~TQvnPrinterLayoutDialog() = default;
    // Shows the dialog on Printer (changes apply at once); true when closed with OK.
    virtual bool Execute(TQvnPrinter &Printer) = 0;
};

using TQvnPrinterLayoutDialogs = TFormRegistry<TQvnPrinterLayoutDialog>;

} // namespace qvn
