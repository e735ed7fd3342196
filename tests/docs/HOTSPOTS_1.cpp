// docs/HOTSPOTS.md: "PF3=Exit" on the demo host's logon screen becomes a hotspot whose click ends the session.
#include "DocProgram.h"
#include "HOTSPOTS_1.h"

#include "session/uQvnHotspot.h"

bool qvn::docs::Check(TQvnComApi &session)
{
    session.Refresh(false);
    TQvnHotSpotField *pf3 = nullptr;
    const IQvnFieldsInfoPtr info = session.FieldsInfo();
    // Fields that fail the cast are passed over; if several carry "{PF3}", the last one is
    // clicked.
    for (TQvnField *f : info->GetHostFields()->Items())
        if (auto *h = dynamic_cast<TQvnHotSpotField *>(f); h != nullptr && h->GetAction() == "{PF3}")
            pf3 = h;
    if (pf3 == nullptr)
        return false;
    // The click counts as done once the session drops within ten seconds. A missing hotspot has
    // already failed above, without that wait.
    ExecuteHotspotAction(&session, pf3);
    return session.WaitForDisconnect(10000);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    return qvn::docs::Run("HOTSPOTS 1", [&] { return qvn::docs::Example(demo.Session); });
}
