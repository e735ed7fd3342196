#pragma once
// The forms the file-transfer component shows, as the engine knows them. The
// forms library (qvn_transfer_forms) registers their implementations; without
// one the component runs headless: no settings dialog, no progress form.

#include "session/uQvnFormRegistry.h"

namespace qvn {

class TQvnIndFile;
enum TFtFilter : int;

// The settings dialog: true when the user chose Start.
class TIndFileSettingsForm {
public:
    virtual ~TIndFileSettingsForm() = default;
    virtual bool Execute(TQvnIndFile &Component, TFtFilter Filter) = 0;
};
using IndFileSettingsForms = TFormRegistry<TIndFileSettingsForm>;

// The progress form: shown by Open while the component runs, bound to its
// progress events; it closes when the transfer ends or when it is destroyed.
class TIndFileProgressForm {
public:
    virtual ~TIndFileProgressForm() = default;
    virtual void Open(TQvnIndFile &Component, bool StayOnTop) = 0;
};
using IndFileProgressForms = TFormRegistry<TIndFileProgressForm>;

} // namespace qvn
