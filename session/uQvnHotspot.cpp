/*
 * Finds text on a host screen that matches user-defined patterns and turns each find into a
 * clickable field laid over the screen's own fields. TQvnHotspots::Execute flattens the visible
 * protected fields into text rows, each active hotspot runs its expression over those rows, and
 * MakeField and Splice cut the underlying fields to make room. A click travels back through
 * ExecuteHotspotAction to the owning hotspot, which asks the set's handler before it sends keys.
 * The rest stores and loads the hotspots as XML, as a binary stream or through a profile store.
 * New hotspots take their range and style from the set, so every loader fills in the set's values
 * before its items.
 */
#include "session/uQvnHotspot.h"

#include "foundation/RegExpr.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "session/uQvnHotspot_xml.h"

#include <QFile>

#include <algorithm>

namespace qvn {

namespace {

// Upper limit for the first row searched: a larger StartRow is searched from row 43.
constexpr int MaxStartRow = 43;
// Last column searched when a hotspot names no usable end column. Splice also takes it as the
// least row width for linear positions, so that a field running past column 80 of a narrow screen
// does not collide with the next row.
constexpr int MaxEndCol = 132;
// Rows beyond any screen (fields of a damaged trace) are not laid into lines.
constexpr int MaxLineRow = 255;
// The smallest record of one hotspot in the binary form: a Boolean, 7 integers
// and (version 1) 4 strings of one tag byte and a length byte each.
constexpr int MinHotspotRecord = 1 + 7 * 2 + 4 * 2;

QString HotspotsSection() { return QStringLiteral("HotSpots"); }

// Colours are stored without the "cl" prefix, so clBtnFace becomes BtnFace; text without that
// prefix is kept as it is.
QString ColorText(TColor Color)
{
    QString text = ColorToString(Color);
    if (text.startsWith(QLatin1String("cl"), Qt::CaseInsensitive))
        text.remove(0, 2);
    return text;
}

// The default goes through its text form too, so a missing attribute and a written one take the
// same way through GetColor.
TColor ReadColor(const TXmlNode &Node, const char *Name, TColor Default)
{
    return GetColor(GetParam(Node, Name, ColorText(Default)).toString().toLatin1());
}

int LeadingBlanks(const QString &Text)
{
    int n = 0;
    while (n < Text.size() && Text.at(n) == u' ')
        ++n;
    return n;
}

// Makes a plain text usable inside a regular expression by writing each special character as a
// two-digit hex escape: "A.B" becomes "A\x2eB". The fixed width of two digits keeps a following
// digit or letter from being read as part of the code.
QString EscapePlain(const QString &Pattern)
{
    static constexpr char16_t Special[] = u"#$()*+.?[\\]^{}|";
    QString out;
    for (const QChar c : Pattern) {
        // The length leaves out the array's closing null, which would otherwise count as a special
        // character.
        if (std::char_traits<char16_t>::find(Special, std::size(Special) - 1, c.unicode()) != nullptr)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// StringToQvnAidKey answers akNoOp both for unknown text and for the name of akNoOp itself, so the
// second comparison is needed to accept that name.
bool IsAidKeyName(const QString &Text)
{
    return StringToQvnAidKey(Text) != akNoOp || SameText(Text, QvnAidKeyToString(akNoOp));
}

// Cuts a field to the columns [From, From + Count) of its own text, keeping its modified flag.
void CutField(TQvnField *Field, int From, int Count, int Cols)
{
    // The flag is read before the setters run and put back after them, so nothing they do to it
    // remains. Data and position are also taken first, as both derive from the uncut field.
    const bool modified = Field->GetModified();
    const QByteArray data = Field->GetRawData().mid(From, Count);
    const int pos = (Field->GetRow() - 1) * Cols + Field->GetCol() + From;
    // A cut that drops leading columns moves the field's start, wrapping into the next row if
    // needed. With Cols 132, a field at row 2, column 130 cut by 5 has position 132 + 130 + 5 =
    // 267, which is row 3, column 3.
    if (From > 0 && Cols > 0) {
        Field->SetRow((pos - 1) / Cols + 1);
        Field->SetCol((pos - 1) % Cols + 1);
    }
    Field->SetLen(Count);
    Field->SetRawData(data);
    // The per-character attributes and graphic codes are cut by the same offset as the text, or
    // they would apply to the wrong characters. An empty one means there is none and stays empty.
    if (!Field->GetEabs().isEmpty())
        Field->SetEabs(Field->GetEabs().mid(From, Count));
    if (!Field->GetGraphicCodes().isEmpty())
        Field->SetGraphicCodes(Field->GetGraphicCodes().mid(From, Count));
    Field->SetModified(modified);
}

bool IsHotspotField(const TQvnField *Field) { return dynamic_cast<const TQvnHotSpotField *>(Field) != nullptr; }

// Linear position of a field on a screen Cols wide (columns may run past a row end).
int LinearPos(const TQvnField *Field, int Cols) { return (Field->GetRow() - 1) * Cols + Field->GetCol(); }

// Puts H into the list over the field that covers its start; H is freed when
// it cannot go there (no field, or a hotspot field, covers it).
void Splice(THostFields *List, TQvnHotSpotField *H)
{
    // Takes ownership of H in every case: it ends up in the list or is deleted. There are three
    // layouts, depending on whether H starts where the covering field f starts, reaches f's end,
    // or lies inside f so that a head and a tail remain.
    const int cols = std::max(List->GetCols(), MaxEndCol);
    TQvnField *f = List->FindFieldInXY(H->GetRow(), H->GetCol(), false);
    // A start already covered by a hotspot field is refused, so where finds overlap, the hotspot
    // that comes first in the set wins.
    if (f == nullptr || IsHotspotField(f)) {
        delete H;
        return;
    }
    const int p = LinearPos(H, cols), len = H->GetLen();
    const int start = LinearPos(f, cols), end = start + f->GetLen();
    int index = List->IndexOf(f);
    // Readers on other threads may hold the list's fields: a protected field is cut as a new
    // field in its place, and one taken out is freed only with the list. An input field is
    // cut in place, as typing changes it, so that it stays the field the program types into.
    auto cut = [&](TQvnField *g, int from, int count) {
        if (g->GetEditable()) {
            CutField(g, from, count, cols);
            return;
        }
        TQvnField *c = g->ClassType()->Create(g->GetCols(), g->GetRows());
        c->Assign(g);
        c->SetModified(g->GetModified());
        CutField(c, from, count, cols);
        List->Retire(g, c);
    };
    // Removes the first covered columns of g. A wholly covered protected field leaves the list,
    // while a wholly covered input field is left as it is, so the program keeps the field it types
    // into.
    auto removeOrCut = [&](TQvnField *g, int covered) {
        if (covered >= g->GetLen()) {
            if (!g->GetEditable())
                List->Retire(g);
        } else {
            cut(g, covered, g->GetLen() - covered);
        }
    };
    if (start == p) {
        // H goes in before f is cut or retired, while index still points at f's place. The loop
        // can then start right behind H.
        List->Insert(index, H);
        removeOrCut(f, len);
        // The fields behind f that H reaches into.
        for (int i = List->IndexOf(H) + 1; i < List->GetCount();) {
            TQvnField *g = List->GetItems(i);
            const int gStart = LinearPos(g, cols);
            // Fields at or before H's start and other hotspot fields are stepped over. The rest of
            // a longer f now starts at p + len or later, which ends the loop below.
            if (IsHotspotField(g) || gStart <= p) {
                ++i;
                continue;
            }
            if (gStart >= p + len)
                break;
            const int before = List->GetCount();
            removeOrCut(g, p + len - gStart);
            // A retired field makes the list shorter and its successor moves to i, so the index
            // advances only when the count stayed the same.
            if (List->GetCount() == before)
                ++i;
        }
    } else if (end <= p + len) {
        cut(f, 0, p - start);
        List->Insert(index + 1, H);
    } else {
        // The tail is copied from f before the head is cut, because an input field is shortened in
        // place and would have lost its end by then. For f at column 10 with length 20 and H at
        // column 15 with length 4, the head keeps 5 columns and the tail starts at offset 9 with
        // 11 columns, together the original 20.
        TQvnField *tail = f->ClassType()->Create(f->GetCols(), f->GetRows());
        tail->Assign(f);
        CutField(tail, p + len - start, end - (p + len), cols);
        cut(f, 0, p - start);
        List->Insert(index + 1, H);
        List->Insert(index + 2, tail);
    }
}

} // namespace

// ====================================================================== view styles

QString HotspotViewAsToText(TQvnHotspotViewAs Value)
{
    switch (Value) {
    case hsPlain: return QStringLiteral("Plain");
    case hsLink: return QStringLiteral("Link");
    case hsButton: return QStringLiteral("Button");
    case hsHover: return QStringLiteral("Hover");
    default: return QString();
    }
}

// Style names are matched without regard to case, and "Hoover" is accepted as well although only
// "Hover" is written. Other text is taken as the style's number, and text that is no number either
// counts as 0.
TQvnHotspotViewAs TextToHotspotViewAs(const QString &Text)
{
    if (SameText(Text, QStringLiteral("Plain")))
        return hsPlain;
    if (SameText(Text, QStringLiteral("Link")))
        return hsLink;
    if (SameText(Text, QStringLiteral("Button")))
        return hsButton;
    if (SameText(Text, QStringLiteral("Hover")) || SameText(Text, QStringLiteral("Hoover")))
        return hsHover;
    return IntToHotspotViewAs(StrToIntDef(Text, 0));
}

// Numbers outside the known styles, as a damaged stream may hold, become hsNone instead of an
// invalid enumeration value.
TQvnHotspotViewAs IntToHotspotViewAs(int Value)
{
    return Value >= hsNone && Value <= hsHover ? TQvnHotspotViewAs(Value) : hsNone;
}

TColor HotspotDefaultFg(TQvnHotspotViewAs Value)
{
    return Value == hsLink || Value == hsHover ? TColor(0x00FF0000) : TColor(0);
}

TColor HotspotDefaultBg(TQvnHotspotViewAs Value)
{
    return Value == hsPlain || Value == hsButton ? clBtnFace : clNone;
}

// ====================================================================== THotSpotItem

THotSpotItem::THotSpotItem(QString Pattern, QString ActionFieldData, QString ActionFieldDataVT, int ActionType,
                           bool CaseSensitive, bool LeadingSpace, bool TrailingSpace, bool IsRegExp)
    : FActionFieldData(std::move(ActionFieldData)), FPattern(std::move(Pattern)), FActionType(ActionType),
      FLeadingSpace(LeadingSpace), FTrailingSpace(TrailingSpace), FCaseSensitive(CaseSensitive),
      FIsRegExp(IsRegExp), FActionFieldDataVT(std::move(ActionFieldDataVT))
{
}

// The defaults given here must agree with TQvnHotspot::WriteToXML, which leaves an attribute out
// when it has the default: leading space, case-sensitive and regular expression are on, trailing
// space is off.
THotSpotItem::THotSpotItem(IXMLHotspotSubItemType &Node)
    : FActionFieldData(Node.Get_ActionFieldData()), FPattern(Node.Get_Pattern()),
      FActionType(GetParam(Node.GetNode(), "Type", 0).toInt()),
      FLeadingSpace(GetParam(Node.GetNode(), "LeadingSpace", true).toBool()),
      FTrailingSpace(GetParam(Node.GetNode(), "TrailingSpace", false).toBool()),
      FCaseSensitive(GetParam(Node.GetNode(), "CaseSensitive", true).toBool()),
      FIsRegExp(GetParam(Node.GetNode(), "IsRegExp", true).toBool()), FActionFieldDataVT(Node.Get_ActionFieldDataVT())
{
}

// Builds this item's part of the hotspot's expression. A plain "F3" with a leading space that
// ignores case gives "(?i)\sF3(?-i)". The closing switch matters because TQvnHotspot::Expression
// joins the items with "|", and a later case-sensitive item must not inherit the setting.
QString THotSpotItem::Expression() const
{
    QString e;
    if (!FCaseSensitive)
        e += QStringLiteral("(?i)");
    if (FLeadingSpace)
        e += QStringLiteral("\\s");
    e += FIsRegExp ? FPattern : EscapePlain(FPattern);
    if (FTrailingSpace)
        e += QStringLiteral("\\s");
    if (!FCaseSensitive)
        e += QStringLiteral("(?-i)");
    return e;
}

// ====================================================================== TQvnHotspot

TQvnHotspot::TQvnHotspot(TQvnHotspots *Set) : FGuid(QUuid::createUuid())
{
    // Going through SetViewAs also sets the colours that belong to the style. The set's values are
    // only copied here; the link to the set itself is made by TQvnHotspotItems::Adopt.
    SetViewAs(hsButton);
    if (Set != nullptr) {
        FStartRow = Set->GetStartRow();
        FStartCol = Set->GetStartCol();
        FEndRow = Set->GetEndRow();
        FEndCol = Set->GetEndCol();
        SetViewAs(Set->GetViewAs());
    }
}

// Copies the hotspot's own values, its id included, but neither its sub-items nor its owner.
// TQvnHotspots::Assign adds the items afterwards, and the target stays in the set it belongs to.
void TQvnHotspot::Assign(const TQvnHotspot &S)
{
    if (&S == this)
        return;
    FActive = S.FActive;
    FStartRow = S.FStartRow;
    FEndCol = S.FEndCol;
    FEndRow = S.FEndRow;
    FStartCol = S.FStartCol;
    FDescription = S.FDescription;
    FActionFieldData = S.FActionFieldData;
    FPattern = S.FPattern;
    FReadOnly = S.FReadOnly;
    FNameSpace = S.FNameSpace;
    FFgColor = S.FFgColor;
    FBgColor = S.FBgColor;
    FViewAs = S.FViewAs;
    FGuid = S.FGuid;
    FToolbar = S.FToolbar;
    FAllowedIn = S.FAllowedIn;
    FActionFieldDataVT = S.FActionFieldDataVT;
}

// Changing the style resets both colours to that style's defaults, so colours of one's own must be
// set after it.
void TQvnHotspot::SetViewAs(TQvnHotspotViewAs v)
{
    FViewAs = v;
    FFgColor = HotspotDefaultFg(v);
    FBgColor = HotspotDefaultBg(v);
}

// Text that is not a valid id, or is the null id, leaves the present id in place. A hotspot loaded
// with such an id therefore keeps the fresh one from its constructor.
void TQvnHotspot::SetId(const QString &Text)
{
    const QUuid id(Text);
    if (!id.isNull())
        FGuid = id;
}

void TQvnHotspot::ReadFromXML(IXMLHotspotItemType &Node)
{
    const TXmlNode n = Node.GetNode();
    const QString id = GetParam(n, "Id", QString()).toString();
    // A missing or unreadable id is replaced by a new one, so every hotspot read has an id that is
    // not null.
    FGuid = QUuid(id).isNull() ? QUuid::createUuid() : QUuid(id);
    FActive = GetParam(n, "Active", true).toBool();
    FDescription = Node.Get_Description();
    // Absent values are those of the set (written only where they differ).
    FStartRow = GetParam(n, "StartRow", FStartRow).toInt();
    FStartCol = GetParam(n, "StartCol", FStartCol).toInt();
    FEndRow = GetParam(n, "EndRow", FEndRow).toInt();
    FEndCol = GetParam(n, "EndCol", FEndCol).toInt();
    // Both branches call SetViewAs so that the colours go back to the style's defaults. The
    // colours are read further down, because this call would overwrite them.
    if (n.HasAttribute(QStringLiteral("ViewAs")))
        SetViewAs(TextToHotspotViewAs(Node.Get_ViewAs()));
    else
        SetViewAs(FViewAs);
    FToolbar = Node.Get_Toolbar();
    FActionFieldData = Node.Get_ActionFieldData();
    FActionFieldDataVT = Node.Get_ActionFieldDataVT();
    FPattern = Node.Get_Pattern();
    FFgColor = ReadColor(n, "FgColor", HotspotDefaultFg(FViewAs));
    FBgColor = ReadColor(n, "BgColor", HotspotDefaultBg(FViewAs));
    FAllowedIn = TQvnHostTypes();
    if (const TXmlNode host = n.Child(QStringLiteral("HostType")); !host.IsNull()) {
        const std::shared_ptr<IXMLHostTypeType> h = Node.Get_HostType();
        // A value that cannot be converted to a Boolean counts as not allowed instead of ending
        // the whole load.
        auto flag = [](auto get) {
            try {
                return get();
            } catch (const EConvertError &) {
                return false;
            }
        };
        if (flag([&] { return h->Get_AllowedIn3270(); }))
            FAllowedIn.Include(ht3270);
        if (flag([&] { return h->Get_AllowedIn5250(); }))
            FAllowedIn.Include(ht5250);
        if (flag([&] { return h->Get_AllowedInVT(); }))
            FAllowedIn.Include(htVt);
    }
    // A hotspot allowed nowhere could never be meant to work, so no HostType element, or one with
    // all three flags off, stands for all host types.
    if (FAllowedIn.Empty())
        FAllowedIn = TQvnHostTypes{ht3270, ht5250, htVt};
    FItems.clear();
    for (int i = 0; i < Node.Count(); ++i)
        FItems.push_back(std::make_unique<THotSpotItem>(*Node.Get_Item(i)));
}

// Range and style are written only where they differ from the set's, so the XML of a hotspot has
// its full meaning only when read into a set with the same values. Without a set the comparison is
// with 0 and hsButton.
void TQvnHotspot::WriteToXML(IXMLHotspotItemType &Node) const
{
    const TQvnHotspots *set = FComponentOwner;
    Node.Set_Description(FDescription);
    Node.Set_Id(FGuid.toString(QUuid::WithBraces).toUpper());
    if (!FActive)
        Node.Set_Active(false);
    if (FStartRow != (set ? set->GetStartRow() : 0))
        Node.Set_StartRow(FStartRow);
    if (FStartCol != (set ? set->GetStartCol() : 0))
        Node.Set_StartCol(FStartCol);
    if (FEndRow != (set ? set->GetEndRow() : 0))
        Node.Set_EndRow(FEndRow);
    if (FEndCol != (set ? set->GetEndCol() : 0))
        Node.Set_EndCol(FEndCol);
    if (FViewAs != (set ? set->GetViewAs() : hsButton))
        Node.Set_ViewAs(HotspotViewAsToText(FViewAs));
    // Texts made of blanks alone are left out and so come back empty. The colours and host types
    // are written in every case.
    if (!Trim(FToolbar).isEmpty())
        Node.Set_Toolbar(FToolbar);
    if (!Trim(FActionFieldData).isEmpty())
        Node.Set_ActionFieldData(FActionFieldData);
    if (!Trim(FActionFieldDataVT).isEmpty())
        Node.Set_ActionFieldDataVT(FActionFieldDataVT);
    if (!Trim(FPattern).isEmpty())
        Node.Set_Pattern(FPattern);
    Node.Set_FgColor(ColorText(FFgColor));
    Node.Set_BgColor(ColorText(FBgColor));
    const std::shared_ptr<IXMLHostTypeType> host = Node.Get_HostType();
    host->Set_AllowedIn3270(FAllowedIn.Contains(ht3270));
    host->Set_AllowedIn5250(FAllowedIn.Contains(ht5250));
    host->Set_AllowedInVT(FAllowedIn.Contains(htVt));
    for (const auto &item : FItems) {
        const std::shared_ptr<IXMLHotspotSubItemType> x = Node.Add();
        x->Set_Pattern(item->FPattern);
        x->Set_ActionFieldData(item->FActionFieldData);
        x->Set_ActionFieldDataVT(item->FActionFieldDataVT);
        x->Set_ActionType(item->FActionType);
        if (!item->FCaseSensitive)
            x->Set_CaseSensitive(false);
        if (!item->FLeadingSpace)
            x->Set_LeadingSpace(false);
        if (item->FTrailingSpace)
            x->Set_TrailingSpace(true);
        if (!item->FIsRegExp)
            x->Set_IsRegExp(false);
    }
}

void TQvnHotspot::ReadXML(const QString &Xml)
{
    const std::shared_ptr<IXMLHotspotItemType> node = GetHotspotItem(TXmlDocument::ParseText(Xml));
    ReadFromXML(*node);
}

QString TQvnHotspot::WriteToXMLStr() const
{
    const std::shared_ptr<IXMLHotspotItemType> node = NewHotspotItem();
    WriteToXML(*node);
    return node->GetNode().Xml();
}

void TQvnHotspot::LoadFromXMLFile(const QString &FileName)
{
    const std::shared_ptr<IXMLHotspotItemType> node = LoadHotspotItem(FileName);
    ReadFromXML(*node);
}

void TQvnHotspot::SaveToXMLFile(const QString &FileName) const { SaveFile(FileName, WriteToXMLStr()); }

// Gives the profile store or throws when the hotspot has no owner or the owner has no store.
// Callers may use FComponentOwner after it without a check of their own.
TQvnProfiles *TQvnHotspot::Store() const
{
    TQvnProfiles *store = FComponentOwner ? FComponentOwner->GetQvnProfiles() : nullptr;
    if (store == nullptr)
        throw EQvnException(QStringLiteral("Property QvnProfiles is empty!"));
    return store;
}

// Unlike the writing methods, a read without a store is silently skipped. If the store has nothing
// under Name, the hotspot keeps the values it took from its set.
void TQvnHotspot::ReadProfile(const QString &Name)
{
    TQvnProfiles *store = FComponentOwner ? FComponentOwner->GetQvnProfiles() : nullptr;
    if (store == nullptr)
        return;
    const QString xml = store->Read(HotspotsSection(), Name, QString(), QString());
    // Remembered so that TQvnHotspots::WriteProfile can pass over read-only hotspots, and so that
    // writing and deleting go to the namespace given here.
    FReadOnly = store->GetReadOnly();
    FNameSpace = store->GetNamespaceIndex();
    if (!xml.isEmpty())
        ReadXML(xml);
}

void TQvnHotspot::WriteProfile()
{
    // Fetched before the design-time test, so a missing store is reported at design time too.
    TQvnProfiles *store = Store();
    if (FComponentOwner->HasState(csDesigning))
        return;
    store->Write(HotspotsSection(), WriteToXMLStr(), FNameSpace);
}

void TQvnHotspot::DeleteProfile()
{
    // The description is the key under which the store holds a hotspot. The store is left with
    // this hotspot's namespace selected.
    TQvnProfiles *store = Store();
    store->SetNamespaceIndex(FNameSpace);
    store->Delete(HotspotsSection(), FDescription, QString(), QString());
}

void TQvnHotspot::Commit()
{
    // Called for its check alone: it throws when there is no set or no store. The commit then
    // covers the whole set, not just this hotspot.
    Store();
    FComponentOwner->Commit();
}

// A pattern of the hotspot's own takes precedence over the sub-items. With neither, the result is
// empty and Match gives up.
QString TQvnHotspot::Expression() const
{
    if (!FPattern.isEmpty())
        return FPattern;
    QStringList alternatives;
    for (const auto &item : FItems)
        alternatives << item->Expression();
    return alternatives.join(u'|');
}

// Works out the key text for one find. Without sub-items the groups of the search itself fill the
// action text. With them, Text is matched again by each item alone, first hit first, which tells
// the item that found it and makes $1 that item's own first group, whereas in the joined
// expression the second item's group might be number 2. The result is empty when no item matches.
QString TQvnHotspot::ActionFor(TRegExpr &Regex, const QString &Text, int &ActionType) const
{
    ActionType = 0;
    if (FItems.empty())
        return Regex.Substitute(FActionFieldData);
    TRegExpr one;
    for (const auto &item : FItems) {
        one.SetExpression(item->Expression());
        if (!one.Exec(Text))
            continue;
        // Substitute treats a backslash as an escape, so backslashes are doubled to come out as
        // typed, while $1 and the like are still filled in.
        QString action = one.Substitute(QString(item->FActionFieldData).replace(u'\\', QStringLiteral("\\\\")));
        ActionType = item->FActionType;
        // Action type 0 whose finished text is just a key name gets braces, NAME becoming {NAME},
        // so that it is sent as a key and not typed as text. The test follows the substitution, so
        // a name taken from the screen counts too.
        if (ActionType == 0 && IsAidKeyName(action))
            action = u'{' + action + u'}';
        return action;
    }
    return QString();
}

void TQvnHotspot::MakeField(TRegExpr &Regex, int Row, int FirstCol, THostFields *HostFields, int AnsiCp)
{
    const QString m = Regex.Match(0);
    const QString text = Trim(m);
    // A blank match shows nothing to click.
    if (text.isEmpty())
        return;
    // The match may begin with blanks taken by a leading "\s", and the field should start at the
    // visible text. With FirstCol 1 and the match " F3" at position 5, the column is 1 + 5 - 1 + 1
    // = 6.
    const int col = FirstCol + Regex.MatchPos(0) - 1 + LeadingBlanks(m);
    const TQvnField *under = HostFields->FindFieldInXY(Row, col, false);
    auto *h = new TQvnHotSpotField(HostFields->GetCols(), HostFields->GetRows());
    int actionType = 0;
    // The untrimmed match is passed on, because an item that asks for a leading or trailing space
    // would not match the trimmed text.
    h->SetAction(UnicodeToAnsi(ActionFor(Regex, m, actionType), AnsiCp));
    h->SetActionType(actionType);
    // The field holds only a weak reference, so it does not keep a deleted hotspot alive. The
    // reference is empty when the hotspot is not in its owner's list.
    h->SetHotSpot(FComponentOwner ? FComponentOwner->GetItems().Shared(this) : std::weak_ptr<TQvnHotspot>());
    h->SetToolbar(FToolbar.toLatin1());
    h->SetViewAs(FViewAs);
    h->SetRow(Row);
    h->SetCol(col);
    h->SetLen(int(text.size()));
    h->SetRawData(UnicodeToAnsi(text, AnsiCp));
    h->SetTemplate(0);
    h->SetAttr({attProtected, attAlphanumeric, attDisplay, attNonModified});
    // The attributes of the field underneath are carried over, so they must be looked up before
    // Splice cuts that field.
    h->SetEab(under ? under->GetEab() : 0);
    h->SetForeground(TQvnColor(FFgColor));
    h->SetBackground(TQvnColor(FBgColor));
    // From here on h belongs to the list or is already deleted, so it must not be used again.
    Splice(HostFields, h);
}

// Searches the rows and columns of this hotspot and makes a field for each find. Returns whether
// anything matched, even if a find was blank or its field could not be placed. Lines is a
// snapshot, so fields added during the search do not change what is found later.
bool TQvnHotspot::Match(const QStringList &Lines, THostFields *HostFields, int AnsiCp)
{
    if (!FActive || Lines.isEmpty() || HostFields == nullptr)
        return false;
    const int lineCount = int(Lines.size());
    const int firstRow = std::min(std::max(FStartRow, 1), MaxStartRow);
    // An end that is 0, negative or before the start means no limit: StartRow 10 with EndRow 5
    // searches from row 10 to the last line. Capping at the line count keeps the access to Lines
    // in range.
    const int lastRow = FEndRow <= 0 || FEndRow < FStartRow ? lineCount : std::min(FEndRow, lineCount);
    const int firstCol = std::max(FStartCol, 1);
    const int lastCol = FEndCol <= 0 || FEndCol < FStartCol ? MaxEndCol : std::min(FEndCol, MaxEndCol);
    const QString expression = Expression();
    if (expression.isEmpty())
        return false;
    TRegExpr regex;
    // Case counts by default; an item that ignores case switches this inside the expression with
    // "(?i)".
    regex.SetModifierI(false);
    regex.SetExpression(expression);
    bool matched = false;
    for (int row = firstRow; row <= lastRow; ++row) {
        // The expression sees only the column window, so "^" means the first searched column.
        // Columns 10 to 20 give a text of up to 11 characters, and MakeField adds firstCol back to
        // the position.
        const QString text = Copy(Lines.at(row - 1), firstCol, lastCol - firstCol + 1);
        if (!regex.Exec(text)) {
            // A pattern that does not compile or runs away is given up for this screen.
            if (const int error = regex.LastError(); error != TRegExpr::reOk) {
                if (error == TRegExpr::reCompile)
                    MsgLog(1, QStringLiteral("Hotspot \"%1\": %2").arg(FDescription, regex.ErrorMsg(error)));
                return matched;
            }
            continue;
        }
        matched = true;
        // Style hsNone only reports that the pattern is on the screen; no field is made, so the
        // first find is enough.
        if (FViewAs == hsNone)
            return true;
        do
            MakeField(regex, row, firstCol, HostFields, AnsiCp);
        while (regex.ExecNext());
    }
    return matched;
}

// Keys are sent only if the set's handler turns executeDefault on; without a handler nothing is
// sent. The sender must be a key target or an emulator, otherwise the click ends here.
void TQvnHotspot::ExecuteAction(QObject *Sender, TQvnHotSpotField *Field)
{
    if (Field == nullptr)
        return;
    bool executeDefault = false;
    if (FComponentOwner && FComponentOwner->OnHotspotPressed)
        FComponentOwner->OnHotspotPressed(Field, executeDefault);
    if (!executeDefault)
        return;
    if (auto *session = dynamic_cast<IHotspotKeyTarget *>(Sender))
        session->SendKeys(Field->GetAction());
    else if (auto *emulator = dynamic_cast<IQvnEmulator *>(Sender))
        emulator->SendKeys(Field->GetAction());
}

void ExecuteHotspotAction(QObject *Sender, TQvnHotSpotField *Field)
{
    if (Field == nullptr)
        return;
    // The shared pointer keeps the hotspot alive during the call, even if the handler removes it
    // from the set. A field whose hotspot is already gone does nothing.
    if (const std::shared_ptr<TQvnHotspot> hotspot = Field->GetHotSpot())
        hotspot->ExecuteAction(Sender, Field);
}

// ====================================================================== TQvnHotspotItems

TQvnHotspot *TQvnHotspotItems::Items(int Index) const
{
    return Index >= 0 && Index < Count() ? FItems[std::size_t(Index)].get() : nullptr;
}

std::weak_ptr<TQvnHotspot> TQvnHotspotItems::Shared(const TQvnHotspot *Item) const
{
    for (const auto &p : FItems)
        if (p.get() == Item)
            return p;
    return {};
}

// Ties the hotspot to the set and gives it the set's range and style. It overwrites what was
// there, so it has to run before a hotspot's own values are read.
void TQvnHotspotItems::Adopt(TQvnHotspot &Item)
{
    Item.FComponentOwner = FOwner;
    Item.FStartRow = FOwner->GetStartRow();
    Item.FStartCol = FOwner->GetStartCol();
    Item.FEndRow = FOwner->GetEndRow();
    Item.FEndCol = FOwner->GetEndCol();
    Item.SetViewAs(FOwner->GetViewAs());
}

TQvnHotspot *TQvnHotspotItems::Add() { return Insert(Count()); }

// An index outside the list is moved to the nearest end. The list keeps ownership of the hotspot
// whose pointer is returned.
TQvnHotspot *TQvnHotspotItems::Insert(int Index)
{
    auto item = std::make_shared<TQvnHotspot>(FOwner);
    Adopt(*item);
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, item);
    return item.get();
}

void TQvnHotspotItems::Delete(int Index)
{
    if (Index >= 0 && Index < Count())
        FItems.erase(FItems.begin() + Index);
}

// An unknown hotspot gives index -1, which Delete ignores.
void TQvnHotspotItems::Remove(TQvnHotspot *Item) { Delete(IndexOf(Item)); }

void TQvnHotspotItems::Clear() { FItems.clear(); }

int TQvnHotspotItems::IndexOf(const TQvnHotspot *Item) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[std::size_t(i)].get() == Item)
            return i;
    return -1;
}

bool TQvnHotspotItems::Match(const QStringList &Lines, THostFields *HostFields, int AnsiCp)
{
    bool any = false;
    // A copy: a hotspot removed meanwhile stays alive until this run ends.
    const std::vector<std::shared_ptr<TQvnHotspot>> items = FItems;
    for (const auto &item : items)
        any = item->Match(Lines, HostFields, AnsiCp) || any;
    return any;
}

// Writes the list with its own version number, 2, and the fields in the exact order LoadFromStream
// reads them. Sub-items, toolbar and host types are not part of this form; the XML carries them.
void TQvnHotspotItems::SaveToStream(TStream &Stream) const
{
    ValueWriter w(Stream);
    w.WriteInteger(2);
    w.WriteInteger(Count());
    w.WriteListBegin();
    for (const auto &h : FItems) {
        w.WriteBoolean(h->FActive);
        w.WriteInteger(h->FStartRow);
        w.WriteInteger(h->FStartCol);
        w.WriteInteger(h->FEndRow);
        w.WriteInteger(h->FEndCol);
        w.WriteInteger(h->FViewAs);
        w.WriteString(h->FActionFieldData);
        w.WriteString(h->FPattern);
        w.WriteString(h->FDescription);
        w.WriteInteger(std::int32_t(h->FBgColor));
        w.WriteInteger(std::int32_t(h->FFgColor));
        w.WriteString(h->FGuid.toString(QUuid::WithBraces).toUpper());
        w.WriteString(h->FActionFieldDataVT);
    }
    w.WriteListEnd();
}

void TQvnHotspotItems::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    const int version = r.ReadInteger();
    const int count = r.ReadInteger();
    // The count is tested against the bytes left before anything is created, so a damaged count
    // cannot start a huge load. At 23 bytes for the smallest record, a count of 10 needs at least
    // 230 bytes; the product is taken in 64 bits so that it cannot overflow.
    const std::int64_t left = Stream.GetSize() - Stream.GetPosition();
    if (count < 0 || std::int64_t(count) * MinHotspotRecord > left)
        throw EReadError(QStringLiteral("Hotspot count %1 exceeds the data").arg(count));
    r.ReadListBegin();
    // Filled apart from FItems and moved in only after the end of the list was read, so a failed
    // load leaves the present hotspots untouched.
    std::vector<std::shared_ptr<TQvnHotspot>> items;
    for (int i = 0; i < count; ++i) {
        auto h = std::make_shared<TQvnHotspot>(FOwner);
        Adopt(*h);
        h->FActive = r.ReadBoolean();
        h->FStartRow = r.ReadInteger();
        h->FStartCol = r.ReadInteger();
        h->FEndRow = r.ReadInteger();
        h->FEndCol = r.ReadInteger();
        h->FViewAs = IntToHotspotViewAs(r.ReadInteger());
        h->FActionFieldData = r.ReadString();
        h->FPattern = r.ReadString();
        h->FDescription = r.ReadString();
        h->FBgColor = TColor(r.ReadInteger());
        h->FFgColor = TColor(r.ReadInteger());
        h->SetId(r.ReadString());
        // The VT action came with version 2 and stands last in the record; in version 1 data it
        // stays empty.
        if (version > 1)
            h->FActionFieldDataVT = r.ReadString();
        items.push_back(std::move(h));
    }
    r.ReadListEnd();
    FItems = std::move(items);
}

// ====================================================================== TQvnHotspots

TQvnHotspots::TQvnHotspots(TComponent *AOwner) : TComponent(AOwner) {}

TQvnHotspots::~TQvnHotspots()
{
    Destroying();
    FItems.Clear();
}

// Makes a deep copy: new hotspots owned by this set, with the same ids and their own sub-items.
void TQvnHotspots::Assign(TQvnHotspots *Source)
{
    if (Source == nullptr || Source == this)
        return;
    FStartRow = Source->FStartRow;
    FStartCol = Source->FStartCol;
    FEndRow = Source->FEndRow;
    FEndCol = Source->FEndCol;
    FViewAs = Source->FViewAs;
    FSubKey = Source->FSubKey;
    FHotspotName = Source->FHotspotName;
    // The field setter is used instead of SetQvnProfiles, which would load the store's default
    // profile in the middle of the copy.
    SetQvnProfilesField(Source->FQvnProfiles);
    FItems.Clear();
    for (int i = 0; i < Source->FItems.Count(); ++i) {
        const TQvnHotspot *src = Source->FItems.Items(i);
        TQvnHotspot *dst = FItems.Add();
        dst->Assign(*src);
        for (const auto &item : src->GetItems())
            dst->GetItems().push_back(std::make_unique<THotSpotItem>(*item));
    }
}

// Changes the store without reading from it. The free notification lets Notification clear the
// pointer when the store is destroyed first, so it has to follow each change of store.
void TQvnHotspots::SetQvnProfilesField(TQvnProfiles *Value)
{
    if (Value == FQvnProfiles)
        return;
    if (FQvnProfiles != nullptr)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Value;
    if (FQvnProfiles != nullptr)
        FreeNotification(FQvnProfiles);
}

// Lays the visible protected fields out as text rows and starts the search. Hidden and input
// fields are left out, so what the user types never becomes a hotspot; their columns show as
// blanks once a later field follows in the row.
void TQvnHotspots::Execute(THostFields *HostFields, int AnsiCp)
{
    if (HostFields == nullptr)
        return;
    QStringList lines;
    for (TQvnField *f : HostFields->Items()) {
        if (f == nullptr || !f->GetVisible() || f->GetEditable() || f->GetRow() < 1 || f->GetRow() > MaxLineRow)
            continue;
        while (lines.size() < f->GetRow())
            lines << QString();
        QString &line = lines[f->GetRow() - 1];
        // Pads up to the field's column so that string positions equal screen columns: a row
        // holding 4 characters gets 5 blanks before a field at column 10.
        if (line.size() < f->GetCol() - 1)
            line += QString(f->GetCol() - 1 - line.size(), u' ');
        // Trailing blanks are dropped, so a pattern that demands a space after the last text of a
        // row does not match there.
        line += AnsiToUnicode(TrimRight(f->GetData()), AnsiCp);
    }
    FItems.Match(lines, HostFields, AnsiCp);
}

// Setting a name loads that profile, except while the component itself is being loaded, when only
// the name is kept. An empty name resets the range and style.
void TQvnHotspots::SetHotspotName(const QString &Value)
{
    FHotspotName = Value;
    if (Value.isEmpty()) {
        FStartRow = FStartCol = FEndRow = FEndCol = 0;
        FViewAs = hsNone;
    } else if (!HasState(csLoading)) {
        // Cleared first, so that hotspots of the former profile do not remain under the new name
        // if the read brings nothing.
        FItems.Clear();
        ReadProfile(Value);
    }
}

// Attaching a store at once loads its current profile; detaching with nullptr reads nothing.
void TQvnHotspots::SetQvnProfiles(TQvnProfiles *Value)
{
    if (HasState(csDestroying) || Value == FQvnProfiles)
        return;
    SetQvnProfilesField(Value);
    if (Value != nullptr)
        GetDefaultProfile();
}

// In XML mode every hotspot is an entry of its own in one fixed section; otherwise the whole set
// is one binary entry below FSubKey.
QString TQvnHotspots::GetSubKey() const { return XmlMode() ? HotspotsSection() : FSubKey; }

bool TQvnHotspots::XmlMode() const { return FQvnProfiles && FQvnProfiles->GetStreamingType() == stXML; }

void TQvnHotspots::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FQvnProfiles)
        FQvnProfiles = nullptr;
}

void TQvnHotspots::GetDefaultProfile()
{
    if (FQvnProfiles == nullptr)
        return;
    const QString current = FQvnProfiles->GetCurrent(GetSubKey());
    // In XML mode the name does not select the content, so it is read each time. In binary mode a
    // profile that is already the current one is not read again.
    if (XmlMode() || current != FHotspotName)
        ReadProfile(current);
    // Assigned directly: the profile was just read.
    if (!current.isEmpty())
        FHotspotName = current;
}

// At design time only the name is taken over. In XML mode Name is not used: all hotspots listed in
// the section are loaded. In binary mode the named entry is read as one stream, and an empty name
// reads nothing.
void TQvnHotspots::ReadProfile(const QString &Name)
{
    if (HasState(csDesigning)) {
        FHotspotName = Name;
        return;
    }
    if (FQvnProfiles == nullptr)
        return;
    if (XmlMode()) {
        TStringList names;
        FQvnProfiles->Enum(HotspotsSection(), names, QString(), false, true, false);
        FItems.Clear();
        // Added before it is read, because a hotspot reaches the store only through its set.
        for (int i = 0; i < names.Count(); ++i)
            FItems.Add()->ReadProfile(names.Strings(i));
        return;
    }
    if (Name.isEmpty())
        return;
    TMemoryStream ms;
    FQvnProfiles->Read(FSubKey, Name, ms);
    ms.SetPosition(0);
    LoadFromStream(ms);
    // The requested name replaces the one stored inside the stream, which may differ.
    FHotspotName = Name;
}

void TQvnHotspots::WriteProfile(const QString &Name)
{
    if (FQvnProfiles == nullptr)
        throw EQvnException(QStringLiteral("Property QvnProfiles is empty!"));
    if (HasState(csDesigning))
        return;
    if (!Name.isEmpty())
        FHotspotName = Name;
    if (XmlMode()) {
        // Entries that no longer belong to a hotspot go first, then the writable hotspots are
        // written one by one.
        CleanRemovedProfiles();
        for (int i = 0; i < FItems.Count(); ++i)
            if (!FItems.Items(i)->GetReadOnly())
                FItems.Items(i)->WriteProfile();
        return;
    }
    TMemoryStream ms;
    SaveToStream(ms);
    ms.SetPosition(0);
    FQvnProfiles->Write(FSubKey, FHotspotName, ms);
}

// Deletes the stored entries whose names match no hotspot's description, ignoring case, in every
// writable namespace. This also completes a rename: after "Menu" became "Main", the entry "Menu"
// is no longer among the kept names and goes.
void TQvnHotspots::CleanRemovedProfiles()
{
    QStringList kept;
    for (int i = 0; i < FItems.Count(); ++i)
        kept << FItems.Items(i)->GetDescription();
    const int selected = FQvnProfiles->GetNamespaceIndex();
    for (int ns = 0; ns < FQvnProfiles->GetNamespaceCount(); ++ns) {
        FQvnProfiles->SetNamespaceIndex(ns);
        if (FQvnProfiles->GetReadOnly())
            continue;
        TStringList names;
        FQvnProfiles->Enum(HotspotsSection(), names, QString(), false, false, false);
        for (int i = 0; i < names.Count(); ++i) {
            if (kept.contains(names.Strings(i), Qt::CaseInsensitive))
                continue;
            // Selected again before each deletion, so that it hits the namespace being walked
            // whatever the calls before it left selected.
            FQvnProfiles->SetNamespaceIndex(ns);
            FQvnProfiles->Delete(HotspotsSection(), names.Strings(i), QString(), QString());
        }
    }
    // The walk moved the store's selection, which callers of the store share, so the former one is
    // put back.
    FQvnProfiles->SetNamespaceIndex(selected);
}

void TQvnHotspots::Commit()
{
    if (FQvnProfiles == nullptr)
        throw EQvnException(QStringLiteral("Property QvnProfiles is empty!"));
    for (int ns = 0; ns < FQvnProfiles->GetNamespaceCount(); ++ns) {
        FQvnProfiles->SetNamespaceIndex(ns);
        if (!FQvnProfiles->GetReadOnly())
            FQvnProfiles->Commit();
    }
}

void TQvnHotspots::LoadFromFile(const QString &FileName)
{
    if (!HasState(csDesigning) && QFile::exists(FileName)) {
        TFileStream fs(FileName, fmOpenRead);
        LoadFromStream(fs);
    }
    // Assigned directly: the file, not a profile, is what was read.
    FHotspotName = FileName;
}

void TQvnHotspots::SaveToFile(const QString &FileName)
{
    // The stream is built in memory first, so an error while writing the values does not touch the
    // file.
    TMemoryStream ms;
    SaveToStream(ms);
    ms.SaveToFile(FileName);
}

// The set's header has version 1 of its own, separate from the version the list writes behind it.
// LoadFromStream depends on this order.
void TQvnHotspots::SaveToStream(TStream &Stream)
{
    ValueWriter w(Stream);
    w.WriteInteger(1);
    w.WriteInteger(FStartRow);
    w.WriteInteger(FStartCol);
    w.WriteInteger(FEndRow);
    w.WriteInteger(FEndCol);
    w.WriteInteger(FViewAs);
    w.WriteString(FHotspotName);
    FItems.SaveToStream(Stream);
}

void TQvnHotspots::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    r.ReadInteger(); // version
    const int startRow = r.ReadInteger();
    const int startCol = r.ReadInteger();
    const int endRow = r.ReadInteger();
    const int endCol = r.ReadInteger();
    const TQvnHotspotViewAs viewAs = IntToHotspotViewAs(r.ReadInteger());
    const QString name = r.ReadString();
    // The set's values first: new hotspots take them.
    const int saved[] = {FStartRow, FStartCol, FEndRow, FEndCol};
    const TQvnHotspotViewAs savedView = FViewAs;
    FStartRow = startRow;
    FStartCol = startCol;
    FEndRow = endRow;
    FEndCol = endCol;
    FViewAs = viewAs;
    // If the items fail to load, the range and style go back to their former values; with the list
    // and the name still unchanged, the set is as it was before the call.
    try {
        FItems.LoadFromStream(Stream);
    } catch (...) {
        FStartRow = saved[0];
        FStartCol = saved[1];
        FEndRow = saved[2];
        FEndCol = saved[3];
        FViewAs = savedView;
        throw;
    }
    FHotspotName = name;
}

// Absent range values become 0, which TQvnHotspot::Match takes as no limit. They are read before
// the items because each item falls back on them for what its own XML leaves out.
void TQvnHotspots::ReadFromXML(IXMLHotspotsType &Node)
{
    const TXmlNode n = Node.GetNode();
    FHotspotName = GetParam(n, "Name", QString()).toString();
    FStartRow = GetParam(n, "StartRow", 0).toInt();
    FStartCol = GetParam(n, "StartCol", 0).toInt();
    FEndRow = GetParam(n, "EndRow", 0).toInt();
    FEndCol = GetParam(n, "EndCol", 0).toInt();
    FViewAs = TextToHotspotViewAs(Node.Get_ViewAs());
    FItems.Clear();
    for (int i = 0; i < Node.Count(); ++i)
        FItems.Add()->ReadFromXML(*Node.Get_Hotspot(i));
}

void TQvnHotspots::WriteToXML(IXMLHotspotsType &Node) const
{
    Node.Set_Name(FHotspotName);
    Node.Set_StartRow(FStartRow);
    Node.Set_StartCol(FStartCol);
    Node.Set_EndRow(FEndRow);
    Node.Set_EndCol(FEndCol);
    Node.Set_ViewAs(HotspotViewAsToText(FViewAs));
    for (int i = 0; i < FItems.Count(); ++i)
        FItems.Items(i)->WriteToXML(*Node.Add());
}

void TQvnHotspots::ReadXML(const QString &Xml)
{
    const std::shared_ptr<IXMLHotspotsType> node = GetHotspots(TXmlDocument::ParseText(Xml));
    ReadFromXML(*node);
}

QString TQvnHotspots::WriteToXMLStr() const
{
    const std::shared_ptr<IXMLHotspotsType> node = NewHotspots();
    WriteToXML(*node);
    return node->GetNode().Xml();
}

void TQvnHotspots::LoadFromXMLFile(const QString &FileName)
{
    const std::shared_ptr<IXMLHotspotsType> node = LoadHotspots(FileName);
    ReadFromXML(*node);
}

void TQvnHotspots::SaveToXMLFile(const QString &FileName) const { SaveFile(FileName, WriteToXMLStr()); }

// The editor works directly on this set, not on a copy. It comes from a user-interface layer that
// registers it; without one, a log entry is all that happens.
void TQvnHotspots::ShowEditor(quintptr ParentHandle)
{
    std::unique_ptr<THotspotEditor> editor = THotspotEditorRegistry::Point().New();
    if (!editor) {
        MsgLog(4, QStringLiteral("No hotspot editor is registered"));
        return;
    }
    editor->SetQvnHotSpots(this);
    editor->SetHandleParent(ParentHandle);
    editor->Edit();
}

} // namespace qvn
