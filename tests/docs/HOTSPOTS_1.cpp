// docs/HOTSPOTS.md: "PF3=Exit" on the demo host's logon screen becomes a hotspot whose click ends the session.
#include "DocProgram.h"

#include "HOTSPOTS_1_head.inc"
#include "session/uQvnEmulatorIntf.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvn3270E &session = demo.Session;
    return qvn::docs::Run("HOTSPOTS 1", [&] {
#include "HOTSPOTS_1_body.inc"
        session.Refresh(false);
        qvn::TQvnHotSpotField *pf3 = nullptr;
        const qvn::IQvnFieldsInfoPtr info = session.FieldsInfo();
        for (qvn::TQvnField *f : info->GetHostFields()->Items())
            if (auto *h = dynamic_cast<qvn::TQvnHotSpotField *>(f); h != nullptr && h->GetAction() == "{PF3}")
                pf3 = h;
        if (pf3 == nullptr)
            return false;
        qvn::ExecuteHotspotAction(&session, pf3);
        return session.WaitForDisconnect(10000);
    });
}
