/*
 * Turns a live session's state and a trace file into plain values that tests can compare or
 * search. The screen and field readers take what the session holds at the moment of the call. The
 * trace helpers form a chain: a file becomes a vector of decoded records, which is then searched
 * by index or reduced to pairs of kind and text.
 */
#include "support/SessionCheck.h"

#include "session/uQvnComApi.h"
#include "session/uQvnScreenHistory.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

namespace qvn::test {

QByteArray ScreenText(TQvnComApi &Session)
{
    QByteArray all;
    for (int r = 1; r <= Session.GetRows(); ++r)
        all += Session.GetScreenRow(r) + '\n';
    return all;
}

LogicalRead ReadLogical(IQvnFieldsInfo &Info)
{
    LogicalRead r;
    TQVNFields *fields = Info.GetFields();
    r.Count = fields->GetCount();
    // A null item adds no text, so Texts can be shorter than Count.
    for (int i = 0; i < r.Count; ++i)
        if (TQvnField *f = fields->GetItems(i))
            r.Texts.append(f->GetData());
    r.Inputs = Info.GetEFields()->GetCount();
    return r;
}

std::vector<TTraceRecord> ReadTraceFile(const QByteArray &FileName, TTraceFrame *Last)
{
    std::vector<TTraceRecord> out;
    TTraceFileReader reader(QFile::decodeName(FileName));
    EXPECT_TRUE(reader.IsOpen()) << FileName.constData();
    QByteArray bytes;
    TTraceFrame f;
    while ((f = reader.Next(bytes)) == TTraceFrame::Record) {
        TTraceRecord r;
        QString error;
        // A decoding failure does not stop the reading: the record is still stored, so indexes
        // keep matching positions in the file.
        EXPECT_TRUE(DecodeTraceRecord(bytes, r, &error)) << error.toStdString();
        out.push_back(r);
    }
    if (Last)
        *Last = f;
    return out;
}

int FindTraceRecord(const std::vector<TTraceRecord> &Records, int From, TTracekind Kind, const char *Text)
{
    // A negative From starts at 0 and one past the end gives -1. To find the next match, pass the
    // previous index plus 1.
    for (int i = std::max(From, 0); i < int(Records.size()); ++i) {
        const TTraceRecord &r = Records[std::size_t(i)];
        if (r.Kind == Kind && (Text == nullptr || r.Text == Text))
            return i;
    }
    return -1;
}

std::vector<std::pair<TTracekind, QByteArray>> KindsAndTexts(const std::vector<TTraceRecord> &Records)
{
    std::vector<std::pair<TTracekind, QByteArray>> out;
    for (const auto &r : Records)
        out.emplace_back(r.Kind, r.ValueType == TraceValueText ? r.Text : QByteArray("<image>"));
    return out;
}

} // namespace qvn::test
