/*
 * Connects the dialogs to the engine through small adapters registered as factories, so the engine
 * reaches them only through its abstract form classes.
 */
#include "transfer/forms/TransferForms.h"

#include "transfer/IndFileForms.h"
#include "transfer/forms/uQvnIndFileDlg.h"
#include "transfer/forms/uQvnIndFileRun.h"

namespace qvn {

namespace {

class SettingsForm : public TIndFileSettingsForm {
public:
    bool Execute(TQvnIndFile &Component, TFtFilter Filter) override
    {
        TQvnIndFileSettings dialog;
        dialog.QvnIndFile = &Component;
        dialog.Filter = Filter;
        return dialog.exec() == QDialog::Accepted;
    }
};

class ProgressForm : public TIndFileProgressForm {
public:
    void Open(TQvnIndFile &Component, bool StayOnTop) override
    {
        // Bound before showing, so the component's events already reach the form once it is
        // visible.
        FForm.SetQvnIndFile(&Component);
        if (StayOnTop)
            FForm.setWindowFlag(Qt::WindowStaysOnTopHint);
        FForm.show();
    }

private:
    // Held by value: destroying the adapter destroys the window, whose destructor unhooks the
    // component's events.
    TfrmRun FForm;
};

} // namespace

void RegisterTransferForms()
{
    IndFileSettingsForms::Point().Register([] { return std::make_unique<SettingsForm>(); });
    IndFileProgressForms::Point().Register([] { return std::make_unique<ProgressForm>(); });
}

} // namespace qvn
