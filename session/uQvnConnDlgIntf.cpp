#include "session/uQvnConnDlgIntf.h"
#include "session/uQvnFormRegistry.h"

namespace qvn {

void RegisterConnDlg(TQvnConnDlgFactory factory)
{
    TFormRegistry<TQvnConnDlg, TQvnTelnet *>::Point().Register(std::move(factory));
}

std::unique_ptr<TQvnConnDlg> NewConnDlg(TQvnTelnet *owner)
{
    return TFormRegistry<TQvnConnDlg, TQvnTelnet *>::Point().New(owner);
}

} // namespace qvn
