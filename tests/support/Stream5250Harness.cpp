/*
 * Builds 5250 records, scripts the host's side of a TN5250 start, and drives a 5250 stream without
 * a socket. Record5250 makes the form that Feed takes, while Wire5250 adds the telnet framing that
 * a scripted host has to send. The stream's answers are collected in Sent with IAC undoubled,
 * ready to compare with unframed records.
 */
#include "support/Stream5250Harness.h"

#include "support/Stream3270Harness.h"
#include "support/Tn3270eScript.h"

namespace qvn::test {

QByteArray Record5250(std::uint8_t OpCode, const QByteArray &Data, std::uint8_t Flags1, std::uint8_t Flags2)
{
    // The length counts its own header and goes high byte first: 3 data bytes give 13, written as
    // 00 0D.
    const int total = int(Data.size()) + 10;
    QByteArray r;
    for (int b : {total >> 8, total & 0xFF, 0x12, 0xA0, 0, 0, 4, int(Flags1), int(Flags2), int(OpCode)})
        r.append(char(b));
    return r + Data;
}

QByteArray Wire5250(std::uint8_t OpCode, const QByteArray &Data)
{
    QByteArray out = Record5250(OpCode, Data);
    // Doubling comes after the length is set, so the length counts undoubled bytes, and before FF
    // EF is added, so the end marker stays single. One data byte FF travels as FF FF after a
    // length of 11.
    out.replace(QByteArray("\xFF", 1), QByteArray("\xFF\xFF", 2));
    return out + Hex("FF EF");
}

ScriptedHost &Tn5250Start(ScriptedHost &Host, const QByteArray &Type)
{
    // The last step sends four requests at once and expects the four answers in the same order.
    return Host.Send(Hex("FF FD 18"))
        .Expect(Hex("FF FB 18"))
        .Send(SubNeg(Hex("18 01")))
        .Expect(SubNeg(Hex("18 00") + Type))
        .Send(Hex("FF FD 19 FF FB 19 FF FD 00 FF FB 00"))
        .Expect(Hex("FF FB 19 FF FD 19 FF FB 00 FF FD 00"));
}

Stream5250Harness::Stream5250Harness(int Rows, int Cols) : FStream(std::make_unique<TQvn5250stream>(Rows, Cols, false))
{
    FStream->OnLogMessage = [](int, const QString &) {};
    FStream->OnLogDump = [](int, const QString &, const std::uint8_t *, int, THECharLang) {};
    FStream->OnWriteData = [this](const std::uint8_t *b, int n) {
        Sent.push_back(UndoubleIac(QByteArray(reinterpret_cast<const char *>(b), n)));
        return true;
    };
}

TQvnRecordResult Stream5250Harness::Feed(const QByteArray &Record)
{
    FStream->AddBuffer(reinterpret_cast<const std::uint8_t *>(Record.constData()), int(Record.size()));
    return FStream->ProcessData();
}

QByteArray Stream5250Harness::Ebc(const QByteArray &Text) const
{
    QByteArray out;
    for (char c : Text)
        out.append(char(FStream->Asc2Ebc[std::uint8_t(c)]));
    return out;
}

QByteArray Stream5250Harness::Row(int Row)
{
    TQvn5250display &d = Screen();
    QByteArray out;
    for (int c = 0; c < d.GetCols(); ++c) {
        // Row must lie between 1 and the screen's row count, as no range is checked here.
        const std::uint8_t b = d.data[(Row - 1) * d.GetCols() + c];
        out.append(b <= 1 ? ' ' : char(b));
    }
    return out;
}

} // namespace qvn::test
