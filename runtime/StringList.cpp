/*
 * Holds an ordered list of strings, each with an optional object pointer that no method here
 * deletes. While the list is sorted, Add places items through the binary search in Find and
 * applies the duplicate setting, and inserting or overwriting text at a chosen index throws. Text
 * comparisons go through Compare, so the case setting governs order and lookup alike. Names and
 * values are not stored separately but cut from each item at its first '='.
 */
#include "runtime/StringList.h"

#include "runtime/Exception.h"
#include "runtime/Rtl.h"

#include <algorithm>

namespace qvn {

void TStringList::Check(int index) const
{
    if (index < 0 || index >= Count())
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

int TStringList::Compare(const QString &a, const QString &b) const
{
    // The case-insensitive branch folds ASCII letters only, so "Ä" and "ä" remain different.
    return FCaseSensitive ? QString::compare(a, b, Qt::CaseSensitive) : CompareText(a, b);
}

int TStringList::Add(const QString &s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const QString &s, void *object)
{
    // An unsorted list appends without looking at the duplicate setting.
    if (!FSorted) {
        FItems.push_back({s, object});
        return Count() - 1;
    }
    int index;
    // Find sets index whether or not there is a match, so it serves as the insertion point below.
    if (Find(s, index)) {
        // The existing item is kept as it is, and the object passed in is not stored.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw Exception(QStringLiteral("String list does not allow duplicates"));
    }
    FItems.insert(FItems.begin() + index, Item{s, object});
    return index;
}

void TStringList::AddStrings(const TStringList &other)
{
    // Adding to the list while walking it would invalidate the loop, so a copy is walked instead.
    if (&other == this) {
        const TStringList copy = other;
        AddStrings(copy);
        return;
    }
    for (const Item &it : other.FItems)
        AddObject(it.Str, it.Obj);
}

void TStringList::Insert(int index, const QString &s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const QString &s, void *object)
{
    // A freely chosen position could break the order that Find relies on.
    if (FSorted)
        throw Exception(QStringLiteral("Operation not allowed on sorted list"));
    // An index equal to Count() is valid here and appends.
    if (index < 0 || index > Count())
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(index));
    FItems.insert(FItems.begin() + index, Item{s, object});
}

void TStringList::Delete(int index)
{
    Check(index);
    FItems.erase(FItems.begin() + index);
}

void TStringList::Clear() { FItems.clear(); }

void TStringList::Exchange(int a, int b)
{
    Check(a);
    Check(b);
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
}

const QString &TStringList::Strings(int index) const
{
    Check(index);
    return FItems[size_t(index)].Str;
}

void TStringList::SetStrings(int index, const QString &s)
{
    if (FSorted)
        throw Exception(QStringLiteral("Operation not allowed on sorted list"));
    Check(index);
    FItems[size_t(index)].Str = s;
}

void *TStringList::Objects(int index) const
{
    Check(index);
    return FItems[size_t(index)].Obj;
}

// Allowed on a sorted list too, because the order depends on the text alone.
void TStringList::SetObjects(int index, void *object)
{
    Check(index);
    FItems[size_t(index)].Obj = object;
}

int TStringList::IndexOf(const QString &s) const
{
    if (FSorted) {
        int index;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[size_t(i)].Str, s) == 0)
            return i;
    return -1;
}

// Scans from the start even when sorted, since items are ordered by their whole text and not by
// name. Items without '=' are skipped.
int TStringList::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &s = FItems[size_t(i)].Str;
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        if (eq >= 0 && Compare(s.left(eq), name) == 0)
            return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const void *object) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].Obj == object)
            return i;
    return -1;
}

// The first '=' separates: "a=b=c" has the name "a" and the value "b=c". An item without '=' has
// neither.
QString TStringList::Names(int index) const
{
    const QString &s = Strings(index);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : s.left(eq);
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString &s = Strings(index);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : s.mid(eq + 1);
}

// A missing name and an empty value both give an empty string; IndexOfName tells them apart.
QString TStringList::Values(const QString &name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValue(const QString &name, const QString &value)
{
    const int i = IndexOfName(name);
    // Setting an empty value removes the first item with that name, or does nothing if there is
    // none.
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    const QString entry = name + QLatin1Char('=') + value;
    if (i < 0) {
        Add(entry);
    } else if (FSorted) {
        // The new text may belong elsewhere in the order, so the item is removed and added again.
        // Its object has to be saved before Delete drops it.
        void *obj = FItems[size_t(i)].Obj;
        Delete(i);
        AddObject(entry, obj);
    } else {
        FItems[size_t(i)].Str = entry;
    }
}

// The last item gets a line break too, which lets SetText restore trailing empty items in an
// unsorted list.
QString TStringList::Text() const
{
    QString r;
    for (const Item &it : FItems) {
        r += it.Str;
        r += QLatin1String("\r\n");
    }
    return r;
}

void TStringList::SetText(const QString &text)
{
    Clear();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        Add(text.mid(start, i - start));
        // CR LF counts as one break, while a lone CR or LF also ends a line: "a\r\n\nb" gives "a",
        // "" and "b".
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text that ends with a break adds no extra empty item: "a\n" is one item.
    if (start < n)
        Add(text.mid(start));
}

QStringList TStringList::ToStringList() const
{
    QStringList r;
    r.reserve(Count());
    for (const Item &it : FItems)
        r.append(it.Str);
    return r;
}

void TStringList::SetSorted(bool value)
{
    // The items must be in order before the flag is set, because lookups then switch to binary
    // search. Duplicates already present stay.
    if (value && !FSorted)
        Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive)
        return;
    // Changed before sorting, since Sort compares through this flag. Without the new sort, Find
    // could miss items.
    FCaseSensitive = value;
    if (FSorted)
        Sort();
}

void TStringList::Sort()
{
    // Stable, so items that compare equal, such as "A" and "a" without case, keep their relative
    // order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item &a, const Item &b) { return Compare(a.Str, b.Str) < 0; });
}

// Binary search that requires the list to be in Compare order. It returns the match, or the
// insertion point if there is none: in "a", "b", "b", "c", searching "bb" gives index 3 and false.
// An empty list gives 0 and false.
bool TStringList::Find(const QString &s, int &index) const
{
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = Compare(FItems[size_t(mid)].Str, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Moving lo to mid ends the loop at this match. With dupAccept the search
                // continues to the left, so the first of several equal items is returned: index 1
                // for "b" in the list above.
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

} // namespace qvn
