// docs/OHIO.md, "The application-driven host", run as shown.
#include "DocProgram.h"

#include "OHIO_3_head.inc"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return qvn::docs::Run("OHIO 3", [&] {
        QByteArray typed;
#include "OHIO_3_body.inc"
        // Once the answer is in, a key reaches the application with the typed field marked modified.
        if (host.WaitFor(5000) != qvn::TQvnMyCustomHost::WaitSignaled)
            return false;
        host.OnSendInputFields = [&](const QByteArray &, qvn::THostFields *input) {
            for (qvn::TQvnField *f : input->Items())
                if (f->GetModified())
                    typed += f->GetData();
        };
        host.SendKeys("bob{Enter}");
        return host.WaitFor(5000) == qvn::TQvnMyCustomHost::WaitSignaled && host.IsConnected() && typed == "bob";
    });
}
