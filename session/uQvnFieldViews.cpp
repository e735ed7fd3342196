/*
 * Derives the input and logical field lists from a screen's host fields, converts logical fields
 * back to host fields, finds an input field by its caption and plays key strings into the input
 * fields. The input list shares its field pointers with the list it was built from, so it must be
 * rebuilt whenever those fields are freed; BuildHostFieldsFromLogical does so by ending in
 * BuildEditFields. Links between input fields are indexes into the input list, not pointers.
 * PlayKeys starts at the index CurrentEditField finds and reports attention keys to its caller
 * through a callback.
 */
#include "session/uQvnFieldViews.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/Rtl.h"

#include <QRegularExpression>

#include <algorithm>

namespace qvn {

namespace {

// The class a logical field copies: the protocol field classes keep their own,
// the template and hotspot fields become plain fields.
TQvnFieldClass LogicalFieldClass(const TQvnField *Field)
{
    // These two kinds carry a class of their own that a copy must not take over, hence the type
    // tests before ClassType.
    if (dynamic_cast<const THostBasicField *>(Field) != nullptr ||
        dynamic_cast<const TQvnHotSpotField *>(Field) != nullptr)
        return FieldClassOf<TQvnField>();
    return Field->ClassType();
}

// Label text of a field: its characters '$', '0'-'9', '@'-'Z' and 'a'-'z', lower-cased.
QByteArray LabelText(const QByteArray &Text)
{
    QByteArray r;
    for (char c : Text) {
        if (c == '$' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            r.append(c);
    }
    return LowerCase(r);
}

} // namespace

// Lists the editable host fields in Edit and numbers the groups of those that continue one
// another. ExcludeEmpty also deletes host fields that are neither input nor hold data, so pointers
// to them must not be kept across the call. FirstFieldByte 1 turns off the joining of the last and
// first fields across the screen end.
void BuildEditFields(THostFields *Host, THostFields *Edit, bool ExcludeEmpty, std::uint8_t FirstFieldByte)
{
    if (Host == nullptr || Edit == nullptr)
        return;
    // The input-field list is rebuilt from scratch, so a second build of the same
    // screen does not list a field twice.
    Edit->Clear();
    Edit->SetCols(Host->GetCols());
    Edit->SetRows(Host->GetRows());
    Edit->SetAidString(Host->GetAidString());

    const auto input = [](const TQvnField *f) { return f != nullptr && f->GetEditable() && f->GetLen() >= 1; };
    if (ExcludeEmpty) {
        // One pass over a copy of the list, set in one step: a screen may hold thousands of fields.
        std::vector<TQvnField *> host = Host->Items();
        // kept is the write index of an in-place compaction: survivors move down in order, null
        // entries included. Until SetList runs, Host's own list may still point at deleted fields,
        // so nothing may read it in between.
        std::size_t kept = 0;
        for (TQvnField *f : host) {
            if (f != nullptr && !input(f) && f->GetData().isEmpty()) {
                delete f;
                continue;
            }
            host[kept++] = f;
        }
        if (kept != host.size()) {
            host.resize(kept);
            Host->SetList(std::move(host));
        }
    }
    std::vector<TQvnField *> edit;
    edit.reserve(std::size_t(Host->GetCount()));
    Host->ForEach([&](TQvnField *f) {
        if (input(f))
            edit.push_back(f);
    });

    // Chain input fields that continue one another (a rebuilt list must not keep the links
    // of an earlier build).
    const int count = int(edit.size());
    // Position just past the previous input field. A field at 100 of length 20 sets it to 120; a
    // next field at 120 joins the same group, one at 121 starts a new group.
    int prevEnd = -1;
    int group = -1;
    for (int i = 0; i < count; ++i) {
        TQvnField *f = edit[std::size_t(i)];
        const int pos = f->GetPos();
        if (i > 0 && pos == prevEnd) {
            f->SetSameFieldPrior(i - 1);
            edit[std::size_t(i - 1)]->SetSameFieldNext(i);
        } else {
            f->SetSameFieldPrior(-1);
            ++group;
        }
        f->SetSameFieldNext(-1);
        f->SetSameFieldGroup(group);
        prevEnd = pos + f->GetLen();
    }

    // An input field that runs across the end of the screen into position 1.
    const int groups = group + 1;
    // Two groups are needed: with a single one, linking last to first would close the chain into a
    // ring. Positions count from 1, so on a screen of 1920 a last field at 1901 of length 20
    // passes the test below (1921 > 1920), while length 19 stops one short.
    if (groups >= 2 && count >= 2 && FirstFieldByte != 1) {
        TQvnField *first = edit.front();
        TQvnField *last = edit.back();
        const int screenSize = Host->GetRows() * Host->GetCols();
        if (first->GetPos() == 1 && last->GetPos() + last->GetLen() > screenSize) {
            last->SetSameFieldNext(0);
            first->SetSameFieldPrior(count - 1);
            // Read before the renumbering. With groups 0, 1 and 2, group 0 becomes 2 and then
            // every number drops by one, leaving 0 and 1 without a gap.
            const int lastGroup = last->GetSameFieldGroup();
            // The whole first group joins the last one, so a group keeps one number.
            for (TQvnField *f : edit) {
                if (f->GetSameFieldGroup() == 0)
                    f->SetSameFieldGroup(lastGroup);
            }
            for (TQvnField *f : edit)
                f->SetSameFieldGroup(f->GetSameFieldGroup() - 1);
        }
    }
    // The links set above are indexes into this order, so inserting into or sorting the list later
    // would break them.
    Edit->SetList(std::move(edit));
    Edit->SetCursorPos(Host->GetCursorPos());
}

// Merges each run of host fields that follow one another without a gap into one logical field,
// with the host fields as its children. The children are Host's own fields, so the logical list
// has to be rebuilt when Host's fields are freed.
void BuildLogicalFields(THostFields *Host, THostFields *Fields, THostFields *EFields)
{
    if (Host == nullptr || Fields == nullptr || EFields == nullptr)
        return;
    // EFields lists some of the same logical fields as Fields, so they are freed through Fields
    // and EFields is merely emptied.
    Fields->FreeFields();
    EFields->Clear();
    const int cols = Host->GetCols();
    const int rows = Host->GetRows();
    TQvnField *logical = nullptr;
    int prevEnd = -1;
    for (int i = 0, n = Host->GetCount(); i < n; ++i) {
        TQvnField *h = Host->GetItems(i);
        if (h == nullptr)
            continue;
        // Host fields at 10 (length 5) and 15 (length 3) form one run, because the first leaves
        // prevEnd at 15.
        if (logical != nullptr && h->GetPos() == prevEnd) {
            logical->AddChild(h);
            logical->SetLen(logical->GetLen() + h->GetLen());
        } else {
            logical = LogicalFieldClass(h)->Create(cols, rows);
            // Only the first field of a run is assigned; it therefore decides whether the logical
            // field enters EFields, and later ones add just their length and child link.
            logical->Assign(h);
            Fields->Add(logical);
            logical->AddChild(h);
            if (logical->GetEditable())
                EFields->Add(logical);
        }
        prevEnd = h->GetPos() + h->GetLen();
    }
    Fields->SetCursorPos(Host->GetCursorPos());
    Fields->SetCols(cols);
    Fields->SetRows(rows);
    Fields->SetAidString(Host->GetAidString());
    EFields->SetAidString(Host->GetAidString());
}

void BuildHostFieldsFromLogical(THostFields *Fields, THostFields *Host, THostFields *Edit)
{
    if (Fields == nullptr || Host == nullptr || Edit == nullptr)
        return;
    Host->FreeFields();
    Edit->Clear();
    Host->Assign(Fields);
    const int cols = Host->GetCols();
    const int rows = Host->GetRows();
    if (cols > 0) {
        // The count is read anew each time because Insert lengthens the list. A continuation is
        // visited next and split again if needed: with 80 columns, a field at column 71 of length
        // 100 becomes pieces of 10, 80 and 10.
        for (int i = 0; i < Host->GetCount(); ++i) {
            TQvnField *f = Host->GetItems(i);
            if (f == nullptr || f->GetCol() + f->GetLen() - 1 <= cols)
                continue;
            // The part past the last column continues at column 1 of the next row.
            const QByteArray data = f->GetData();
            // Columns left on this row, counting the field's own: column 71 of 80 gives 10. The
            // maximum keeps a start beyond the last column from giving a negative length.
            const int firstLen = std::max(0, cols - f->GetCol() + 1);
            TQvnField *cont = LogicalFieldClass(f)->Create(cols, rows);
            cont->Assign(f);
            // A field running off the last row continues on row 1.
            cont->SetRow(f->GetRow() + 1 > rows ? 1 : f->GetRow() + 1);
            cont->SetCol(1);
            cont->SetLen(f->GetCol() + f->GetLen() - 1 - cols);
            f->SetLen(firstLen);
            f->SetData(data.left(firstLen));
            cont->SetData(data.mid(firstLen));
            Host->Insert(i + 1, cont);
        }
    }
    // Empty fields are kept, and the 1 leaves the last and first input fields unjoined.
    BuildEditFields(Host, Edit, false, 1);
}

// A template of 0xC0 counts as modified, 0x40 does not; null counts as unmodified.
bool FieldModified(const TQvnField *Field) { return Field != nullptr && (Field->GetTemplate() & 0x80) != 0; }

bool AnyFieldModified(THostFields *List)
{
    if (List == nullptr)
        return false;
    for (int i = 0, n = List->GetCount(); i < n; ++i) {
        if (FieldModified(List->GetItems(i)))
            return true;
    }
    return false;
}

// Index in Edit of the field under the cursor, or -1. The end is exclusive: a field at 10 of
// length 5 holds cursors 10 to 14.
int CurrentEditField(THostFields *Edit)
{
    if (Edit == nullptr)
        return -1;
    const int cursor = Edit->GetCursorPos();
    for (int i = 0, n = Edit->GetCount(); i < n; ++i) {
        TQvnField *f = Edit->GetItems(i);
        if (f != nullptr && cursor >= f->GetPos() && cursor < f->GetPos() + f->GetLen())
            return i;
    }
    return -1;
}

// Tries the host fields whose text ends with the caption, in list order, and returns the first
// input field that one of four placements yields. A label without a fitting input field is passed
// over and the search goes on; null means nothing fitted.
TQvnField *FindFieldByLabel(THostFields *Host, const QString &Caption)
{
    QString label = Caption;
    int wanted = 1;
    // A trailing number in parentheses selects an occurrence: "Amount (2)" gives the label "Amount
    // " and wanted 2. Zero, or a number too large for an int, becomes 1.
    static const QRegularExpression occurrence(QStringLiteral("^(.*)\\((\\d+)\\)\\s*$"));
    if (const auto m = occurrence.match(Caption); m.hasMatch()) {
        label = m.captured(1);
        wanted = std::max(1, m.captured(2).toInt());
    }
    label.remove(QLatin1Char(' '));
    const QByteArray wantedLabel = LowerCase(label.toLatin1());
    if (wantedLabel.isEmpty() || Host == nullptr)
        return nullptr;

    const int count = Host->GetCount();
    auto inputOnRow = [](TQvnField *f, int row) { return f != nullptr && f->GetEditable() && f->GetRow() == row; };
    for (int i = 0; i < count; ++i) {
        TQvnField *f = Host->GetItems(i);
        if (f == nullptr)
            continue;
        const QByteArray text = f->GetData();
        // Text such as "User ID . . :" reduces to "userid", which matches the caption "User ID"
        // and also "ID", as only the ending is compared.
        if (!LabelText(text).endsWith(wantedLabel))
            continue;
        TQvnField *next = i + 1 < count ? Host->GetItems(i + 1) : nullptr;
        TQvnField *before = i > 0 ? Host->GetItems(i - 1) : nullptr;
        // Last column of the label. A label at column 5 of length 8 ends at 12, so an input field
        // at column 13 or 14 counts as right after it, one at 15 does not.
        const int labelEnd = f->GetCol() + f->GetLen() - 1;
        // 1. an input field right after the label
        if (i > 0 && inputOnRow(next, f->GetRow()) && next->GetCol() > labelEnd && next->GetCol() - labelEnd < 3)
            return next;
        // 2. an input field right before the label's first non-blank character
        if (i > 0 && inputOnRow(before, f->GetRow())) {
            // Leading blanks do not count towards the gap: "   Name" at column 20 starts at 23, so
            // an input field ending at column 21 or 22 is accepted.
            qsizetype blanks = 0;
            while (blanks < text.size() && text.at(blanks) == ' ')
                ++blanks;
            const int firstChar = f->GetCol() + int(blanks);
            const int beforeEnd = before->GetCol() + before->GetLen() - 1;
            if (firstChar > beforeEnd && firstChar - beforeEnd < 3)
                return before;
        }
        // 3. an input field further on the label's row
        if (inputOnRow(next, f->GetRow()))
            return next;
        // 4. the n-th input field below whose span holds the caption's column
        const int c = f->GetCol() + f->GetLen() - int(wantedLabel.size());
        // c is where the caption would start if it closed the field: a field at column 10 of
        // length 20 and a four-letter caption give 26. The count restarts for each matching label
        // and grows only for input fields on other rows whose span holds c.
        int found = 0;
        for (int j = i + 1; j < count; ++j) {
            TQvnField *g = Host->GetItems(j);
            if (g == nullptr || !g->GetEditable() || g->GetRow() == f->GetRow())
                continue;
            if (c >= g->GetCol() && c < g->GetCol() + g->GetLen() && ++found == wanted)
                return g;
        }
    }
    return nullptr;
}

// Splits Keys into text runs and braced names, then plays them in order. Text overtypes the
// current input field and flows on into the next ones; names go to Aid first and otherwise move or
// edit here. Throws EParameterError when an action needs a current field and there is none; what
// was played before that stays.
void PlayKeys(THostFields *Edit, THostFields *Host, const QByteArray &Keys,
              const std::function<bool(const QByteArray &Name)> &Aid, const std::function<bool()> &Stop,
              bool AtCursor)
{
    // Mnemonic strings ("@E") belong to the protocol sessions.
    QByteArray probe = Keys;
    // A doubled "@" is a literal one, so it is masked before the test: "a@@b" is played, "@E" is
    // ignored.
    probe.replace("@@", "^");
    if (probe.contains('@') || Edit == nullptr || Host == nullptr)
        return;

    // "abc{TAB}de" becomes "abc", "{TAB}" and "de". A brace that is never closed makes the rest of
    // the string plain text.
    QList<QByteArray> items;
    for (qsizetype p = 0; p < Keys.size();) {
        const qsizetype open = Keys.indexOf('{', p);
        const qsizetype close = open < 0 ? -1 : Keys.indexOf('}', open);
        if (open < 0 || close < 0) {
            items.append(Keys.mid(p));
            break;
        }
        if (open > p)
            items.append(Keys.mid(p, open - p));
        items.append(Keys.mid(open, close - open + 1));
        p = close + 1;
    }

    int current = CurrentEditField(Edit);
    // Looks the field up anew on each use because current moves, and throws when the cursor was in
    // no input field or the list is empty.
    auto requireCurrent = [&]() -> TQvnField * {
        TQvnField *f = current >= 0 && current < Edit->GetCount() ? Edit->GetItems(current) : nullptr;
        if (f == nullptr)
            throw EParameterError(_(SInvalidCursorPosition));
        return f;
    };
    // Typing marks the field modified whatever kind of field it is, so the next key sends it.
    auto type = [](TQvnField *f, const QByteArray &Data) {
        f->SetData(Data);
        f->SetModified(true);
    };
    auto moveCursorTo = [&](TQvnField *f) {
        Edit->SetCursorPos(f->GetPos());
        Host->SetCursorPos(f->GetPos());
    };

    for (const QByteArray &item : items) {
        // A name needs at least one character, so "{}" is typed as text.
        const bool token = item.size() >= 3 && item.startsWith('{') && item.endsWith('}');
        if (!token) {
            QByteArray text = item;
            text.replace("@@", "@");
            TQvnField *first = requireCurrent();
            // Where typing starts in the current field; later fields from their start.
            int offset = AtCursor ? std::clamp(Edit->GetCursorPos() - first->GetPos(), 0, first->GetLen() - 1) : 0;
            // Each field takes at least one character, so this ends.
            while (!text.isEmpty()) {
                TQvnField *f = requireCurrent();
                const int len = f->GetLen();
                if (len < 1)
                    throw EParameterError(_(SInvalidCursorPosition));
                const int room = len - offset;
                QByteArray data = f->GetData();
                // Data shorter than the typing offset is padded with blanks: "ab" with offset 5
                // gets three, so the new text lands in its proper column.
                if (data.size() < offset)
                    data.append(QByteArray(offset - data.size(), ' '));
                // Text that fits replaces what it covers and keeps the remainder: "xy" at offset 1
                // of "ABCDEF" gives "AxyDEF".
                if (text.size() <= room) {
                    type(f, data.left(offset) + text + data.mid(offset + text.size()));
                    Edit->SetCursorPos(f->GetPos() + offset + int(text.size()));
                    break;
                }
                // Text that does not fit fills the field to its end and the remainder continues at
                // the start of the next: "123456" in a field of length 4 leaves "56". After the
                // last field it goes on in the first.
                type(f, data.left(offset) + text.left(room));
                Edit->SetCursorPos(f->GetPos() + len - 1);
                text.remove(0, room);
                offset = 0;
                current = (current + 1) % Edit->GetCount();
            }
            continue;
        }

        const QByteArray name = UpperCase(item.mid(1, item.size() - 2));
        // An attention key leaves nothing for the fields to do.
        const bool aid = Aid(name);
        // Aid has been asked about every name, these included, so a caller can take over a tab key
        // by returning true. A name that neither side knows does nothing.
        if (!aid && (name == "TAB" || name == "TAB+" || name == "RIGHTTAB")) {
            // Called for its check: an empty list throws here instead of dividing by zero in the
            // next line.
            requireCurrent();
            current = (current + 1) % Edit->GetCount();
            moveCursorTo(requireCurrent());
        } else if (!aid && (name == "LEFTTAB" || name == "TAB-")) {
            requireCurrent();
            // Going back from the first field leads to the last.
            current = current == 0 ? Edit->GetCount() - 1 : current - 1;
            moveCursorTo(requireCurrent());
        } else if (!aid && name == "ERASEFIELD") {
            type(requireCurrent(), QByteArray());
        } else if (!aid && name == "BACKSPACE") {
            TQvnField *f = requireCurrent();
            type(f, f->GetData());
        }
        // Asked after names only, as text runs skip it; true drops the remaining items.
        if (Stop())
            break;
    }
}

} // namespace qvn
