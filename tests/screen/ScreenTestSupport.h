#pragma once
// Screens built from hand-made field lists, and a session stand-in that says it
// is connected (selection needs a connected session).

#include "screen/uQvnScreen.h"
#include "session/uQvnComApi.h"

#include <QApplication>

namespace qvn::test {

// One QApplication for the whole test program (widgets need it).
inline QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_screen";
    static char *argv[] = {name, nullptr};
    static QApplication *app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *qobject_cast<QApplication *>(QApplication::instance());
}

// A first base or member: the application exists before any widget.
struct WithApp {
    WithApp() { App(); }
};

struct FieldSpec {
    int Row, Col, Len;
    QByteArray Data;
    TQVNFieldAttribute Attr;
    std::uint8_t Eab = 0;
    QByteArray Eabs = {};
};

inline void AddField(THostFields &List, const FieldSpec &s)
{
    auto *f = new TQvnField(List.GetCols(), List.GetRows());
    f->SetRow(s.Row);
    f->SetCol(s.Col);
    f->SetLen(s.Len);
    f->SetAttr(s.Attr);
    f->SetRawData(s.Data);
    f->SetEab(s.Eab);
    f->SetEabs(s.Eabs);
    List.Add(f);
}

// Shows a Rows x 80 list of the given fields.
inline void ShowFields(TQvnScreen &Screen, std::initializer_list<FieldSpec> Specs, int Rows = 24)
{
    TQVNFields list;
    list.SetRows(Rows);
    list.SetCols(80);
    for (const auto &s : Specs)
        AddField(list, s);
    Screen.SetQvnFields(&list);
}

class ConnectedSession : public TQvnComApi {
public:
    ConnectedSession() { SetScreenSize(24, 80); }
    bool IsConnected() override { return true; }
};

// A screen bound to a connected stand-in, so that selections exist.
class BoundScreen : public TQvnScreen {
public:
    BoundScreen() { FQvnCom = &Session; }
    ~BoundScreen() override { FQvnCom = nullptr; }
    ConnectedSession Session;
};

inline const TQVNFieldAttribute Prot{attProtected, attNormal, attDisplay, attNonModified};
inline const TQVNFieldAttribute ProtHigh{attProtected, attHigh, attDisplay, attNonModified};
inline const TQVNFieldAttribute Input{attUnProtected, attNormal, attDisplay, attNonModified};
inline const TQVNFieldAttribute Hidden{attUnProtected, attNormal, attNonDisplay, attNonModified};

} // namespace qvn::test
