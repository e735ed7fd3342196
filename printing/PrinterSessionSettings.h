#pragma once
// What the 3287 and 3812 printer sessions do alike with their settings: the
// connection-string keys both read, the folder attributes and device name of
// the connection XML's Printer element, and the layout dialog saving the
// printer's layout as profile "Printer".

#include <QByteArray>

namespace qvn {

class IXMLPrinterType;
class TQvnPrinter;
class TQvnProfiles;
class TQvnTelnet;
class TXmlNode;

// The code page a printer session starts with and falls back to.
inline constexpr const char PrinterDefaultCodePage[] = "United States [CP037/2]";

// Port 23, no device and the default code page, then the host (the text before
// the first ";") and the keys TBL, CP, DBG, PORT, DEV, GWPORT, GWIP, GWUSR, GWPWD.
void ReadPrinterConnString(TQvnTelnet &Session, const QByteArray &Value);

// "PrintToFolder" (false when absent) and "Folder" (empty when absent).
void ReadPrinterFolder(const TXmlNode &Printer, bool &PrintToFolder, QByteArray &Folder);
// "DeviceName", "PrintToFolder" and "Folder", each only when set.
void WritePrinterBase(IXMLPrinterType &Printer, const QByteArray &DeviceName, bool PrintToFolder,
                      const QByteArray &Folder);

// The layout dialog on Printer; OK saves the layout as profile "Printer" in the
// printer's store, or in Store when the printer has none. False without a
// registered dialog.
bool EditPrinterLayout(TQvnPrinter &Printer, TQvnProfiles *Store);

} // namespace qvn
