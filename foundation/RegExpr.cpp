/*
 * Runs one expression over one text at a time on top of QRegularExpression and keeps the last
 * match for later questions. The setters only mark the pattern as changed; the next Exec or
 * ExecNext compiles it through Compiled, and Run then stores the match that Match, MatchPos,
 * MatchLen and Substitute read. Exec must come first, because it stores the text that ExecNext
 * goes on searching. Failures are kept as an error code until LastError fetches it.
 */
#include "foundation/RegExpr.h"

#include "foundation/uQvnIntfLogg.h"

namespace qvn {

void TRegExpr::SetExpression(const QString &Expression)
{
    FExpression = Expression;
    FDirty = true;
}

void TRegExpr::SetModifierI(bool Value)
{
    FCaseInsensitive = Value;
    FDirty = true;
}

bool TRegExpr::Compiled()
{
    if (FDirty) {
        FRegex.setPattern(FExpression);
        FRegex.setPatternOptions(FCaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
        FDirty = false;
    }
    if (FRegex.isValid())
        return true;
    // Set on each run with a bad pattern, not just when it is first compiled, so the code comes
    // back after LastError has cleared it.
    FError = reCompile;
    FCompileMessage = QStringLiteral("RegExpr(comp): %1 at offset %2")
                          .arg(FRegex.errorString())
                          .arg(FRegex.patternErrorOffset());
    return false;
}

bool TRegExpr::Run(int Offset)
{
    // Dropped first, so that after a failed run Match gives an empty string and ExecNext refuses
    // to go on.
    FMatch = QRegularExpressionMatch();
    if (!Compiled() || Offset > FInput.size())
        return false;
    FMatch = FRegex.match(FInput, Offset);
    // A valid expression whose match is invalid stopped inside PCRE2: its match limit.
    if (!FMatch.isValid()) {
        FError = reMatchLimit;
        MsgLog(1, QStringLiteral("Regular expression \"%1\" stopped at the match limit").arg(FExpression));
        return false;
    }
    return FMatch.hasMatch();
}

bool TRegExpr::Exec(const QString &Input)
{
    FInput = Input;
    return Run(0);
}

bool TRegExpr::ExecNext()
{
    if (!FMatch.hasMatch())
        return false;
    const int end = int(FMatch.capturedEnd(0));
    // An empty match at offset 3 is followed by a search from 4, or the same match would come back
    // for ever; at the end of the text Run refuses the offset beyond it.
    return Run(FMatch.capturedLength(0) == 0 ? end + 1 : end);
}

QString TRegExpr::Match(int n) const { return FMatch.hasMatch() ? FMatch.captured(n) : QString(); }

int TRegExpr::MatchPos(int n) const
{
    if (!FMatch.hasMatch() || FMatch.capturedStart(n) < 0)
        return -1;
    return int(FMatch.capturedStart(n)) + 1;
}

int TRegExpr::MatchLen(int n) const { return FMatch.hasMatch() ? int(FMatch.capturedLength(n)) : 0; }

QString TRegExpr::Substitute(const QString &Template) const
{
    QString out;
    out.reserve(Template.size());
    for (qsizetype i = 0; i < Template.size(); ++i) {
        const QChar c = Template.at(i);
        if (c == u'\\' && i + 1 < Template.size()) {
            out += Template.at(++i);
        } else if (c == u'$' && i + 1 < Template.size()) {
            const QChar d = Template.at(i + 1);
            if (d == u'&') {
                out += Match(0);
                ++i;
            } else if (d.isDigit()) {
                out += Match(d.digitValue());
                ++i;
            } else if (d == u'{') {
                const qsizetype close = Template.indexOf(u'}', i + 2);
                bool ok = false;
                // For "${12}" at i = 0, close is 4 and the two characters from index 2 give group
                // 12; without a closing brace or a number, the "$" is copied as it is.
                const int n = close > 0 ? Template.mid(i + 2, close - i - 2).toInt(&ok) : 0;
                if (ok && n >= 0) {
                    out += Match(n);
                    i = close;
                } else {
                    out += c;
                }
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

int TRegExpr::LastError()
{
    const int code = FError;
    FError = reOk;
    return code;
}

QString TRegExpr::ErrorMsg(int Code) const
{
    switch (Code) {
    case reOk:
        return QStringLiteral("No errors");
    case reCompile:
        return FCompileMessage;
    case reMatchLimit:
        return QStringLiteral("RegExpr(exec): the match limit was reached");
    default:
        return QStringLiteral("Unknown error");
    }
}

} // namespace qvn
