#pragma once
// An emulator bound to a session stand-in whose screens are hand-made field
// lists: it says it is connected, takes the attention keys instead of sending
// them, and raises the session events the tests ask for.

#include "screen/uQvnEmulator.h"
#include "support/ScriptedHost.h"
#include "ScreenTestSupport.h"

#include "runtime/WaitEvent.h"

#include <chrono>
#include <functional>

namespace qvn::test {

inline bool WaitUntil(const std::function<bool()> &Done, int Ms = 10000)
{
    return PumpingWait(Done, std::chrono::milliseconds(Ms));
}

class StandInSession : public TQvnComApi {
public:
    explicit StandInSession(const QByteArray &Type)
    {
        SetScreenSize(24, 80);
        SetConnType(Type);
    }
    bool IsConnected() override { return Online; }
    TSessionState GetSessionState() override { return Online ? ssLuLu : ssNoSession; }
    void SetAidKey(TQvnAidKey Key) override
    {
        if (Key != akNoOp)
            Keys.push_back(Key);
        FAidKey = Key;
    }
    bool SendAid(const QByteArray &Name) override
    {
        Aids << Name;
        return true;
    }
    bool SendSysReq(const QByteArray &Cmd) override
    {
        Aids << "SYSREQ " + Cmd;
        return true;
    }
    void SetErrorString(const QByteArray &Text) override { ErrorLine = Text; }
    // Shows a screen of these fields with the cursor at Cursor (1-based).
    void Show(std::initializer_list<FieldSpec> Specs, int Cursor = 1)
    {
        TQVNFields *host = HostFields();
        host->FreeFields();
        host->SetRows(24);
        host->SetCols(80);
        for (const auto &s : Specs)
            AddField(*host, s);
        host->SetCursorPos(Cursor);
        GenEditFieldsFromHostFields(host, EditFields(), false, 0);
        FAidKey = akNoOp;
        NotifyEvent(ceScreenChanged);
    }
    void Lock(bool Value)
    {
        FLocked = Value;
        NotifyEvent(Value ? ceKbdLocked : ceKbdUnLocked);
    }
    bool Online = true;
    QByteArray ErrorLine;
    std::vector<TQvnAidKey> Keys;
    QList<QByteArray> Aids;
};

// Emulator and stand-in, bound, in a shown window (local functions need a visible control).
struct BoundEmulator : WithApp {
    explicit BoundEmulator(const QByteArray &Type) : Session(Type)
    {
        Emu.resize(800, 400);
        Emu.show();
        Emu.SetQvnCom(&Session);
    }
    ~BoundEmulator() { Emu.SetQvnCom(nullptr); }
    // The text of row Row (1-based) as the cells hold it, nulls as '.'.
    QByteArray Row(int Row)
    {
        QByteArray r;
        for (int c = 0; c < 80; ++c) {
            const std::uint8_t b = Emu.Cells().Buf(c, Row - 1);
            r += b == 0 ? '.' : b == 1 ? '|' : char(b);
        }
        return r;
    }
    void Type(const QByteArray &Text)
    {
        for (char c : Text)
            Emu.ProcessChar(c);
    }
    StandInSession Session;
    TQvnEmulator Emu;
};

inline const TQVNFieldAttribute In5250(std::initializer_list<TQVNAttrTypes> Extra)
{
    TQVNFieldAttribute a = Input;
    for (TQVNAttrTypes t : Extra)
        a.Include(t);
    return a;
}

} // namespace qvn::test
