/*
 * Drives a 3270 stream without a socket. Records go in through Feed, and what the stream writes
 * back lands in two parallel lists, raw and with IAC undoubled, where the same index means the
 * same record. The screen readers then show what the fed records left in the presentation space.
 * FieldListDifference compares two field lists and describes the first mismatch for a test
 * message.
 */
#include "support/Stream3270Harness.h"

namespace qvn::test {

QByteArray UndoubleIac(const QByteArray &bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // The second FF of a pair is skipped, so FF FF 41 becomes FF 41, while a single FF, as in
        // a closing FF EF, stays as it is.
        if (std::uint8_t(bytes[i]) == 0xFF && i + 1 < bytes.size() && std::uint8_t(bytes[i + 1]) == 0xFF)
            ++i;
    }
    return out;
}

Stream3270Harness::Stream3270Harness(int Rows, int Cols, bool Tn3270E)
    : FStream(std::make_unique<TQvn3270stream>(Rows, Cols, false))
{
    FStream->SetAllowTN3270E(Tn3270E);
    FStream->OnLogMessage = [](int, const QString &) {};
    FStream->OnLogDump = [](int, const QString &, const std::uint8_t *, int, THECharLang) {};
    // The handler captures this, so the harness must stay at its address. WriteResult is read at
    // each write, so a test can make later writes report failure; the record is captured even
    // then.
    FStream->OnWriteData = [this](const std::uint8_t *b, int n) {
        RawSent.emplace_back(reinterpret_cast<const char *>(b), n);
        Sent.push_back(UndoubleIac(RawSent.back()));
        return WriteResult;
    };
}

void Stream3270Harness::Feed(const QByteArray &record)
{
    FStream->AddBuffer(reinterpret_cast<const std::uint8_t *>(record.constData()), int(record.size()));
    FStream->ProcessData();
}

QByteArray Stream3270Harness::Ebc(const QByteArray &text) const
{
    QByteArray out;
    // The cast keeps characters above 7F from becoming negative table indexes.
    for (char c : text)
        out.append(char(FStream->Asc2Ebc[std::uint8_t(c)]));
    return out;
}

QByteArray Stream3270Harness::TextAt(int pos, int len)
{
    QByteArray out;
    TQvn3270display &ps = Screen();
    // Text stops at the end of the screen and does not wrap: with 1920 positions, pos 1915 and len
    // 10 give 5 bytes.
    for (int p = pos; p < pos + len && p < ps.Size(); ++p) {
        const std::uint8_t c = ps.data[p];
        out.append(c == 0 || c == FA_MARK ? ' ' : char(c));
    }
    return out;
}

QByteArray Stream3270Harness::Row(int row)
{
    // Rows count from 1 and positions from 0, so row 2 of an 80-column screen starts at position
    // 80.
    return TextAt((row - 1) * Screen().GetCols(), Screen().GetCols());
}

std::string FieldListDifference(THostFields &Made, THostFields &Expected)
{
    const auto window = [](THostFields &l) {
        return std::vector<int>{l.GetWinTop(), l.GetWinLeft(), l.GetWinBottom(), l.GetWinRight(), l.GetRows(),
                                l.GetCols(),   l.GetCursorPos(), l.GetCount()};
    };
    // This must come first: equal counts let the loop below use one index for both lists.
    if (window(Made) != window(Expected))
        return "window, size, cursor or count";
    for (int i = 0; i < Expected.GetCount(); ++i) {
        TQvnField *a = Made.GetItems(i), *b = Expected.GetItems(i);
        const bool same = a->GetRow() == b->GetRow() && a->GetCol() == b->GetCol() && a->GetLen() == b->GetLen() &&
                          a->GetAttr() == b->GetAttr() && a->GetEab() == b->GetEab() &&
                          a->GetRawData() == b->GetRawData() && a->GetEabs() == b->GetEabs() &&
                          a->GetGraphicCodes() == b->GetGraphicCodes() &&
                          a->GetSameFieldPrior() == b->GetSameFieldPrior() &&
                          a->GetSameFieldNext() == b->GetSameFieldNext() &&
                          a->GetSameFieldGroup() == b->GetSameFieldGroup();
        if (!same)
            return "field " + std::to_string(i) + " at row " + std::to_string(b->GetRow()) + ", column " +
                   std::to_string(b->GetCol());
    }
    return {};
}

} // namespace qvn::test
