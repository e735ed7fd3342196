/*
 * Gives display sessions their shared pieces: a name held in a session collection, the dropping of
 * outdated row texts, log forwarding, and the reading and writing of Telnet settings as key and
 * value items. A name object keeps the collection item and a copy of the name together under one
 * mutex, so both change in step. ReadTelnetConnItem and AppendTelnetConnNames work in opposite
 * directions on the session's setters and getters, and a key written by one has to be matched by
 * the other or by its caller.
 */
#include "protocols/uQvnDisplaySession.h"

#include "foundation/uQvnSessionCollection.h"
#include "session/uQvnComApi.h"
#include "session/uQvnStream.h"
#include "session/uQvnTelnet.h"

#include <algorithm>
#include <cstring>

namespace qvn {

void TSessionShortName::Take(const void *Owner, const QByteArray &Host, int Port, TQvnUniqueType Type)
{
    // Runs before the lock is taken, because Release locks the same non-recursive mutex. The old
    // name is therefore gone even when Type is utNone or no item is found.
    Release(Owner);
    if (Type == utNone)
        return;
    std::lock_guard<std::mutex> guard(FLock);
    TQvnSessionItem *item = GlobalSessionCollection()->Find(QString::fromLatin1(Host), Port, true);
    if (item == nullptr)
        return;
    item->SetUniqueType(Type);
    QString name;
    item->Acquire(Owner, name);
    // Remembering the item lets Release go back to the group the name came from without another
    // lookup by host and port.
    FItem = item;
    FName = name.toLatin1();
}

void TSessionShortName::Release(const void *Owner)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FItem != nullptr)
        FItem->Release(Owner);
    FItem = nullptr;
    FName.clear();
}

QByteArray TSessionShortName::Get() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FName;
}

// Halving the range, a record that changed a few rows costs a few compares rather than one per
// row; rows without a kept text are not compared.
void ForgetRowsThatDiffer(const char *A, const char *B, int Cols, int From, int To, std::vector<QByteArray> &Texts)
{
    // Tests for null, not for empty: a kept text of length zero still counts as kept.
    const auto kept = [&Texts](int Row) { return !Texts[std::size_t(Row)].isNull(); };
    while (From < To && !kept(From))
        ++From;
    while (To > From && !kept(To - 1))
        --To;
    // To is exclusive: with 80 columns, From 3 and To 6, the compare starts at byte 240 and covers
    // 240 bytes.
    const std::size_t at = std::size_t(From) * std::size_t(Cols), n = std::size_t(To - From) * std::size_t(Cols);
    if (From >= To || std::memcmp(A + at, B + at, n) == 0)
        return;
    if (To - From == 1) {
        Texts[std::size_t(From)] = QByteArray();
        return;
    }
    // At least two rows remain here, so both halves are non-empty and the recursion ends: 3 to 6
    // splits into 3 to 4 and 4 to 6.
    const int mid = From + (To - From) / 2;
    ForgetRowsThatDiffer(A, B, Cols, From, mid, Texts);
    ForgetRowsThatDiffer(A, B, Cols, mid, To, Texts);
}

void RouteStreamLogs(TQvnComApi &Session, TQvnStream &Stream)
{
    // Both handlers capture Session by reference, so it must outlive the stream's use of them.
    Stream.OnLogMessage = [&Session](int Level, const QString &Text) { Session.MsgLog(Level, Text); };
    Stream.OnLogDump = [&Session](int Level, const QString &Caption, const std::uint8_t *Bytes, int Count,
                                  THECharLang Lang) {
        // A negative length would make QByteArray look for a terminating zero, so it is clamped to
        // 0, as is the count for null Bytes.
        const int n = Bytes != nullptr ? std::max(0, Count) : 0;
        Session.DumpLog(Level, Caption, QByteArray(reinterpret_cast<const char *>(Bytes), n), n, Lang);
    };
}

// ====================================================================== connection strings

bool ReadTelnetConnItem(TQvnTelnet &Session, const QByteArray &Key, const QByteArray &Value,
                        TQvnSSLVerifyFlagsSet &Flags)
{
    const QByteArray &v = Value;
    const QByteArray tv = Trim(v);
    TQvnTelnet &s = Session;
    if (Key == "TBL") s.SetConversionTable(v);
    else if (Key == "HOST") s.SetHost(v);
    else if (Key == "CP") s.SetCodePage(v);
    else if (Key == "DBG") s.SetDebug(StrToIntDef(v, 0) > 0);
    else if (Key == "KA") s.SetKeepAlive(UpperCase(v) == "Y");
    else if (Key == "EXT") s.SetExtended(UpperCase(v) == "Y");
    else if (Key == "TRM") s.SetTermType(v);
    else if (Key == "PORT") s.SetPort(StrToIntDef(v, 23));
    else if (Key == "DEV" || Key == "DEVICENAME") s.SetDeviceName(tv);
    else if (Key == "GWPORT") s.SetGwPort(v);
    else if (Key == "SSL") s.SetSSL(tv == "1");
    else if (Key == "SSLMETHOD") {
        // 0 and 1 name SSL 2 and 3, which a connection replaces by negotiating
        // the version (and says so in its log).
        const int m = StrToIntDef(v, 0);
        // Other numbers leave the method unchanged, though the key still counts as handled. The
        // sum relies on consecutive enumerators.
        if (m >= 0 && m <= 2)
            s.SetSSLMethod(TQvnSSLMethod(metSSL2 + m));
    } else if (Key == "SSLCERTFILE") s.SetSSLCertFile(v);
    else if (Key == "SSLCERTKEYFILE") s.SetSSLKeyFile(v);
    else if (Key == "SSLPASSWORD") s.SetSSLCertPassword(v);
    else if (Key == "AUTOCONNECT") s.SetAutoconnect(tv);
    else if (Key == "HOTSPOTLIST") s.SetHotSpotList(tv);
    else if (Key == "SCREENSTYLE") s.SetScreenStyle(tv);
    else if (Key == "KBDPROFILE") s.SetKbdProfile(tv);
    else if (Key == "GWIP") s.SetGwIp(tv);
    else if (Key == "GWUSR") s.SetGwUserId(tv);
    else if (Key == "GWPWD") s.SetGwPassword(tv);
    else if (Key == "WRAPPERLIST") s.SetGuiWrappers(tv);
    else {
        // The table holds mixed-case names, so SSLSelfSigned matches the key SSLSELFSIGNED.
        for (const auto &[flag, name] : SslFlagConnKeys)
            if (Key == UpperCase(QByteArray(name))) {
                // Other values never clear a flag already in Flags.
                if (v == "1")
                    Flags |= flag;
                return true;
            }
        return false;
    }
    return true;
}

void AppendTelnetConnNames(TQvnTelnet &Session, QByteArray &Text, bool SkipAutoconnectZero, bool WithGatewaySwitch)
{
    auto add = [&Text](const char *key, const QByteArray &value) { Text += ';' + QByteArray(key) + '=' + value; };
    const QByteArray autoconnect = Session.GetAutoconnect();
    // An autoconnect of "0" to be skipped becomes empty here, so the loop below drops it.
    const std::pair<const char *, QByteArray> plain[] = {
        {"AUTOCONNECT", SkipAutoconnectZero && autoconnect == "0" ? QByteArray() : autoconnect},
        {"HOTSPOTLIST", Session.GetHotSpotList()},
        {"SCREENSTYLE", Session.GetScreenStyle()},
        {"KBDPROFILE", Session.GetKbdProfile()}};
    for (const auto &p : plain)
        if (!p.second.isEmpty())
            add(p.first, p.second);
    if (WithGatewaySwitch && Session.GetGwEnable())
        add("GWE", "1");
    const std::pair<const char *, QByteArray> trimmed[] = {{"GWUSR", Session.GetGwUserId()},
                                                           {"GWPWD", Session.GetGwPassword()},
                                                           {"GWIP", Session.GetGwIp()},
                                                           {"GWPORT", Session.GetGwPort()},
                                                           {"WRAPPERLIST", Session.GetGuiWrappers()}};
    // Trim only decides whether the item is written; the value itself keeps its surrounding
    // blanks.
    for (const auto &p : trimmed)
        if (!Trim(p.second).isEmpty())
            add(p.first, p.second);
}

} // namespace qvn
