// Screen-image records of traces from untrusted bytes: the field list they
// carry is decoded as a trace viewer would. The input after its first byte (the
// code page) is an image record, or when it is not a record, the image itself. Anything malformed must fail with
// EReadError (or another library exception), never crash, and what decodes
// must write back to an image that decodes to the same fields. Fields of the
// older forms (version below 3) are only read: their records carry no text, so
// the text written back for them does not fit their form.

#include "runtime/Exception.h"
#include "runtime/Stream.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnTraceFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {

// The first byte picks the code page the texts are narrowed to.
constexpr int kPages[] = {1252, 1251, 1253, 1255, 874};

bool Decode(const QByteArray &Bytes, int AnsiCp, THostFields &List)
{
    TMemoryStream ms(Bytes);
    try {
        List.LoadFromStream(ms, FieldClassOf<TQvnField>(), AnsiCp);
        return true;
    } catch (const Exception &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int page = kPages[data[0] % std::size(kPages)];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TTraceRecord record;
    const bool isRecord = DecodeTraceRecord(bytes, record) && record.ValueType == TraceValueImage;
    const QByteArray image = isRecord ? record.Image : bytes;

    THostFields list;
    bool currentForm = true;
    const bool decoded = Decode(image, page, list);
    for (int i = 0; decoded && i < list.GetCount(); ++i)
        currentForm = currentForm && list.GetItems(i)->GetVersion() >= 3;
    if (decoded && currentForm && list.GetErrorField()->GetVersion() >= 3) {
        TMemoryStream again;
        list.SaveToStream(again, false, page);
        THostFields back;
        if (!Decode(again.Data(), page, back) || back.GetCount() != list.GetCount())
            std::abort();
        for (int i = 0; i < list.GetCount(); ++i)
            if (back.GetItems(i)->GetData() != list.GetItems(i)->GetData() ||
                back.GetItems(i)->GetPos() != list.GetItems(i)->GetPos())
                std::abort();
        back.FreeFields();
    }
    list.FreeFields();
    return 0;
}
