// Key strings of TQvnCustomEmulator: text mixed with {NAME} tokens, played one
// host screen at a time, or with mnemonics after the escape character, played at once.
#include "screen/uQvnCustomEmulator.h"

#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "session/uQvnAidKeys.h"
#include "session/uQvnComApi.h"

#include <utility>

namespace qvn {

namespace {

// The attention key a brace name stands for; akNoOp when none.
TQvnAidKey BraceAid(const QByteArray &Name)
{
    // Names match whatever their case, because SameText ignores it; "PF" keys are left out here
    // since their number is worked out below.
    static const std::pair<const char *, TQvnAidKey> names[] = {
        {"ATTN", akATTN}, {"SYSREQ", akSysReq}, {"CLEAR", akClear},   {"ENTER", akEnter}, {"HELP", akHelp},
        {"PRINT", akPrint}, {"PGUP", akPgUp},   {"PGDOWN", akPgDown}, {"PA1", akPA1},     {"PA2", akPA2},
        {"PA3", akPA3}};
    for (const auto &[text, key] : names)
        if (SameText(Name, QByteArray(text)))
            return key;
    // The number is turned into an offset from akPF1, so the PF constants must stay consecutive:
    // "PF12" gives akPF1 + 11. The size test refuses longer spellings such as "PF012", and the '+'
    // test is needed because toInt would accept "PF+5".
    if (Name.size() >= 3 && SameText(Name.left(2), "PF")) {
        bool ok = false;
        const int n = Name.mid(2).toInt(&ok);
        // PF1..PF24, and PF01..PF09.
        if (ok && n >= 1 && n <= 24 && (Name.size() == 3 || Name.size() == 4) && Name.mid(2).at(0) != '+')
            return TQvnAidKey(akPF1 + n - 1);
    }
    return akNoOp;
}

} // namespace

void TQvnCustomEmulator::SendKeys(const QString &Keys)
{
    // Without a bound session there is no code page to ask for, so 1252 is used.
    SendKeys(UnicodeToAnsi(Keys, FQvnCom ? FQvnCom->GetAnsiCodePage() : 1252));
}

void TQvnCustomEmulator::SendKeys(const QByteArray &Keys)
{
    // One escape character anywhere puts the whole string in mnemonic mode, where braces are
    // ordinary text. Without one, the new string replaces whatever was still waiting, so an empty
    // string just cancels it.
    if (!Keys.contains(FSendKeyEscChar)) {
        FSendKeyList.clear();
        qsizetype open = -1, end = 0;
        for (qsizetype i = 0; i < Keys.size(); ++i) {
            if (Keys[i] == '{') {
                // A later '{' takes over from an unclosed one, which then stays text: "a{b{TAB}"
                // splits into "a{b" and "{TAB}". A '}' with no '{' since the last token is text
                // too.
                open = i;
            } else if (Keys[i] == '}' && open >= end) {
                if (open > end)
                    FSendKeyList << Keys.mid(end, open - end);
                FSendKeyList << Keys.mid(open, i - open + 1);
                end = i + 1;
            }
        }
        if (end < Keys.size())
            FSendKeyList << Keys.mid(end);
        ProcessSendKeyList();
        return;
    }
    bool escaped = false, alternate = false;
    for (char c : Keys) {
        if (!escaped) {
            if (c == FSendKeyEscChar) {
                escaped = true;
            } else {
                char k = c;
                DoKeyPressLocal(k);
            }
            continue;
        }
        escaped = false;
        // The prefix covers one mnemonic, which needs its own escape character: with '@' as the
        // escape, "@A@x" looks up 'x' as alternate. In "@A@A" the second 'A' is itself looked up.
        if (c == 'A' && !alternate) {
            alternate = true;
            continue;
        }
        const std::optional<TQvnKeyMnemonic> m = KeyMnemonic(c, std::exchange(alternate, false), mrEmulator);
        if (!m)
            continue;
        if (m->Action == maReset) {
            ProcessResetKey();
        } else if (m->Local) {
            DoKeyDownLocal(QByteArray(m->Local), {});
        } else {
            SetQvnAidKey(m->Aid);
            return; // the rest of the string is dropped
        }
    }
}

void TQvnCustomEmulator::ProcessSendKeyList()
{
    THostFields *edit = GetEditFields();
    if (FSendKeyList.isEmpty() || FInputInhibitByHost || !edit)
        return;
    int index = -1;
    // Field positions count from 1 and FCursorPos from 0. The range includes the cell just after
    // the field: position 11 with length 5 matches FCursorPos 10 to 15.
    for (int i = 0; i < edit->GetCount(); ++i) {
        TQvnField *f = edit->GetItems(i);
        const int p = FCursorPos + 1;
        if (f && f->GetPos() <= p && p <= f->GetPos() + f->GetLen()) {
            index = i;
            break;
        }
    }
    auto tabTo = [&](int Step) {
        const int n = edit->GetCount();
        if (n == 0)
            throw Exception(_(SInvalidCursorPosition));
        // With the cursor in no field, index is -1, so a forward tab lands on the first field and
        // a backward one (-2) on the last.
        index = index + Step;
        if (index >= n)
            index = 0;
        else if (index < 0)
            index = n - 1;
        TQvnField *f = edit->GetItems(index);
        edit->SetCursorPos(f->GetPos());
        if (THostFields *host = GetQvnFields())
            host->SetCursorPos(f->GetPos());
        SetCursorPos(f->GetPos() - 1);
    };
    while (!FSendKeyList.isEmpty()) {
        // The item leaves the list before it is played, so the return below keeps just the items
        // not yet played.
        const QByteArray item = FSendKeyList.takeFirst();
        if (item.size() < 3 || !item.startsWith('{') || !item.endsWith('}')) {
            for (char c : item) {
                char k = c;
                DoKeyPressLocal(k);
            }
            continue;
        }
        // Cleared for each token, so that the test at the end of the loop sees a key set by this
        // token and not one left from earlier.
        SetQvnAidKey(akNoOp);
        const QByteArray name = item.mid(1, item.size() - 2);
        if (const TQvnAidKey aid = BraceAid(name); aid != akNoOp) {
            SetQvnAidKey(aid);
        } else if (SameText(name, "BACKSPACE")) {
            if (index < 0 || index >= edit->GetCount())
                throw Exception(_(SInvalidCursorPosition));
            TQvnField *f = edit->GetItems(index);
            f->SetData(f->GetData());
            f->SetModified(true);
        } else if (SameText(name, "LEFTTAB") || SameText(name, "TAB-")) {
            tabTo(-1);
        } else if (SameText(name, "TAB") || SameText(name, "TAB+") || SameText(name, "RIGHTTAB")) {
            tabTo(1);
        } else if (SameText(name, "RESET")) {
            ProcessResetKey();
        } else {
            // RunLocal types a name it does not know, so "{FOO}" ends up as FOO without its
            // braces.
            DoKeyDownLocal(name, {});
        }
        if (GetQvnAidKey() != akNoOp)
            return; // an attention key went out: the rest waits for the next screen
    }
}

} // namespace qvn
