#include "protocols/uQvn3270Image.h"

namespace qvn {

namespace {

bool SameSettings(const T3270ImageSource &A, const T3270ImageSource &B)
{
    return A.Session == B.Session && A.ExcludeEmptyFields == B.ExcludeEmptyFields &&
           A.Options.ReplaceNullWithBlank == B.Options.ReplaceNullWithBlank &&
           A.Options.EbcdicText == B.Options.EbcdicText;
}

} // namespace

QByteArray Screen3270Image(std::shared_ptr<const T3270ImageSource> Now, int ScreenId, bool HidePasswordFields,
                           int AnsiCp, TFieldImageCache &Cache, const std::function<QByteArray()> &Full)
{
    const auto *last = dynamic_cast<const T3270ImageSource *>(Cache.GetSource());
    QByteArray image;
    if (last != nullptr && Cache.WrittenAs(HidePasswordFields, AnsiCp) && SameSettings(*last, *Now)) {
        // Same3270Fields holds the screens' sizes to be the same.
        const T3270Snapshot &a = last->Screen, &b = Now->Screen;
        int lo = 0, hi = 0;
        if (Same3270Fields(a, b, lo, hi))
            image = Cache.Rewrite(b.Cursor + 1, ScreenId, b.Cols, lo, hi, [&a, &b, &Now](int Start, int Len) {
                // Records back to back change positions far apart: most fields between them are as they were.
                if (Same3270Characters(a, b, Start, Len))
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
