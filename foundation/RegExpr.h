#pragma once
// Regular expressions for hotspots and their editor: PCRE2 through
// QRegularExpression, with the calls the callers make of a classic regex engine:
// set the expression, exec on a text, exec-next, the match text and its 1-based
// position, substitute ($0/$& the whole match, $1..$9 and ${nn} the groups,
// "\x" the character x), and the last error code read and cleared.
//
// An expression that cannot be compiled and a match that runs into PCRE2's
// match limit (a runaway pattern) make Exec false and record an error code;
// the match limit is logged at level 1. Used by one thread at a time.

#include <QRegularExpression>
#include <QString>

namespace qvn {

class TRegExpr {
public:
    enum : int { reOk = 0, reCompile = 1, reMatchLimit = 2 };

    void SetExpression(const QString &Expression);
    QString GetExpression() const { return FExpression; }
    // The "i" modifier: letters match without regard to case.
    void SetModifierI(bool Value);

    // The first match in Input.
    bool Exec(const QString &Input);
    // The next match after the last one; an empty match steps one character on.
    bool ExecNext();

    // Group n of the last match ("" when it did not take part).
    QString Match(int n = 0) const;
    // 1-based position of group n in the input, -1 when it did not take part.
    int MatchPos(int n = 0) const;
    int MatchLen(int n = 0) const;
    // Template with the group references filled from the last match.
    QString Substitute(const QString &Template) const;

    // The code of the last error, then reOk.
    int LastError();
    // The message for an error code (reOk gives "No errors").
    QString ErrorMsg(int Code) const;

private:
    bool Compiled();
    bool Run(int Offset);

    QString FExpression;
    bool FCaseInsensitive = false;
    QRegularExpression FRegex;
    bool FDirty = true;
    QString FInput;
    QRegularExpressionMatch FMatch;
    int FError = reOk;
    QString FCompileMessage;
};

} // namespace qvn
