// XML screen documents from untrusted bytes, read both ways: as a whole screen
// (OUTPUT into an OUTPUT stream) and as operator entries (INPUT). A document is
// refused whole or read; whatever is read must write and read back to the same
// fields.

#include "access/uQvnXMLStream.h"
#include "protocols/uQvn3270Fields.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {

struct List {
    THostFields Fields;
    ~List() { Fields.FreeFields(); }
};

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(Data), qsizetype(Size));

    // Operator entries into a screen with one input field.
    {
        List screen;
        screen.Fields.SetRows(24);
        screen.Fields.SetCols(80);
        auto *f = new TQvn3270Field(80, 24);
        f->SetRow(7);
        f->SetCol(15);
        f->SetLen(8);
        f->SetAttrSet({attDisplay, attUnProtected, attNormal});
        screen.Fields.Add(f);
        // A stream that writes screens takes INPUT documents as the operator's
        // entries (a document of its own direction would be a whole screen).
        TQvnXmlStream x;
        x.SetFields(&screen.Fields);
        x.SetDirection("OUTPUT");
        bool entries = false;
        try {
            x.ReadFromString(text);
            entries = x.GetDocumentDirection().compare(QLatin1String("INPUT"), Qt::CaseInsensitive) == 0;
        } catch (const EXmlError &) {
            entries = true; // refused whole: the screen is as it was
        }
        if (entries)
            Check(screen.Fields.GetCount() == 1 && screen.Fields.GetItems(0)->GetData().size() <= 8);
    }

    // A whole screen, and its round trip.
    List first;
    TQvnXmlStream r;
    r.SetFields(&first.Fields);
    r.SetDirection("OUTPUT");
    try {
        r.ReadFromString(text);
    } catch (const EXmlError &) {
        return 0;
    }
    // Operator entries into an empty list change nothing: no screen to write back.
    if (r.GetDocumentDirection().compare(QLatin1String("INPUT"), Qt::CaseInsensitive) == 0)
        return 0;
    Check(first.Fields.GetRows() * first.Fields.GetCols() <= TScreenBuffer::MaxSize);
    r.SetIncludeStatus(true);
    const QString again = r.WriteToString();
    List second;
    TQvnXmlStream b;
    b.SetFields(&second.Fields);
    b.SetDirection("OUTPUT");
    b.ReadFromString(again);
    Check(second.Fields.GetCount() == first.Fields.GetCount());
    for (int i = 0; i < first.Fields.GetCount(); ++i) {
        TQvnField *p = first.Fields.GetItems(i);
        TQvnField *q = second.Fields.GetItems(i);
        Check(p->GetRow() == q->GetRow() && p->GetCol() == q->GetCol() && p->GetLen() == q->GetLen());
        Check(p->GetData() == q->GetData() && p->GetAttr() == q->GetAttr() && p->GetEab() == q->GetEab());
    }
    return 0;
}
