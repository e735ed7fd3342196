/*
 * Gives the engine factories that build a new, parentless form on each call.
 */
#include "session/forms/SessionForms.h"

#include "session/forms/uQvnCertificateFrm.h"
#include "session/forms/uQvnPasswordFrm.h"

namespace qvn {

void RegisterSessionForms()
{
    RegisterCertificateFrm([] { return std::make_unique<TQvnCertificateForm>(); });
    RegisterPasswordFrm([] { return std::make_unique<TQvnPasswordForm>(); });
}

} // namespace qvn
