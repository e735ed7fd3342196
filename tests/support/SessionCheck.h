#pragma once
// Checks on a live session shared by the session and protocol tests: its screen
// as text, its logical field lists as a reader sees them, and the records of a trace
// file read back.

#include "session/uQvnTrace.h"

#include <QByteArray>
#include <QByteArrayList>

#include <utility>
#include <vector>

namespace qvn {
class TQvnComApi;
class IQvnFieldsInfo;
}

namespace qvn::test {

// Every row of the session's screen, each followed by '\n'.
QByteArray ScreenText(TQvnComApi &Session);

// What a reader of a screen's logical lists sees: their count, each field's text and the
// count of input fields.
struct LogicalRead {
    int Count = 0;
    QByteArrayList Texts;
    int Inputs = 0;
    bool operator==(const LogicalRead &) const = default;
};
LogicalRead ReadLogical(IQvnFieldsInfo &Info);

// Every record of a trace file, decoded; a record that does not decode fails
// the current test. Last receives the frame that ended the reading.
std::vector<TTraceRecord> ReadTraceFile(const QByteArray &FileName, TTraceFrame *Last = nullptr);

// Index of the first record at or after From of that kind (and with that
// text, when given); -1 when there is none.
int FindTraceRecord(const std::vector<TTraceRecord> &Records, int From, TTracekind Kind, const char *Text = nullptr);

// Kind and text of each record; "<image>" for image records.
std::vector<std::pair<TTracekind, QByteArray>> KindsAndTexts(const std::vector<TTraceRecord> &Records);

} // namespace qvn::test
