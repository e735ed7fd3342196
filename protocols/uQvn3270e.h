#pragma once
// TQvn3270E: the 3270 display session. A Telnet session that negotiates TN3270
// or TN3270E, owns a 3270 data stream and turns attention keys, keystrokes and
// field edits into inbound 3270 records. It adds the terminal models, the
// TN3270E DEVICE-TYPE and FUNCTIONS negotiation, the code-page choice, short
// session names and a pool constructor.
//
// Threads: negotiation, the read hook and the record's road (TQvnTelnet::
// EndOfRecord) run on the reader thread; SetAidKey and the property setters on
// the caller's thread. Both write the presentation space through ApplyToScreen:
// under the session's screen lock, with what the work reports raised after the
// lock is released.

#include "foundation/uQvnSessionCollection.h"
#include "protocols/uQvn3270Fields.h"
#include "protocols/uQvnDisplaySession.h"
#include "session/uQvnTelnet.h"

#include <QObject>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

Q_MOC_INCLUDE("session/uQvnHotspot.h")

namespace qvn {

class TQvn3270stream;
struct T3270ImageSource;

// Lets SetAidKey send without the connected and keyboard-lock checks (host programs).
extern std::atomic<bool> gQvnDll;

// Declared to the meta-object, so that form editors show and store the names.
inline namespace Tn3270Enums {
Q_NAMESPACE

enum TQvn3270TerminalType {
    tt3278m2,
    tt3278m2E,
    tt3278m3,
    tt3278m3E,
    tt3278m4,
    tt3278m4E,
    tt3278m5,
    tt3278m5E,
};
Q_ENUM_NS(TQvn3270TerminalType)

} // namespace Tn3270Enums

// TN3270E functions; the value is the function code on the wire.
enum TQvn3270ExtendedFunction {
    efBindImage = 0,
    efDataStreamCtl = 1,
    efResponses = 2,
    efScsCtlCodes = 3,
    efSysReq = 4,
};

// A set of TN3270E functions.
class TQvn3270ExtendedFunctions {
public:
    constexpr TQvn3270ExtendedFunctions() = default;
    constexpr TQvn3270ExtendedFunctions(std::initializer_list<TQvn3270ExtendedFunction> functions)
    {
        for (TQvn3270ExtendedFunction f : functions)
            FBits |= Bit(f);
    }
    constexpr bool Contains(TQvn3270ExtendedFunction f) const { return (FBits & Bit(f)) != 0; }
    // Codes outside 0..4 are never members.
    constexpr bool ContainsCode(int code) const { return code >= 0 && code <= 4 && (FBits & (1u << code)) != 0; }
    constexpr TQvn3270ExtendedFunctions &Include(TQvn3270ExtendedFunction f) { FBits |= Bit(f); return *this; }
    constexpr TQvn3270ExtendedFunctions &Exclude(TQvn3270ExtendedFunction f) { FBits &= ~Bit(f); return *this; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr unsigned Bits() const { return FBits; }
    // The members' codes in ascending order.
    QByteArray Codes() const
    {
        QByteArray out;
        for (int c = 0; c <= 4; ++c)
            if (ContainsCode(c))
                out.append(char(c));
        return out;
    }
    constexpr bool operator==(const TQvn3270ExtendedFunctions &) const = default;

private:
    static constexpr unsigned Bit(TQvn3270ExtendedFunction f) { return 1u << static_cast<unsigned>(f); }
    unsigned FBits = 0;
};

inline constexpr TQvn3270ExtendedFunctions DefaultExtendedFunctions{efBindImage, efResponses, efScsCtlCodes,
                                                                    efSysReq};

class TQvn3270E : public TQvnTelnet {
    Q_OBJECT
    Q_PROPERTY(qvn::Tn3270Enums::TQvn3270TerminalType TerminalType READ GetTerminalType WRITE SetTerminalType)
    Q_PROPERTY(QByteArray CodePage READ GetCodePage WRITE SetCodePage)
    Q_PROPERTY(QByteArray ConversionTable READ GetConversionTable WRITE SetConversionTable)
    Q_PROPERTY(bool ExcludeEmptyFields READ GetExcludeEmptyFields WRITE SetExcludeEmptyFields)
    Q_PROPERTY(TQvnHotspots *QvnHotSpots READ GetQvnHotSpots WRITE SetQvnHotSpots)
    Q_PROPERTY(int XLockDelay READ GetXLockDelay WRITE SetXLockDelay)
    Q_PROPERTY(qvn::SessionNameEnums::TQvnUniqueType SuffixType READ GetSuffixType WRITE SetSuffixType)
    Q_PROPERTY(bool HllApiAutoShortName READ GetHllApiAutoShortName WRITE SetHllApiAutoShortName)
    Q_PROPERTY(QChar HllApiPreferredShortName READ GetPreferredShortName WRITE SetPreferredShortName)
public:
    // TN3270E sub-negotiation codes.
    static constexpr std::uint8_t TN3270E_ASSOCIATE = 0, TN3270E_CONNECT = 1, TN3270E_DEVICE_TYPE = 2,
                                  TN3270E_FUNCTIONS = 3, TN3270E_IS = 4, TN3270E_REASON = 5,
                                  TN3270E_REJECT = 6, TN3270E_REQUEST = 7, TN3270E_SEND = 8;

    explicit TQvn3270E(TComponent *AOwner = nullptr);
    ~TQvn3270E() override;

    // ------------------------------------------------ terminal model
    TQvn3270TerminalType GetTerminalType() const { return FTerminalType; }
    // Ignored while a connection exists; sets the size and recreates the stream.
    void SetTerminalType(TQvn3270TerminalType Value);
    // "IBM-3278-2-E" and the others; in plain TN3270 with a device name and no
    // session yet, followed by "@", the device name and the short name.
    QByteArray GetTermType() override;
    // Trimmed and upper-cased, then one of the names exactly; empty selects
    // model 2; anything else raises EParameterError "Invalid terminal type".
    void SetTermType(const QByteArray &Value) override;
    // "2", "2E", "3" ... of the model.
    QByteArray GetConnMod() override;
    // The size of the screen shown now (BIND and Erase/Write sizes), in step
    // with the field lists and the cursor.
    int GetRows() override;
    int GetCols() override;
    // The terminal model's own size.
    int GetModelRows() const;
    int GetModelCols() const;
    static QByteArray TerminalTypeName(TQvn3270TerminalType Value);

    // ------------------------------------------------ device names
    bool GetUseLastLUName() override { return FUseInternalDeviceName; }
    void SetUseLastLUName(bool Value) override { FUseInternalDeviceName = Value; }
    // The device name the server assigned in DEVICE-TYPE IS ... CONNECT.
    QByteArray GetLUName() override;
    void SetLUName(const QByteArray &Value) override;
    QByteArray GetDeviceName() override;
    // Trimmed and upper-cased.
    void SetDeviceName(const QByteArray &Value) override;
    QByteArray GetSubKey() override;

    // ------------------------------------------------ TN3270E functions
    // The functions to request.
    TQvn3270ExtendedFunctions GetExtendedFunctions() const { return FExtendedFunctions; }
    void SetExtendedFunctions(TQvn3270ExtendedFunctions Value) { FExtendedFunctions = Value; }
    // The functions agreed with the server in this connection (empty after Connect).
    TQvn3270ExtendedFunctions GetAgreedFunctions() const;

    // ------------------------------------------------ short session names
    TQvnUniqueType GetSuffixType() const { return FSuffixType; }
    void SetSuffixType(TQvnUniqueType Value) { FSuffixType = Value; }
    // The short name held while connected ("" when none).
    QByteArray GetSuffixChar() const;
    bool GetHllApiAutoShortName() const { return FHllApiAutoShortName; }
    void SetHllApiAutoShortName(bool Value) { FHllApiAutoShortName = Value; }
    char GetHllApiPreferredShortName() const { return FHllApiPreferredShortName; }
    // Outside 'A'..'Z' it becomes 'A'.
    void SetHllApiPreferredShortName(char Value);
    // The short name as the published property shows it, a character form editors edit.
    QChar GetPreferredShortName() const { return QLatin1Char(FHllApiPreferredShortName); }
    void SetPreferredShortName(QChar Value) { SetHllApiPreferredShortName(Value.toLatin1()); }

    // ------------------------------------------------ other settings
    int GetHostCodePage() const { return FHostCodePage; }
    // The base's change of tables; the first run of digits in Name becomes the
    // host code page (37 when there is none).
    void SetCodePage(const QByteArray &Value) override;
    bool GetEnableGraphics() const { return FEnableGraphics; }
    void SetEnableGraphics(bool Value);
    bool GetReplaceNullWithBlank() const { return FReplaceNullWithBlank; }
    void SetReplaceNullWithBlank(bool Value) { FReplaceNullWithBlank = Value; }
    void SetFtBufSize(int Value) override;
    void SetOnFtData(const TQvnOnFtData &Value) override;
    // Milliseconds the data stream waits before each file-transfer reply (default 0).
    int GetFtReplyDelay() const { return FFtReplyDelay; }
    void SetFtReplyDelay(int Value);
    // True while the data stream is inside a DFT exchange: the host has not
    // written a screen since its last transfer record.
    bool InFtExchange();

    // ------------------------------------------------ session
    TSessionState GetSessionState() override;
    TQvn3270stream *GetQvn3270Stream() const;
    void Connect() override;
    void Disconnect() override;
    using TQvnTelnet::Connect;

    // ------------------------------------------------ attention keys
    // Builds and sends the inbound record of the key (see the .cpp for the table).
    void SetAidKey(TQvnAidKey Key) override;
    // The same; false when the record did not leave (not connected, keyboard
    // locked, the write failed).
    bool SendAidKey(TQvnAidKey Key);
    // "ENTER", "CLEAR", "ATTN", "SYSREQ", "PF1".."PF24" (also "PF01".."PF09"),
    // "PA1".."PA3" (also "PA01".."PA03"), "RESET", "NOOP", "SELECTORPENATTN";
    // anything else raises EParameterError "Invalid aid key". The result is SendAidKey's.
    bool SendAid(const QByteArray &value) override;
    using TQvnTelnet::SendAid;
    // The key of such a name; false for an unknown name.
    static bool AidNameToKey(const QByteArray &Name, TQvnAidKey &Key);
    // "@E", "@C", "@1".."@9", "@a".."@o", "@x".."@z", "@R", "@A@H", "@A@Q".
    void SendHllAid(const QByteArray &Mnemonic);
    // A key string. Without single "@" the base types it: on a formatted screen
    // text fills the current input field from its start; on an unformatted
    // screen and in SSCP-LU state it is typed at the cursor, after what the
    // host wrote (as a terminal's keyboard would). Otherwise the text
    // between mnemonics is typed into the edit field under the cursor from the
    // cursor on ("@@" types "@", the rest runs on into the next edit fields),
    // "@T"/"@B" go to the next/previous edit field, "@F" erases it, "@<" marks
    // it modified, and an attention mnemonic ("@E", "@C", "@1".."@9",
    // "@a".."@o", "@x".."@z", "@A@H", "@A@Q") sends its key and ends the
    // string. Connected, the session's waiter makes the call and stops at its
    // wait markers. No edit field under the cursor (plain text too): EEntryError.
    void SendKeys(const QByteArray &DataString) override;
    // The AID text of a key ("ENTER", "PF07", "PA1"); empty for keys that send no record.
    static QByteArray AidText(TQvnAidKey Key);

    // ------------------------------------------------ connection string and settings document
    // "<host>;PORT=..;TRM=..;..." with the keys that differ from their defaults;
    // "GWE=1" and the SSL keys are written when those are on.
    QByteArray GetConnString() override;
    // Sets the keys the string names; unknown keys are ignored, a malformed
    // number takes its default, an unknown terminal name raises EParameterError.
    void SetConnString(const QByteArray &Value) override;
    // After the Telnet part: short names, the last LU name and graphics on
    // "DisplayTerminal", the dump flag on "Host".
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;

    // ------------------------------------------------ screen text
    // One character per column (two with WithEab); see the .cpp.
    QByteArray GetScreenRowEx(int Row, bool WithAttr, bool WithEab) override;
    // GetScreenRowEx's plain text (which locks what it reads itself).
    QByteArray GetScreenRow(int Row) override { return GetScreenRowEx(Row, false, false); }
    // Len characters of the field on Row that holds Col, from Col, nulls removed.
    QByteArray GetData(int Row, int Col, int Len);
    // Rebuilds the host-field list from the presentation space.

    // ------------------------------------------------ pools
    // The session acquired from pool PoolId under SessionId, or a new one added to
    // it; nullptr when none is acquired and SessionId is "???" or the pool is full.
    static TQvn3270E *FromPool(const QString &PoolId, const QString &SessionId, int Tag);
    static TQvn3270E *FromPool(const QString &PoolId, int Tag) { return FromPool(PoolId, QString(), Tag); }

protected:
    void CreateTnStream() override;
    // An unformatted screen or SSCP-LU state.
    bool TypesAtCursor() override;
    void NegociateOption(std::uint8_t verb, std::uint8_t option) override;
    void NegociateSubOption(const std::uint8_t *buffer, int length) override;
    // Copies the presentation space and builds the host field list from it.
    void PublishScreen() override;
    // The short name is held while connected.
    void ConnectionChanged(bool Connected) override;
    // Written from the screen published with Info while nobody has made its lists.
    QByteArray HostFieldsImage(IQvnFieldsInfo &Info, bool HidePasswordFields, int AnsiCp,
                               TFieldImageCache &Cache) override;

private:
    TQvn3270stream *Stream3270() const;
    // The read hook: the user's edits of the previous screen into the presentation space.
    void ReadFields();
    // Writes the modified edit fields into the presentation space (screen lock held).
    bool WriteEdits(bool ClearMarks);
    // Locks the keyboard until the host restores it (the status text), or ends that wait.
    void KeyboardWait(TQvn3270stream *s, bool Wait);
    // Types DataString (holding mnemonics) into the edit fields; the attention
    // key it ends with, or akNoOp (screen lock held).
    TQvnAidKey TypeMnemonics(const QByteArray &DataString);
    // Sends a TN3270E sub-negotiation reply (IAC SB 40 payload IAC SE).
    void SendTn3270E(const QByteArray &payload);
    // The functions the server agreed to (bit n: function code n), told to the stream too.
    void AgreeFunctions(unsigned Bits);
    static QString RejectReasonText(int code);

    TQvn3270ExtendedFunctions FExtendedFunctions = DefaultExtendedFunctions;
    std::atomic<unsigned> FAgreedFunctions{0};
    QByteArray FInternalDeviceName;
    bool FUseInternalDeviceName = false;
    TQvn3270TerminalType FTerminalType = tt3278m2E;
    // The stream CreateTnStream made, without a cast on every record.
    TQvn3270stream *FStream3270 = nullptr;
    bool FEnableGraphics = false;
    TSessionShortName FShortName;
    TQvnUniqueType FSuffixType = utNone;
    int FHostCodePage = 37;
    char FHllApiPreferredShortName = 'A';
    bool FHllApiAutoShortName = true;
    bool FReplaceNullWithBlank = true;
    int FFtReplyDelay = 0;
    bool FSendKeysRedirected = false; // the waiter is making the call
    mutable std::recursive_mutex FNameLock; // device and short names (reader and caller threads)
    // Size of the screen last published with its field lists (written under FScreenLockCs;
    // the size alone is read without it, as readers ask for it before every row).
    std::atomic<int> FShownRows{0};
    std::atomic<int> FShownCols{0};
    // The plain text of each row as last made (null until made again) and the published
    // planes they were made from (under FScreenLockCs). A new screen only counts up
    // FPublished; the first plain read after it compares the planes with the kept ones and
    // forgets the texts of the rows that differ (FRowsChecked: the count it checked), so an
    // unchanged row is handed back as it is.
    std::atomic<unsigned> FPublished{0};
    std::vector<QByteArray> FRowTexts;
    unsigned FRowsChecked = 0;
    // The stream as made, its empty screen published: FPublished's count then and the colour
    // it was made in. Until a connect or another publish the stream is as new and the
    // published screen is its empty one, so the same model or the connect need not make or
    // publish them again.
    bool FStreamUnconnected = false;
    unsigned FFreshStreamPublished = 0;
    bool FFreshStreamMono = false;
    bool StreamAsMade() const;
    int FRowCols = 0;
    QByteArray FRowPlanes[3];
    // What the screens published since the last check changed, from their snapshots: only
    // positions [FRowsChangedFrom, FRowsChangedTo), while FRowsChangeKnown (each snapshot
    // followed the one published before it and kept its fields). Under FScreenLockCs.
    std::uint64_t FRowsSerial = 0;
    int FRowsChangedFrom = 0, FRowsChangedTo = 0;
    bool FRowsChangeKnown = false;
    // Forgets the texts of the rows changed since they were made (under FScreenLockCs).
    void CheckRowTexts();
    // The pieces of the last field build, shared with the builds still pending in the history.
    std::shared_ptr<T3270FieldCache> FFieldCache; // made with the session
    // While a trace is attached and the session connected: the screen last published, the
    // history entry whose lists are built from it and its number (under FScreenLockCs).
    const std::unique_ptr<T3270ImageSource> FImageScreen;
    std::weak_ptr<IQvnFieldsInfo> FImageEntry; // expired when the members above are not kept
    int FImageScreenId = 0;
};

} // namespace qvn
