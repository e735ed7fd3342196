#include "protocols/uQvn3270Image.h"

#include <algorithm>
#include <cstring>

namespace qvn {

namespace {

// Positions [Lo, Hi) of the first N bytes where A and B differ (Lo == Hi when none), compared
// in blocks: a record usually changes a few positions of a screen.
void Differing(const QByteArray &A, const QByteArray &B, int N, int &Lo, int &Hi)
{
    const char *a = A.constData(), *b = B.constData();
    Lo = Hi = 0;
    if (a == b || std::memcmp(a, b, std::size_t(N)) == 0)
        return;
    constexpr int Block = 64;
    int lo = 0;
    while (lo + Block <= N && std::memcmp(a + lo, b + lo, Block) == 0)
        lo += Block;
    while (a[lo] == b[lo])
        ++lo;
    int hi = N;
    while (hi - Block >= lo && std::memcmp(a + hi - Block, b + hi - Block, Block) == 0)
        hi -= Block;
    while (a[hi - 1] == b[hi - 1])
        --hi;
    Lo = lo;
    Hi = hi;
}

bool HasFieldAttribute(const QByteArray &Data, int Lo, int Hi)
{
    return Lo < Hi && std::memchr(Data.constData() + Lo, FA_MARK, std::size_t(Hi - Lo)) != nullptr;
}

bool SameSettings(const T3270ImageSource &A, const T3270ImageSource &B)
{
    const T3270Snapshot &a = A.Screen, &b = B.Screen;
    return A.Session == B.Session && A.ExcludeEmptyFields == B.ExcludeEmptyFields &&
           A.Options.ReplaceNullWithBlank == B.Options.ReplaceNullWithBlank &&
           A.Options.EbcdicText == B.Options.EbcdicText && a.Rows == b.Rows && a.Cols == b.Cols &&
           a.Data.size() == b.Data.size() && a.Attr.size() == b.Attr.size() && a.Eab.size() == b.Eab.size();
}

} // namespace

QByteArray Screen3270Image(std::shared_ptr<const T3270ImageSource> Now, int ScreenId, bool HidePasswordFields,
                           int AnsiCp, TFieldImageCache &Cache, const std::function<QByteArray()> &Full)
{
    const auto *last = dynamic_cast<const T3270ImageSource *>(Cache.GetSource());
    QByteArray image;
    if (last != nullptr && Cache.WrittenAs(HidePasswordFields, AnsiCp) && SameSettings(*last, *Now)) {
        const T3270Snapshot &a = last->Screen, &b = Now->Screen;
        const int size = std::min(b.Rows * b.Cols, int(b.Data.size()));
        // The fields' places, attributes and Eabs come from the attribute plane and the field
        // attribute positions alone; a text from its own positions of the data and Eab planes.
        int lo = 0, hi = 0, eabLo = 0, eabHi = 0;
        Differing(a.Data, b.Data, size, lo, hi);
        Differing(a.Eab, b.Eab, std::min(size, int(b.Eab.size())), eabLo, eabHi);
        if (eabLo < eabHi) {
            lo = lo < hi ? std::min(lo, eabLo) : eabLo;
            hi = std::max(hi, eabHi);
        }
        if (size > 0 && (a.Attr.constData() == b.Attr.constData() || a.Attr == b.Attr) &&
            !HasFieldAttribute(a.Data, lo, hi) && !HasFieldAttribute(b.Data, lo, hi))
            image = Cache.Rewrite(b.Cursor + 1, ScreenId, b.Cols, lo, hi, [&a, &b, &Now](int Start, int Len) {
                // Records back to back change positions far apart: most fields between them are as they were.
                const int eabs = std::clamp(int(b.Eab.size()) - Start, 0, Len);
                if (std::memcmp(a.Data.constData() + Start, b.Data.constData() + Start, std::size_t(Len)) == 0 &&
                    std::memcmp(a.Eab.constData() + Start, b.Eab.constData() + Start, std::size_t(eabs)) == 0)
                    return QByteArray();
                return Field3270Text(b, Now->Options, Start, Len);
            });
    }
    if (image.isNull())
        image = Full();
    Cache.SetSource(std::move(Now));
    return image;
}

} // namespace qvn
