#pragma once
// Checks on a live session shared by the session and protocol tests: its screen
// as text, and the records of a trace file read back.

#include "session/uQvnTrace.h"

#include <QByteArray>

#include <utility>
#include <vector>

namespace qvn {
class TQvnComApi;
}

namespace qvn::test {

// Every row of the session's screen, each followed by '\n'.
QByteArray ScreenText(TQvnComApi &Session);

// Every record of a trace file, decoded; a record that does not decode fails
// the current test. Last receives the frame that ended the reading.
std::vector<TTraceRecord> ReadTraceFile(const QByteArray &FileName, TTraceFrame *Last = nullptr);

// Index of the first record at or after From of that kind (and with that
// text, when given); -1 when there is none.
int FindTraceRecord(const std::vector<TTraceRecord> &Records, int From, TTracekind Kind, const char *Text = nullptr);

// Kind and text of each record; "<image>" for image records.
std::vector<std::pair<TTracekind, QByteArray>> KindsAndTexts(const std::vector<TTraceRecord> &Records);

} // namespace qvn::test
