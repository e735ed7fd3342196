#pragma once
// Enumerations shared by every session, stream and client, and the text forms of
// attention keys and Telnet options and verbs used in logs and key strings.

#include <QString>

#include <cstdint>
#include <initializer_list>

namespace qvn {

// Session event codes; the ordinal values are part of the notification interface.
enum TCallBackEvent {
    ceSessionConnected,
    ceSessionConnectFail,
    ceSessionDisconnected,
    ceSessionState,
    ceScreenChanged,
    ceKbdLocked,
    ceKbdUnLocked,
    ceIsAlive,
    ceSendAid,
    ceNoevent,
    ceConnecting,
    ceDisconnecting,
    ceStartDocument,
    ceEndDocument,
    ceMessageWaitingTurnOn,
    ceMessageWaitingTurnOff,
    ceActiveChannelChange,
    ceRefresh,
    ceEndRecord,
    ceNegociateOption,
    ceNegociateSubOption,
    ceKbdTypeChanged,
    ceReadFields,
};
inline constexpr int CallBackEventCount = ceReadFields + 1;

// Attention keys. Numbers from outside may name no key: with a fixed type every int
// is a valid value, which the look-ups answer with no name.
enum TQvnAidKey : int {
    akNoOp,
    akEnter,
    akClear,
    akATTN,
    akSysReq,
    akPF1, akPF2, akPF3, akPF4, akPF5, akPF6, akPF7, akPF8, akPF9, akPF10, akPF11, akPF12,
    akPF13, akPF14, akPF15, akPF16, akPF17, akPF18, akPF19, akPF20, akPF21, akPF22, akPF23, akPF24,
    akPA1, akPA2, akPA3,
    akReset,
    akPgUp, akPgDown, akPgLeft, akPgRight,
    akPrint,
    akHelp,
    akRecordBackSpace,
    akSelectorPenAttn,
};
inline constexpr int QvnAidKeyCount = akSelectorPenAttn + 1;

enum TSessionState { ssNoSession, ssSscpLu, ssLuLu };

enum TQvnHostType { ht3270, ht5250, htVt };

// A set of host types.
class TQvnHostTypes {
public:
    constexpr TQvnHostTypes() = default;
    constexpr TQvnHostTypes(std::initializer_list<TQvnHostType> types)
    {
        for (TQvnHostType t : types)
            FBits |= Bit(t);
    }

    constexpr bool Contains(TQvnHostType t) const { return (FBits & Bit(t)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TQvnHostTypes &Include(TQvnHostType t) { FBits |= Bit(t); return *this; }
    constexpr TQvnHostTypes &Exclude(TQvnHostType t) { FBits &= static_cast<std::uint8_t>(~Bit(t)); return *this; }
    constexpr std::uint8_t Bits() const { return FBits; }

    constexpr TQvnHostTypes operator+(TQvnHostTypes o) const { return FromBits(FBits | o.FBits); }
    constexpr TQvnHostTypes operator*(TQvnHostTypes o) const { return FromBits(FBits & o.FBits); }
    constexpr TQvnHostTypes operator-(TQvnHostTypes o) const { return FromBits(FBits & ~o.FBits); }
    constexpr bool operator==(const TQvnHostTypes &) const = default;

private:
    static constexpr std::uint8_t Bit(TQvnHostType t) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(t)); }
    static constexpr TQvnHostTypes FromBits(unsigned bits)
    {
        TQvnHostTypes s;
        s.FBits = static_cast<std::uint8_t>(bits & 0x07u);
        return s;
    }
    std::uint8_t FBits = 0;
};

// Key name as written in key strings ("PF7", "PAGE-UP"); empty for akNoOp and akSelectorPenAttn.
QString QvnAidKeyToString(TQvnAidKey key);
// Key from its name; upper-cased but not trimmed; anything unknown gives akNoOp.
TQvnAidKey StringToQvnAidKey(const QString &text);

// Telnet option name for negotiation logs, "[Unknown]" for an unlisted code.
QString TnOptionToString(std::uint8_t option);
// Telnet negotiation verb (WILL, WONT, DO, DONT), "[Unknown]" otherwise.
QString TnActionToString(std::uint8_t verb);

} // namespace qvn
