/*
 * Carries printer settings between a session, its connection string and the connection XML, and
 * runs the layout dialog. The functions keep no state of their own; TQvn3287 calls the three
 * settings helpers after its base class has handled the same string or XML, so what they set comes
 * last.
 */
#include "printing/PrinterSessionSettings.h"
#include "foundation/uQvnCfgUtils.h"
#include "printing/uQvnPrintEdIntf.h"
#include "printing/uQvnPrinter.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnConnString.h"
#include "session/uQvnTelnet.h"

#include <memory>

namespace qvn {

void ReadPrinterConnString(TQvnTelnet &Session, const QByteArray &Value)
{
    // Port, device name and code page are reset before the keys are read, so a key missing from
    // Value leaves the default and not an earlier string's setting.
    Session.SetPort(23);
    Session.SetDeviceName(QByteArray());
    Session.SetCodePage(PrinterDefaultCodePage);
    const qsizetype semi = Value.indexOf(';');
    // Without a ";" the whole string is the host; for "abc;..." semi is 3 and the host is "abc".
    Session.SetHost(semi < 0 ? Value : Value.left(semi));
    QByteArray v;
    if (FindConnStringValue(Value, "TBL", v))
        Session.SetConversionTable(v);
    if (FindConnStringValue(Value, "CP", v))
        Session.SetCodePage(v);
    if (FindConnStringValue(Value, "DBG", v))
        Session.SetDebug(StrToIntDef(v, 0) > 0);
    if (FindConnStringValue(Value, "PORT", v))
        Session.SetPort(StrToIntDef(v, 23));
    if (FindConnStringValue(Value, "DEV", v))
        Session.SetDeviceName(Trim(v));
    if (FindConnStringValue(Value, "GWPORT", v))
        Session.SetGwPort(v);
    if (FindConnStringValue(Value, "GWIP", v))
        Session.SetGwIp(Trim(v));
    if (FindConnStringValue(Value, "GWUSR", v))
        Session.SetGwUserId(Trim(v));
    if (FindConnStringValue(Value, "GWPWD", v))
        Session.SetGwPassword(Trim(v));
}

void ReadPrinterFolder(const TXmlNode &Printer, bool &PrintToFolder, QByteArray &Folder)
{
    PrintToFolder = GetParam(Printer, "PrintToFolder", false).toBool();
    Folder = GetParam(Printer, "Folder", QString()).toString().toLatin1();
}

void WritePrinterBase(IXMLPrinterType &Printer, const QByteArray &DeviceName, bool PrintToFolder,
                      const QByteArray &Folder)
{
    if (!DeviceName.isEmpty())
        Printer.Set_DeviceName(QString::fromLatin1(DeviceName));
    // A false flag is left out, which ReadPrinterFolder reads back as false.
    if (PrintToFolder)
        Printer.Set_PrintToFolder(true);
    if (!Folder.isEmpty())
        Printer.Set_Folder(QString::fromLatin1(Folder));
}

bool EditPrinterLayout(TQvnPrinter &Printer, TQvnProfiles *Store)
{
    std::unique_ptr<TQvnPrinterLayoutDialog> dialog = TQvnPrinterLayoutDialogs::Point().New();
    if (!dialog)
        return false;
    // The printer's own store wins. A Store attached here stays with the printer even when the
    // dialog is cancelled.
    if (Printer.GetQvnProfiles() == nullptr && Store != nullptr)
        Printer.SetQvnProfiles(Store);
    if (dialog->Execute(Printer))
        Printer.WriteProfile(QStringLiteral("Printer"));
    // True tells that a dialog was there to run, not that the user accepted it.
    return true;
}

} // namespace qvn
