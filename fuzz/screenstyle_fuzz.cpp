// Screen style files from untrusted bytes: the binary record (style files a
// user imports, compound-file profiles) and the "ScreenStyle" document. Readers
// must refuse what they cannot read without crashing; a record that reads must
// save and read back to the same bytes.

#include "runtime/ValueStream.h"
#include "screen/ScreenProps.h"
#include "screen/uQvnScreen_xml.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {

QByteArray Record(const TScreenProps &p)
{
    TMemoryStream m;
    p.SaveToStream(m);
    return m.Data();
}

} // namespace

// Fontconfig keeps its caches until the process ends (Qt never releases them).
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Styles look up their fonts, which needs a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "screenstyle_fuzz";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static TScreenProps style;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        TMemoryStream in;
        in.Write(bytes.constData(), bytes.size());
        style.LoadFromStream(in);
        const QByteArray once = Record(style);
        TMemoryStream again;
        again.Write(once.constData(), once.size());
        style.LoadFromStream(again);
        if (Record(style) != once)
            std::abort();
    } catch (const EReadError &) {
    }
    try {
        style.ReadFromXML(screenstyle::GetScreenLayout(TXmlDocument::Parse(bytes)));
        style.WriteToXML();
    } catch (const EXmlError &) {
    }
    return 0;
}
