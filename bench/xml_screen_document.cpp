// The XML screen document of recorded host screens: each screen's field list
// written as the broker sends it ("write") or its document read back into a
// field list as the XML client takes it ("read"), ROUNDS times over all screens.
// bench/xml_screens runs it under callgrind and divides. Before measuring, every
// document must read back as the screen it was written from; the program fails
// (exit 1) when one does not, or when there is nothing to measure.
//
//   qvn_bench_xml write|read ROUNDS

#include "access/uQvnXMLStream.h"
#include "protocols/uQvn3270Fields.h"
#include "support/Stream3270Harness.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"


#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace qvn;

namespace {

[[noreturn]] void Fail(const char *why)
{
    std::fprintf(stderr, "qvn_bench_xml: %s\n", why);
    std::exit(1);
}

struct Screen {
    THostFields List;
    ~Screen() { List.FreeFields(); }
};

// The field lists of the screens a recorded session showed, one per host record.
std::vector<std::unique_ptr<Screen>> RecordedScreens(const char *Trace)
{
    test::TracePlayer t;
    if (!t.Load(test::TestDataDir() + QStringLiteral("/x3270-traces/") + QLatin1String(Trace)))
        Fail("a recorded trace is missing");
    test::Stream3270Harness h(t.Rows() > 0 ? t.Rows() : 24, t.Cols() > 0 ? t.Cols() : 80);
    std::vector<std::unique_ptr<Screen>> screens;
    for (std::size_t i : t.HostRecords()) {
        h.Stream().SetAllowTN3270E(t.Events()[i].Tn3270E);
        h.Feed(t.Events()[i].Bytes);
        auto s = std::make_unique<Screen>();
        Build3270Fields(h.Screen().Snapshot(), s->List);
        s->List.SetScreenId(int(screens.size()));
        if (s->List.GetCount() > 0)
            screens.push_back(std::move(s));
    }
    return screens;
}

void Prepare(TQvnXmlStream &Stream)
{
    Stream.SetDirection(QStringLiteral("OUTPUT"));
    Stream.SetType(QStringLiteral("3270"));
    Stream.SetModel(QStringLiteral("2"));
    Stream.SetSession(QStringLiteral("LU-LU"));
    Stream.SetState(QStringLiteral("UNLOCKED"));
    Stream.SetSessionId(QStringLiteral("{8C3A1D2E-0000-4000-8000-0123456789AB}"));
}

bool SameFields(THostFields &A, THostFields &B)
{
    const std::vector<TQvnField *> a = A.Items(), b = B.Items();
    if (a.size() != b.size() || A.GetRows() != B.GetRows() || A.GetCols() != B.GetCols())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i]->GetRow() != b[i]->GetRow() || a[i]->GetCol() != b[i]->GetCol() ||
            a[i]->GetLen() != b[i]->GetLen() || a[i]->GetData() != b[i]->GetData() ||
            a[i]->GetName() != b[i]->GetName() || a[i]->GetEditable() != b[i]->GetEditable())
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool write = argc == 3 && std::strcmp(argv[1], "write") == 0;
    const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    if ((!write && !read) || rounds < 1)
        Fail("usage: qvn_bench_xml write|read ROUNDS");

    std::vector<std::unique_ptr<Screen>> screens = RecordedScreens("s3270/ibmlink.trc");
    for (auto &s : RecordedScreens("s3270/login.trc"))
        screens.push_back(std::move(s));
    if (screens.empty())
        Fail("no screens");

    TQvnXmlStream writer;
    Prepare(writer);
    std::vector<QString> documents;
    qint64 cells = 0, characters = 0;
    for (auto &s : screens) {
        writer.SetFields(&s->List);
        documents.push_back(writer.WriteToString());
        cells += qint64(s->List.GetRows()) * s->List.GetCols();
        characters += documents.back().size();

        Screen back;
        TQvnXmlStream reader;
        Prepare(reader);
        reader.SetFields(&back.List);
        reader.ReadFromString(documents.back());
        if (!SameFields(s->List, back.List))
            Fail("a document does not read back as the screen it was written from");
    }

    qint64 work = 0;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (write) {
                writer.SetFields(&screens[i]->List);
                work += writer.WriteToString().size();
            } else {
                Screen back;
                TQvnXmlStream reader;
                Prepare(reader);
                reader.SetFields(&back.List);
                reader.ReadFromString(documents[i]);
                work += back.List.GetCount();
            }
        }
    }
    if (work == 0)
        Fail("nothing was written or read");
    std::printf("screens %zu cells %lld characters %lld\n", screens.size(), static_cast<long long>(cells),
                static_cast<long long>(characters));
    return 0;
}
