// The engine's palette components (sessions, printers, transfer, host side,
// profile store) as design time sees them.
#include "access/uQvnMyHost.h"
#include "access/uQvnOhioManager.h"
#include "access/uQvnXMLStream.h"
#include "access/uQvnXmlVirtual.h"
#include "foundation/uQvnProfiles.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3812.h"
#include "printing/uQvnLPD.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnSync.h"
#include "session/uQvnTrace.h"
#include "transfer/uQvnIndFile.h"

#include "PublishedProperties.h"

namespace qvn::test {
namespace {

// Component references point at Session.
std::vector<Row> Rows(TQvnComApi *Session)
{
    const QVariant session = Ref(Session);
    return {
        {"qvn::TQvn3270E", Make<TQvn3270E>,
         {"Host", "Port", "DeviceName", "TerminalType", "CodePage", "ConversionTable", "QvnHotSpots", "QvnProfiles",
          "HllApiPreferredShortName", "XLockDelay", "KeepAlive", "SSL", "SSLMethod", "Debug", "DebugDir"},
         "Port", 2323, [](QObject *o) { return QVariant(As<TQvn3270E>(o)->GetPort()); }},
        {"qvn::TQvn3287", Make<TQvn3287>, {"Host", "Port", "AttachMode", "Codepage", "SendToPrinter", "Printer"},
         "AttachMode", QVariant::fromValue(amAssociate),
         [](QObject *o) { return QVariant::fromValue(As<TQvn3287>(o)->GetAttachMode()); }},
        {"qvn::TQvn3812", Make<TQvn3812>, {"Host", "Debug", "MsgQueueName", "WSCSTName", "FormFeed", "Printer"},
         "MsgQueueName", QByteArray("QSYSOPR"),
         [](QObject *o) { return QVariant(As<TQvn3812>(o)->GetMsgQueueName()); }},
        {"qvn::TQvnIndFile", Make<TQvnIndFile>, {"QvnCom", "QvnProfiles", "Direction", "HostKind", "LRecl", "ShowDialog"},
         "Direction", QVariant::fromValue(ftReceive),
         [](QObject *o) { return QVariant::fromValue(As<TQvnIndFile>(o)->GetDirection()); }},
        // The setter's own rule (trimmed, upper case) shows that the write went through it.
        {"qvn::TQvn5250", Make<TQvn5250>, {"Host", "Port", "TerminalType", "UserId", "Password", "RandomSeed", "SuffixType"},
         "UserId", QByteArray(" qsecofr "), [](QObject *o) { return QVariant(As<TQvn5250>(o)->GetUserId()); },
         QByteArray("QSECOFR")},
        {"qvn::TQvnSync", Make<TQvnSync>, {"QvnCom", "QvnTrace", "WaitTimeout", "EmptyScreenDelay"}, "QvnCom",
         session, [](QObject *o) { return Ref(As<TQvnSync>(o)->GetQvnCom()); }},
        {"qvn::TQvnTrace", Make<TQvnTrace>,
         {"QvnCom", "Directory", "Port", "Active", "CurrentFileName", "HidePasswordFields", "PurgeTraceFiles"},
         "PurgeTraceFiles", false, [](QObject *o) { return QVariant(As<TQvnTrace>(o)->GetPurgeTraceFiles()); }},
        {"qvn::TQvnHotspots", Make<TQvnHotspots>, {"StartRow", "EndCol", "ViewAs", "HotspotName", "QvnProfiles"},
         "ViewAs", QVariant::fromValue(hsButton),
         [](QObject *o) { return QVariant::fromValue(As<TQvnHotspots>(o)->GetViewAs()); }},
        {"qvn::TQvnProfiles", Make<TQvnProfiles>, {"FileName", "Key", "StreamingType"}, "StreamingType",
         QVariant::fromValue(stOLEDOC),
         [](QObject *o) { return QVariant::fromValue(As<TQvnProfiles>(o)->GetStreamingType()); }},
        {"qvn::TQvnOhioManager", Make<TQvnOhioManager>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnMyHost", Make<TQvnMyHost>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnXmlBroker", Make<TQvnXmlBroker>, {"QvnCom", "IncludeStatus"}, "QvnCom", session,
         [](QObject *o) { return Ref(As<TQvnXmlBroker>(o)->GetQvnCom()); }},
        {"qvn::TQvnXmlClient", Make<TQvnXmlClient>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnLPD", Make<TQvnLPD>,
         {"Port", "Enabled", "SpoolDir", "DeleteFileAfterPrint", "QueueName", "CodePage", "Debug"}, "Port", 5515,
         [](QObject *o) { return QVariant(As<TQvnLPD>(o)->GetPort()); }},
        {"qvn::TQvnXmlVirtual", Make<TQvnXmlVirtual>, {"Active", "QvnProfiles", "BaseDirectory", "StartFilename"},
         "BaseDirectory", QString("/srv/screens"),
         [](QObject *o) { return QVariant(As<TQvnXmlVirtual>(o)->GetBaseDirectory()); }},
    };
}

TEST(PublishedProperties, EngineComponentsListTheirPropertiesAndTakeThemByName)
{
    TQvn3270E session;
    CheckPublished(Rows(&session));
}

} // namespace
} // namespace qvn::test
