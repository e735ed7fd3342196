/*
 * Forwards installing and making the pass-phrase dialog to the form registry's Point for that
 * dialog type.
 */
#include "session/uQvnPasswordFrm.h"
#include "session/uQvnFormRegistry.h"

namespace qvn {

void RegisterPasswordFrm(TQvnPasswordFrmFactory factory)
{
    TFormRegistry<TQvnPasswordFrm>::Point().Register(std::move(factory));
}

std::unique_ptr<TQvnPasswordFrm> NewPasswordFrm() { return TFormRegistry<TQvnPasswordFrm>::Point().New(); }

} // namespace qvn
