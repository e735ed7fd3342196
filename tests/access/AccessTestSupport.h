#pragma once
// Fixtures of the access tests: an application-driven host that serves a screen
// built from a small field table, and an event recorder.

#include "access/uQvnMyHost.h"
#include "support/AppScope.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

namespace qvn::test {

// One field of a served screen.
struct FieldRow {
    int Row;
    int Col;
    int Len;
    QByteArray Text;
    bool Protected;
    std::uint8_t Eab = 0;
    bool Modified = false;
};

inline TQvnField *MakeField(const FieldRow &r, int Cols = 80, int Rows = 24)
{
    auto *f = new TQvnField(Cols, Rows);
    // Naming a member of the intensity pair keeps SetAttr from toggling it.
    f->SetAttr(f->GetAttr() + attNormal);
    f->SetRow(r.Row);
    f->SetCol(r.Col);
    f->SetLen(r.Len);
    if (r.Protected)
        f->SetAttr(f->GetAttr() - attUnProtected + attProtected);
    if (r.Modified)
        f->SetModified(true);
    f->SetEab(r.Eab);
    f->SetRawData(r.Text);
    return f;
}

// The screen a host serves with GetScreenFields: fields in table order, the cursor at CursorPos.
inline void ServeScreen(TQvnMyCustomHost &Host, std::vector<FieldRow> Fields, int CursorPos = 1)
{
    Host.OnGetScreenFields = [Fields, CursorPos, &Host](THostFields *List) {
        for (const FieldRow &r : Fields)
            List->Add(MakeField(r, Host.GetCols(), Host.GetRows()));
        List->SetCursorPos(CursorPos);
    };
    Host.GetScreenFields();
}

// The events of a session in the order they arrive (any thread).
class EventLog {
public:
    void Watch(TQvnComApi &Session, std::initializer_list<TCallBackEvent> Events)
    {
        for (TCallBackEvent e : Events)
            FSubs.push_back(Session.Subscribe(e, [this, e](QObject *) { Add(e); }));
    }
    void Add(TCallBackEvent e)
    {
        std::lock_guard<std::mutex> g(FLock);
        FEvents.push_back(e);
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FEvents.size();
    }
    std::vector<TCallBackEvent> Take()
    {
        std::lock_guard<std::mutex> g(FLock);
        return std::exchange(FEvents, {});
    }

private:
    std::mutex FLock;
    std::vector<TCallBackEvent> FEvents;
    std::vector<Subscription> FSubs;
};

} // namespace qvn::test
