/*
 * Defines the message texts as inline constants, so the whole program shares one object per text
 * and a reference to it stays valid until static destruction. Two groups also serve as look-up
 * tables: SAsMsg0000 to SAsMsg0029 are reached by number through AsMessage, and SConnectPartner to
 * SUnsupportedRequest through RejectReasonText. The other texts have no code and are reached by
 * name. The constants hold the untranslated wording, and both look-up functions hand it back
 * without calling _(). An unknown code gives an empty text, so a caller can test for that instead
 * of checking the range itself.
 */
#pragma once
// Message texts shown to users and written to logs. Every user-visible text passes
// through _() so that a translation layer can be put in one place.

#include <QString>

namespace qvn {

// Returns its argument; the single hook for translating user-visible texts.
QString _(const QString &text);

// Initialised before any other unit that includes this header can use them.
inline const QString SValueOutOfRange = QStringLiteral("Value out of range");
inline const QString SChecksumError = QStringLiteral("Checksum error");
inline const QString SInputNotAllowedInHistoryMode = QStringLiteral("Input not allowed in history mode.");
inline const QString SInvalidRow = QStringLiteral("Invalid row");
inline const QString SProfilesIsEmpty = QStringLiteral("Property QvnProfiles is empty!");
// Same wording as SInvalidHexaKey0 except for the lowest digit it names, 4 here and 0 there, so
// the two cannot stand in for each other.
inline const QString SInvalidHexaKey4 = QStringLiteral("Invalid hexa key. Valid ranges are 4..9 , A..F");
inline const QString SInvalidHexaKey0 = QStringLiteral("Invalid hexa key. Valid ranges are 0..9 , A..F");
inline const QString SInvalidCursorPosition = QStringLiteral("Invalid cursor position");
inline const QString SInvalidTerminalType = QStringLiteral("Invalid terminal type");
inline const QString SInvalidAidKey = QStringLiteral("Invalid aid key");
inline const QString SInvalidCertificate = QStringLiteral("Invalid certificate");
inline const QString SSystemRequest = QStringLiteral("System Request");
inline const QString SCommand = QStringLiteral("Command:");
// This text and the next seven back RejectReasonText in this order: SConnectPartner is code 0,
// STypeNameError 5, SUnsupportedRequest 7. The array in the source file fixes the numbers, so a
// new reason needs an entry there too.
inline const QString SConnectPartner = QStringLiteral("Connect partner");
inline const QString SDeviceInUse = QStringLiteral("Device in use");
inline const QString SInvalidAssociate = QStringLiteral("Invalid associate");
inline const QString SInvalidDeviceName = QStringLiteral("Invalid device name");
inline const QString SInvalidDeviceType = QStringLiteral("Invalid device type");
inline const QString STypeNameError = QStringLiteral("Type name error");
inline const QString SUnknownError = QStringLiteral("Unknown error");
inline const QString SUnsupportedRequest = QStringLiteral("Unsupported request");
inline const QString SCantEstablishTheConnection = QStringLiteral("The connection could not be established.");
inline const QString SNotConnected = QStringLiteral("The session is not connected.");
// The four leading digits repeat the index in AsMessage's array, so the digits, the constant's
// name and its place in that array have to change together.
inline const QString SAsMsg0000 = QStringLiteral("0000 Help key not allowed");
inline const QString SAsMsg0001 = QStringLiteral("0001 Last keystroke not recognized");
inline const QString SAsMsg0002 = QStringLiteral("0002 Last keystroke not recognized");
inline const QString SAsMsg0003 = QStringLiteral("0003 Invalid CMDx of Fx key");
// A number and a trailing blank without wording. It is not empty, so code 4 can still be told from
// an out-of-range code; the same holds for 23, 25 and 28.
inline const QString SAsMsg0004 = QStringLiteral("0004 ");
inline const QString SAsMsg0005 = QStringLiteral("0005 Cursor in protected area of display");
inline const QString SAsMsg0006 = QStringLiteral("0006 Invalid key followed SYS REQ key");
inline const QString SAsMsg0007 = QStringLiteral("0007 Mandatory enter field, must enter data");
inline const QString SAsMsg0008 = QStringLiteral("0008 This field requires alphabetic characters");
inline const QString SAsMsg0009 = QStringLiteral("0009 This field requires numeric characters");
inline const QString SAsMsg0010 = QStringLiteral("0010 Only characters 0-9 allowed");
inline const QString SAsMsg0011 = QStringLiteral("0011 Invalid key for sign position of field");
inline const QString SAsMsg0012 = QStringLiteral("0012 Insert mode, no room to insert data");
inline const QString SAsMsg0013 = QStringLiteral("0013 Insert mode-only data keys allowed");
inline const QString SAsMsg0014 = QStringLiteral("0014 Mandatory fill field-must fill to exit");
inline const QString SAsMsg0015 = QStringLiteral("0015 Check digit error");
inline const QString SAsMsg0016 = QStringLiteral("0016 FIELD- key invalid with this field");
inline const QString SAsMsg0017 = QStringLiteral("0017 Mandatory fill field key is used invalidly");
inline const QString SAsMsg0018 = QStringLiteral("0018 Invalid key used to exit this field");
inline const QString SAsMsg0019 = QStringLiteral("0019 Dup key no allowed in this field");
inline const QString SAsMsg0020 = QStringLiteral("0020 Function Ctrl key invalid in this field");
// Same wording as SAsMsg0007; the number alone tells them apart.
inline const QString SAsMsg0021 = QStringLiteral("0021 Mandatory enter field, must enter data");
inline const QString SAsMsg0022 = QStringLiteral("0022 Status of field not known");
inline const QString SAsMsg0023 = QStringLiteral("0023 ");
inline const QString SAsMsg0024 = QStringLiteral("0024 Entry not valid in entry field");
inline const QString SAsMsg0025 = QStringLiteral("0025 ");
inline const QString SAsMsg0026 = QStringLiteral("0026 Character entered invalid for this field");
inline const QString SAsMsg0027 = QStringLiteral("0027 Key not defined-key cannot be used");
inline const QString SAsMsg0028 = QStringLiteral("0028 ");
inline const QString SAsMsg0029 = QStringLiteral("0029 Invalid international character set");

// The 5250 operator error messages, indexed by error code (0..29).
const QString &AsMessage(int code);

// The TN3270E reject reasons, indexed by reason code (0..7).
const QString &RejectReasonText(int code);

} // namespace qvn
