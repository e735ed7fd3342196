#include "protocols/uQvn3270Fields.h"

#include "runtime/Rtl.h"

namespace qvn {

void TQvn3270Field::SetData(const QByteArray &Value)
{
    SetModified(true);
    TQvnField::SetData(Value);
}

int TQvn3270Field::GetHllApiAttr()
{
    int b = 0xC0;
    if (FAttr.Has(attProtected)) b |= 0x20;
    if (FAttr.Has(attNumeric)) b |= 0x10;
    if (FAttr.Has(attInvisible) && FAttr.Has(attNonDisplay)) b |= 0x0C;
    if (FAttr.Has(attNormal) && FAttr.Has(attDisplay)) b |= 0x04;
    if (FAttr.Has(attHigh) && FAttr.Has(attDisplay)) b |= 0x08;
    if (FAttr.Has(attModified)) b |= 0x01;
    return b;
}

void TQvn3270Field::SetHllApiAttr(int B)
{
    TQVNFieldAttribute a;
    if (B & 0x20) a.Include(attProtected);
    if (B & 0x10) a.Include(attNumeric);
    if ((B & 0x0C) == 0x0C) {
        a.Include(attInvisible);
        a.Include(attNonDisplay);
    } else {
        if (B & 0x04) { a.Include(attNormal); a.Include(attDisplay); }
        if (B & 0x08) { a.Include(attHigh); a.Include(attDisplay); }
    }
    if (B & 0x01) a.Include(attModified);
    FAttr = a;
}

int TQvn3270Field::GetHllApiEab()
{
    int h = 0;
    const bool blink = FEab & 0x40, reverse = FEab & 0x80, underscore = FEab & 0x04;
    if (underscore || (blink && reverse)) h = 0xC0;
    else if (reverse) h = 0x80;
    else if (blink) h = 0x40;
    return h | (FEab & 0x38);
}

void TQvn3270Field::SetHllApiEab(int B)
{
    FEab = 0;
    if ((B & 0xC0) == 0xC0) FEab = 0x04;
    else if (B & 0x80) FEab = 0x80;
    else if (B & 0x40) FEab = 0x40;
}

TQVNFieldAttribute AttrFrom3270(std::uint8_t A)
{
    TQVNFieldAttribute s;
    s.Include((A & 0x20) ? attProtected : attUnProtected);
    s.Include((A & 0x10) ? attNumeric : attAlphanumeric);
    switch (A & 0x0C) {
    case 0x00: s.Include(attNormal); s.Include(attDisplay); break;
    case 0x04: s.Include(attNormal); s.Include(attDisplay); s.Include(attSelectable); break;
    case 0x08: s.Include(attHigh); s.Include(attDisplay); s.Include(attSelectable); break;
    default: s.Include(attInvisible); s.Include(attNonDisplay); break;
    }
    s.Include((A & 0x01) ? attModified : attNonModified);
    if (A & 0x40) s.Include(attGraphic);
    return s;
}

namespace {

class FieldBuilder {
public:
    FieldBuilder(const T3270Snapshot &s, THostFields &list, const T3270FieldOptions &o)
        : S(s), List(list), Opt(o), Size(std::min<int>(s.Rows * s.Cols, int(s.Data.size())))
    {
    }

    bool Run();

private:
    bool IsFA(int q) const { return q >= 0 && q < Size && std::uint8_t(S.Data[q]) == FA_MARK; }
    std::uint8_t AttrByte(int q) const { return q >= 0 && q < S.Attr.size() ? std::uint8_t(S.Attr[q]) : 0; }
    std::uint8_t EabByte(int q) const { return q >= 0 && q < S.Eab.size() ? std::uint8_t(S.Eab[q]) : 0; }
    // The field attribute bits rebuilt from a working attribute.
    static std::uint8_t RebuildFA(std::uint8_t a)
    {
        std::uint8_t r = 0;
        if (a & WA_PROTECTED) r |= FA_PROTECT;
        if (a & WA_NUMERIC) r |= FA_NUMERIC;
        if (a & WA_MODIFIED) r |= FA_MODIFY;
        return std::uint8_t(r | ((a & WA_INTENSITY) << 2));
    }
    void Start(int p, TQVNFieldAttribute attrs, std::uint8_t eab);
    void Close(int p);

    const T3270Snapshot &S;
    THostFields &List;
    const T3270FieldOptions &Opt;
    const int Size;
    TQvn3270Field *Cur = nullptr;
    int CurStart = 0; // 1-based
    TQVNFieldAttribute CurAttr;
    std::uint8_t CurEab = 0;
    bool Empty = true;
};

void FieldBuilder::Start(int p, TQVNFieldAttribute attrs, std::uint8_t eab)
{
    Cur = new TQvn3270Field(S.Cols, S.Rows);
    Cur->SetPos(p);
    Cur->SetAttrSet(attrs);
    Cur->SetEab(eab);
    CurStart = p;
    CurAttr = attrs;
    CurEab = eab;
}

void FieldBuilder::Close(int p)
{
    if (!Cur)
        return;
    TQvn3270Field *f = Cur;
    Cur = nullptr;
    const int len = p - CurStart;
    if (len <= 0) {
        // Kept only between two field attributes (an empty field of its own).
        const int q = CurStart - 1; // 0-based position of the would-be first character
        if (len == 0 && IsFA(q - 1) && IsFA(q)) {
            f->SetLen(0);
            List.Add(f);
        } else {
            delete f;
        }
        return;
    }
    f->SetLen(len);
    const int q0 = CurStart - 1;
    QByteArray text(len, '\0');
    QByteArray eabs(len, '\0');
    QByteArray graphicCodes;
    int last = -1;
    for (int k = 0; k < len; ++k) {
        const int q = q0 + k;
        const std::uint8_t e = EabByte(q);
        char c = q < Size ? S.Data[q] : '\0';
        if (c != '\0' && (e & EAB_GRAPHIC_ESCAPE)) {
            // The screen draws the code itself with its graphic font.
            if (graphicCodes.isEmpty())
                graphicCodes = QByteArray(len, '\0');
            graphicCodes[k] = c;
            c = GraphicEscapeText(std::uint8_t(c));
        }
        text[k] = c;
        if (c != '\0')
            last = k;
        eabs[k] = char(e ? e : CurEab);
    }
    if (Opt.ReplaceNullWithBlank) {
        const char blank = Opt.EbcdicText ? char(0x40) : ' ';
        for (int k = 0; k < last; ++k)
            if (text[k] == '\0')
                text[k] = blank;
    }
    for (int k = 0; k <= last; ++k) {
        if (text[k] != ' ' && text[k] != '\0' && !(Opt.EbcdicText && std::uint8_t(text[k]) == 0x40)) {
            Empty = false;
            break;
        }
    }
    const TQVNFieldAttribute saved = f->GetAttr();
    f->SetData(text);
    f->SetAttrSet(saved);
    f->SetEabs(eabs);
    f->SetGraphicCodes(graphicCodes);
    List.Add(f);
}

bool FieldBuilder::Run()
{
    const int cols = S.Cols;
    List.SetWinTop(1);
    List.SetWinLeft(1);
    List.SetWinBottom(S.Rows);
    List.SetWinRight(S.Cols);
    if (Size <= 0 || cols <= 0)
        return true;

    const int firstIndex = List.GetCount();
    for (int p = 1; p <= Size; ++p) {
        const int q = p - 1;
        if (q > 0 && q % cols == 0) {
            // Fields are cut at row ends: the rest continues on the next row.
            TQVNFieldAttribute a;
            std::uint8_t e = 0;
            if (Cur || CurStart > 0) {
                a = CurAttr - attGraphic;
                e = CurEab;
            } else {
                a = TQVNFieldAttribute{attProtected, attNumeric, attNormal, attNonDisplay, attNonModified};
            }
            Close(p);
            Start(p, a, e);
        }
        if (IsFA(q)) {
            Close(p);
            if (p < Size)
                Start(p + 1, AttrFrom3270(RebuildFA(AttrByte(q))), EabByte(q));
        } else if (p == 1) {
            std::uint8_t fa = RebuildFA(AttrByte(0));
            if (fa == 0x18)
                fa = 0x02;
            Start(1, AttrFrom3270(fa), 0);
        }
    }
    Close(IsFA(Size - 1) ? Size : Size + 1);

    if (!IsFA(0) && List.GetCount() > firstIndex) {
        // The first field is the end of the one that wraps round the buffer.
        TQVNFieldAttribute a;
        std::uint8_t e;
        if (IsFA(Size - 1)) {
            a = AttrFrom3270(RebuildFA(AttrByte(Size - 1)));
            e = EabByte(Size - 1);
        } else {
            TQvnField *lastField = List.GetItems(List.GetCount() - 1);
            a = lastField->GetAttr();
            e = lastField->GetEab();
        }
        if (auto *first = dynamic_cast<TQvn3270Field *>(List.GetItems(firstIndex))) {
            if (first->GetPos() == 1) {
                first->SetAttrSet(a);
                first->SetEab(e);
            }
        }
    }
    List.SetCursorPos(S.Cursor + 1);
    List.SetCols(S.Cols);
    List.SetRows(S.Rows);
    return Empty;
}

} // namespace

bool Is3270TextEmpty(const T3270Snapshot &Screen, const T3270FieldOptions &Options)
{
    // Every position but the field attributes lies in some field's text.
    const int size = std::min<int>(Screen.Rows * Screen.Cols, int(Screen.Data.size()));
    if (size <= 0 || Screen.Cols <= 0)
        return true;
    const auto *data = reinterpret_cast<const std::uint8_t *>(Screen.Data.constData());
    const auto *eab = reinterpret_cast<const std::uint8_t *>(Screen.Eab.constData());
    const int eabs = int(Screen.Eab.size());
    for (int q = 0; q < size; ++q) {
        std::uint8_t c = data[q];
        if (c == 0 || c == ' ' || c == FA_MARK || (Options.EbcdicText && c == 0x40))
            continue;
        if (q < eabs && (eab[q] & EAB_GRAPHIC_ESCAPE))
            c = std::uint8_t(GraphicEscapeText(c));
        if (c != ' ' && c != 0 && !(Options.EbcdicText && c == 0x40))
            return false;
    }
    return true;
}

bool Build3270Fields(const T3270Snapshot &Screen, THostFields &List, const T3270FieldOptions &Options)
{
    FieldBuilder b(Screen, List, Options);
    return b.Run();
}

} // namespace qvn
