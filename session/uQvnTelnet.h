#pragma once
// TQvnTelnet: the Telnet session every host session is built on. It adds to the
// session base the Telnet command parser, the default answers to option
// negotiation, the TERMINAL-TYPE and gateway host-name sub-negotiations, record
// assembly and a record's road (EndOfRecord -> ApplyToScreen: lock, interpret,
// publish, unlock, fields, events), the send path, the hand-off of
// notifications to the main thread and per-session debug logs. Its connection
// (plain, through SOCKS, through a Telnet or HTTP gateway, or inside TLS; the
// reader thread, the certificate check, bounded writes) is a
// TQvnTelnetConnection. Its own settings are one TelnetSettings value, which
// the settings code reaches through TelnetSettingsHolder. The parser, the
// connection and the queue of records made under the screen lock (SendQueue)
// are the session's private transport, which hands what they report to the
// session's handlers below.
//
// Threads: the caller's thread runs Connect, Disconnect, Close, the sends and
// the properties. The reader thread calls the connection sink: it parses,
// answers options, feeds the stream and raises events.
//
// Lifetime: descendants whose overrides the reader calls must call
// DetachReader() first thing in their destructors.

#include "foundation/uQvnEncryption.h"
#include "runtime/Socks.h"
#include "session/uQvnComApi.h"
#include "session/uQvnConnDlgIntf.h"
#include "session/uQvnStream.h"
#include "session/uQvnTelnetConnection.h"
#include "session/uQvnTelnetSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")

namespace qvn {

class KeyboardLock;
class TQvnSync;
class TQvnTelnetParser;

class TQvnTelnet : public TQvnComApi,
                   protected TelnetSettingsHolder {
    Q_OBJECT
    // Published by every Telnet session.
    Q_PROPERTY(QByteArray Host READ GetHost WRITE SetHost)
    Q_PROPERTY(int Port READ GetPort WRITE SetPort)
    Q_PROPERTY(QByteArray DeviceName READ GetDeviceName WRITE SetDeviceName)
    Q_PROPERTY(bool Debug READ GetDebug WRITE SetDebug)
    Q_PROPERTY(QString DebugDir READ GetDebugDir WRITE SetDebugDir)
    Q_PROPERTY(QByteArray SubKey READ GetSubKey)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
    Q_PROPERTY(bool KeepAlive READ GetKeepAlive WRITE SetKeepAlive)
    Q_PROPERTY(int KeepAliveTime READ GetKeepAliveTime WRITE SetKeepAliveTime)
    Q_PROPERTY(bool Extended READ GetExtended WRITE SetExtended)
    Q_PROPERTY(bool SSL READ GetSSL WRITE SetSSL)
    Q_PROPERTY(qvn::TelnetEnums::TQvnSSLMethod SSLMethod READ GetSSLMethod WRITE SetSSLMethod)
    Q_PROPERTY(qvn::TelnetEnums::TQvnSSLVerifyFlagsSet SSLVerifyFlags READ GetSSLVerifyFlags WRITE SetSSLVerifyFlags)
    Q_PROPERTY(bool SSLEnableDialogs READ GetSSLEnableDialogs WRITE SetSSLEnableDialogs)
    Q_PROPERTY(QByteArray SSLRootCertFile READ GetSSLRootCertFile WRITE SetSSLRootCertFile)
    Q_PROPERTY(QByteArray SSLKeyFile READ GetSSLKeyFile WRITE SetSSLKeyFile)
    Q_PROPERTY(QByteArray SSLCertFile READ GetSSLCertFile WRITE SetSSLCertFile)
    Q_PROPERTY(QByteArray SSLCertPassword READ GetSSLCertPassword WRITE SetSSLCertPassword)
    Q_PROPERTY(QByteArray SSLCertificateSubject READ GetSSLCertificateSubject)
    Q_PROPERTY(QByteArray SSLCertificateIssuer READ GetSSLCertificateIssuer)
    Q_PROPERTY(QDateTime SSLCertificateValidFrom READ GetSSLCertificateValidFrom)
    Q_PROPERTY(QDateTime SSLCertificateValidTo READ GetSSLCertificateValidTo)
public:
    static constexpr int DefaultKeepAliveTime = TelnetSettings::DefaultKeepAliveTime;
    static constexpr int DefaultXLockDelay = TelnetSettings::DefaultXLockDelay;
    static constexpr int DefaultSendTimeout = TelnetSettings::DefaultSendTimeout;
    static constexpr int DefaultConnectTimeout = TelnetSettings::DefaultConnectTimeout;
    // TERMINAL-TYPE SEND requests answered per connection.
    static constexpr int MaxTermTypeAnswers = 2;
    // Host text (non-binary records) kept for the presentation space.
    static constexpr int MaxTextRecord = 16384;

    explicit TQvnTelnet(TComponent *AOwner = nullptr);
    ~TQvnTelnet() override;

    // ------------------------------------------------ new virtual operations
    // Runs the Telnet parser over the bytes; true when the presentation space changed.
    virtual bool NewData(const std::uint8_t *bytes, int count);
    // After a burst: the stream's status text into its presentation space.
    virtual void EndNewData();
    // Loads the code-page tables of the stream (descendants create the stream first).
    virtual void CreateTnStream();
    virtual void SetDefaults();
    virtual void NegociateOption(std::uint8_t verb, std::uint8_t option);
    virtual void NegociateSubOption(const std::uint8_t *buffer, int length);
    // Passes data bytes to the stream; false when the stream dropped the pending record.
    virtual bool DataAvailable(const std::uint8_t *bytes, int count);
    // Keep-alive probe: raises ceIsAlive, sends IAC NOP when KeepAlive is on.
    virtual bool IsAlive();
    // Writes a text record into the presentation space.
    virtual void TelnetErrorMessage(const std::uint8_t *bytes, int count);
    QByteArray GetTermType() override;
    void SetTermType(const QByteArray &) override {}
    // Writes count bytes as one unit; count on success, 0 when nothing was sent.
    virtual int Send(const std::uint8_t *bytes, int count);
    virtual int Send(const QByteArray &bytes, int count);
    // A complete record: to the stream, or to the presentation space as text.
    virtual void EndOfRecord();

    // ------------------------------------------------ overrides
    using TQvnComApi::Connect;
    using TQvnComApi::Send;
    void SetHost(const QByteArray &Value) override;
    int GetCols() override;
    int GetRows() override;
    QByteArray GetConversionTable() override;
    void SetConversionTable(const QByteArray &Value) override;
    // A name no built-in table has raises EParameterError naming the tables;
    // the code page in use stays.
    void SetKbdCodePage(const QByteArray &Value) override;
    void SetCodePage(const QByteArray &Value) override;
    void SetDisplayCodePage(const QByteArray &Value) override;
    void SetEbcdic(bool Value) override;
    TSessionState GetSessionState() override;
    void SendEvent(TCallBackEvent Event) override;
    void NotifyEvent(TCallBackEvent Event) override;
    void Connect() override;
    void Disconnect() override;
    void ShowEditor(std::uintptr_t HandleParent) override;
    bool IsConnected() override;
    bool IsConnecting() override;
    void ReadProfile(const QByteArray &Profile, const QByteArray &AId) override;
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;

    // ------------------------------------------------ connection
    // Ends the connection once (the reader reports ceSessionDisconnected).
    void Close();
    // False while a reader exists; otherwise deletes the session.
    bool TryToFree();
    bool HasReader();
    // The stream's write handler: the record with IAC EOR appended. Written by
    // stream work under the screen lock (ApplyToScreen), it is only queued and
    // goes out once the lock is released; true then means queued.
    bool tcpWrite(const std::uint8_t *bytes, int count);
    bool SendAO();
    bool SendBreak();
    bool SendInterruptProcess();
    // IAC and one command byte; with UnlockOnScreenChanged the next screen unlocks.
    bool SendCommand(std::uint8_t Command, bool UnlockOnScreenChanged);
    // Judges the keyboard state from the screen's status and raises its event.
    virtual void StatusChange();
    // Raises the queued keyboard events, unless another thread is raising them.
    void RaiseKbdEvents();
    void CloseEditor(bool ok);

    // ------------------------------------------------ tables
    // Writes the stream's tables: binary when kind is 2, else as text.
    void SaveEbcTable(const QString &file, int kind);
    void ChangeAscChar(std::uint8_t a, std::uint8_t b);

    // ------------------------------------------------ properties
    bool GetKeepAlive() const { return FSettings.KeepAlive; }
    void SetKeepAlive(bool Value) { FSettings.KeepAlive = Value; }
    // Milliseconds without data before the probe; a running reader keeps its copy.
    int GetKeepAliveTime() const { return FSettings.KeepAliveTime; }
    void SetKeepAliveTime(int Value) { FSettings.KeepAliveTime = Value < 1 ? 1 : Value; }
    int GetSendTimeout() const { return FSettings.SendTimeout; }
    void SetSendTimeout(int Value) { FSettings.SendTimeout = Value < 1 ? 1 : Value; }
    int GetConnectTimeout() const { return FSettings.ConnectTimeout; }
    void SetConnectTimeout(int Value) { FSettings.ConnectTimeout = Value < 1 ? 1 : Value; }
    bool GetExtended() const { return FSettings.Extended; }
    void SetExtended(bool Value) { FSettings.Extended = Value; }
    int GetXLockDelay() const { return FSettings.XLockDelay; }
    void SetXLockDelay(int Value) { FSettings.XLockDelay = Value < 0 ? 0 : Value; }
    bool GetAllowEcho() const { return FAllowEcho; }
    void SetAllowEcho(bool Value) { FAllowEcho = Value; }
    QByteArray GetLocation() const { return FLocation; }
    void SetLocation(const QByteArray &Value) { FLocation = Value; }
    bool GetNewEnviromentAvailable() const { return FNewEnviromentAvailable; }
    void SetNewEnviromentAvailable(bool Value) { FNewEnviromentAvailable = Value; }
    bool GetUnlockOnScreenChanged() const;
    void SetUnlockOnScreenChanged(bool Value);
    // While on, a record that restores the keyboard unlocks it at the record's end
    // instead of at the end of its burst (XLockDelay later): for a program that
    // answers each host record at once, as a file transfer in screen frames does.
    void SetUnlockPerRecord(bool Value) { FUnlockPerRecord = Value; }
    QByteArray GetKbdProfile() const { return FSettings.KbdProfile; }
    void SetKbdProfile(const QByteArray &Value) { FSettings.KbdProfile = Value; }
    QByteArray GetAutoconnect() const { return FAutoconnect; }
    void SetAutoconnect(const QByteArray &Value) { FAutoconnect = Value; }

    // Negotiation state of the current connection.
    bool GetBinMode() const;
    bool GetIsExtended() const;
    bool GetEcho() const;
    bool GetSuppressGoAhead() const;
    int GetTermTypeSent() const { return wTermTypeSent; }

    // Settings kept for the settings document only.
    QByteArray FZolqAgentID, FZolqAgentName, FZolqConnectionKey, FZolqHost;
    bool FIsZolq = false;
    int FZolqPort = 0;

    // Raised after a record that asked for the alarm or a print copy.
    TNotifyEvent OnSoundAlarm;
    TNotifyEvent OnCopyToPrinter;

    // ------------------------------------------------ SOCKS and gateway
    // The application's SOCKS settings (copied into the connection at Connect).
    SocksSettings &GetSocksInfo() { return FSettings.Socks; }
    bool GetIsHttpGw() const { return FSettings.IsHttpGw; }
    void SetIsHttpGw(bool Value) { FSettings.IsHttpGw = Value; }
    bool GetGwEnable() const { return FSettings.GwEnable; }
    void SetGwEnable(bool Value) { FSettings.GwEnable = Value; }
    QByteArray GetGwIp() const { return FSettings.GwIp; }
    void SetGwIp(const QByteArray &Value) { FSettings.GwIp = Value; }
    QByteArray GetGwPort() const { return FSettings.GwPort; }
    void SetGwPort(const QByteArray &Value) { FSettings.GwPort = Value; }
    QByteArray GetGwUserId() const { return FSettings.GwUserId; }
    void SetGwUserId(const QByteArray &Value) { FSettings.GwUserId = Value; }
    QByteArray GetGwPassword() const { return FSettings.GwPassword; }
    void SetGwPassword(const QByteArray &Value) { FSettings.GwPassword = Value; }
    // Where the next Connect goes and through what (for logs and tests).
    using TConnectTarget = TelnetConnectTarget;
    TConnectTarget ConnectTarget();

    // ------------------------------------------------ SSL
    bool GetSSL() const { return FSettings.SSL; }
    void SetSSL(bool Value) { FSettings.SSL = Value; }
    TQvnSSLMethod GetSSLMethod() const { return FSettings.SSLMethod; }
    void SetSSLMethod(TQvnSSLMethod Value) { FSettings.SSLMethod = Value; }
    TQvnSSLVerifyFlagsSet GetSSLVerifyFlags() const { return FSettings.SSLVerifyFlags; }
    void SetSSLVerifyFlags(TQvnSSLVerifyFlagsSet Value) { FSettings.SSLVerifyFlags = Value; }
    bool GetSSLEnableDialogs() const { return FSettings.SSLEnableDialogs; }
    void SetSSLEnableDialogs(bool Value) { FSettings.SSLEnableDialogs = Value; }
    QByteArray GetSSLRootCertFile() const { return FSettings.SSLRootCertFile; }
    void SetSSLRootCertFile(const QByteArray &Value) { FSettings.SSLRootCertFile = Value; }
    QByteArray GetSSLKeyFile() const { return FSettings.SSLKeyFile; }
    void SetSSLKeyFile(const QByteArray &Value) { FSettings.SSLKeyFile = Value; }
    QByteArray GetSSLCertFile() const { return FSettings.SSLCertFile; }
    void SetSSLCertFile(const QByteArray &Value) { FSettings.SSLCertFile = Value; }
    QByteArray GetSSLCertPassword() const { return FSettings.SSLCertPassword; }
    void SetSSLCertPassword(const QByteArray &Value) { FSettings.SSLCertPassword = Value; }
    // Encrypts the passwords of the settings document; none by default (plain text).
    TQvnEncryption *GetQvnEncryption() const { return FSettings.Encryption; }
    void SetQvnEncryption(TQvnEncryption *Value) { FSettings.Encryption = Value; }
    // What the last TLS handshake found, in one piece.
    TQvnSSLInfo GetSSLInfo();
    QByteArray GetSSLCertificateSubject() { return GetSSLInfo().CertificateSubject; }
    QByteArray GetSSLCertificateIssuer() { return GetSSLInfo().CertificateIssuer; }
    QDateTime GetSSLCertificateValidFrom() { return GetSSLInfo().ValidFrom; }
    QDateTime GetSSLCertificateValidTo() { return GetSSLInfo().ValidTo; }
    // None until a handshake is complete.
    std::optional<CipherInfo> GetSSLCipherInfo();
    // "SSL - 256 bit", or empty.
    QString GetSSLCipherInfoStr();

    // ------------------------------------------------ debug logs
    bool GetDebug() const { return FDebugLevel > 0; }
    void SetDebug(bool on) { SetDebugLevel(on ? 9 : 0); }
    int GetDebugLevel() const override { return FDebugLevel; }
    // Creates (level > 0) or frees the session's own message and dump logs.
    void SetDebugLevel(int level);
    QString GetDebugDir() const;
    void SetDebugDir(const QString &dir);
    // File-name prefix of the session's logs; every character that could leave
    // the log folder is replaced.
    static QString LogFilePrefix(const QByteArray &profile, const QByteArray &host, int id);

    // Publishes the terminal stream's screen and builds its field lists, then runs the hotspots.
    void GenHostFields(TQvnFieldClass FieldClass) override;
    bool KeyboardLockedNow() const override;

protected:
    // The connection came (true) or went, on the thread that raised the event;
    // display sessions take or give back their short name here.
    virtual void ConnectionChanged(bool) {}
    // Stops and forgets every reader (idempotent); descendants call it first in
    // their destructors so that no reader reaches a half-destroyed object.
    void DetachReader();
    // Sends IAC verb option unless it repeats the last answer (TIMING-MARK always goes).
    void Answer(std::uint8_t verb, std::uint8_t option);
    // Sends IAC SB payload IAC SE with IAC bytes of the payload doubled.
    bool SendSubNegotiation(const QByteArray &payload, const QString &dumpCaption);
    void SetBinMode(bool Value);
    void SetIsExtended(bool Value);
    // The parser of the current connection (reader thread only).
    TQvnTelnetParser &Parser();
    // Terminal streams with a presentation space; null otherwise.
    TQvnStream *TerminalStream();
    // The stream's status text onto its display, which judges the keyboard from it.
    void ShowStreamStatus(TQvnStream &Stream);

    // What the parser finds (TQvnTelnetParserSink's calls).
    virtual void TelnetData(const std::uint8_t *data, int count);
    virtual void TelnetOption(std::uint8_t verb, std::uint8_t option);
    virtual void TelnetSubOption(const std::uint8_t *data, int length);
    virtual void TelnetSubOptionDropped(int length);
    virtual void TelnetEndOfRecord();
    virtual void TelnetDataMark();

    // What the connection tells (TQvnTelnetConnectionSink's calls, on the threads it names).
    virtual void ConnectionConnecting();
    virtual void ConnectionFailed(const QString &reason, bool certificateRefused);
    virtual void ConnectionOpened();
    virtual void ConnectionData(const std::uint8_t *bytes, int count);
    virtual bool ConnectionRecordPending();
    virtual void ConnectionBurstEnd();
    virtual bool ConnectionKeepAlive();
    virtual bool ConnectionTimedOut();
    virtual void ConnectionClosed(bool opened, bool closed, const QString &reason);
    virtual void ConnectionWriteFailed(const QString &error);
    virtual void ConnectionLog(int level, const QString &text);

    // Runs stream work under the screen lock (the record's interpretation, or a
    // key's stream work on the thread that sends keys); when it changed the
    // screen, publishes it and rebuilds the fields; then raises what it reported,
    // with the lock released. SendFailed in the result: a record the work queued
    // could not be written.
    TQvnRecordResult ApplyToScreen(const std::function<TQvnRecordResult()> &work);
    // Under the screen lock after work that changed the screen: the copy screen
    // readers see and the host fields that go with it.
    virtual void PublishScreen();

    std::unique_ptr<TQvnStreamBase> FTnStream;
    QByteArray FLastNeg;

private:
    // FTnStream as a terminal stream, cast once per stream rather than on every record.
    const TQvnStreamBase *FTerminalOf = nullptr;
    TQvnStream *FTerminal = nullptr;
    // Loads the stream's tables for a code page that changed from Old to Name.
    void ReloadTable(const QByteArray &Old, const QByteArray &Name, TQvnStreamBase::TTableSide Side);
    // Whether a log line or dump of Level is written anywhere: what nobody logs is never formatted.
    bool LogWanted(int Level) const;
    // A dump whose caption is captionFormat with the count for its %d.
    void DumpBytes(int level, const QString &captionFormat, const char *data, int count, THECharLang lang);
    // Connects the stream's write and status handlers to this session, or (off)
    // clears the screen and disconnects them.
    void WireStream(bool on);
    void ResetConnectionState();
    // The host or the connection ended it: the reason, and the message for a
    // session that never came to be or lost a record.
    void ConnectionEnded(const QString &reason);
    void DispatchEvent(TCallBackEvent Event);
    void LogSSLData();
    // Writes the queued records in the order they were made; false when one failed.
    bool FlushSends();
    // Settings holder.
    SessionSettingsHolder &BaseSettings() override { return *this; }
    TelnetSettings &Settings() override { return FSettings; }
    ZolqClient GetZolqClient() const override;
    void SetZolqClient(const ZolqClient &Value) override;

    // The parser, the connection and the send queue, reporting to the handlers above.
    struct Transport;
    const std::unique_ptr<Transport> FTransport;
    // False once the session is being destroyed (closures handed to the main thread check it).
    std::shared_ptr<std::atomic<bool>> FAliveFlag;
    int FInstanceId = 0;
    // The session's own waiter: its waits are forwarded to it.
    std::unique_ptr<TQvnSync> FOwnSync;

    QByteArray FLocation;
    int wTermTypeSent = 0;
    bool FFirstPckg = true;
    std::unique_ptr<TQvnConnDlg> FConnDlg;
    QByteArray FTableName;
    bool FAllowEcho = true;
    bool FNewEnviromentAvailable = false;
    QByteArray FAutoconnect;

    // Record assembly: text records (binary off, or TN3270E NVT data) are kept
    // here instead of going to the stream.
    enum class TRecordKind { None, Text, Data };
    TRecordKind FRecordKind = TRecordKind::None;
    // A record ended on this connection: negotiation is over (reader thread).
    bool FRecordSeen = false;
    QByteArray FTextRecord;
    // Some record of the current read changed the screen (ceScreenChanged follows the read).
    bool FReadChangedScreen = false;
    // The record just ended restored the keyboard (reader thread).
    bool FRecordRestored = false;
    std::atomic<bool> FUnlockPerRecord{false};

    // The settings the document and the connection are made from.
    TelnetSettings FSettings;
    // The keyboard as the status tells it, with its events still to be raised.
    const std::shared_ptr<KeyboardLock> FKeyboard;
    // What the negotiation agreed, read by the reader and the caller's thread.
    struct Negotiated {
        std::atomic<bool> BinMode{false};
        std::atomic<bool> IsExtended{false};
        std::atomic<bool> SuppressGoAhead{false};
        std::atomic<bool> Echo{false};
        // After ATTN, AO or BREAK: the next screen ends the wait for the host.
        std::atomic<bool> UnlockOnScreenChanged{false};
    };
    const std::unique_ptr<Negotiated> FNegotiated;

    int FDebugLevel = 0;
};

} // namespace qvn
