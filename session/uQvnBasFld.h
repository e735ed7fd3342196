#pragma once
// The fields of one host screen: TQvnField (one field), THostBasicField (a
// template field with match tests), TQvnHotSpotField (a field carrying a
// hotspot), the thread-safe field list THostFields / TQVNFields with its
// master/view links and binary screen image, and THostFieldsQueue.
//
// Positions are 1-based: rows 1..Rows, columns 1..Cols, linear position
// (row - 1) * Cols + col.
//
// Ownership: a list without master owns its fields (FreeFields and the
// destructor free them); a view (a list with a master) never frees its fields
// in its destructor. A field's children stay owned by the list they came from.

#include <QObject>
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qvn {

class TStream;
class TMemoryStream;
class ValueReader;
class ValueWriter;
class TQvnField;
class THostBasicField;
class THostFields;
class TQvnHotspot;
class THostFieldsPrivate;

// Column offset that GetPos subtracts; kept for the screen code, always 0 here.
extern std::int16_t gCx;

enum TQVNAttrTypes : std::uint8_t {
    attProtected,
    attUnProtected,
    attAlphanumeric,
    attNumeric,
    attAlphabeticOnly,
    attNumericOnly,
    attSignedNumeric,
    attDigits,
    attMagneticStripe,
    attHigh,
    attNormal,
    attInvisible,
    attDisplay,
    attNonDisplay,
    attModified,
    attNonModified,
    attAlphanumericShift,
    attNumericShift,
    attDupEnable,
    attByPass,
    attAutoEnter,
    attFieldExitRequired,
    attMonoCase,
    attMandatory,
    attNoAdjust,
    attRightZero,
    attRightBlank,
    attMandatoryFill,
    attKataShift,
    attGraphic,
    attSelectable
};

// A set of TQVNAttrTypes; bit n holds member n.
class TQVNFieldAttribute {
public:
    constexpr TQVNFieldAttribute() = default;
    constexpr TQVNFieldAttribute(std::initializer_list<TQVNAttrTypes> members)
    {
        for (auto m : members)
            FBits |= Bit(m);
    }
    static constexpr TQVNFieldAttribute FromBits(std::uint32_t bits)
    {
        TQVNFieldAttribute a;
        a.FBits = bits & 0x7FFFFFFFu;
        return a;
    }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool Has(TQVNAttrTypes m) const { return (FBits & Bit(m)) != 0; }
    constexpr bool HasAny(TQVNFieldAttribute s) const { return (FBits & s.FBits) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(TQVNAttrTypes m) { FBits |= Bit(m); }
    constexpr void Exclude(TQVNAttrTypes m) { FBits &= ~Bit(m); }
    constexpr TQVNFieldAttribute operator+(TQVNAttrTypes m) const
    {
        auto r = *this;
        r.Include(m);
        return r;
    }
    constexpr TQVNFieldAttribute operator-(TQVNAttrTypes m) const
    {
        auto r = *this;
        r.Exclude(m);
        return r;
    }
    constexpr bool operator==(const TQVNFieldAttribute &o) const = default;

private:
    static constexpr std::uint32_t Bit(TQVNAttrTypes m) { return 1u << static_cast<unsigned>(m); }
    std::uint32_t FBits = 0;
};

std::int32_t Attr2Int(TQVNFieldAttribute attr);
// Bit 31 is ignored.
TQVNFieldAttribute Int2Attr(std::int32_t value);

enum THostTestFlag : std::uint8_t { tfRow, tfCol, tfLen, tfData, tfType };

class THostTestFlags {
public:
    constexpr THostTestFlags() = default;
    constexpr THostTestFlags(std::initializer_list<THostTestFlag> members)
    {
        for (auto m : members)
            FBits = static_cast<std::uint8_t>(FBits | (1u << m));
    }
    constexpr bool Has(THostTestFlag m) const { return (FBits & (1u << m)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint8_t Bits() const { return FBits; }
    static constexpr THostTestFlags FromBits(std::uint32_t bits)
    {
        THostTestFlags f;
        f.FBits = static_cast<std::uint8_t>(bits & 0x1Fu);
        return f;
    }
    constexpr bool operator==(const THostTestFlags &o) const = default;

private:
    std::uint8_t FBits = 0;
};

// Bits 5-31 are ignored.
THostTestFlags Int2TestFlags(std::int32_t value);
std::int32_t TestFlags2Int(THostTestFlags flags);

enum THostTestFieldType : std::uint8_t { tfNone, tfRequired, tfNotRequired };

// 32-bit colour 0x00BBGGRR.
using TQvnColor = std::uint32_t;

// How a hotspot field is shown.
// Declared to the meta-object, so that form editors show and store the names.
inline namespace HotspotEnums {
Q_NAMESPACE

enum TQvnHotspotViewAs : std::uint8_t { hsNone, hsPlain, hsLink, hsButton, hsHover };
Q_ENUM_NS(TQvnHotspotViewAs)

} // namespace HotspotEnums

// A field class: how the lists create fields of a given kind and test that a
// field is of it. FieldClassOf<T>() gives the class of T.
struct TQvnFieldClassInfo {
    TQvnField *(*Create)(int Cols, int Rows);
    bool (*IsInstance)(const TQvnField *Field); // the field is a T or a descendant
};
using TQvnFieldClass = const TQvnFieldClassInfo *;

template <class T>
TQvnFieldClass FieldClassOf()
{
    static const TQvnFieldClassInfo info{
        [](int Cols, int Rows) -> TQvnField * { return new T(Cols, Rows); },
        [](const TQvnField *Field) { return dynamic_cast<const T *>(Field) != nullptr; }};
    return &info;
}

// ---------------------------------------------------------------- TQvnField

// The allocation fields made together share, and what a field-list build gives each field it
// makes: the builders' side, in uQvnBasFld_p.h.
struct TQvnFieldBlock;
struct TFieldLayout;

class TQvnField {
    // Worked out when compiling: fields are made by the screenful.
    static constexpr TQVNFieldAttribute NewFieldAttr{attUnProtected, attAlphanumeric, attDisplay, attNonModified};

public:
    // FVersion 3, Row and Col 0, attributes unprotected, alphanumeric,
    // displayed and not modified, TabOrder 0, chain indices -1.
    TQvnField(int Cols, int Rows) noexcept
        : FAttr(NewFieldAttr),
          FCols(static_cast<std::uint8_t>(Cols)),
          FRows(static_cast<std::uint8_t>(Rows))
    {
    }
    // GCC takes the destroying delete below for a mismatch with plain new; it is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
    virtual ~TQvnField() = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    TQvnField(const TQvnField &) = delete;
    TQvnField &operator=(const TQvnField &) = delete;
    // Any field may be freed with delete, wherever it was made: one of a block
    // (MakeFieldBlock) hands its place back, and the block goes with its last field
    // (an owning list frees its own fields in one pass to the same end).
    void operator delete(TQvnField *Field, std::destroying_delete_t);

    // The class descendants are created through (see FieldClassOf).
    virtual TQvnFieldClass ClassType() const { return FieldClassOf<TQvnField>(); }

    virtual void Assign(TQvnField *dsf);
    // Applies the attribute group rules (a set naming no member of a
    // two-member group toggles that group).
    virtual void SetAttr(TQVNFieldAttribute Value);
    // Stores the text cut to Len; with children, spreads it over them.
    virtual void SetData(const QByteArray &Value);
    virtual TQvnColor GetColor();
    // The explicit name, or "R<row>C<col>", which is then kept as the name.
    virtual QByteArray GetName();
    virtual int GetHllApiAttr() { return 0; }
    virtual int GetHllApiEab() { return 0; }
    virtual void SetHllApiAttr(int) {}
    virtual void SetHllApiEab(int) {}
    // Field record of the screen image; its text goes through the 8-bit code
    // page AnsiCp (see uQvnTables.h). Reading throws EReadError on a truncated
    // or malformed record.
    virtual void LoadFromReader(ValueReader &re, int AnsiCp = 1252);
    virtual void WriteToWriter(ValueWriter &wr, bool HidePasswordField, int AnsiCp = 1252);
    // What the image record holds of the field besides its text, and whether the text is
    // written masked ('*' for every character: an input field not displayed, when asked).
    std::array<std::int32_t, 10> ImageNumbers() const;
    bool MaskedInImage(bool HidePasswordField) const;

    void SetRawData(const QByteArray &value);
    // Inline: readers ask every field of every screen for its text.
    QByteArray GetData() const { return FChildren.empty() ? FData : ChildrenData(); }
    // The stored text, without the children's.
    const QByteArray &GetRawData() const { return FData; }

    // Clears the field's own text and appends Field as a piece (not owned).
    void AddChild(TQvnField *Field);
    const std::vector<TQvnField *> &GetChildren() const { return FChildren; }
    int ChildCount() const { return static_cast<int>(FChildren.size()); }

    int GetRow() const { return FRow; }
    void SetRow(int v) { FRow = static_cast<std::int16_t>(v); LayoutChanged(); }
    int GetCol() const { return FCol; }
    void SetCol(int v) { FCol = static_cast<std::int16_t>(v); LayoutChanged(); }
    int GetLen() const { return FLen; }
    void SetLen(int Value) { FLen = static_cast<std::int16_t>(Value); LayoutChanged(); }
    // Counts changes of any field's row, column or length: a list's position index
    // made before the last change is made again.
    static std::uint32_t LayoutEpoch() { return FLayoutEpoch.load(std::memory_order_relaxed); }
    // Inline: the list views read it for every field of every screen.
    int GetPos() const
    {
        if (FRow <= 0 && FCol <= 0)
            return 0;
        return static_cast<std::int16_t>((FRow - 1) * (FCols > 0 ? FCols : 80) + FCol - gCx);
    }
    void SetPos(int Value);
    void SetName(const QByteArray &v) { FName = v; }
    const QByteArray &GetEabs() const { return FEabs; }
    // By value: a shared text is taken over without Qt's out-of-line copy assignment.
    void SetEabs(QByteArray v) { FEabs = std::move(v); }
    // Per position, the host's graphic-escape code where the text holds its plain
    // stand-in (0 elsewhere); empty when the field has none. Not part of the screen image.
    const QByteArray &GetGraphicCodes() const { return FGraphicCodes; }
    void SetGraphicCodes(QByteArray v) { FGraphicCodes = std::move(v); }
    TQVNFieldAttribute GetAttr() const { return FAttr; }
    std::uint8_t GetEab() const { return FEab; }
    void SetEab(std::uint8_t v) { FEab = v; }
    std::uint8_t GetTemplate() const { return FTemplate; }
    void SetTemplate(std::uint8_t v) { FTemplate = v; }
    int GetVersion() const { return FVersion; }
    int GetCols() const { return FCols; }
    void SetCols(int v) { FCols = static_cast<std::uint8_t>(v); }
    int GetRows() const { return FRows; }
    void SetRows(int v) { FRows = static_cast<std::uint8_t>(v); }
    int GetTabOrder() const { return FTabOrder; }
    void SetTabOrder(int v) { FTabOrder = v; }
    int GetSameFieldPrior() const { return FSameFieldPrior; }
    void SetSameFieldPrior(int v) { FSameFieldPrior = v; }
    int GetSameFieldNext() const { return FSameFieldNext; }
    void SetSameFieldNext(int v) { FSameFieldNext = v; }
    int GetSameFieldGroup() const { return FSameFieldGroup; }
    void SetSameFieldGroup(int v) { FSameFieldGroup = v; }

    bool GetVisible() const { return FAttr.Has(attDisplay); }
    bool GetHigh() const { return FAttr.Has(attHigh); }
    bool GetEditable() const { return FAttr.Has(attUnProtected); }
    bool GetModified() const { return FAttr.Has(attModified); }
    void SetModified(bool Value);
    bool GetNumeric() const;
    bool GetMandatory() const;
    bool GetSkip() const;
    bool GetReverse() const { return (FEab & 0x80) != 0; }
    bool GetBlinking() const { return (FEab & 0x40) != 0; }
    bool GetUnderline() const { return (FEab & 0x04) != 0; }
    bool GetColumnSeparator() const { return (FEab & 0x02) != 0; }

    // Both fields are unprotected, source lies on the row above and this field
    // starts in column 1.
    bool isContinuationOf(const TQvnField *source) const;

protected:
    // A new field laid out by a build, and a field of a kept block made what that makes (the
    // builders' side, defined in uQvnBasFld_p.h).
    inline explicit TQvnField(const TFieldLayout &L) noexcept;
    inline void Renew(const TFieldLayout &L) noexcept;
    static void LayoutChanged() { FLayoutEpoch.fetch_add(1, std::memory_order_relaxed); }

    static inline std::atomic<std::uint32_t> FLayoutEpoch{0};
    std::int16_t FRow = 0;
    std::int16_t FCol = 0;
    std::int16_t FLen = 0;
    QByteArray FData;
    QByteArray FEabs;
    QByteArray FGraphicCodes;
    std::uint8_t FEab = 0;
    TQVNFieldAttribute FAttr;
    QByteArray FName;
    // Free for the screen code; bit 7 marks text the user edited locally.
    std::uint8_t FTemplate = 0;
    std::int32_t FVersion = 3;
    std::uint8_t FCols = 0;
    std::uint8_t FRows = 0;
    std::int32_t FTabOrder = 0;
    std::int32_t FSameFieldPrior = -1;
    std::int32_t FSameFieldNext = -1;
    std::int32_t FSameFieldGroup = -1;
    std::vector<TQvnField *> FChildren;

private:
    // The children's texts, each but the last filled with blanks to its length.
    QByteArray ChildrenData() const;
    // To holds From's own bytes afterwards (uQvnBasFld_p.h).
    static inline void ShareText(QByteArray &To, const QByteArray &From) noexcept;
    template <class T, class MakeFn, class RenewFn>
    friend T *MakeFieldBlockWith(std::size_t Count, MakeFn &&Make, RenewFn &&Renew);
    template <class T>
    friend std::size_t DestroyFieldsOf(TQvnField *const *Fields, std::size_t Count);
    friend class THostFields; // sets its error field's attributes as they are, frees fields by block
    TQvnFieldBlock *FBlock = nullptr;
};

// ---------------------------------------------------------------- TQvnHotSpotField

class TQvnHotSpotField : public TQvnField {
public:
    using TQvnField::TQvnField;
    TQvnFieldClass ClassType() const override { return FieldClassOf<TQvnHotSpotField>(); }

    // The base copy, then ViewAs, Action, Background and Foreground; the
    // source must be a TQvnHotSpotField (EInvalidCast otherwise).
    void Assign(TQvnField *dsf) override;

    std::uint8_t GetViewAs() const { return FViewAs; }
    void SetViewAs(std::uint8_t v) { FViewAs = v; }
    // The hotspot that made the field; null once that hotspot is gone.
    std::shared_ptr<TQvnHotspot> GetHotSpot() const { return FHotSpot.lock(); }
    void SetHotSpot(std::weak_ptr<TQvnHotspot> v) { FHotSpot = std::move(v); }
    const QByteArray &GetAction() const { return FAction; }
    void SetAction(const QByteArray &v) { FAction = v; }
    int GetActionType() const { return FActionType; }
    void SetActionType(int v) { FActionType = v; }
    const QByteArray &GetToolbar() const { return FToolbar; }
    void SetToolbar(const QByteArray &v) { FToolbar = v; }
    TQvnColor GetBackground() const { return FBackground; }
    void SetBackground(TQvnColor v) { FBackground = v; }
    TQvnColor GetForeground() const { return FForeground; }
    void SetForeground(TQvnColor v) { FForeground = v; }

protected:
    std::uint8_t FViewAs = 0;
    std::weak_ptr<TQvnHotspot> FHotSpot;
    QByteArray FAction;
    std::int32_t FActionType = 0;
    QByteArray FToolbar;
    TQvnColor FBackground = 0;
    TQvnColor FForeground = 0;
};

// ---------------------------------------------------------------- THostBasicField

class THostBasicField : public TQvnField {
public:
    using TQvnField::TQvnField;
    TQvnFieldClass ClassType() const override { return FieldClassOf<THostBasicField>(); }

    void Assign(TQvnField *dsf) override;
    virtual void AssignField(TQvnField *Field);
    // Same Row and Col, and both protected or both unprotected.
    virtual bool IsEqual(TQvnField *Field);

    // Template test: 1 passes, -1 fails, 0 not tested.
    int Valid(TQvnField *Field);
    // Older template record.
    void Leer(ValueReader &re);
    void Escribir(ValueWriter &wr);

    int GetFieldNo() const { return fFieldNo; }
    THostTestFlags GetTestFlags() const { return FTestFlags; }
    void SetTestFlags(THostTestFlags v) { FTestFlags = v; }
    THostTestFieldType GetTestType() const { return FTestType; }
    void SetTestType(THostTestFieldType v) { FTestType = v; }

protected:
    std::int32_t fFieldNo = 0;
    THostTestFlags FTestFlags;
    THostTestFieldType FTestType = tfNone;
};

// ---------------------------------------------------------------- THostFields

// Map of a screen, 44 rows by 132 columns: the field covering each position.
class TScreenFieldsMap {
public:
    static constexpr int MapRows = 44;
    static constexpr int MapCols = 132;
    // nullptr outside the map.
    TQvnField *At(int Row, int Col) const
    {
        return InMap(Row, Col) ? FCells[Row - 1][Col - 1] : nullptr;
    }
    void Set(int Row, int Col, TQvnField *Field)
    {
        if (InMap(Row, Col))
            FCells[Row - 1][Col - 1] = Field;
    }

private:
    static bool InMap(int Row, int Col) { return Row >= 1 && Row <= MapRows && Col >= 1 && Col <= MapCols; }
    std::array<std::array<TQvnField *, MapCols>, MapRows> FCells{};
};

// What the last screen image of one writer (a trace, an image per screen) made
// of each field: the next image copies a field whose numbers and text are as
// before instead of writing it again. The texts are held here, so a field's
// text is known to be unchanged when it still shares their bytes.
class TFieldImageCache {
public:
    // A field's numbers in the image: row, column, length, version, attributes, Eab, template,
    // and the input-field chain (prior, next, group).
    using Numbers = std::array<std::int32_t, 10>;
    // What the last image was made from, as the maker of a screen's field lists tells it; none
    // when it was made from lists that may hold more than that maker put in them.
    class Source {
    public:
        virtual ~Source() = default;
    };
    const Source *GetSource() const { return FSource.get(); }
    void SetSource(std::shared_ptr<const Source> Value) { FSource = std::move(Value); }
    // The last image was written in page AnsiCp, with passwords masked or not as asked.
    bool WrittenAs(bool HidePasswordFields, int AnsiCp) const
    {
        return !FImage.isNull() && FAnsiCp == AnsiCp && FHidePasswordFields == HidePasswordFields;
    }
    // The last image with another cursor position and screen number, and a new text, from
    // TextAt(Start, Len), for every field holding a 0-based position in [Lo, Hi) of a screen
    // Cols wide (a null text keeps the field as it was); the image and its fields are then
    // what this cache holds.
    QByteArray Rewrite(int CursorPos, int ScreenId, int Cols, int Lo, int Hi,
                       const std::function<QByteArray(int Start, int Len)> &TextAt);

private:
    friend class THostFields;
    struct Entry {
        Numbers Fixed{}; // row and column first
        QByteArray Text;
        bool Masked = false;
        qsizetype Start = 0, Size = 0; // in Image
    };
    std::vector<Entry> FEntries; // in the last image's order
    QByteArray FImage;
    std::array<std::int32_t, 8> FHead{}; // the image's leading integers (cursor second, screen number last)
    qsizetype FHeadEnd = 0;              // where they end in Image
    int FAnsiCp = 0;
    bool FHidePasswordFields = false;
    std::shared_ptr<const Source> FSource;
};

// One field's record of the screen image.
void WriteFieldImage(ValueWriter &wr, const TFieldImageCache::Numbers &Fixed, const QByteArray &Text, bool Masked,
                     int AnsiCp);

class THostFields {
public:
    // Registers itself in AMaster's views when a master is given.
    THostFields(THostFields *AMaster = nullptr, THostFields *AOwner = nullptr, bool AContainEditFields = false);
    virtual ~THostFields();
    THostFields(const THostFields &) = delete;
    THostFields &operator=(const THostFields &) = delete;

    int Add(TQvnField *Item);
    void Insert(int Index, TQvnField *Item);
    void Delete(int Index);
    int Remove(TQvnField *Item);
    int IndexOf(TQvnField *Item) const;
    // Inline and without the lock: readers call these for every field after every screen.
    // Changes (made under the lock) store the count after the entries, so reading it takes no lock
    // (the ordering is written out in uQvnBasFld_p.h).
    int GetCount() const { return FCount.load(std::memory_order_acquire); }
    // nullptr when nothing matches. An integer outside 0..Count-1 or a text that
    // names no field selects nothing; in an input-field view the index is then
    // taken as a label. Read while another thread changes the list, an entry is
    // one the list held (or nothing).
    TQvnField *GetItems(int index)
    {
        if (static_cast<unsigned>(index) < static_cast<unsigned>(FCount.load(std::memory_order_acquire))) {
            // Storage published before the count holds at least count slots, and none is freed while the list lives.
            TQvnField **storage = FShared.load(std::memory_order_acquire);
            if (TQvnField *f = std::atomic_ref<TQvnField *>(storage[index]).load(std::memory_order_acquire))
                return f;
        }
        return FContainEditFields ? GetEditItem(index) : nullptr;
    }
    TQvnField *GetItems(const QString &index);
    TQvnField *operator[](int index) { return GetItems(index); }
    TQvnField *operator[](const QString &index) { return GetItems(index); }
    // Replaces the entry at a valid index; does nothing otherwise.
    void SetItems(int index, TQvnField *Value);
    // Empties the list and clears Locked; frees nothing.
    void Clear();
    // A copy of the entries, taken under one lock.
    std::vector<TQvnField *> Items() const;
    // Replaces the entries in one step; frees nothing.
    void SetList(std::vector<TQvnField *> Items);
    // Frees every field, then Clear.
    void FreeFields();
    // Takes Item out of the list, or puts Replacement in its place, and frees Item only with
    // the list's fields: a reader on another thread may still read it. For a list that owns
    // its fields; nothing happens when Item is not in the list.
    void Retire(TQvnField *Item, TQvnField *Replacement = nullptr);

    TQvnField *FindFieldAtXY(int lRow, int lCol);
    TQvnField *FindFieldAtXYFrom(int Start, bool Rollback, int lRow, int lCol);
    TQvnField *FindFieldByName(const QString &FieldName);
    TQvnField *FindFieldByNameFrom(int Start, bool Rollback, const QString &FieldName);
    TQvnField *FindFieldInXY(int lRow, int lCol, bool WithAttr);
    TQvnField *FindFieldContaining(const QByteArray &Text, bool CaseSensitive);
    // The first entry Match accepts, looked at under one lock; nullptr for none.
    template <class Pred> TQvnField *FindFirst(Pred &&Match) { return FindFrom(0, false, Match); }
    // Visit for every entry in order, under one lock.
    template <class Fn> void ForEach(Fn &&Visit)
    {
        FindFrom(0, false, [&Visit](TQvnField *f) {
            Visit(f);
            return false;
        });
    }

    // Throws Exception "Invalid row" for an Index outside 1..Rows.
    QByteArray GetScreenRowEx(int Index, bool Attr, bool Eab);
    QByteArray GetScreenRow(int Index) { return GetScreenRowEx(Index, false, false); }
    QByteArray GetScreenText(int StartPos, int EndPos, bool Attr, bool Eab);
    QByteArray AsPlainText();

    TQvnField *GetCursorField();
    void SetCursorField(TQvnField *Field);

    // Read without the lock on any thread while another sets them: each is loaded and stored
    // whole (relaxed, as each value stands alone).
    int GetCursorPos() const { return Peek(fCursorPos); }
    void SetCursorPos(int Value);
    int GetRows() const { return Peek(FRows); }
    void SetRows(int Value);
    int GetCols() const { return Peek(FCols); }
    void SetCols(int Value);
    int GetScreenId() const { return Peek(FScreenId); }
    void SetScreenId(int Value);
    int GetTypeTerm() const { return fTypeTerm; }
    void SetTypeTerm(int v) { fTypeTerm = static_cast<std::int16_t>(v); }
    int GetWinTop() const { return fWinTop; }
    void SetWinTop(int Value) { fWinTop = static_cast<std::uint8_t>(Value); }
    int GetWinLeft() const { return fWinLeft; }
    void SetWinLeft(int Value) { fWinLeft = static_cast<std::uint8_t>(Value); }
    int GetWinBottom() const { return fWinBottom; }
    // Also sets Rows.
    void SetWinBottom(int Value);
    int GetWinRight() const { return fWinRight; }
    // Also sets Cols.
    void SetWinRight(int Value);
    int GetWinMark() const { return fWinMark; }
    void SetWinMark(int Value) { fWinMark = static_cast<std::uint8_t>(Value); }
    THostBasicField *GetErrorField() const
    {
        THostBasicField *made = FErrorField.load(std::memory_order_acquire);
        return made != nullptr ? made : MakeErrorField();
    }
    bool GetLocked() const { return FLocked; }
    void SetLocked(bool v) { FLocked = v; }
    const QByteArray &GetAidString() const { return FAidString; }
    void SetAidString(const QByteArray &v) { FAidString = v; }
    const QByteArray &GetConnType() const { return FConnType; }
    void SetConnType(const QByteArray &v) { FConnType = v; }
    bool GetStrictSearch() const { return FStrictSearch; }
    void SetStrictSearch(bool v) { FStrictSearch = v; }
    bool GetContainEditFields() const { return FContainEditFields; }
    THostFields *GetMaster() const { return FMaster; }
    THostFields *GetOwner() const { return FOwner; }

    // AssignEx with THostBasicField when the source's first field is one, else TQvnField.
    void Assign(THostFields *emfs);
    // Copies cursor, window, size, AidString, ScreenId and the error field,
    // then appends a new field of FieldClass, made for the source's size, per
    // source field. The list is not emptied first.
    void AssignEx(THostFields *emfs, TQvnFieldClass FieldClass);

    // Joins Source into Dest (same row): Dest then starts at the earlier of
    // the two and spans both. Source leaves the list and is freed when this
    // list owns its fields.
    void JoinFields(TQvnField *Dest, TQvnField *Source);
    // Cuts Source after Len characters; the rest becomes a new THostBasicField
    // inserted after it. Returns the new field, or nullptr when Len leaves
    // nothing on one side. A view does not free the new field; its caller does.
    TQvnField *SplitField(TQvnField *Source, int Len);
    int IsValidTemplate(const TScreenFieldsMap &ScreenFields);
    TQvnField *FindEditField(const QString &caption);
    TQvnField *FindEditFieldEx(const QString &caption);

    // The screen image. Texts are widened from the 8-bit code page AnsiCp (the
    // session's companion page).
    // With a Cache, fields as they were in its last image are copied from it.
    QByteArray Image(bool HidePasswordFields, int AnsiCp = 1252, TFieldImageCache *Cache = nullptr);
    // Writes the screen image at the stream's position, then rewinds it to 0.
    void SaveToStream(TMemoryStream &ms, bool HidePasswordFields, int AnsiCp = 1252);
    // Reads a screen image from the stream's position, appending its fields,
    // then rewinds it to 0; texts are narrowed to AnsiCp. Throws EReadError on
    // a truncated or malformed image.
    void LoadFromStream(TMemoryStream &ms, TQvnFieldClass FieldClass, int AnsiCp = 1252);

private:
    TQvnField *ItemAt(int index) const;
    // A new error field: protected, high, displayed, not modified.
    static THostBasicField *NewErrorField();
    // Makes the error field once, whichever thread asks first.
    THostBasicField *MakeErrorField() const;
    // Frees every field of the list (an owner's fields, or FreeFields').
    static void FreeEach(std::span<TQvnField *const> Fields);
    // An input-field view's GetItems for an index that is no entry: the index as a label.
    TQvnField *GetEditItem(int index);
    TQvnField *FindByName(int Start, bool Rollback, const QString &FieldName, bool requirePositiveLen);
    // The first field from Start on (then, with Rollback, from the top) that Match accepts.
    template <class Pred> TQvnField *FindFrom(int Start, bool Rollback, Pred &&Match)
    {
        const ScanGuard g(*this);
        const std::span<TQvnField *const> items = Entries();
        const int n = static_cast<int>(items.size());
        Start = std::clamp(Start, 0, n);
        for (int i = Start; i < n; ++i)
            if (Match(items[std::size_t(i)]))
                return items[std::size_t(i)];
        for (int i = 0; Rollback && i < Start; ++i)
            if (Match(items[std::size_t(i)]))
                return items[std::size_t(i)];
        return nullptr;
    }
    THostFields *LookupList() { return FOwner ? FOwner : this; }
    // Holds the list lock while a template of this header scans the entries.
    class ScanGuard {
    public:
        explicit ScanGuard(const THostFields &List) : FList(List) { FList.LockList(); }
        ~ScanGuard() { FList.UnlockList(); }
        ScanGuard(const ScanGuard &) = delete;
        ScanGuard &operator=(const ScanGuard &) = delete;

    private:
        const THostFields &FList;
    };
    void LockList() const;
    void UnlockList() const;
    // The entries (list lock held: the storage and count are the writers' own then).
    std::span<TQvnField *const> Entries() const
    {
        return {FShared.load(std::memory_order_relaxed), static_cast<std::size_t>(FCount.load(std::memory_order_relaxed))};
    }
    // A value that another thread may store meanwhile, loaded whole.
    template <class T> static T Peek(const T &Value)
    {
        return std::atomic_ref<T>(const_cast<T &>(Value)).load(std::memory_order_relaxed);
    }
    // The writers' side (list lock held), in uQvnBasFld_p.h and uQvnBasFld.cpp: the list's private
    // part, entry Index becomes Item, at least Need slots, Next becomes the storage, and the
    // entries changed to Count of them.
    inline THostFieldsPrivate &P() const;
    inline void Put(int Index, TQvnField *Item);
    void Reserve(int Need);
    void ReplaceSlots(std::vector<TQvnField *> Next);
    inline void ListChanged(int Count);
    // Makes the position index of FindFieldInXY from the entries (list lock held).
    void MakeXYIndex();
    // Sets Member to Value in this list, its master and every view of the master.
    template <auto Member>
    void Propagate(std::uint8_t Field, int Value);
    enum : std::uint8_t { InStepCursorPos = 1, InStepRows = 2, InStepCols = 4, InStepScreenId = 8 };

    // FindFieldInXY's position index: per row, from its first column Base on, the
    // index of the first entry holding each column (-1 for none), inside the field
    // and with its attribute positions beside it.
    struct TXYRow {
        int Base = 0;
        std::vector<int> Inside, WithAttr;
    };
    // Made when first asked for: most lists are never searched by position.
    std::unique_ptr<std::unordered_map<int, TXYRow>> FXYIndex;
    bool FXYIndexValid = false;
    std::uint32_t FXYIndexEpoch = 0;
    // Fixed at construction: a list made without master owns its fields.
    bool FOwnsFields = true;
    // What readers without the lock read: the storage of the entries and their count, published
    // by the writers' side (uQvnBasFld_p.h tells how).
    std::atomic<TQvnField **> FShared{nullptr};
    std::atomic<int> FCount{0};
    // The writers' side (the list lock, the storage, what it outgrew, retired fields): a
    // THostFieldsPrivate made in place, so a list costs no allocation more.
    static constexpr std::size_t PrivateBytes = 9 * sizeof(void *);
    alignas(void *) unsigned char FPrivate[PrivateBytes];
    std::int16_t fTypeTerm = 0;
    std::int16_t fCursorPos = 0;
    std::uint8_t fWinTop = 0;
    std::uint8_t fWinLeft = 0;
    std::uint8_t fWinBottom = 0;
    std::uint8_t fWinRight = 0;
    std::uint8_t fWinMark = 0;
    // Made when first asked for: lists are made for every screen somebody reads, and few
    // readers ask for it (a list without it stays small enough for the allocator's caches).
    mutable std::atomic<THostBasicField *> FErrorField{nullptr};
    bool FLocked = false;
    std::int32_t FRows = 0;
    std::int32_t FCols = 0;
    QByteArray FConnType;
    std::int32_t FScreenId = 0;
    THostFields *FMaster = nullptr;
    THostFields *FOwner = nullptr;
    // The views of a master, chained through the views themselves (the master's lock guards
    // the chain): a screen's lists are made and dropped without an allocation for their links.
    THostFields *FFirstView = nullptr;
    THostFields *FNextView = nullptr;
    // The InStep values that every view holds as this list does (set under the lock, read
    // without it by the setters).
    std::atomic<std::uint8_t> FInStep{0};
    QByteArray FAidString;
    bool FContainEditFields = false;
    bool FStrictSearch = false;
};

class TQVNFields : public THostFields {
public:
    using THostFields::THostFields;
};

// ---------------------------------------------------------------- THostFieldsQueue

class THostFieldsQueue {
public:
    THostFieldsQueue() = default;
    ~THostFieldsQueue();
    THostFieldsQueue(const THostFieldsQueue &) = delete;
    THostFieldsQueue &operator=(const THostFieldsQueue &) = delete;

    void Clear();
    // Takes ownership; returns the index.
    int Add(THostFields *value);
    void Delete(int index);
    THostFields *GetLists(int index) const;
    int GetCount() const;
    // Frees the first min(cant, Count - 1) lists and returns the first one
    // left; nullptr on an empty queue.
    THostFields *PopList(int cant);

private:
    mutable std::recursive_mutex csLists;
    std::vector<THostFields *> lList;
};

} // namespace qvn
