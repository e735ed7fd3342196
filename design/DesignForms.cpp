#include "design/DesignForms.h"

#include "design/uQvnTelnetEd.h"
#include "design/uQvnTraceDlg.h"
#include "session/uQvnTrace.h"

namespace qvn {

void RegisterDesignForms()
{
    SetTraceViewerFactory(NewTraceViewer);
    // Sessions of another class get no dialog (ShowEditor then does nothing).
    RegisterConnDlg([](TQvnTelnet *Owner) -> std::unique_ptr<TQvnConnDlg> {
        if (ConnectionDialog::KindOf(Owner) == ConnectionDialog::TSessionKind::None)
            return nullptr;
        return std::make_unique<ConnectionDialog>();
    });
}

} // namespace qvn
