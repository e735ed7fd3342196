/*
 * Registers a factory that makes a new edit form on each call, an adapter passing Edit and Close
 * on to the dialog it holds.
 */
#include "access/forms/AccessForms.h"

#include "access/forms/uQvnXmlVirtualEd.h"
#include "access/uQvnXmlVirtual.h"

namespace qvn {

namespace {

class VirtualEditForm : public TXmlVirtualEditForm {
public:
    void Edit(TQvnXmlVirtual &Session, std::uintptr_t ParentHandle) override
    {
        // Binding fills the fields, so it comes before showing.
        FForm.SetTelnet(&Session);
        FForm.Edit(ParentHandle);
    }
    void Close(bool Ok) override { FForm.done(Ok ? QDialog::Accepted : QDialog::Rejected); }

private:
    TQvnXmlVirtualEd FForm;
};

} // namespace

void RegisterAccessForms()
{
    XmlVirtualEditForms::Point().Register([] { return std::make_unique<VirtualEditForm>(); });
}

} // namespace qvn
