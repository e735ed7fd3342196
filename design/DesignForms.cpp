#include "design/DesignForms.h"

#include "design/uQvnTraceDlg.h"
#include "session/uQvnTrace.h"

namespace qvn {

void RegisterDesignForms()
{
    SetTraceViewerFactory(NewTraceViewer);
}

} // namespace qvn
