/*
 * Maps key chords, a scan code plus modifier keys, to terminal functions, and searches, loads and
 * saves these assignments. A map owns a list of keyboards, a keyboard a list of functions and a
 * function a list of chords; FindFirstMap resolves a pressed key by walking that tree in list
 * order. The tree is stored as XML, as an INI-style text file, as a tagged binary stream or, in
 * reduced form, as an IBM Personal Communications file. Captions sit in one process-wide table
 * keyed by function id. Built-in keyboards come first in a map's list, and FKeyboardsCount marks
 * where the stored ones begin. Loading code sets FLoading before calling SetKeyboardName, so that
 * a name clash replaces a keyboard instead of asking the user.
 */
#include "screen/uQvnKbdMap.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/IniFile.h"
#include "runtime/Rtl.h"
#include "screen/uQvnKbdMap_xml.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

namespace qvn {

// ---------------------------------------------------------------- unit-wide tables

namespace {

// One switch for the whole process: it changes how ChordMatches compares modifiers for the
// keyboards of every map at once.
bool GGenericModifiers = false;

// An ordered list instead of a hash: FunctionIds returns the ids in the order they were first
// added, so the built-in ids come before those registered later. Ids are unique because additions
// go through Set.
struct FunctionNames {
    std::vector<std::pair<QString, QString>> Items;

    // Each entry goes through Set, so a repeated id keeps its first position and takes the last
    // caption. FieldExit is listed as "Field +" and then as "Field Exit": the table ends up with
    // one FieldExit entry, captioned "Field Exit".
    FunctionNames()
    {
        auto add = [this](const QString &id, const QString &caption) { Set(id, caption); };
        add(QStringLiteral("Clear"), QStringLiteral("Clear"));
        for (int i = 1; i <= 24; ++i)
            add(QStringLiteral("PF%1").arg(i), QStringLiteral("PF%1").arg(i));
        for (int i = 1; i <= 3; ++i)
            add(QStringLiteral("PA%1").arg(i), QStringLiteral("PA%1").arg(i));
        const char *const pairs[][2] = {
            {"FieldMark", "Field Mark"}, {"EraseEof", "Erase End Of Field"}, {"Reset", "Reset"}, {"Dup", "Dup"},
            {"SysReq", "System Request"}, {"Enter", "Enter"}, {"Up", "Up"}, {"Down", "Down"}, {"Left", "Left"},
            {"Right", "Right"}, {"UpSelect", "Up & Select"}, {"DownSelect", "Down & Select"},
            {"LeftSelect", "Left & Select"}, {"RightSelect", "Right & Select"}, {"Insert", "Insert"},
            {"Delete", "Delete"}, {"BackSpace", "Back Space"}, {"ScreenBegin", "Beginning Of Screen"},
            {"ScreenEnd", "End Of Screen"}, {"ViewRuler", "View Ruler"}, {"NextLine", "New Line"},
            {"PriorField", "Prior Field"}, {"NextField", "Next Field"}, {"Home", "Home"}, {"End", "End"},
            {"EraseInput", "Erase Input"}, {"ATTN", "ATTN"}, {"Help", "Help"}, {"PgDown", "Roll Up"},
            {"PgUp", "Roll Down"}, {"FieldExit", "Field +"}, {"FieldExit", "Field Exit"},
            {"FieldMinus", "Field -"}, {"TestReq", "Test Request"},
        };
        for (const auto &p : pairs)
            add(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
    }
    int Find(const QString &id) const
    {
        for (std::size_t i = 0; i < Items.size(); ++i)
            if (SameText(Items[i].first, id))
                return int(i);
        return -1;
    }
    // Overwrites the caption of a known id in place, or appends a new pair. Callers that must not
    // change an existing caption have to test for it first.
    void Set(const QString &id, const QString &caption)
    {
        const int i = Find(id);
        if (i >= 0)
            Items[std::size_t(i)].second = caption;
        else
            Items.emplace_back(id, caption);
    }
};

// A function-local static is built on first use, so other units may register captions during their
// own static initialisation. Later additions stay until the program ends and are seen by all
// keyboards.
FunctionNames &NameTable()
{
    static FunctionNames table;
    return table;
}

// Names of functions that are sent to the host. The XML form has no such flag, so
// TQvnKeybFunction::ReadFromXML derives it from this list; an id missing here is read back as a
// local function.
const char *const AidKeyNameList[] = {
    "Print", "Help", "PgDown", "PgUp", "PgLeft", "PgRight", "System Request", "SysReq", "Test Request", "TestReq",
    "PF1", "PF2", "PF3", "PF4", "PF5", "PF6", "PF7", "PF8", "PF9", "PF10", "PF11", "PF12", "PF13", "PF14",
    "PF15", "PF16", "PF17", "PF18", "PF19", "PF20", "PF21", "PF22", "PF23", "PF24", "PA1", "PA2", "PA3",
    "Enter", "ATTN", "Clear",
};

// Holds an empty function until SetKeyboardNameAsker is called; AskKeyboardName tests for that.
TKeyboardNameAsker &NameAsker()
{
    static TKeyboardNameAsker asker;
    return asker;
}

QString NewGuidText() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

// Section names of the INI-style files. SProfile is shared by both file formats, SFunctions
// belongs to the ".kbd" form and SKeyboard to the IBM form.
const QString SProfile = QStringLiteral("Profile");
const QString SFunctions = QStringLiteral("Functions");
const QString SKeyboard = QStringLiteral("KEYBOARD");

} // namespace

bool UseGenericModifiers() { return GGenericModifiers; }
void SetUseGenericModifiers(bool Value) { GGenericModifiers = Value; }

// Gives an empty string for an unknown id, which is also what an id stored with an empty caption
// gives; HasFunctionCaption treats the two alike.
QString FunctionCaption(const QString &AidKey)
{
    const int i = NameTable().Find(AidKey);
    return i >= 0 ? NameTable().Items[std::size_t(i)].second : QString();
}

bool HasFunctionCaption(const QString &AidKey) { return !FunctionCaption(AidKey).isEmpty(); }

// Replaces the caption even if the id has one. SetFunctionName and SetAidKey guard their calls
// with HasFunctionCaption so that they only fill gaps.
void AddFunctionCaption(const QString &AidKey, const QString &Caption) { NameTable().Set(AidKey, Caption); }

QStringList FunctionIds()
{
    QStringList ids;
    for (const auto &p : NameTable().Items)
        ids << p.first;
    return ids;
}

// Accepts only the listed spellings, compared with SameText. "PF1" is found, while a cursor
// function such as "Up" is not and therefore stays local.
bool IsAidKeyName(const QString &Name)
{
    for (const char *n : AidKeyNameList)
        if (SameText(Name, QString::fromLatin1(n)))
            return true;
    return false;
}

void SetKeyboardNameAsker(TKeyboardNameAsker Asker) { NameAsker() = std::move(Asker); }

// Name carries the proposal in and the answer out. Without a registered asker the result is false,
// the same as a cancelled question, and SetKeyboardName then aborts the renaming.
bool AskKeyboardName(const QString &Caption, const QString &Prompt, QString &Name)
{
    return NameAsker() ? NameAsker()(Caption, Prompt, Name) : false;
}

// ---------------------------------------------------------------- chords

void TQvnKeybMap::Assign(const TQvnKeybMap &Source)
{
    // Copies the chord's own data only; the chord stays in the collection it was created in.
    FLShift = Source.FLShift;
    FRShift = Source.FRShift;
    FLControl = Source.FLControl;
    FRControl = Source.FRControl;
    FLMenu = Source.FLMenu;
    FRMenu = Source.FRMenu;
    FNumLock = Source.FNumLock;
    FScanCode = Source.FScanCode;
    // Copied rather than derived from the modifiers, because a ".kbd" line or a binary stream can
    // set this flag independently of them.
    FProccessOnKeyUp = Source.FProccessOnKeyUp;
}

QString TQvnKeybMap::GetDisplayName() const
{
    // A scan code of 0 means that no key has been chosen, so the modifiers are not shown either.
    if (FScanCode == 0)
        return QStringLiteral("New map");
    QString text;
    // The order here is the order of the text: a chord with Left Shift and Left Alt starts "Left
    // Shift + Left Alt + ", followed by the key.
    const std::pair<bool, const char *> mods[] = {
        {FLShift, "Left Shift"}, {FRShift, "Right Shift"}, {FLControl, "Left Control"}, {FRControl, "Right Control"},
        {FLMenu, "Left Alt"}, {FRMenu, "Right Alt"}, {FNumLock, "Num Lock"},
    };
    for (const auto &m : mods)
        if (m.first)
            text += QString::fromLatin1(m.second) + QStringLiteral(" + ");
    QString key = KeyNameFromScanCode(FScanCode).left(255);
    // Keys without a name are shown by the character they produce. Shift is put into the state so
    // that the shifted character appears; control characters and codes above 254 are dropped,
    // which leaves only the modifier text.
    if (key.isEmpty()) {
        TKeyboardState state{};
        state[VK_SHIFT] = (FLShift || FRShift) ? 0x80 : 0;
        const QChar c = CharFromScanCode(FScanCode, state);
        if (c.unicode() >= 32 && c.unicode() <= 254)
            key = c;
    }
    return text + key;
}

void TQvnKeybMap::ReadFromXML(const TXMLMappedKeysType &Node)
{
    FLShift = Node.Get_LShift();
    FRShift = Node.Get_RShift();
    FLControl = Node.Get_LControl();
    FRControl = Node.Get_RControl();
    FLMenu = Node.Get_LMenu();
    FRMenu = Node.Get_RMenu();
    FNumLock = Node.Get_NumLock();
    FScanCode = Node.Get_ScanCode();
    // WriteToXML does not store the key-up flag, so it is derived here once the modifiers are set.
    // A chord whose flag differed from this rule does not keep the difference through an XML round
    // trip.
    FProccessOnKeyUp = AnyModifier();
}

void TQvnKeybMap::WriteToXML(TXMLMappedKeysType Node) const
{
    Node.Set_LShift(FLShift);
    Node.Set_RShift(FRShift);
    Node.Set_LControl(FLControl);
    Node.Set_RControl(FRControl);
    Node.Set_LMenu(FLMenu);
    Node.Set_RMenu(FRMenu);
    Node.Set_NumLock(FNumLock);
    Node.Set_ScanCode(FScanCode);
}

void TQvnKeybMaps::Assign(const TQvnKeybMaps &Source)
{
    // The list is emptied before copying, so Source must be a different list.
    Clear();
    for (int i = 0; i < Source.Count(); ++i)
        Add()->Assign(*Source.Items(i));
}

QString TQvnKeybMaps::DisplayName() const
{
    QStringList names;
    for (int i = 0; i < Count(); ++i)
        names << Items(i)->GetDisplayName();
    // A function with two chords reads like "Left Shift + X or Right Shift + X"; a list without
    // chords gives an empty string.
    return names.join(QStringLiteral(" or "));
}

// ---------------------------------------------------------------- functions

TQvnKeybFunction::TQvnKeybFunction(TQvnKeybFunctions *Collection) : FCollection(Collection), FKeyMaps(this) {}

void TQvnKeybFunction::SetFunctionName(const QString &Caption)
{
    // Captions belong to the id, not to this one function, so an existing caption is kept and the
    // call has no effect then.
    if (!HasFunctionCaption(FAidKey))
        AddFunctionCaption(FAidKey, Caption);
}

void TQvnKeybFunction::SetAidKey(const QString &Value)
{
    FAidKey = Value;
    // An id missing from the table becomes its own caption, so the function can be shown and found
    // by name. "Print" on the 5250 keyboard gets its caption this way.
    if (!HasFunctionCaption(Value))
        AddFunctionCaption(Value, Value);
}

void TQvnKeybFunction::Assign(const TQvnKeybFunction &Source)
{
    // Chords are copied one by one into this function's own list, so later changes to Source do
    // not reach it. The function stays in its collection.
    FKeyMaps.Assign(Source.FKeyMaps);
    SetAidKey(Source.FAidKey);
    FSendToHost = Source.FSendToHost;
}

QString TQvnKeybFunction::GetDisplayName() const
{
    // A caption of blanks counts as none; the function is then named by its chords.
    const QString caption = Trim(GetFunctionName());
    return caption.isEmpty() ? FKeyMaps.DisplayName() : caption;
}

void TQvnKeybFunction::ReadFromXML(const TXMLKeyMapType &Node)
{
    TXMLKeyMapType node = Node;
    // The child is looked up and tested first: a node without FunctionKey yields a function with
    // an empty id instead of stopping the load.
    const TXmlNode fk = node.Node().Child(QStringLiteral("FunctionKey"));
    SetAidKey(fk ? TXMLHostKeyType(fk).Get_AidKey() : QString());
    // Must follow SetAidKey, since the flag is derived from the id. A SendToHost value set by
    // other means is not written to XML and is replaced by this rule on reading.
    FSendToHost = IsAidKeyName(FAidKey);
    const TXMLMappedKeysTypeList chords = node.Get_MappedKey();
    const int n = chords.Count();
    // Chords are appended; the function is expected to be a freshly added one.
    for (int i = 0; i < n; ++i)
        FKeyMaps.Add()->ReadFromXML(chords.Get_Item(i));
}

void TQvnKeybFunction::WriteToXML(TXMLKeyMapType Node) const
{
    Node.Get_FunctionKey().Set_AidKey(FAidKey);
    TXMLMappedKeysTypeList chords = Node.Get_MappedKey();
    for (int i = 0; i < FKeyMaps.Count(); ++i)
        FKeyMaps.Items(i)->WriteToXML(chords.Add());
}

TQvnKeybMap *TQvnKeybFunction::AddKeyMap(bool LShift, bool RShift, bool LControl, bool RControl, bool LMenu,
                                         bool RMenu, int ScanCode, bool NumLock)
{
    TQvnKeybMap *m = FKeyMaps.Add();
    m->SetLShift(LShift);
    m->SetRShift(RShift);
    m->SetLControl(LControl);
    m->SetRControl(RControl);
    m->SetLMenu(LMenu);
    m->SetRMenu(RMenu);
    m->SetNumLock(NumLock);
    m->SetScanCode(ScanCode);
    // Asked last, because AnyModifier looks at the values set above. Chords with a modifier are
    // marked for handling on key release, plain keys are not.
    m->SetProccessOnKeyUp(m->AnyModifier());
    return m;
}

TQvnKeybFunction *TQvnKeybFunctions::FindFunction(const QString &Name) const
{
    // Searches by caption, not by id, and returns the first match. A keyboard may hold several
    // functions with one id, as the built-in 5250 one does with "Home"; only the first of them is
    // found here.
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->GetFunctionName(), Name))
            return Items(i);
    return nullptr;
}

TQvnKeybFunction *TQvnKeybFunctions::FunctionByName(const QString &Name) const
{
    // The throwing form of FindFunction, for callers that cannot go on without the function; its
    // result is never null.
    TQvnKeybFunction *f = FindFunction(Name);
    if (!f)
        throw EQvnException(QStringLiteral("Function not exists."));
    return f;
}

// ---------------------------------------------------------------- keyboards

TQvnKeyboard::TQvnKeyboard(TQvnKeyboards *Collection) : FCollection(Collection), FItems(this) {}

// Null for a keyboard outside any list and for one in a scratch list created without an owner.
// Callers have to test it before reaching for the store.
TQvnCustomKeyboardMap *TQvnKeyboard::GetMap() const { return FCollection ? FCollection->GetOwner() : nullptr; }

void TQvnKeyboard::SetKeyboardName(const QString &Name)
{
    // Works on a local copy: FKeyboardName changes only after the name has been accepted, so an
    // aborted renaming leaves the old name in place.
    QString name = Name;
    // Each round looks for another keyboard with this name and ends when there is none. An answer
    // typed by the user is checked again in the next round. A keyboard outside a list takes any
    // name at once.
    while (FCollection) {
        TQvnKeyboard *other = nullptr;
        for (int i = 0; i < FCollection->Count() && !other; ++i) {
            TQvnKeyboard *k = FCollection->Items(i);
            // The keyboard itself is no clash: renaming to its own name keeps it.
            if (k != this && SameText(k->FKeyboardName, name))
                other = k;
        }
        if (!other)
            break;
        // While loading nobody is asked: the keyboard being loaded displaces the first other one
        // of the same name. This removes an item from the list, so indexes held by the caller may
        // shift.
        if (FLoading) {
            FCollection->Remove(other);
            break;
        }
        // The answer comes back in name. A refusal, or a missing asker, raises EAbort, which
        // callers must let pass or handle as a cancelled action.
        if (!AskKeyboardName(QStringLiteral("Profile name already exist"), QStringLiteral("New profile name"), name))
            throw EAbort(QString());
    }
    FKeyboardName = name;
}

void TQvnKeyboard::Assign(const TQvnKeyboard &Source)
{
    FRemote = Source.FRemote;
    FReadOnly = Source.FReadOnly;
    // A copy that forgot a disabled keyboard would store and use it again.
    FEnabled = Source.FEnabled;
    FNameSpace = Source.FNameSpace;
    // Has to be copied before the name is set below: SetKeyboardName decides by this mark whether
    // a clash replaces the other keyboard or asks the user.
    FLoading = Source.FLoading;
    FKind = Source.FKind;
    FItems.Clear();
    for (int i = 0; i < Source.FItems.Count(); ++i)
        FItems.Add()->Assign(*Source.FItems.Items(i));
    // Only a nameless target, such as one just added, takes the source's name; a keyboard that
    // already has a name keeps it and receives just the contents.
    if (FKeyboardName.isEmpty())
        SetKeyboardName(Source.FKeyboardName);
    // The id goes along, so the copy still stands for the same stored profile. RemoveStaleProfiles
    // relies on this to tell a renamed keyboard from a deleted one.
    FID = Source.FID;
    // A keyboard bearing the map's default name becomes read-only whatever the source said. In a
    // list without an owner there is no map to ask, and the source's value stands.
    if (TQvnCustomKeyboardMap *map = GetMap(); map && FKeyboardName == map->GetDefaultKeyboardName())
        FReadOnly = true;
}

QString TQvnKeyboard::GetDisplayName() const
{
    return FKeyboardName.isEmpty() ? QStringLiteral("TQvnKeyboard") : FKeyboardName;
}

namespace {

// In a Windows key state array the high bit means "held down"; the low bit is the toggle state and
// is masked out here.
bool Down(const TKeyboardState &s, int vk) { return (s[std::size_t(vk)] & 0x80) != 0; }

// The codes whose meaning depends on Num Lock. 74 and 78 fall into the gaps between the ranges,
// and extended codes such as 327 lie outside them, so Num Lock is ignored for all of these.
bool KeypadDigitOrPoint(int scan) { return (scan >= 71 && scan <= 73) || (scan >= 75 && scan <= 77) || (scan >= 79 && scan <= 83); }

// Decides whether one chord fits a key press. The modifiers must agree exactly: a held modifier
// that the chord lacks prevents the match just as a missing one does.
bool ChordMatches(const TQvnKeybMap &m, int ScanCode, const TKeyboardState *KeyState, TKeyShiftState Shift)
{
    if (m.GetScanCode() != ScanCode)
        return false;
    // Without a key state the scan code alone decides, which finds a chord of the key whatever its
    // modifiers.
    if (!KeyState)
        return true;
    const TKeyboardState &s = *KeyState;
    // The control state arrives twice, in KeyState and in Shift, and both have to agree with the
    // chord. A caller that sets a control key in the state but omits ksCtrl gets no match for
    // control chords.
    const bool ctrl = (Shift & ksCtrl) != 0;
    if (!UseGenericModifiers()) {
        // Left and right are told apart here: a chord of Left Shift and scan code 59 does not
        // match while only Right Shift is held.
        if (m.GetLShift() != Down(s, VK_LSHIFT) || m.GetRShift() != Down(s, VK_RSHIFT) ||
            m.GetLControl() != Down(s, VK_LCONTROL) || m.GetRControl() != Down(s, VK_RCONTROL) ||
            (m.GetLControl() || m.GetRControl()) != ctrl || m.GetLMenu() != Down(s, VK_LMENU) ||
            m.GetRMenu() != Down(s, VK_RMENU))
            return false;
    } else {
        // Sides are folded together: the same chord with Left Shift now also stands for Right
        // Shift. The sideless entries VK_SHIFT, VK_CONTROL and VK_MENU of the state are read
        // instead of the sided ones.
        const bool anyCtrl = m.GetLControl() || m.GetRControl();
        if ((m.GetLShift() || m.GetRShift()) != Down(s, VK_SHIFT) || anyCtrl != Down(s, VK_CONTROL) ||
            anyCtrl != ctrl || (m.GetLMenu() || m.GetRMenu()) != Down(s, VK_MENU))
            return false;
    }
    // Scan code 72 without the Num Lock flag matches only while Num Lock is off, which leaves the
    // key free for its digit otherwise. Num Lock is a toggle, so any set bit counts, not just the
    // high one.
    if (KeypadDigitOrPoint(ScanCode) && m.GetNumLock() != (s[VK_NUMLOCK] != 0))
        return false;
    return true;
}

bool SameSides(const TQvnKeybMap &m, const TKeyboardState &s)
{
    // Compares sides even when generic modifiers are in use, and looks neither at Num Lock nor at
    // a separate shift state; FindNextMap is therefore stricter or looser than FindFirstMap in
    // these points.
    return m.GetLShift() == Down(s, VK_LSHIFT) && m.GetRShift() == Down(s, VK_RSHIFT) &&
           m.GetLControl() == Down(s, VK_LCONTROL) && m.GetRControl() == Down(s, VK_RCONTROL) &&
           m.GetLMenu() == Down(s, VK_LMENU) && m.GetRMenu() == Down(s, VK_RMENU);
}

} // namespace

TQvnKeybMap *TQvnKeyboard::FindFirstMap(int ScanCode, const TKeyboardState *KeyState, TKeyShiftState Shift) const
{
    // The order of functions, and of chords within a function, is the priority: if two functions
    // share a chord, the one listed first wins. Null means that the key has no function on this
    // keyboard.
    for (int f = 0; f < FItems.Count(); ++f) {
        const TQvnKeybMaps &maps = FItems.Items(f)->KeyMaps();
        for (int i = 0; i < maps.Count(); ++i)
            if (ChordMatches(*maps.Items(i), ScanCode, KeyState, Shift))
                return maps.Items(i);
    }
    return nullptr;
}

TQvnKeybMap *TQvnKeyboard::FindNextMap(const TQvnKeybMap *Map, const TKeyboardState *KeyState) const
{
    // Map is recognised by its address, so it must be a chord of this keyboard, for example one
    // returned by FindFirstMap. With a chord from elsewhere nothing ever counts as passed and the
    // result is null.
    bool passed = false;
    for (int f = 0; f < FItems.Count(); ++f) {
        const TQvnKeybMaps &maps = FItems.Items(f)->KeyMaps();
        for (int i = 0; i < maps.Count(); ++i) {
            TQvnKeybMap *m = maps.Items(i);
            if (!passed) {
                passed = m == Map;
                continue;
            }
            // Without a key state the next chord on the same key is returned whatever its
            // modifiers. Calling again with each result visits the remaining chords until null.
            if (m->GetScanCode() == Map->GetScanCode() && (!KeyState || SameSides(*m, *KeyState)))
                return m;
        }
    }
    return nullptr;
}

// ---- keyboard XML

void TQvnKeyboard::ReadFromXML(TXMLKeyboardMapType Node)
{
    // The mark stays set after the call. ReadFromProfile depends on that: its SetKeyboardName
    // after ReadXML then replaces a same-named keyboard without a question.
    FLoading = true;
    const QString name = Node.Get_Name();
    // A node without a name leaves name, id and functions as they were. LoadOneKeyb checks for an
    // empty name afterwards and supplies one.
    if (name.isEmpty())
        return;
    // Assigned directly, so no clash is looked for here; a caller that needs a unique name calls
    // SetKeyboardName afterwards.
    FKeyboardName = name;
    FID = Node.Get_Id();
    if (FID.isEmpty()) {
        FID = NewGuidText();
        // The new id is put into the node as well, so that document and keyboard carry the same
        // one.
        Node.Set_Id(FID);
    }
    const int n = Node.Count();
    // Adds to the functions already present; start with an empty keyboard to get just those of the
    // node.
    for (int i = 0; i < n; ++i)
        FItems.Add()->ReadFromXML(Node.Get_KeyMap(i));
}

void TQvnKeyboard::ImportFromXML(TXMLKeyboardMapType Node) { ReadFromXML(std::move(Node)); }

TXMLKeyboardMapType TQvnKeyboard::WriteToXML(TXMLKeyboardMapType Node)
{
    QString name = FKeyboardName;
    // The name the store reports for this id and kind takes precedence over the keyboard's own, so
    // the name in the XML can differ from the one shown in the list.
    if (TQvnCustomKeyboardMap *map = GetMap(); map && map->GetQvnProfiles()) {
        // A keyboard the store does not hold yet keeps its own name.
        const QString stored = map->GetQvnProfiles()->GetRealName(QStringLiteral("KeyboardMaps"), FKeyboardName, FID, FKind);
        if (!stored.isEmpty())
            name = stored;
    }
    // A keyboard gets its id at the latest on the first write and keeps it, so repeated writes
    // refer to the same profile. This is why writing is not a const operation.
    if (FID.isEmpty())
        FID = NewGuidText();
    Node.Set_Id(FID);
    Node.Set_Type(FKind);
    Node.Set_Name(name);
    for (int i = 0; i < FItems.Count(); ++i)
        FItems.Items(i)->WriteToXML(Node.Add());
    return Node;
}

TXMLKeyboardMapType TQvnKeyboard::WriteToXML() { return WriteToXML(NewKeyboardMap()); }

// The document is serialised as Latin-1 bytes and widened back to a string with the same encoding,
// so the two conversions must stay a pair.
QString TQvnKeyboard::WriteToXMLStr() { return QString::fromLatin1(WriteToXML().Node().Document()->SaveLatin1()); }

void TQvnKeyboard::ReadXML(const QString &XML)
{
    ReadFromXML(GetKeyboardMap(TXmlDocument::ParseText(InsertXMLEncoding(XML))));
}

void TQvnKeyboard::LoadFromXMLFile(const QString &FileName)
{
    FLoading = true;
    ReadFromXML(LoadKeyboardMap(FileName));
}

void TQvnKeyboard::SaveToXMLFile(const QString &FileName) { WriteToXML().Node().Document()->SaveLatin1ToFile(FileName); }

void TQvnKeyboard::WriteToProfile()
{
    TQvnCustomKeyboardMap *map = GetMap();
    // Needs both an owning map and a store; a keyboard in a scratch list cannot be written this
    // way.
    if (!map || !map->GetQvnProfiles())
        throw EQvnException(SProfilesIsEmpty);
    TQvnProfiles *store = map->GetQvnProfiles();
    // Only XML stores take keyboards one at a time. With another streaming type the call does
    // nothing, and the map's WriteToProfile writes the keyboards.
    if (store->GetStreamingType() == stXML)
        store->Write(map->GetSubKey(), WriteToXMLStr(), FNameSpace);
}

// ---- .kbd files

void TQvnKeyboard::SaveToFile(const QString &FileName) const
{
    // An existing file is removed first, so that no section of an earlier export remains among the
    // new ones.
    if (QFile::exists(FileName))
        QFile::remove(FileName);
    std::vector<TIniValue> values;
    values.push_back({SProfile, QStringLiteral("id"), QStringLiteral("KBD")});
    values.push_back({SProfile, QStringLiteral("Description"), FKeyboardName});
    for (int i = 0; i < FItems.Count(); ++i) {
        const TQvnKeybFunction *f = FItems.Items(i);
        const QString caption = f->GetFunctionName();
        // The caption serves as section name below, so a function without one cannot be stored in
        // this format.
        if (caption.isEmpty())
            continue;
        // Links id and section: EraseEof is written as the entry EraseEof=Erase End Of Field, and
        // its chords go into the section [Erase End Of Field].
        values.push_back({SFunctions, f->GetAidKey(), caption});
        values.push_back({QStringLiteral("HELP"), QStringLiteral("H0"),
                          QStringLiteral("Each keyboard mapping should be interpreted in the following way:")});
        values.push_back({QStringLiteral("HELP"), QStringLiteral("H1"),
                          QStringLiteral("lshift, rshift, lcontrol, rcontrol, lmenu, rmenu, numlock, process on keyup, scan code.")});
        values.push_back({caption, QStringLiteral("Count"), QString::number(f->KeyMaps().Count())});
        values.push_back({caption, QStringLiteral("SendToHost"), f->GetSendToHost() ? QStringLiteral("1") : QStringLiteral("0")});
        for (int k = 0; k < f->KeyMaps().Count(); ++k) {
            const TQvnKeybMap *m = f->KeyMaps().Items(k);
            // Seven modifier flags, the key-up flag and the scan code, in the order ReadChordLine
            // expects. Left Shift with scan code 59, added through AddKeyMap, becomes
            // "1,0,0,0,0,0,0,1,59".
            values.push_back({caption, QStringLiteral("Map%1").arg(k),
                              QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
                                  .arg(int(m->GetLShift())).arg(int(m->GetRShift())).arg(int(m->GetLControl()))
                                  .arg(int(m->GetRControl())).arg(int(m->GetLMenu())).arg(int(m->GetRMenu()))
                                  .arg(int(m->GetNumLock())).arg(int(m->GetProccessOnKeyUp())).arg(m->GetScanCode())});
        }
    }
    TIniFile(FileName).WriteValues(values);
}

namespace {

// A chord line: values separated by commas, the scan code last, the flags before it.
void ReadChordLine(TQvnKeybFunction &Function, const QString &Line)
{
    // A blank line adds no chord. Past this point the split gives at least one value, which makes
    // takeLast below valid.
    if (Trim(Line).isEmpty())
        return;
    QStringList values = Line.split(QLatin1Char(','));
    for (QString &v : values)
        v = Trim(v);
    TQvnKeybMap *m = Function.KeyMaps().Add();
    // takeLast also removes the scan code from the list, leaving only flags. "1,0,59" gives Left
    // Shift and scan code 59; text that is not a number gives scan code 0.
    m->SetScanCode(StrToIntDef(values.takeLast(), 0));
    // The flags in file order; missing ones stay false.
    bool flags[8] = {};
    // Any number other than 0 sets a flag, unreadable text clears it, and values beyond the eighth
    // are ignored.
    for (qsizetype i = 0; i < values.size() && i < 8; ++i)
        flags[i] = StrToIntDef(values[i], 0) != 0;
    m->SetLShift(flags[0]);
    m->SetRShift(flags[1]);
    m->SetLControl(flags[2]);
    m->SetRControl(flags[3]);
    m->SetLMenu(flags[4]);
    m->SetRMenu(flags[5]);
    m->SetNumLock(flags[6]);
    m->SetProccessOnKeyUp(flags[7]);
}

} // namespace

void TQvnKeyboard::LoadFromFile(const QString &FileName)
{
    // Set before the name is assigned, so that loading a file replaces a keyboard of the same name
    // in the list.
    FLoading = true;
    if (FileName.isEmpty())
        return;
    // The INI reader takes a missing or unreadable file for an empty one, which
    // would load a keyboard without functions.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EQvnException(QStringLiteral("Keyboard file \"%1\" cannot be read: %2").arg(FileName, file.errorString()));
    // The handle was only needed for the check; TIniFile reads the file by its name.
    file.close();
    const TIniFile ini(FileName);
    // A file that states an id must state "KBD"; one without an id is accepted if it has a
    // Functions section at least.
    const bool hasId = ini.ValueExists(SProfile, QStringLiteral("id"));
    if ((hasId && !SameText(ini.ReadString(SProfile, QStringLiteral("id"), QString()), QStringLiteral("KBD"))) ||
        (!hasId && !ini.SectionExists(SFunctions)))
        throw EQvnException(QStringLiteral("\"%1\" is not a valid Quolvane keyboard file").arg(FileName));
    // Reached only after all checks, so a rejected file leaves the present functions untouched.
    FItems.Clear();
    SetKeyboardName(ini.ReadString(SProfile, QStringLiteral("Description"), QStringLiteral("Quolvane Keyboard")));
    for (const QString &id : ini.ReadSection(SFunctions)) {
        // The value is the function's caption and at the same time the name of the section holding
        // its settings.
        const QString value = ini.ReadString(SFunctions, id, QString());
        if (value.isEmpty())
            continue;
        TQvnKeybFunction *f = FItems.Add();
        f->SetAidKey(id);
        f->SetSendToHost(ini.ReadBool(value, QStringLiteral("SendToHost"), false));
        const int count = ini.ReadInteger(value, QStringLiteral("Count"), 0);
        // Only the Map lines the section holds can give a chord: visit those in
        // index order, so that a huge Count costs nothing.
        const QString section = f->GetFunctionName();
        // Sorted by number, so Map2 comes before Map10 however the file orders them, and the
        // chords get the sequence they were saved in.
        std::map<int, QString> lines;
        for (const QString &key : ini.ReadSection(section)) {
            if (!key.startsWith(QStringLiteral("Map"), Qt::CaseInsensitive))
                continue;
            bool ok = false;
            const int index = key.mid(3).toInt(&ok);
            // Comparing with the printed number accepts only the exact spelling that saving
            // produces: with Count=2, Map0 and Map1 pass, while Map01 and Map2 are ignored.
            if (ok && index >= 0 && index < count && QString::number(index) == key.mid(3))
                lines.emplace(index, key);
        }
        for (const auto &[index, key] : lines)
            ReadChordLine(*f, ini.ReadString(section, key, QString()));
    }
}

// ---- IBM Personal Communications

namespace {

// The values index PcPrefix, and export and import loop from pkKey to pkCtrlShift. A new kind
// needs its prefix at the same position, and these loops must still cover it.
enum PcKind { pkKey, pkShift, pkCtrl, pkAlt, pkAltGr, pkCtrlShift };
const char *const PcPrefix[] = {"KEY", "S-KEY", "C-KEY", "A-KEY", "G-KEY", "CS-KEY"};

// A key state with exactly these virtual keys down, Num Lock off.
TKeyboardState StateWith(const std::vector<int> &Keys)
{
    // Only the sided keys a caller lists are set. Since Num Lock is off, keypad chords that
    // require Num Lock are not found with such a state.
    TKeyboardState s{};
    for (int vk : Keys)
        s[std::size_t(vk)] = 0x80;
    return s;
}

// Supplies the second view of the control key that ChordMatches compares with the key state; both
// must be built from the same keys.
TKeyShiftState ShiftFor(const std::vector<int> &Keys)
{
    for (int vk : Keys)
        if (vk == VK_LCONTROL || vk == VK_RCONTROL)
            return ksCtrl;
    return 0;
}

// The modifier sets a kind is looked up (export) or cleared (import) with, in order.
std::vector<std::vector<int>> KindStates(PcKind Kind)
{
    // Alt means Left Alt alone, as Right Alt counts as AltGr. The combination of Left Control and
    // Left Alt is treated as AltGr too. For Control with Shift both keys are taken from the same
    // side.
    switch (Kind) {
    case pkKey: return {{}};
    case pkShift: return {{VK_LSHIFT}, {VK_RSHIFT}};
    case pkCtrl: return {{VK_LCONTROL}, {VK_RCONTROL}};
    case pkAlt: return {{VK_LMENU}};
    case pkAltGr: return {{VK_RMENU}, {VK_LCONTROL, VK_LMENU}};
    case pkCtrlShift: return {{VK_LCONTROL, VK_LSHIFT}, {VK_RCONTROL, VK_RSHIFT}};
    }
    return {};
}

bool HasKindChord(const TQvnKeybFunction &F, int Scan, PcKind Kind)
{
    // Tells the import that the function already answers to this key and kind, in which case its
    // chords are left as they are, including both sides of a modifier.
    for (int i = 0; i < F.KeyMaps().Count(); ++i) {
        const TQvnKeybMap &m = *F.KeyMaps().Items(i);
        if (m.GetScanCode() != Scan)
            continue;
        const bool shift = m.GetLShift() || m.GetRShift(), ctrl = m.GetLControl() || m.GetRControl(),
                   alt = m.GetLMenu() || m.GetRMenu();
        // No Shift and no right-hand modifier; together with Left Control and Left Alt this
        // describes the second form of AltGr.
        const bool onlyL = !m.GetLShift() && !m.GetRShift() && !m.GetRControl() && !m.GetRMenu();
        switch (Kind) {
        case pkKey: if (!shift && !ctrl && !alt) return true; break;
        case pkShift: if (shift && !ctrl && !alt) return true; break;
        case pkCtrl: if (ctrl && !shift && !alt) return true; break;
        case pkAlt: if (alt && !shift && !ctrl) return true; break;
        case pkAltGr:
            if ((m.GetRMenu() && !shift && !ctrl && !m.GetLMenu()) || (onlyL && m.GetLControl() && m.GetLMenu()))
                return true;
            break;
        case pkCtrlShift:
            if (m.GetLControl() && m.GetLShift() && !m.GetRShift() && !m.GetRControl() && !alt)
                return true;
            break;
        }
    }
    return false;
}

void AddKindChord(TQvnKeybFunction &F, int Scan, PcKind Kind)
{
    // Each kind is added as one representative chord: left-hand keys for Shift, Control and Alt,
    // and Right Alt for AltGr. These agree with the first entry that KindStates lists for the
    // kind.
    switch (Kind) {
    case pkKey: F.AddKeyMap(false, false, false, false, false, false, Scan); break;
    case pkShift: F.AddKeyMap(true, false, false, false, false, false, Scan); break;
    case pkCtrl: F.AddKeyMap(false, false, true, false, false, false, Scan); break;
    case pkAlt: F.AddKeyMap(false, false, false, false, true, false, Scan); break;
    case pkAltGr: F.AddKeyMap(false, false, false, false, false, true, Scan); break;
    case pkCtrlShift: F.AddKeyMap(true, false, true, false, false, false, Scan); break;
    }
}

// Fills the starting layout for an import; LoadFromIBMPersonalCommunications then applies the
// entries of the file on top, so keys the file does not mention keep these functions.
void FillIBMPCKeyboard(TQvnKeyboard &K)
{
    auto fn = [&K](const char *id, bool host) {
        TQvnKeybFunction *f = K.Add();
        f->SetAidKey(QString::fromLatin1(id));
        f->SetSendToHost(host);
        return f;
    };
    auto scan = [](TQvnKeybFunction *f, int s) { f->AddKeyMap(false, false, false, false, false, false, s); };
    // The codes are not consecutive: the eleventh and twelfth are 87 and 88, not 69 and 70, hence
    // a table instead of an offset.
    const int fkeys[] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88};
    scan(fn("Clear", true), 69);
    for (int i = 0; i < 12; ++i)
        scan(fn(QStringLiteral("PF%1").arg(i + 1).toLatin1().constData(), true), fkeys[i]);
    TQvnKeybFunction *pf13 = fn("PF13", true);
    pf13->AddKeyMap(true, false, false, false, false, false, 59);
    pf13->AddKeyMap(false, true, false, false, false, false, 59);
    // PF14 to PF24 use the function keys with Left Shift: i = 1 gives PF14 on scan code 60. PF13
    // is set up separately above because it also accepts Right Shift.
    for (int i = 1; i < 12; ++i)
        fn(QStringLiteral("PF%1").arg(i + 13).toLatin1().constData(), true)
            ->AddKeyMap(true, false, false, false, false, false, fkeys[i]);
    for (const auto &[id, key] : {std::pair{"PA1", 338}, std::pair{"PA2", 327}}) {
        // Both functions get the same four combinations: Left Alt, Right Alt, Left Control with
        // Left Alt, and Right Control with Right Alt.
        TQvnKeybFunction *f = fn(id, true);
        f->AddKeyMap(false, false, false, false, true, false, key);
        f->AddKeyMap(false, false, false, false, false, true, key);
        f->AddKeyMap(false, false, true, false, true, false, key);
        f->AddKeyMap(false, false, false, true, false, true, key);
    }
    fn("PA3", true)->AddKeyMap(true, false, false, false, true, false, 329);
    fn("FieldMark", false)->AddKeyMap(true, false, false, false, false, false, 327);
    scan(fn("EraseEof", false), 335);
    TQvnKeybFunction *reset = fn("Reset", false);
    reset->AddKeyMap(false, false, true, false, false, false, 29);
    reset->AddKeyMap(true, false, false, true, false, false, 285);
    fn("Dup", false)->AddKeyMap(true, false, false, false, false, false, 338);
    fn("SysReq", true)->AddKeyMap(true, false, false, false, false, false, 1);
    TQvnKeybFunction *enter = fn("Enter", true);
    enter->AddKeyMap(false, false, false, true, false, false, 285);
    scan(enter, 284);
    const char *const moves[] = {"Up", "Down", "Left", "Right", "UpSelect", "DownSelect", "LeftSelect", "RightSelect"};
    const int arrows[][2] = {{328, 72}, {336, 80}, {331, 75}, {333, 77}};
    for (int i = 0; i < 8; ++i) {
        TQvnKeybFunction *f = fn(moves[i], false);
        scan(f, arrows[i % 4][0]);
        scan(f, arrows[i % 4][1]);
    }
    scan(fn("Insert", false), 338);
    TQvnKeybFunction *del = fn("Delete", false);
    scan(del, 339);
    del->AddKeyMap(true, false, false, false, false, false, 339);
    TQvnKeybFunction *bs = fn("BackSpace", false);
    scan(bs, 14);
    bs->AddKeyMap(true, false, false, false, false, false, 69);
    // The file's "NewLine" is our NextLine.
    TQvnKeybFunction *nl = fn("NextLine", false);
    scan(nl, 28);
    nl->AddKeyMap(true, false, false, false, false, false, 28);
    TQvnKeybFunction *pfld = fn("PriorField", false);
    pfld->AddKeyMap(true, false, false, false, false, false, 15);
    pfld->AddKeyMap(false, true, false, false, false, false, 15);
    TQvnKeybFunction *nf = fn("NextField", false);
    scan(nf, 15);
    scan(nf, 78);
    scan(fn("Home", false), 327);
    fn("EraseField", false)->AddKeyMap(true, false, false, false, false, false, 335);
    scan(fn("ATTN", true), 1);
}

} // namespace

void TQvnKeyboard::SaveToIBMPersonalCommunications(const QString &FileName) const
{
    if (QFile::exists(FileName))
        QFile::remove(FileName);
    std::vector<TIniValue> values;
    values.push_back({SProfile, QStringLiteral("Id"), QStringLiteral("KMP")});
    values.push_back({SProfile, QStringLiteral("Description"), FKeyboardName});
    // The format numbers keys by virtual key code, so all 256 are tried and those without a scan
    // code are skipped.
    for (int n = 0; n < 256; ++n) {
        const int s = ScanCodeFromVirtualKey(n);
        if (s == 0)
            continue;
        for (int kind = pkKey; kind <= pkCtrlShift; ++kind) {
            // The first modifier set with a chord decides, and the break keeps it to one entry per
            // key and kind. For a key with scan code 59 on the built-in 3270 keyboard, Left Shift
            // already finds PF13, and the S-KEY entry gets that value.
            for (const auto &keys : KindStates(PcKind(kind))) {
                const TKeyboardState state = StateWith(keys);
                if (const TQvnKeybMap *m = FindFirstMap(s, &state, ShiftFor(keys))) {
                    // The caption is written, not the id; the import looks functions up by caption
                    // as well. Only the function name survives, so the chord's exact side and
                    // key-up flag are not stored.
                    values.push_back({SKeyboard, QStringLiteral("%1%2").arg(QLatin1String(PcPrefix[kind])).arg(n),
                                      m->GetCollection()->GetFunction()->GetFunctionName()});
                    break;
                }
            }
        }
    }
    TIniFile(FileName).WriteValues(values);
}

// ---------------------------------------------------------------- keyboard lists

int TQvnKeyboards::IndexOf(const QString &Name) const
{
    // The comparison is exact, unlike the clash test in SetKeyboardName, so a name in different
    // case is not found.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetKeyboardName() == Name)
            return i;
    return -1;
}

void TQvnKeyboards::Assign(const TQvnKeyboards &Source)
{
    Clear();
    // Both fields are set directly, because SetKeyboardIndex and SetKbNameIndex would refuse any
    // value while the list is still empty.
    fKeyboardIndex = Source.fKeyboardIndex;
    FKbNameIndex = Source.FKbNameIndex;
    for (int i = 0; i < Source.Count(); ++i)
        Add()->Assign(*Source.Items(i));
}

void TQvnKeyboards::SetKeyboardIndex(int Index)
{
    // An index outside the list is ignored and the old selection stays. Otherwise index and name
    // are changed together, since CurrentKeyboard relies on both.
    if (Index < 0 || Index >= Count())
        return;
    fKeyboardIndex = Index;
    FKbNameIndex = Items(Index)->GetKeyboardName();
}

void TQvnKeyboards::SetKbNameIndex(const QString &Name)
{
    // An unknown name is ignored; index and name stay as they were.
    const int i = IndexOf(Name);
    if (i < 0)
        return;
    FKbNameIndex = Name;
    fKeyboardIndex = i;
}

TQvnKeyboard *TQvnKeyboards::CurrentKeyboard()
{
    if (Count() == 0)
        return nullptr;
    // An index made invalid by deletions falls back to the first keyboard.
    if (fKeyboardIndex > Count() - 1 || fKeyboardIndex < 0)
        fKeyboardIndex = 0;
    // The name outranks the index. With the index at 2 and the remembered name at position 0,
    // position 0 is returned and stored, so the selection follows a keyboard that has moved.
    const int i = IndexOf(FKbNameIndex);
    if (i >= 0)
        fKeyboardIndex = i;
    return Items(fKeyboardIndex);
}

// ---------------------------------------------------------------- binary form

namespace {

// Reads the nested form WriteItems produces: a collection marker, then one list of name and value
// pairs per item. Read has to consume exactly the value of the name it is given, or everything
// after it is misread.
template <typename List, typename ReadItem>
void ReadItems(ValueReader &Reader, List &Items, ReadItem Read)
{
    // Reading replaces the contents instead of adding to them.
    if (Items.Count() > 0)
        Items.Clear();
    if (Reader.ReadValue() != TValueType::vaCollection)
        throw EReadError(QStringLiteral("A collection was expected"));
    while (!Reader.EndOfList()) {
        const TValueType t = Reader.NextValue();
        // An item may be preceded by an integer position. WriteItems writes none; if one is there,
        // it is read past and the order in the stream counts.
        if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32)
            Reader.ReadInteger(); // order value
        Reader.ReadListBegin();
        auto *item = Items.Add();
        while (!Reader.EndOfList())
            Read(*item, Reader.ReadString(), Reader);
        Reader.ReadListEnd();
    }
    // Closes the collection itself; the end marker of each item was consumed inside the loop.
    Reader.ReadListEnd();
}

// The counterpart of ReadItems. Each item is a list with its own end marker, which allows items to
// carry different sets of properties.
template <typename List, typename WriteItem>
void WriteItems(ValueWriter &Writer, const List &Items, WriteItem Write)
{
    Writer.WriteValue(TValueType::vaCollection);
    for (int i = 0; i < Items.Count(); ++i) {
        Writer.WriteListBegin();
        Write(*Items.Items(i), Writer);
        Writer.WriteListEnd();
    }
    Writer.WriteListEnd();
}

void WriteText(ValueWriter &W, const char *Name, const QString &Value)
{
    // An empty text is left out with its name, so on reading the property keeps the value a new
    // object has.
    if (Value.isEmpty())
        return;
    W.WriteString(QString::fromLatin1(Name));
    W.WriteString(Value);
}

void WriteBool(ValueWriter &W, const char *Name, bool Value)
{
    W.WriteString(QString::fromLatin1(Name));
    W.WriteBoolean(Value);
}

// The names are part of the stream format and ReadChord compares them exactly, including the
// spelling "ProccessOnKeyUp". A name changed on one side only would be skipped on reading.
void WriteChord(const TQvnKeybMap &M, ValueWriter &W)
{
    WriteBool(W, "LShift", M.GetLShift());
    WriteBool(W, "RShift", M.GetRShift());
    WriteBool(W, "LControl", M.GetLControl());
    WriteBool(W, "RControl", M.GetRControl());
    WriteBool(W, "LMenu", M.GetLMenu());
    WriteBool(W, "RMenu", M.GetRMenu());
    WriteBool(W, "NumLock", M.GetNumLock());
    W.WriteString(QStringLiteral("ScanCode"));
    W.WriteInteger(M.GetScanCode());
    WriteBool(W, "ProccessOnKeyUp", M.GetProccessOnKeyUp());
}

void ReadChord(TQvnKeybMap &M, const QString &Name, ValueReader &R)
{
    using Setter = void (TQvnKeybMap::*)(bool);
    // Pairs each stream name with its setter, so a further flag needs one line here and one in
    // WriteChord.
    static const std::pair<const char *, Setter> flags[] = {
        {"LShift", &TQvnKeybMap::SetLShift}, {"RShift", &TQvnKeybMap::SetRShift},
        {"LControl", &TQvnKeybMap::SetLControl}, {"RControl", &TQvnKeybMap::SetRControl},
        {"LMenu", &TQvnKeybMap::SetLMenu}, {"RMenu", &TQvnKeybMap::SetRMenu},
        {"NumLock", &TQvnKeybMap::SetNumLock}, {"ProccessOnKeyUp", &TQvnKeybMap::SetProccessOnKeyUp},
    };
    for (const auto &[n, set] : flags)
        if (Name == QLatin1String(n)) {
            (M.*set)(R.ReadBoolean());
            return;
        }
    // An unknown property still has its value skipped, which keeps the reader at the next name and
    // lets streams with extra properties load.
    if (Name == QLatin1String("ScanCode"))
        M.SetScanCode(R.ReadInteger());
    else
        R.SkipValue();
}

void WriteFunction(const TQvnKeybFunction &F, ValueWriter &W)
{
    WriteText(W, "FunctionName", F.GetFunctionName());
    WriteText(W, "AidKey", F.GetAidKey());
    WriteBool(W, "SendToHost", F.GetSendToHost());
    W.WriteString(QStringLiteral("KeyMaps"));
    WriteItems(W, F.KeyMaps(), WriteChord);
}

void ReadFunction(TQvnKeybFunction &F, const QString &Name, ValueReader &R)
{
    // Properties are recognised by name, so their order in the stream is free and absent ones keep
    // their defaults.
    if (Name == QLatin1String("FunctionName"))
        F.SetFunctionName(R.ReadString());
    else if (Name == QLatin1String("AidKey"))
        F.SetAidKey(R.ReadString());
    else if (Name == QLatin1String("SendToHost"))
        F.SetSendToHost(R.ReadBoolean());
    else if (Name == QLatin1String("KeyMaps"))
        ReadItems(R, F.KeyMaps(), ReadChord);
    else
        R.SkipValue();
}

} // namespace

void TQvnKeyboard::WriteProperties(ValueWriter &W) const
{
    // Kind, namespace and the remote and loading marks are not part of the binary form; code that
    // needs them has to set them after reading.
    WriteText(W, "ID", FID);
    WriteText(W, "KeyboardName", FKeyboardName);
    WriteBool(W, "Enabled", FEnabled);
    WriteBool(W, "ReadOnly", FReadOnly);
    W.WriteString(QStringLiteral("Functions"));
    WriteItems(W, FItems, WriteFunction);
}

void TQvnKeyboard::ReadProperty(const QString &Name, ValueReader &R)
{
    if (Name == QLatin1String("ID"))
        FID = R.ReadString();
    else if (Name == QLatin1String("KeyboardName"))
        FKeyboardName = R.ReadString(); // names are settled when the keyboard joins a map
    else if (Name == QLatin1String("Enabled"))
        FEnabled = R.ReadBoolean();
    else if (Name == QLatin1String("ReadOnly"))
        FReadOnly = R.ReadBoolean();
    else if (Name == QLatin1String("Functions"))
        ReadItems(R, FItems, ReadFunction);
    else
        R.SkipValue();
}

void ReadCollection(ValueReader &Reader, TQvnKeyboards &List)
{
    // Replaces the contents of List. Call it with a scratch list when a failure halfway must not
    // damage a list in use.
    ReadItems(Reader, List, [](TQvnKeyboard &K, const QString &Name, ValueReader &R) { K.ReadProperty(Name, R); });
}

void WriteCollection(ValueWriter &Writer, const TQvnKeyboards &List)
{
    WriteItems(Writer, List, [](const TQvnKeyboard &K, ValueWriter &W) { K.WriteProperties(W); });
}

// ---------------------------------------------------------------- maps

TQvnCustomKeyboardMap::TQvnCustomKeyboardMap(TComponent *Owner) : TComponent(Owner) {}

// Called while the map's own members still exist; they are destroyed right after this body.
TQvnCustomKeyboardMap::~TQvnCustomKeyboardMap() { Destroying(); }

// Called from the constructors of the concrete maps: LoadOneKeyb uses the virtual
// BuildDefaultKeyboard, which is only reachable once construction has got to the derived class.
void TQvnCustomKeyboardMap::Init(const QString &Kind, const QString &ClassName)
{
    FKind = Kind;
    FSubKey = ClassName;
    LoadOneKeyb(FDefaultKeyboardName);
    FKbNameIndex = FDefaultKeyboardName;
    // Remembers how many built-in keyboards stand at the front. Writing to XML and to an XML store
    // starts at this index.
    FKeyboardsCount = FKeyboards.Count();
}

void TQvnCustomKeyboardMap::Notification(TComponent *Component, TOperation Operation)
{
    TComponent::Notification(Component, Operation);
    // Forgets a store that is being destroyed, so that it is not used afterwards. The keyboards
    // already loaded stay in place.
    if (Operation == opRemove && Component == FQvnProfiles)
        FQvnProfiles = nullptr;
}

QString TQvnCustomKeyboardMap::GetCurrentProfile()
{
    TQvnKeyboard *k = CurrentKeyboard();
    return k ? k->GetKeyboardName() : QString();
}

QString TQvnCustomKeyboardMap::GetSubKey() const
{
    // In an XML store all maps share one section and the kind tells them apart; in other stores
    // each map class has a section of its own.
    return FQvnProfiles && FQvnProfiles->GetStreamingType() == stXML ? QStringLiteral("KeyboardMaps") : FSubKey;
}

void TQvnCustomKeyboardMap::LoadOneKeyb(const QString &Name)
{
    // The list is emptied first and then holds either the named keyboard from the store or, if
    // there is no store or nothing usable in it, the built-in one.
    FKeyboards.Clear();
    if (FQvnProfiles) {
        if (FQvnProfiles->GetStreamingType() == stOLEDOC) {
            // A map whose stored keyboard cannot be read keeps its built-in one.
            try {
                TMemoryStream stream;
                FQvnProfiles->Read(GetSubKey(), Name, stream);
                stream.SetPosition(0);
                ValueReader reader(stream);
                // Skips the version number that WriteToWriter puts in front. The keyboard index
                // follows after the collection, so the reads must stay in this order.
                reader.ReadInteger();
                ReadCollection(reader, FKeyboards);
                FKeyboards.SetKeyboardIndex(reader.ReadInteger());
                // A stream that holds no keyboard is treated like a missing one and leads on to
                // the built-in keyboard.
                if (FKeyboards.Count() > 0)
                    return;
            } catch (const std::exception &e) {
                MsgLog(4, QStringLiteral("Keyboard \"%1\" not read: %2").arg(Name, QString::fromUtf8(e.what())));
                // Drops what was read before the error, so the built-in keyboard is not appended
                // to a partial one.
                FKeyboards.Clear();
            }
        } else {
            // The store's current profile may be named by its Id.
            QString text = FQvnProfiles->Read(GetSubKey(), Name, QString(), FKind);
            // Second attempt with Name in the place of the id; the text stays empty only if both
            // lookups find nothing.
            if (text.isEmpty())
                text = FQvnProfiles->Read(GetSubKey(), QString(), Name, FKind);
            if (!text.isEmpty()) {
                TQvnKeyboard *k = FKeyboards.Add();
                k->ReadXML(text);
                if (k->GetKeyboardName().isEmpty())
                    k->SetKeyboardName(Name);
                // These properties come from the store and the map, not from the XML text, and
                // decide later whether and where the keyboard is written back.
                k->SetRemote(FQvnProfiles->GetReadOnly());
                k->SetNameSpace(FQvnProfiles->GetNamespaceIndex());
                k->SetKind(FKind);
                FKeyboards.SetKbNameIndex(k->GetKeyboardName());
                FKbNameIndex = k->GetKeyboardName();
                return;
            }
        }
    }
    BuildDefaultKeyboard(FKeyboards);
    FKbNameIndex = FDefaultKeyboardName;
    // Has an effect only if Name is the built-in keyboard's own name; any other name is unknown to
    // the list and ignored.
    FKeyboards.SetKbNameIndex(Name);
}

void TQvnCustomKeyboardMap::LoadKeyboards()
{
    FKeyboards.Clear();
    // The built-in keyboard has to come first, because FKeyboardsCount counts from the front; the
    // stored ones are appended after it.
    BuildDefaultKeyboard(FKeyboards);
    FKeyboards.SetKeyboardIndex(0);
    if (FQvnProfiles)
        ReadFromProfile();
}

void TQvnCustomKeyboardMap::ReadFromProfile()
{
    if (!FQvnProfiles)
        throw EQvnException(SProfilesIsEmpty);
    TStringList names;
    const QString section = GetSubKey();
    // This branch does not clear the list: what is present stays, and a stored keyboard displaces
    // one of the same name. Reading again therefore refreshes the list without doubling it.
    if (FQvnProfiles->GetStreamingType() == stOLEDOC) {
        FQvnProfiles->Enum(section, names, FKind, false, false, false);
        FKeyboards.SetKeyboardIndex(0);
        const QString current = FQvnProfiles->GetCurrent(section);
        for (int i = 0; i < names.Count(); ++i) {
            // Caught per profile, so one unreadable entry is logged and the others are still
            // loaded.
            try {
                TMemoryStream stream;
                FQvnProfiles->Read(section, names[i], stream);
                stream.SetPosition(0);
                ValueReader reader(stream);
                reader.ReadInteger();
                TQvnKeyboards scratch(nullptr);
                ReadCollection(reader, scratch);
                if (scratch.Count() == 0)
                    continue;
                // Assign copies this mark before it sets the name, so the new keyboard replaces a
                // same-named one without a question.
                scratch.Items(0)->SetLoading(true);
                FKeyboards.Add()->Assign(*scratch.Items(0));
                // The keyboard just added is last even if another was displaced, so Count - 1 is
                // its index.
                if (names[i] == current)
                    FKeyboards.SetKeyboardIndex(FKeyboards.Count() - 1);
            } catch (const std::exception &e) {
                MsgLog(4, QStringLiteral("Keyboard \"%1\" not read: %2").arg(names[i], QString::fromUtf8(e.what())));
            }
        }
        FixKbds();
        return;
    }
    // An XML store is read from scratch, with the built-in keyboard first again.
    FKeyboards.Clear();
    BuildDefaultKeyboard(FKeyboards);
    for (int n = 0; n < FQvnProfiles->GetNamespaceCount(); ++n) {
        FQvnProfiles->SetNamespaceIndex(n);
        names.Clear();
        FQvnProfiles->Enum(section, names, FKind, false, false, false);
        for (int i = 0; i < names.Count(); ++i) {
            // If "Work" exists already and namespace 1 has it too, the second becomes "Work (1)".
            QString name = names[i];
            // The same name in a later namespace is told apart by that namespace's index.
            if (FKeyboards.IndexOf(name) >= 0)
                name = QStringLiteral("%1 (%2)").arg(name).arg(n);
            const QString text = FQvnProfiles->Read(section, name, QString(), FKind);
            // Selected again after the read, so that GetReadOnly below is asked about namespace n.
            FQvnProfiles->SetNamespaceIndex(n);
            TQvnKeyboard *k = FKeyboards.Add();
            k->ReadXML(text);
            k->SetKeyboardName(name);
            k->SetRemote(FQvnProfiles->GetReadOnly());
            k->SetNameSpace(n);
            k->SetKind(FKind);
            // Clearing the list does not stop the earlier choice from being restored, as it is
            // recognised by name.
            if (name == FKeyboards.GetKbNameIndex())
                FKeyboards.SetKeyboardIndex(FKeyboards.Count() - 1);
        }
    }
    FixKbds();
}

void TQvnCustomKeyboardMap::RemoveStaleProfiles(const TQvnKeyboards &Keyboards)
{
    // FKeyboards must still hold the state before editing when this runs; ShowEditor therefore
    // writes first and takes the edited list over last.
    for (int i = FKeyboardsCount; i < FKeyboards.Count(); ++i) {
        const TQvnKeyboard *own = FKeyboards.Items(i);
        bool kept = false;
        // Compared by id, not by name: a renamed keyboard keeps its id and is not deleted. Both
        // loops leave out the built-in keyboards.
        for (int j = FKeyboardsCount; j < Keyboards.Count() && !kept; ++j)
            kept = Keyboards.Items(j)->GetID() == own->GetID();
        if (kept)
            continue;
        try {
            FQvnProfiles->Delete(GetSubKey(), own->GetKeyboardName(), own->GetID(), FKind);
        } catch (const std::exception &) {
            // a profile that is gone already, or a read-only namespace
        }
    }
}

void TQvnCustomKeyboardMap::WriteToProfile(const TQvnKeyboards &Keyboards)
{
    if (!FQvnProfiles)
        throw EQvnException(SProfilesIsEmpty);
    const QString section = GetSubKey();
    if (FQvnProfiles->GetStreamingType() == stOLEDOC) {
        TStringList names;
        // This kind of store is rewritten as a whole: all entries of the section are deleted and
        // the current keyboards written anew.
        FQvnProfiles->Enum(section, names, FKind, false, false, false);
        for (int i = 0; i < names.Count(); ++i)
            FQvnProfiles->Delete(section, names[i], QString(), FKind);
        for (int i = Keyboards.Count() - 1; i >= 0; --i) {
            const TQvnKeyboard *k = Keyboards.Items(i);
            // Disabled and read-only keyboards are not written. As the old entries are already
            // deleted, the section then holds only enabled, editable ones.
            if (!k->GetEnabled() || k->GetReadOnly())
                continue;
            TMemoryStream stream;
            ValueWriter writer(stream);
            // Passing the name limits the stream to this one keyboard, so each entry contains a
            // collection of one, which is what ReadFromProfile takes from it.
            WriteToWriter(writer, &Keyboards, k->GetKeyboardName());
            // The stream stands at its end after writing; the store has to read it from the start.
            stream.SetPosition(0);
            FQvnProfiles->Write(section, k->GetKeyboardName(), stream);
        }
        int index = Keyboards.GetKeyboardIndex();
        if (index >= Keyboards.Count() || index < 0)
            index = 0;
        if (const TQvnKeyboard *k = Keyboards.Items(index))
            FQvnProfiles->SetCurrent(section, k->GetKeyboardName(), QString(), FKind);
        return;
    }
    // Comes before the writing, so that only profiles removed by the user are deleted. The loop
    // below overwrites the others.
    RemoveStaleProfiles(Keyboards);
    for (int i = FKeyboardsCount; i < Keyboards.Count(); ++i) {
        // The keyboards are written as copies that carry this map's kind.
        TQvnKeyboards one(this);
        // The list has this map as owner, so WriteToXML can reach the store for the real name, and
        // with a single item no name clash can arise.
        TQvnKeyboard *k = one.Add();
        k->SetLoading(true);
        k->Assign(*Keyboards.Items(i));
        k->SetKind(FKind);
        // Keyboards from a read-only namespace are left alone; the rest go back to the namespace
        // they came from.
        if (!k->GetRemote())
            FQvnProfiles->Write(section, k->WriteToXMLStr(), k->GetNameSpace());
    }
}

void TQvnCustomKeyboardMap::WriteCurrentProfile(const QString &Name)
{
    LoadOneKeyb(Name);
    if (FQvnProfiles)
        FQvnProfiles->SetCurrent(GetSubKey(), Name, QString(), FKind);
}

void TQvnCustomKeyboardMap::SetQvnProfiles(TQvnProfiles *Store)
{
    // Setting the same store again neither reloads nor changes the current keyboard.
    if (Store == FQvnProfiles)
        return;
    FKeyboards.Clear();
    if (FQvnProfiles)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Store;
    // Without a store the map falls back to its built-in keyboard, so it is not left with an empty
    // list.
    if (!Store) {
        LoadOneKeyb(FDefaultKeyboardName);
        return;
    }
    // Registers for the message that Notification waits for; without it the pointer would outlive
    // a destroyed store.
    FreeNotification(Store);
    if (Store->GetStreamingType() == stOLEDOC) {
        LoadKeyboards();
        const QString current = Store->GetCurrent(GetSubKey());
        for (int i = 0; i < FKeyboards.Count(); ++i)
            if (SameText(FKeyboards.Items(i)->GetKeyboardName(), current))
                FKeyboards.SetKeyboardIndex(i);
        return;
    }
    // For an XML store only the current keyboard is loaded here; ShowEditor reads the complete
    // list when it is needed. An empty name stands for the default keyboard.
    QString name = Trim(Store->GetCurrent(GetSubKey()));
    if (name.isEmpty())
        name = FDefaultKeyboardName;
    LoadOneKeyb(name);
}

void TQvnCustomKeyboardMap::SetDefaultKeyboardName(const QString &Name)
{
    FDefaultKeyboardName = Name;
    // Reloads the list under the new name, so keyboards held until then are discarded.
    LoadOneKeyb(Name);
}

void TQvnCustomKeyboardMap::SetPersistDefaultKeyboard(bool Value)
{
    FPersistDefaultKeyboard = Value;
    // Moves the point where stored keyboards begin. With 1, writing starts behind the built-in
    // keyboard; with 0 the built-in one is written as well.
    FKeyboardsCount = Value ? 0 : 1;
}

bool TQvnCustomKeyboardMap::ShowEditor()
{
    // No editor registered means nothing to show, and the list is left as it is.
    std::unique_ptr<TQvnKeyboardEditorForm> form = TQvnKeyboardEditorForms::Point().New();
    if (!form)
        return false;
    // Refreshes the list from the store first, so the user sees all keyboards and not only the
    // loaded one.
    if (FQvnProfiles)
        ReadFromProfile();
    form->SetKeyboardMap(this);
    bool stored = false;
    // Whatever the dialog holds when it closes is taken over, also when writing fails.
    struct TakeOver {
        // The destructor does the copying, so it runs on a normal return and on an exception. The
        // object is declared after form and is therefore destroyed first, while the dialog still
        // exists.
        TQvnCustomKeyboardMap *Map;
        TQvnKeyboardEditorForm *Form;
        ~TakeOver() { Map->FKeyboards.Assign(Form->Keyboards()); }
    } takeOver{this, form.get()};
    form->Execute();
    if (FQvnProfiles) {
        WriteToProfile(form->Keyboards());
        const QString name = form->SelectedName();
        // The default keyboard is recorded as an empty name, which SetQvnProfiles turns back into
        // the default name when it reads it.
        FQvnProfiles->SetCurrent(GetSubKey(), SameText(name, FDefaultKeyboardName) ? QString() : name, QString(), FKind);
        FQvnProfiles->Commit();
        stored = true;
    }
    // True only if a store was written. Without one the edited keyboards still reach the map, but
    // the result is false.
    return stored;
}

// ---- map XML

void TQvnCustomKeyboardMap::ReadFromXML(const TXMLKeyboardMapsType &Node)
{
    // Keeps the built-in keyboards at the front: with FKeyboardsCount 1 and four keyboards,
    // positions 3, 2 and 1 are deleted.
    while (FKeyboards.Count() > FKeyboardsCount)
        FKeyboards.Delete(FKeyboards.Count() - 1);
    const int n = Node.Count();
    for (int i = 0; i < n; ++i) {
        TQvnKeyboard *k = FKeyboards.Add();
        k->ReadFromXML(Node.Get_KeyboardMap(i));
        k->SetKind(FKind);
        k->SetRemote(FQvnProfiles ? FQvnProfiles->GetReadOnly() : false);
        k->SetNameSpace(FQvnProfiles ? FQvnProfiles->GetNamespaceIndex() : 0);
    }
}

TXMLKeyboardMapsType TQvnCustomKeyboardMap::WriteToXML()
{
    TXMLKeyboardMapsType maps = NewKeyboardMaps();
    for (int i = FKeyboardsCount; i < FKeyboards.Count(); ++i) {
        TQvnKeyboard *k = FKeyboards.Items(i);
        // Set before writing, because the keyboard writes its kind into the Type attribute.
        k->SetKind(FKind);
        k->WriteToXML(maps.Add());
    }
    return maps;
}

QString TQvnCustomKeyboardMap::WriteToXMLStr() { return QString::fromLatin1(WriteToXML().Node().Document()->SaveLatin1()); }

void TQvnCustomKeyboardMap::ReadXML(const QString &XML)
{
    ReadFromXML(GetKeyboardMaps(TXmlDocument::ParseText(InsertXMLEncoding(XML))));
}

void TQvnCustomKeyboardMap::LoadFromXMLFile(const QString &FileName) { ReadFromXML(LoadKeyboardMaps(FileName)); }

void TQvnCustomKeyboardMap::SaveToXMLFile(const QString &FileName)
{
    WriteToXML().Node().Document()->SaveLatin1ToFile(FileName);
}

// ---- map binary

void TQvnCustomKeyboardMap::WriteToWriter(ValueWriter &Writer, const TQvnKeyboards *Keyboards, const QString &Name)
{
    // Null stands for the map's own keyboards; an empty Name stands for all that may be written.
    const TQvnKeyboards &source = Keyboards ? *Keyboards : FKeyboards;
    // The filter works on a copy so that the caller's list stays complete. Having no owner, it
    // also leaves the read-only marks as they are in the source.
    TQvnKeyboards copy(nullptr);
    copy.Assign(source);
    // Runs downwards, because a deletion shifts only the items behind it.
    for (int i = copy.Count() - 1; i >= 0; --i) {
        const TQvnKeyboard *k = copy.Items(i);
        if (!k->GetEnabled() || k->GetReadOnly() || (!Name.isEmpty() && !SameText(k->GetKeyboardName(), Name)))
            copy.Delete(i);
    }
    Writer.WriteInteger(KeyboardStreamVersion);
    WriteCollection(Writer, copy);
    // The index refers to the unfiltered list. With a built-in keyboard, A and B, and B selected,
    // 2 is written although only A and B are in the stream; ReadFromReader appends them behind the
    // built-in one, where 2 is B again.
    Writer.WriteInteger(source.GetKeyboardIndex());
}

void TQvnCustomKeyboardMap::ReadFromReader(ValueReader &Reader)
{
    Reader.ReadInteger();
    // Everything is read into a scratch list before the map is touched, so an error in the stream
    // leaves the present keyboards unchanged.
    TQvnKeyboards scratch(nullptr);
    ReadCollection(Reader, scratch);
    const int index = Reader.ReadInteger();
    // Read-only keyboards stay, since WriteToWriter leaves them out of the stream; the others are
    // replaced.
    for (int i = FKeyboards.Count() - 1; i >= 0; --i)
        if (!FKeyboards.Items(i)->GetReadOnly())
            FKeyboards.Delete(i);
    for (int i = 0; i < scratch.Count(); ++i) {
        TQvnKeyboard *k = FKeyboards.Add();
        // Names from a stream replace a same-named keyboard instead of asking the
        // user: Assign takes the loading mark from its source.
        TQvnKeyboard *source = scratch.Items(i);
        source->SetLoading(true);
        k->Assign(*source);
        // Ends the loading state, so a later renaming to a name in use asks the user again.
        k->SetLoading(false);
    }
    if (index >= 0 && index < FKeyboards.Count())
        FKeyboards.SetKeyboardIndex(index);
    else
        FKeyboards.SetKeyboardIndex(0);
}

void TQvnCustomKeyboardMap::LoadFromStream(TStream &Stream)
{
    // Errors are logged and not passed on, so a component that reads its properties from a stream
    // can continue after a bad keyboard block.
    try {
        ValueReader reader(Stream);
        ReadFromReader(reader);
    } catch (const std::exception &e) {
        MsgLog(4, QStringLiteral("Keyboard stream skipped: %1").arg(QString::fromUtf8(e.what())));
    }
}

void TQvnCustomKeyboardMap::SaveToStream(TStream &Stream)
{
    ValueWriter writer(Stream);
    WriteToWriter(writer);
}

// ---- map IBM Personal Communications

void TQvnCustomKeyboardMap::LoadFromIBMPersonalCommunications(const QString &FileName)
{
    if (!QFile::exists(FileName))
        return;
    const TIniFile ini(FileName);
    TQvnKeyboard *k = FKeyboards.Add();
    // Must precede the name, so that a repeated import replaces the earlier keyboard.
    k->SetLoading(true);
    QString name = Trim(ini.ReadString(SProfile, QStringLiteral("Description"), QString()));
    k->SetKeyboardName(name.isEmpty() ? QStringLiteral("IBM-PC Keyboard") : name);
    k->SetEnabled(true);
    k->SetKind(FKind);
    FillIBMPCKeyboard(*k);
    // Upper-case copies of the keys in the file let the loops below test up to 256 times 6
    // combinations without searching the file, and make the case of the entries irrelevant.
    QSet<QString> present;
    for (const QString &key : ini.ReadSection(SKeyboard))
        present.insert(key.toUpper());
    for (int n = 0; n < 256; ++n) {
        const int s = ScanCodeFromVirtualKey(n);
        if (s == 0)
            continue;
        for (int kind = pkKey; kind <= pkCtrlShift; ++kind) {
            const QString key = QStringLiteral("%1%2").arg(QLatin1String(PcPrefix[kind])).arg(n);
            if (!present.contains(key))
                continue;
            QString value = ini.ReadString(SKeyboard, key, QStringLiteral("[pass]"));
            // The file's word for this function differs from ours, and FindFunction searches by
            // caption, so the caption of NextLine is put in its place.
            if (SameText(value, QStringLiteral("NewLine")))
                value = FunctionCaption(QStringLiteral("NextLine"));
            TQvnKeybFunction *f = k->Functions().FindFunction(value);
            // A value that names no function of this keyboard is ignored, and the key keeps its
            // preset function.
            if (!f || HasKindChord(*f, s, PcKind(kind)))
                continue;
            for (const auto &keys : KindStates(PcKind(kind))) {
                const TKeyboardState state = StateWith(keys);
                // Takes the key away from whichever functions hold it, so it ends with one
                // meaning. If the file gives Shift with scan code 59 to PF1, both Shift chords
                // leave PF13 and PF1 gains Left Shift with 59. Each pass removes the chord it
                // found, which ends the loop.
                while (TQvnKeybMap *m = k->FindFirstMap(s, &state, ShiftFor(keys)))
                    m->GetCollection()->Remove(m);
            }
            AddKindChord(*f, s, PcKind(kind));
        }
    }
}

void TQvnCustomKeyboardMap::SaveToIBMPersonalCommunications(const QString &FileName)
{
    if (TQvnKeyboard *k = CurrentKeyboard())
        k->SaveToIBMPersonalCommunications(FileName);
}

// ---------------------------------------------------------------- built-in keyboards

namespace {

// Chord flags, in the order of AddKeyMap.
enum : unsigned { LS = 1, RS = 2, LC = 4, RC = 8, LM = 16, RM = 32 };

// Helper that turns short tables into functions and chords. It holds a reference, so it must not
// outlive the keyboard it fills.
struct BuiltIn {
    TQvnKeyboard &K;
    TQvnKeybFunction *Fn(const QString &Id, bool Host)
    {
        TQvnKeybFunction *f = K.Add();
        f->SetAidKey(Id);
        f->SetSendToHost(Host);
        return f;
    }
    TQvnKeybFunction *Fn(const char *Id, bool Host) { return Fn(QString::fromLatin1(Id), Host); }
    // Each bit test becomes a bool: with Mods = LC | LM, which is 20, only Left Control and Left
    // Alt are true. 0 means a plain key.
    static void Map(TQvnKeybFunction *F, unsigned Mods, int Scan)
    {
        F->AddKeyMap(Mods & LS, Mods & RS, Mods & LC, Mods & RC, Mods & LM, Mods & RM, Scan);
    }
    // Adds a new function on every call, even for an id that is present already; chords of
    // repeated calls are not merged.
    void Chords(const char *Id, bool Host, std::initializer_list<std::pair<unsigned, int>> List)
    {
        TQvnKeybFunction *f = Fn(Id, Host);
        for (const auto &[mods, scan] : List)
            Map(f, mods, scan);
    }
};

constexpr int FKeys[12] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88};

// Position 10 in the table gives PF11 on plain scan code 87 and PF23 on the same key with either
// Shift.
void AddPFKeys(BuiltIn &B)
{
    for (int i = 0; i < 12; ++i)
        BuiltIn::Map(B.Fn(QStringLiteral("PF%1").arg(i + 1), true), 0, FKeys[i]);
    for (int i = 0; i < 12; ++i) {
        TQvnKeybFunction *f = B.Fn(QStringLiteral("PF%1").arg(i + 13), true);
        BuiltIn::Map(f, LS, FKeys[i]);
        BuiltIn::Map(f, RS, FKeys[i]);
    }
}

// The cursor part both keyboards share, up to BackSpace. The 5250 keyboard adds
// the shifted arrows before the shifted keypad keys (except for DownSelect).
void AddCursorPart(BuiltIn &B, bool ArrowsFirst)
{
    B.Chords("Up", false, {{0, 328}, {0, 72}});
    B.Chords("Down", false, {{0, 336}, {0, 80}});
    B.Chords("Left", false, {{0, 331}, {0, 75}});
    B.Chords("Right", false, {{0, 333}, {0, 77}});
    const std::pair<const char *, std::pair<int, int>> selects[] = {
        {"UpSelect", {328, 72}}, {"DownSelect", {336, 80}}, {"LeftSelect", {331, 75}}, {"RightSelect", {333, 77}}};
    for (const auto &[id, keys] : selects) {
        const auto [arrow, pad] = keys;
        // Only the order of the chords differs. With ArrowsFirst, UpSelect gets 328 with both
        // Shift keys and then 72 with both; otherwise 328 and 72 with Left Shift, then both with
        // Right Shift. The order shows in DisplayName and in lookups.
        if (ArrowsFirst && std::string_view(id) != "DownSelect")
            B.Chords(id, false, {{LS, arrow}, {RS, arrow}, {LS, pad}, {RS, pad}});
        else
            B.Chords(id, false, {{LS, arrow}, {LS, pad}, {RS, arrow}, {RS, pad}});
    }
    B.Chords("ViewRuler", false, {{LM, 337}});
    B.Chords("Insert", false, {{0, 338}});
    B.Chords("Delete", false, {{0, 339}});
    B.Chords("BackSpace", false, {{0, 14}});
}

TQvnKeyboard &NewBuiltIn(TQvnKeyboards &List, const QString &Name, const QString &Kind)
{
    TQvnKeyboard *k = List.Add();
    // Set before the name, so that building the keyboard cannot lead to a question.
    k->SetLoading(true);
    k->SetKeyboardName(Name);
    // Protects it from ReadFromReader, which deletes the other keyboards, and keeps it out of
    // binary streams.
    k->SetReadOnly(true);
    k->SetKind(Kind);
    return *k;
}

} // namespace

TQvn3270KeyboardMap::TQvn3270KeyboardMap(TComponent *Owner) : TQvnCustomKeyboardMap(Owner)
{
    // The second text is the section name in stores that are not XML; keyboards saved there are
    // found only as long as it stays the same.
    Init(QStringLiteral("3270"), QStringLiteral("TQvn3270KeyboardMap"));
}

void TQvn3270KeyboardMap::BuildDefaultKeyboard(TQvnKeyboards &List) const
{
    // The keyboard takes the map's default name, by which LoadOneKeyb selects it and Assign
    // recognises it as read-only.
    BuiltIn b{NewBuiltIn(List, FDefaultKeyboardName, QStringLiteral("3270"))};
    b.Chords("Clear", true, {{0, 69}});
    AddPFKeys(b);
    b.Chords("PA1", true, {{LC, 59}});
    b.Chords("PA2", true, {{LC, 60}});
    b.Chords("PA3", true, {{LC, 61}});
    b.Chords("Dup", false, {{LC, 32}});
    b.Chords("FieldMark", false, {{LC, 33}});
    b.Chords("EraseEof", false, {{LM, 335}});
    b.Chords("Reset", false, {{LC, 29}, {LC, 19}});
    b.Chords("SysReq", true, {{LM, 311}, {LM, 55}, {LM, 0}});
    b.Chords("Enter", true, {{0, 28}, {0, 284}});
    AddCursorPart(b, false);
    b.Chords("NextLine", false, {{RC, 285}});
    b.Chords("PriorField", false, {{LS, 15}, {RS, 15}});
    b.Chords("NextField", false, {{0, 15}});
    b.Chords("Home", false, {{0, 327}, {0, 71}});
    b.Chords("End", false, {{0, 335}, {0, 79}});
    b.Chords("EraseInput", false, {{RC, 18}});
    b.Chords("ATTN", true, {{LC, 30}});
}

TQvn5250KeyboardMap::TQvn5250KeyboardMap(TComponent *Owner) : TQvnCustomKeyboardMap(Owner)
{
    Init(QStringLiteral("5250"), QStringLiteral("TQvn5250KeyboardMap"));
}

void TQvn5250KeyboardMap::BuildDefaultKeyboard(TQvnKeyboards &List) const
{
    BuiltIn b{NewBuiltIn(List, FDefaultKeyboardName, QStringLiteral("5250"))};
    // Functions are listed in lookup order. Home, FieldExit and NextLine appear twice as separate
    // functions: for Home and FieldExit the first entry answers the key, while the two NextLine
    // entries divide Left and Right Shift between them.
    b.Chords("Help", true, {{0, 69}});
    b.Chords("Home", false, {{0, 327}, {0, 71}});
    b.Chords("PgDown", true, {{0, 337}, {0, 81}});
    b.Chords("PgUp", true, {{0, 329}, {0, 73}});
    b.Chords("FieldExit", false, {{0, 78}});
    b.Chords("FieldMinus", false, {{0, 74}});
    b.Chords("FieldExit", false, {{0, 78}});
    b.Chords("SysReq", true, {{LM, 87}, {LM, 311}, {LS, 1}, {RS, 1}});
    b.Chords("TestReq", true, {{LM, 14}});
    AddPFKeys(b);
    b.Chords("PA1", true, {{LM, 338}});
    b.Chords("PA2", true, {{LM, 327}});
    b.Chords("PA3", true, {{LM, 329}});
    b.Chords("NextLine", false, {{LS, 28}});
    b.Chords("Enter", true, {{0, 284}, {0, 28}});
    AddCursorPart(b, true);
    b.Chords("NextLine", false, {{RS, 28}});
    b.Chords("PriorField", false, {{RS, 15}, {LS, 15}});
    b.Chords("NextField", false, {{0, 15}});
    b.Chords("Home", false, {{0, 327}, {0, 71}});
    b.Chords("End", false, {{0, 335}, {0, 79}});
    b.Chords("EraseInput", false, {{RC, 18}});
    b.Chords("EraseEof", false, {{RM, 335}, {RM, 79}});
    b.Chords("ATTN", true, {{LC, 30}});
    b.Chords("Print", true, {{0, 311}});
    b.Chords("Reset", false, {{LC, 29}, {LC, 19}});
    b.Chords("Dup", false, {{LC, 32}});
    b.Chords("FieldMark", false, {{LC, 33}});
}

} // namespace qvn
