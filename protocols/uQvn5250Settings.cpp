#include "protocols/uQvn5250Settings.h"

#include "foundation/uQvnCfgUtils.h"
#include "protocols/uQvn5250.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnTelnetSettings.h"

#include <algorithm>

namespace qvn {

void Read5250Settings(TQvn5250 &Session, SessionSettingsHolder &Base, IXMLConnectionType *Connection)
{
    Session.TQvnTelnet::ReadFromXML(Connection);
    if (Connection == nullptr)
        return;
    const TXmlNode root = Connection->GetNode();
    const TXmlNode display = root.Child(QStringLiteral("Display"));
    const int cp = SettingsAnsiCp(Base, root);
    auto flag = [](const TXmlNode &node, const char *name, bool def) { return GetParam(node, name, def).toBool(); };

    Session.SetSuffixType(TQvnUniqueType(std::clamp(GetParam(display, "SuffixType", 0).toInt(), 0, int(utDigits))));
    Session.SetHllApiAutoShortName(flag(display, "HllApiAutoShortName", true));
    // Through the binding only where the element is: reading adds nothing to the document.
    Session.SetFHllApiPreferredShortName(display ? Connection->Get_DisplayTerminal()->Get_HllApiPreferredShortName()
                                                 : 'A');
    Session.SetDebug(flag(root.Child(QStringLiteral("Host")), "Dump", false));
    Session.SetUserId(ReadSessionText(display, "UserId", cp));
    // Only documents with a version may hold an encrypted password.
    const TSettingsPasswords passwords(Session.GetQvnEncryption(), cp);
    Session.SetPassword(
        passwords.Read(ReadSessionText(display, "Password", cp), root.HasAttribute(QStringLiteral("Version"))));
    Session.SetUseLastLUName(flag(display, "UseLastLUName", false));
    Session.SetSysReqDialog(flag(display, "SysReqDlg", false));
    Session.SetWTDReplInvalidCharWithNull(flag(display, "ReplInvalidCharWithNull", false));
}

void Write5250Settings(TQvn5250 &Session, SessionSettingsHolder &Base, std::shared_ptr<IXMLConnectionType> &Connection)
{
    Session.TQvnTelnet::WriteToXML(Connection);
    const int cp = SettingsAnsiCp(Base, Connection->GetNode());
    const std::shared_ptr<IXMLDisplayTerminalType> display = Connection->Get_DisplayTerminal();
    display->Set_UseLastLUName(Session.GetUseLastLUName());
    display->Set_SuffixType(int(Session.GetSuffixType()));
    display->Set_HllApiAutoShortName(Session.GetHllApiAutoShortName());
    display->Set_HllApiPreferredShortName(Session.GetHllApiPreferredShortName());
    if (Session.GetSysReqDialog())
        display->Set_SysReqDialog(true);
    display->Set_ReplInvalidCharWithNull(Session.GetWTDReplInvalidCharWithNull());
    if (!Session.GetUserId().isEmpty())
        display->Set_UserId(SettingsText(Session.GetUserId(), cp));
    if (!Session.GetPassword().isEmpty())
        display->Set_Password(TSettingsPasswords(Session.GetQvnEncryption(), cp).Write(Session.GetPassword()));
}

} // namespace qvn
