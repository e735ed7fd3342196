#pragma once
// What a terminal emulator reads of every screen, as the benchmarks read it: each
// row, then the host and input fields field by field. Returns a sum of what was
// read, so that no read can be left out by the compiler.

#include "session/uQvnComApi.h"
#include "session/uQvnScreenHistory.h"

namespace qvn::bench {

inline unsigned ReadScreen(TQvnComApi &Session)
{
    unsigned sum = 0;
    for (int row = 1; row <= Session.GetRows(); ++row)
        sum += unsigned(Session.GetScreenRow(row).size());
    const IQvnFieldsInfoPtr info = Session.FieldsInfo();
    TQVNFields *host = info->GetHostFields();
    sum += unsigned(host->GetCursorPos());
    for (int i = 0; i < host->GetCount(); ++i) {
        TQvnField *f = host->GetItems(i);
        sum += unsigned(f->GetRow() + f->GetCol() + f->GetLen()) + f->GetAttr().Bits();
        sum += unsigned(f->GetData().size() + f->GetEabs().size());
    }
    TQVNFields *edit = info->GetEditFields();
    for (int i = 0; i < edit->GetCount(); ++i)
        sum += unsigned(edit->GetItems(i)->GetEditable()) + unsigned(edit->GetItems(i)->GetTabOrder());
    return sum;
}

} // namespace qvn::bench
