/*
 * Carries the TN5250 part of the settings between the XML document and a Tn5250SettingsValues.
 * Reading takes most values straight from the nodes with a default for each, so a document without
 * a "Display" element still gives a full set; writing goes through the typed binding instead.
 * Texts pass through the ANSI code page found by SettingsAnsiCp, and the password also through
 * TSettingsPasswords, so both directions have to use the same Base and Encryption.
 */
#include "protocols/uQvn5250Settings.h"

#include "foundation/uQvnCfgUtils.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnTelnetSettings.h"

#include <algorithm>

namespace qvn {

Tn5250SettingsValues Read5250Settings(SessionSettingsHolder &Base, TQvnEncryption *Encryption,
                                      IXMLConnectionType &Connection)
{
    Tn5250SettingsValues v;
    const TXmlNode root = Connection.GetNode();
    const TXmlNode display = root.Child(QStringLiteral("Display"));
    const int cp = SettingsAnsiCp(Base, root);
    auto flag = [](const TXmlNode &node, const char *name, bool def) { return GetParam(node, name, def).toBool(); };

    // Clamped before the cast, so a number outside the enumeration cannot become a TQvnUniqueType:
    // -3 gives 0, and anything above utDigits gives utDigits.
    v.SuffixType = TQvnUniqueType(std::clamp(GetParam(display, "SuffixType", 0).toInt(), 0, int(utDigits)));
    v.HllApiAutoShortName = flag(display, "HllApiAutoShortName", true);
    // Through the binding only where the element is: reading adds nothing to the document.
    v.HllApiPreferredShortName = display ? Connection.Get_DisplayTerminal()->Get_HllApiPreferredShortName() : 'A';
    v.Dump = flag(root.Child(QStringLiteral("Host")), "Dump", false);
    v.UserId = ReadSessionText(display, "UserId", cp);
    // Only documents with a version may hold an encrypted password.
    const TSettingsPasswords passwords(Encryption, cp);
    v.Password = passwords.Read(ReadSessionText(display, "Password", cp), root.HasAttribute(QStringLiteral("Version")));
    v.UseLastLUName = flag(display, "UseLastLUName", false);
    v.SysReqDialog = flag(display, "SysReqDlg", false);
    v.ReplInvalidCharWithNull = flag(display, "ReplInvalidCharWithNull", false);
    return v;
}

void Write5250Settings(const Tn5250SettingsValues &Values, SessionSettingsHolder &Base, TQvnEncryption *Encryption,
                       IXMLConnectionType &Connection)
{
    const int cp = SettingsAnsiCp(Base, Connection.GetNode());
    const std::shared_ptr<IXMLDisplayTerminalType> display = Connection.Get_DisplayTerminal();
    display->Set_UseLastLUName(Values.UseLastLUName);
    display->Set_SuffixType(int(Values.SuffixType));
    display->Set_HllApiAutoShortName(Values.HllApiAutoShortName);
    display->Set_HllApiPreferredShortName(Values.HllApiPreferredShortName);
    // Written only when on; Read5250Settings takes a missing value as false.
    if (Values.SysReqDialog)
        display->Set_SysReqDialog(true);
    display->Set_ReplInvalidCharWithNull(Values.ReplInvalidCharWithNull);
    // An empty user or password is not written, so whatever the display element already holds for
    // it is left alone.
    if (!Values.UserId.isEmpty())
        display->Set_UserId(SettingsText(Values.UserId, cp));
    if (!Values.Password.isEmpty())
        display->Set_Password(TSettingsPasswords(Encryption, cp).Write(Values.Password));
}

} // namespace qvn
