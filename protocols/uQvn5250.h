#pragma once
// TQvn5250: the TN5250 display session. A Telnet session that talks to a
// midrange host in 5250 mode: terminal models, the NEW-ENVIRON variables of
// TN5250 (code page, character set, keyboard, user, password, device name),
// attention keys and the System Request record, short session names, host
// text shown as a screen, the connection string and keystrokes with '@'
// mnemonics.
//
// Threads: negotiation and the record's road (TQvnTelnet::EndOfRecord) run on
// the reader thread; attention keys and the property setters on the caller's
// thread. Both reach the presentation space through ApplyToScreen.

#include "foundation/uQvnSessionCollection.h"
#include "protocols/uQvn5250Fields.h"
#include "protocols/uQvnDisplaySession.h"
#include "session/uQvnTelnet.h"

#include <QObject>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <vector>

Q_MOC_INCLUDE("session/uQvnHotspot.h")

namespace qvn {

class TQvn5250stream;

// Lets SetAidKey send without the connected and keyboard-lock checks (host
// programs); shared with the 3270 session, which defines it.
extern std::atomic<bool> gQvnDll;

// Declared to the meta-object, so that form editors show and store the names.
inline namespace Tn5250Enums {
Q_NAMESPACE

enum TQvn5250TerminalType : std::uint8_t {
    tt5211m2,
    tt3179m2,
    tt3477mFC,
    tt3180m2,
    tt3477mFG,
    tt3196mA1,
    tt5292m2,
    tt5291m1,
    tt5251m11,
};
Q_ENUM_NS(TQvn5250TerminalType)

} // namespace Tn5250Enums

class TQvn5250 : public TQvnTelnet {
    Q_OBJECT
    Q_PROPERTY(qvn::Tn5250Enums::TQvn5250TerminalType TerminalType READ GetTerminalType WRITE SetTerminalType)
    Q_PROPERTY(QByteArray CodePage READ GetCodePage WRITE SetCodePage)
    Q_PROPERTY(QByteArray ConversionTable READ GetConversionTable WRITE SetConversionTable)
    Q_PROPERTY(bool ExcludeEmptyFields READ GetExcludeEmptyFields WRITE SetExcludeEmptyFields)
    Q_PROPERTY(TQvnHotspots *QvnHotSpots READ GetQvnHotSpots WRITE SetQvnHotSpots)
    Q_PROPERTY(int XLockDelay READ GetXLockDelay WRITE SetXLockDelay)
    Q_PROPERTY(qvn::SessionNameEnums::TQvnUniqueType SuffixType READ GetSuffixType WRITE SetSuffixType)
    Q_PROPERTY(bool HllApiAutoShortName READ GetHllApiAutoShortName WRITE SetHllApiAutoShortName)
    Q_PROPERTY(QChar HllApiPreferredShortName READ GetPreferredShortName WRITE SetPreferredShortName)
    Q_PROPERTY(QByteArray UserId READ GetUserId WRITE SetUserId)
    Q_PROPERTY(QByteArray Password READ GetPassword WRITE SetPassword)
    Q_PROPERTY(QByteArray RandomSeed READ GetRandomSeed)
public:
    explicit TQvn5250(TComponent *AOwner = nullptr);
    ~TQvn5250() override;

    // ------------------------------------------------ terminal model
    TQvn5250TerminalType GetTerminalType() const { return FTerminalType; }
    // Ignored while connected and for values above tt5251m11; sets the size and
    // recreates the stream.
    void SetTerminalType(int Value);
    QByteArray GetTermType() override;
    // Upper-cased, then one of the names exactly (empty: the default model);
    // anything else raises EParameterError "Invalid terminal type".
    void SetTermType(const QByteArray &Value) override;
    QByteArray GetConnMod() override;
    static QByteArray TerminalTypeName(TQvn5250TerminalType Value);

    // ------------------------------------------------ names and sign-on
    QByteArray GetDeviceName() override;
    void SetDeviceName(const QByteArray &Value) override; // trimmed, upper-cased
    QByteArray GetLUName() override;
    void SetLUName(const QByteArray &Value) override;
    bool GetUseLastLUName() override { return FUseLastLUName; }
    void SetUseLastLUName(bool Value) override { FUseLastLUName = Value; }
    QByteArray GetSubKey() override { return TQvnTelnet::GetSubKey(); }
    QByteArray GetUserId() const { return FUserId; }
    void SetUserId(const QByteArray &Value) { FUserId = UpperTrim(Value); }
    QByteArray GetPassword() const { return FPassword; }
    // Sent as given: passwords of IBM i are case-sensitive.
    void SetPassword(const QByteArray &Value) { FPassword = Trim(Value); }
    // The host's IBMRSEED as 16 upper-case hexadecimal characters ("" when none).
    QByteArray GetRandomSeed() const;
    TQvnUniqueType GetSuffixType() const { return FSuffixType; }
    void SetSuffixType(TQvnUniqueType Value) { FSuffixType = Value; }
    QByteArray GetSuffixChar() const;
    bool GetHllApiAutoShortName() const { return FHllApiAutoShortName; }
    void SetHllApiAutoShortName(bool Value) { FHllApiAutoShortName = Value; }
    char GetHllApiPreferredShortName() const { return FHllApiPreferredShortName; }
    // Outside 'A'..'Z' it becomes 'A'.
    void SetFHllApiPreferredShortName(char Value);
    // The short name as the published property shows it, a character form editors edit.
    QChar GetPreferredShortName() const { return QLatin1Char(FHllApiPreferredShortName); }
    void SetPreferredShortName(QChar Value) { SetFHllApiPreferredShortName(Value.toLatin1()); }
    bool GetSysReqDialog() const { return FSysReqDialog; }
    void SetSysReqDialog(bool Value) { FSysReqDialog = Value; }
    bool GetWTDReplInvalidCharWithNull() const { return FWTDReplInvalidCharWithNull; }
    void SetWTDReplInvalidCharWithNull(bool Value);
    void SetErrorString(const QByteArray &Text) override;

    // ------------------------------------------------ session
    TSessionState GetSessionState() override;
    TQvn5250stream *GetQvn5250Stream() const;
    void Connect() override;
    void Disconnect() override;
    using TQvnTelnet::Connect;

    // ------------------------------------------------ attention keys
    void SetAidKey(TQvnAidKey Key) override;
    // The same; false when no record left.
    bool SendAidKey(TQvnAidKey Key);
    // "ENTER", "PF1"/"PF01".."PF24", "PA1".."PA3", "PGUP", "PAGE-UP", ...; anything
    // else raises EParameterError "Invalid aid key".
    bool SendAid(const QByteArray &Name) override;
    using TQvnTelnet::SendAid;
    // "@E", "@C", "@1".."@9", "@a".."@o", "@x".."@z", "@H", "@R", "@u", "@v", "@A@Q", ...
    void SendHllAid(const QByteArray &Mnemonic);
    // The text goes with the next System Request record.
    bool SendSysReq(const QByteArray &Cmd) override;
    // The AID byte and name of a key; false for keys without one.
    static bool AidOf(TQvnAidKey Key, std::uint8_t &Aid, QByteArray &Name);

    // ------------------------------------------------ screen
    QByteArray GetScreenRowEx(int Row, bool WithAttr, bool WithEab) override;
    // GetScreenRowEx's plain text (which takes the screen lock itself).
    QByteArray GetScreenRow(int Row) override { return GetScreenRowEx(Row, false, false); }
    int GetRows() override;
    int GetCols() override;

    // ------------------------------------------------ settings document
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;

    // ------------------------------------------------ connection string and keys
    QByteArray GetConnString() override;
    void SetConnString(const QByteArray &Value) override;
    // A key string, with or without "@" mnemonics; no input field under the
    // cursor where text or a field mnemonic needs one: EEntryError.
    void SendKeys(const QByteArray &DataString) override;

    // ------------------------------------------------ NEW-ENVIRON
    struct TEnvironValues {
        int CodePage = 37;
        int CharSet = 697;
        QByteArray User, Password, Device;
    };
    // The IS reply (option byte first, without IAC SB / IAC SE), names and values escaped.
    static QByteArray EnvironReply(const TEnvironValues &Values);
    // The 8 bytes of IBMRSEED in a SEND (option byte first); empty when there are none.
    static QByteArray RandomSeedOf(const std::uint8_t *Buffer, int Length);
    // The first run of digits of a code-page text (37 when none) and its character set (697 when unknown).
    static int CodePageNumber(const QByteArray &CodePage);
    static int CharacterSetId(int CodePage);

    // ------------------------------------------------ pools
    static TQvn5250 *FromPool(const QString &PoolId, const QString &SessionId, int Timeout);
    static TQvn5250 *FromPool(const QString &PoolId, int Timeout) { return FromPool(PoolId, QString(), Timeout); }

    TNotifyEvent OnMessageWaitingOn;
    TNotifyEvent OnMessageWaitingOff;

protected:
    void CreateTnStream() override;
    void NegociateSubOption(const std::uint8_t *buffer, int length) override;
    void TelnetErrorMessage(const std::uint8_t *bytes, int count) override;
    void PublishScreen() override;
    // The short name is held while connected.
    void ConnectionChanged(bool Connected) override;

private:
    // The host's message-waiting indicator: the published event, then the session event.
    void MessageWaiting(bool On);
    static QByteArray UpperTrim(const QByteArray &v);
    TQvn5250stream *Stream5250() const { return GetQvn5250Stream(); }
    // The edit fields' text into the format table (screen lock held).
    void WriteEdits();
    void ParseConnString(const QByteArray &Value);
    QByteArray BuildConnString();

    TQvn5250TerminalType FTerminalType = tt3179m2;
    // The stream CreateTnStream made, without a cast on every record.
    TQvn5250stream *FStream5250 = nullptr;
    QByteArray FUserId;
    QByteArray FPassword;
    QByteArray FLUConnected;
    bool FUseLastLUName = false;
    QByteArray FRandomSeed;
    bool FSendKeysRedirected = false;
    bool FSysReqDialog = false;
    QByteArray FSysReqCommand;
    TSessionShortName FShortName;
    TQvnUniqueType FSuffixType = utNone;
    char FHllApiPreferredShortName = 'A';
    bool FHllApiAutoShortName = true;
    bool FWTDReplInvalidCharWithNull = false;
    mutable std::recursive_mutex FNameLock; // names and the seed (reader and caller threads)
    // The size of the screen published last: written under the screen lock, read by GetRows and
    // GetCols without it (a reader asks before every row).
    std::atomic<int> FShownRows{0};
    std::atomic<int> FShownCols{0};
    // The field attribute in force at each shown row's first position, so that a row
    // read need not look back over the rows before it.
    std::vector<std::uint8_t> FRowStartAttr;
    std::vector<std::uint8_t> FNextRowStartAttr; // made anew beside it, then swapped in
    // The plain text of each shown row as last read (null: not read since it changed), kept
    // while the row's characters, Eabs and attribute at its start stay as published; and the
    // planes they were checked against. Screen lock.
    std::vector<QByteArray> FRowTexts;
    QByteArray FRowData, FRowEab;
    // Whether the kept texts were checked against the screen published last; if not, what its
    // snapshots say was written since FRowData and FRowEab (FRowsSerial the last one's number),
    // which spares the compare of the planes.
    bool FRowsChecked = false;
    bool FRowsChangeKnown = false;
    int FRowsChangedFrom = 0, FRowsChangedTo = 0;
    std::uint64_t FRowsSerial = 0;
    // Forgets the kept texts of the rows the screens published since the last check changed, and
    // finds the rows' start attributes anew where a field attribute may have moved.
    void CheckRowTexts();
    // What the last host-field build made, for the next (each screen's fields are built by
    // whichever thread first reads them).
    std::shared_ptr<T5250FieldCache> FFieldCache; // made with the session
};

} // namespace qvn
