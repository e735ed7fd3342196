// docs/OHIO.md, "The application-driven host", run as shown.
#include "DocProgram.h"
#include "OHIO_3.h"

#include "access/uQvnMyHost.h"

// Once the answer is in, a key reaches the application with the typed field marked modified.
bool qvn::docs::Check(TQvnMyHost &host)
{
    if (host.WaitFor(5000) != TQvnMyCustomHost::WaitSignaled)
        return false;
    QByteArray typed;
    host.OnSendInputFields = [&](const QByteArray &, THostFields *input) {
        for (TQvnField *f : input->Items())
            if (f->GetModified())
                typed += f->GetData();
    };
    host.SendKeys("bob{Enter}");
    return host.WaitFor(5000) == TQvnMyCustomHost::WaitSignaled && host.IsConnected() && typed == "bob";
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return qvn::docs::Run("OHIO 3", [] { return qvn::docs::Example(); });
}
