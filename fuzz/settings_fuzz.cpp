// Settings documents and profile files from untrusted bytes: parsing must refuse
// what it cannot read without crashing, and whatever it reads must save and read
// back to the same bytes.

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnProfiles.h"
#include "session/uQvnComApi_xml.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {

// Reads every attribute the binding knows; conversion errors are the getters' answer.
void ReadAll(const std::shared_ptr<IXMLConnectionType> &c)
{
// The expansion uses a variable named e that is not a parameter, so each block below declares its
// own e before it expands an attribute list. Every getter gets its own try, so one value that does
// not convert does not keep the remaining attributes from being read.
#define QVN_FUZZ_READ(Prop, Attr, Type)                                                                      \
    try {                                                                                                    \
        (void)e->Get_##Prop();                                                                               \
    } catch (const EConvertError &) {                                                                        \
    }
    {
        auto e = c;
        QVN_XML_CONNECTION_ATTRS(QVN_FUZZ_READ)
        try {
            (void)c->Get_Visible();
            (void)c->Get_ReadOnly();
        } catch (const EConvertError &) {
        }
    }
    {
        auto e = c->Get_Host();
        QVN_XML_HOST_ATTRS(QVN_FUZZ_READ)
        auto b = e->Get_Backups();
        // Eight backups at most, which bounds the work a single input can cause. The inner e hides
        // the host's, so the macro now reads the backup entry.
        for (int i = 0; i < b->Count() && i < 8; ++i) {
            auto e = b->Get_Host(i);
            QVN_XML_BACKUPHOST_ATTRS(QVN_FUZZ_READ)
        }
    }
    {
        auto e = c->Get_DisplayTerminal();
        QVN_XML_DISPLAY_ATTRS(QVN_FUZZ_READ)
        (void)e->Get_HllApiPreferredShortName();
    }
    {
        auto e = c->Get_SSL();
        QVN_XML_SSL_ATTRS(QVN_FUZZ_READ)
    }
    (void)GetParam(c->Get_Host()->GetNode(), "Port", 23);
    (void)GetNodeVal(c->GetNode(), "Host", QString());
    (void)GetColor(c->Get_Preferences()->Get_ScreenStyle().toLatin1());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As a settings file.
    try {
        const TXmlDocumentPtr doc = TXmlDocument::Parse(bytes);
        const QByteArray saved = doc->SaveLatin1();
        // The second save is compared with the first, not with the input, whose bytes may differ
        // from the saved form without being wrong.
        if (TXmlDocument::Parse(saved)->SaveLatin1() != saved)
            std::abort();
        ReadAll(GetConnection(doc));
    } catch (const EXmlError &) {
    }

    // As a profile's text handed to a store.
    static TQvnProfiles *store = new TQvnProfiles;
    // Bytes that are not valid UTF-8 become replacement characters here, while the parse above
    // gets them raw.
    const QString text = QString::fromUtf8(bytes);
    try {
        store->Write(QStringLiteral("Connections"), text);
        TStringList list;
        store->Enum(QStringLiteral("Connections"), list, QString(), true, true, true);
        for (int i = 0; i < list.Count() && i < 4; ++i) {
            // An entry without a name part is itself the name.
            QString name = list.Names(i).isEmpty() ? list.Strings(i) : list.Names(i);
            TQvnProfiles::WhoNameSpace(name);
            (void)store->Read(QStringLiteral("Connections"), name, list.ValueFromIndex(i), QString());
        }
    } catch (const EXmlError &) {
    }
    // Placed after the catch so that it runs whether the text was taken or refused with EXmlError;
    // the store is static and serves the next input too.
    store->Rollback();
    return 0;
}
