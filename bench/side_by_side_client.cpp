// Our client in the side-by-side benchmark: a 3270 session on plain TN3270 that
// connects, takes every screen the host sends and ends when the host closes.
// With "read", after every screen it reads what the terminal emulator reads:
// every row of the screen and the host and input field lists, field by field.
// With "trace", a session trace records it into a file in a scratch folder.
//
//   qvn_bench_client PORT ROWS COLS [read|trace]

#include "protocols/uQvn3270e.h"
#include "session/uQvnScreenHistory.h"
#include "session/uQvnTrace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What was read goes into a sum kept here, so that no read can be left out by the compiler.
volatile unsigned ReadSum = 0;

unsigned ReadScreen(qvn::TQvn3270E &session)
{
    unsigned sum = 0;
    for (int row = 1; row <= session.GetRows(); ++row)
        sum += unsigned(session.GetScreenRow(row).size());
    const qvn::IQvnFieldsInfoPtr info = session.FieldsInfo();
    qvn::TQVNFields *host = info->GetHostFields();
    sum += unsigned(host->GetCursorPos());
    for (int i = 0; i < host->GetCount(); ++i) {
        qvn::TQvnField *f = host->GetItems(i);
        sum += unsigned(f->GetRow() + f->GetCol() + f->GetLen()) + f->GetAttr().Bits();
        sum += unsigned(f->GetData().size() + f->GetEabs().size());
    }
    qvn::TQVNFields *edit = info->GetEditFields();
    for (int i = 0; i < edit->GetCount(); ++i)
        sum += unsigned(edit->GetItems(i)->GetEditable()) + unsigned(edit->GetItems(i)->GetTabOrder());
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 4 ? argv[4] : "";
    if (argc < 4 || argc > 5 || (argc > 4 && std::strcmp(mode, "read") != 0 && std::strcmp(mode, "trace") != 0)) {
        std::fprintf(stderr, "usage: qvn_bench_client PORT ROWS COLS [read|trace]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]), rows = std::atoi(argv[2]), cols = std::atoi(argv[3]);
    const bool read = std::strcmp(mode, "read") == 0;
    qvn::TQvn3270TerminalType model = qvn::tt3278m2;
    if (cols == 132)
        model = qvn::tt3278m5;
    else if (rows == 32)
        model = qvn::tt3278m3;
    else if (rows == 43)
        model = qvn::tt3278m4;
    qvn::TQvn3270E session;
    session.SetTerminalType(model);
    session.SetExtended(false);
    session.SetHost("127.0.0.1");
    session.SetPort(port);
    constexpr int Hour = 3600 * 1000;
    // Under callgrind on a busy machine the connection may take longer than the default allows.
    session.SetConnectTimeout(Hour);
    if (read)
        session.OnScreenChange = [&session](QObject *) { ReadSum = ReadSum + ReadScreen(session); };
    QTemporaryDir traceDir;
    qvn::TQvnTrace trace;
    if (std::strcmp(mode, "trace") == 0) {
        if (!traceDir.isValid()) {
            std::fprintf(stderr, "qvn_bench_client: no folder for the trace\n");
            return 1;
        }
        trace.SetDirectory(QFile::encodeName(traceDir.path()));
        trace.SetPort(1); // the file only
        trace.SetQvnCom(&session);
        trace.SetActive(true);
    }
    // A baseline run may end before the wait for the connection starts: only a session that never connected fails.
    bool connected = false;
    session.OnConnect = [&connected](QObject *) { connected = true; };
    session.Connect();
    session.WaitForConnect(Hour);
    session.WaitForDisconnect(Hour);
    if (!connected) {
        std::fprintf(stderr, "qvn_bench_client: could not connect\n");
        return 1;
    }
    if (trace.GetActive() && QDir(traceDir.path()).entryInfoList(QDir::Files).value(0).size() == 0) {
        std::fprintf(stderr, "qvn_bench_client: nothing was traced\n");
        return 1;
    }
    return 0;
}
