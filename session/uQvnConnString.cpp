#include "session/uQvnConnString.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

// Start and end (exclusive) of the value of the occurrence of Key that counts
// (at the start or after ";", the last one); -1 when there is none.
qsizetype FindConnStringKey(const QByteArray &ConnString, const QByteArray &Key, qsizetype &ValueStart,
                            qsizetype &ValueEnd)
{
    if (Key.isEmpty())
        return -1;
    const QByteArray upper = UpperCase(ConnString);
    const QByteArray pattern = UpperCase(Key) + '=';
    qsizetype last = -1;
    for (qsizetype p = upper.indexOf(pattern); p >= 0; p = upper.indexOf(pattern, p + 1)) {
        if (p == 0 || upper.at(p - 1) == ';')
            last = p;
    }
    if (last < 0)
        return -1;
    ValueStart = last + pattern.size();
    ValueEnd = upper.indexOf(';', ValueStart);
    if (ValueEnd < 0)
        ValueEnd = upper.size();
    return last;
}

} // namespace

bool FindConnStringValue(const QByteArray &ConnString, const QByteArray &Key, QByteArray &Value)
{
    qsizetype start = 0;
    qsizetype end = 0;
    if (FindConnStringKey(ConnString, Key, start, end) < 0)
        return false;
    Value = ConnString.mid(start, end - start);
    return true;
}

void ReplaceConnStringValue(const QByteArray &ConnString, const QByteArray &Key, const QByteArray &Value,
                            QByteArray &Result)
{
    qsizetype start = 0;
    qsizetype end = 0;
    if (Key.isEmpty()) {
        Result = ConnString;
        return;
    }
    const qsizetype at = FindConnStringKey(ConnString, Key, start, end);
    if (at < 0) {
        // A string whose last pair lacks its ";" would otherwise swallow the new pair.
        const bool open = !ConnString.isEmpty() && !ConnString.endsWith(';');
        Result = ConnString + (open ? ";" : "") + Key + '=' + Value + ';';
        return;
    }
    // The pair's terminator (";" or the end of the string) stays as it was.
    Result = ConnString.left(at) + Key + '=' + Value + ConnString.mid(end);
}

} // namespace qvn
