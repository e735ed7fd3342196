#pragma once
// Keyboard maps: named keyboards that turn a key chord (scan code, the six
// left/right modifiers and, for keypad keys, Num Lock) into a host function id
// ("PF3", "Enter", "FieldExit") that is either an attention key for the host or
// a local editing function. A map owns keyboards, a keyboard functions, a
// function chords; each item is owned by the list of the level above. The first
// keyboard of a map is built in; the others come from a profile store, from
// keyboard files and documents, or from the editor.
//
// Files and documents: XML ("KeyboardMaps", or one "KeyboardMap"), INI keyboard
// files (".kbd"), a binary tagged-value stream, and the INI keyboard files of
// IBM Personal Communications (import and export).
//
// Everything here runs on the thread of the GUI that owns the map.

#include "foundation/uQvnXmlUtils.h"
#include "runtime/Component.h"
#include "runtime/Keyboard.h"
#include "runtime/ValueStream.h"
#include "session/uQvnFormRegistry.h"

#include <QString>

#include <memory>
#include <vector>

namespace qvn {

class TQvnProfiles;
class TQvnKeybMaps;
class TQvnKeybFunction;
class TQvnKeybFunctions;
class TQvnKeyboard;
class TQvnKeyboards;
class TQvnCustomKeyboardMap;
class TXMLMappedKeysType;
class TXMLKeyMapType;
class TXMLKeyboardMapType;
class TXMLKeyboardMapsType;

// A list that owns its items; an item knows its list, the list knows its owner.
template <typename Item, typename Owner>
class TOwnedItems {
public:
    explicit TOwnedItems(Owner *AOwner) : FOwner(AOwner) {}
    TOwnedItems(const TOwnedItems &) = delete;
    TOwnedItems &operator=(const TOwnedItems &) = delete;

    Owner *GetOwner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    // Null when out of range.
    Item *Items(int Index) const
    {
        return Index >= 0 && Index < Count() ? FItems[std::size_t(Index)].get() : nullptr;
    }
    int IndexOfItem(const Item *AItem) const
    {
        for (int i = 0; i < Count(); ++i)
            if (FItems[std::size_t(i)].get() == AItem)
                return i;
        return -1;
    }
    void Delete(int Index)
    {
        if (Index >= 0 && Index < Count())
            FItems.erase(FItems.begin() + Index);
    }
    // Frees the item (it leaves the list).
    void Remove(const Item *AItem) { Delete(IndexOfItem(AItem)); }
    void Clear() { FItems.clear(); }

protected:
    template <typename List>
    Item *Append(List *Self)
    {
        FItems.push_back(std::make_unique<Item>(Self));
        return FItems.back().get();
    }

private:
    Owner *FOwner;
    std::vector<std::unique_ptr<Item>> FItems;
};

// True when the platform keeps no left/right modifier state (never on ours; the
// lookup's generic mode is kept switchable for tests).
bool UseGenericModifiers();
void SetUseGenericModifiers(bool Value);
// The host function ids with their captions ("PgDown=Roll Up"); grows when a
// function gets an id it does not know.
QString FunctionCaption(const QString &AidKey);
bool HasFunctionCaption(const QString &AidKey);
void AddFunctionCaption(const QString &AidKey, const QString &Caption);
// Ids of every known function, in table order.
QStringList FunctionIds();
// True for the names of attention keys ("PF1", "Enter", "SysReq", ...).
bool IsAidKeyName(const QString &Name);

constexpr int KeyboardStreamVersion = 1;

// One key chord.
class TQvnKeybMap {
public:
    explicit TQvnKeybMap(TQvnKeybMaps *Collection) : FCollection(Collection) {}
    TQvnKeybMaps *GetCollection() const { return FCollection; }

    bool GetLShift() const { return FLShift; }
    void SetLShift(bool V) { FLShift = V; }
    bool GetRShift() const { return FRShift; }
    void SetRShift(bool V) { FRShift = V; }
    bool GetLControl() const { return FLControl; }
    void SetLControl(bool V) { FLControl = V; }
    bool GetRControl() const { return FRControl; }
    void SetRControl(bool V) { FRControl = V; }
    bool GetLMenu() const { return FLMenu; }
    void SetLMenu(bool V) { FLMenu = V; }
    bool GetRMenu() const { return FRMenu; }
    void SetRMenu(bool V) { FRMenu = V; }
    bool GetNumLock() const { return FNumLock; }
    void SetNumLock(bool V) { FNumLock = V; }
    // Extended keys count 256 more; 0: no key chosen yet.
    int GetScanCode() const { return FScanCode; }
    void SetScanCode(int V) { FScanCode = V; }
    bool GetProccessOnKeyUp() const { return FProccessOnKeyUp; }
    void SetProccessOnKeyUp(bool V) { FProccessOnKeyUp = V; }
    bool AnyModifier() const { return FLShift || FRShift || FLControl || FRControl || FLMenu || FRMenu || FNumLock; }

    void Assign(const TQvnKeybMap &Source);
    // "New map" for scan code 0; else the set modifiers and the key's name.
    QString GetDisplayName() const;
    void ReadFromXML(const TXMLMappedKeysType &Node);
    void WriteToXML(TXMLMappedKeysType Node) const;

private:
    TQvnKeybMaps *FCollection;
    bool FLControl = false, FLMenu = false, FRShift = false, FLShift = false, FRControl = false, FRMenu = false,
         FNumLock = false, FProccessOnKeyUp = false;
    int FScanCode = 0;
};

class TQvnKeybMaps : public TOwnedItems<TQvnKeybMap, TQvnKeybFunction> {
public:
    using TOwnedItems::TOwnedItems;
    TQvnKeybMap *Add() { return Append(this); }
    void Assign(const TQvnKeybMaps &Source);
    TQvnKeybFunction *GetFunction() const { return GetOwner(); }
    // The chords' display names joined with " or ".
    QString DisplayName() const;
};

// One host function of a keyboard.
class TQvnKeybFunction {
public:
    explicit TQvnKeybFunction(TQvnKeybFunctions *Collection);
    TQvnKeybFunctions *GetCollection() const { return FCollection; }

    // The caption from the function-name table; a write only names an id the table lacks.
    QString GetFunctionName() const { return FunctionCaption(FAidKey); }
    void SetFunctionName(const QString &Caption);
    QString GetAidKey() const { return FAidKey; }
    // Stores the id and gives an unknown id itself as its caption.
    void SetAidKey(const QString &Value);
    bool GetSendToHost() const { return FSendToHost; }
    void SetSendToHost(bool V) { FSendToHost = V; }
    TQvnKeybMaps &KeyMaps() { return FKeyMaps; }
    const TQvnKeybMaps &KeyMaps() const { return FKeyMaps; }

    void Assign(const TQvnKeybFunction &Source);
    QString GetDisplayName() const;
    void ReadFromXML(const TXMLKeyMapType &Node);
    void WriteToXML(TXMLKeyMapType Node) const;
    // Appends a chord with these flags; on key-up exactly when a modifier or Num Lock is set.
    TQvnKeybMap *AddKeyMap(bool LShift, bool RShift, bool LControl, bool RControl, bool LMenu, bool RMenu, int ScanCode,
                           bool NumLock = false);

private:
    TQvnKeybFunctions *FCollection;
    QString FAidKey;
    TQvnKeybMaps FKeyMaps;
    bool FSendToHost = false;
};

class TQvnKeybFunctions : public TOwnedItems<TQvnKeybFunction, TQvnKeyboard> {
public:
    using TOwnedItems::TOwnedItems;
    TQvnKeybFunction *Add() { return Append(this); }
    // The first function whose caption equals Name ignoring case; null when none.
    TQvnKeybFunction *FindFunction(const QString &Name) const;
    // As FindFunction; throws EQvnException "Function not exists." when none.
    TQvnKeybFunction *FunctionByName(const QString &Name) const;
    QString DisplayName() const { return QString(); }
};

// One named keyboard.
class TQvnKeyboard {
public:
    explicit TQvnKeyboard(TQvnKeyboards *Collection);
    TQvnKeyboards *GetCollection() const { return FCollection; }

    QString GetID() const { return FID; }
    void SetID(const QString &V) { FID = V; }
    QString GetKeyboardName() const { return FKeyboardName; }
    // A name another keyboard of the list has (ignoring case): while loading that
    // keyboard is freed; otherwise the user is asked for another name (EAbort when cancelled).
    void SetKeyboardName(const QString &Name);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool V) { FEnabled = V; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool V) { FReadOnly = V; }
    bool GetRemote() const { return FRemote; }
    void SetRemote(bool V) { FRemote = V; }
    QString GetKind() const { return FKind; }
    void SetKind(const QString &V) { FKind = V; }
    bool GetLoading() const { return FLoading; }
    void SetLoading(bool V) { FLoading = V; }
    int GetNameSpace() const { return FNameSpace; }
    void SetNameSpace(int V) { FNameSpace = V; }
    TQvnKeybFunctions &Functions() { return FItems; }
    const TQvnKeybFunctions &Functions() const { return FItems; }
    int Count() const { return FItems.Count(); }
    TQvnKeybFunction *Items(int Index) const { return FItems.Items(Index); }
    TQvnKeybFunction *Add() { return FItems.Add(); }

    void Assign(const TQvnKeyboard &Source);
    QString GetDisplayName() const;
    // The owning map, when the list belongs to one.
    TQvnCustomKeyboardMap *GetMap() const;

    // Lookup. KeyState null: the first chord with the scan code; Shift: only ksCtrl is read.
    TQvnKeybMap *FindFirstMap(int ScanCode, const TKeyboardState *KeyState, TKeyShiftState Shift) const;
    TQvnKeybMap *FindNextMap(const TQvnKeybMap *Map, const TKeyboardState *KeyState) const;

    // XML.
    void ReadFromXML(TXMLKeyboardMapType Node);
    TXMLKeyboardMapType WriteToXML(TXMLKeyboardMapType Node);
    TXMLKeyboardMapType WriteToXML();
    QString WriteToXMLStr();
    void ReadXML(const QString &XML);
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName);
    void ImportFromXML(TXMLKeyboardMapType Node);
    // ".kbd" files. Reading raises EQvnException for a file that cannot be read,
    // and for one whose Profile id is not "KBD" or that has neither an id nor a
    // Functions section; the keyboard keeps its functions then.
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName) const;
    void SaveToIBMPersonalCommunications(const QString &FileName) const;
    // Into the owning map's store (XML stores only).
    void WriteToProfile();

    // Binary form: the published values as a property list.
    void WriteProperties(ValueWriter &Writer) const;
    void ReadProperty(const QString &Name, ValueReader &Reader);

private:
    TQvnKeyboards *FCollection;
    TQvnKeybFunctions FItems;
    QString FKeyboardName;
    bool FEnabled = true;
    bool FReadOnly = false;
    bool FRemote = false;
    QString FKind;
    QString FID;
    bool FLoading = false;
    int FNameSpace = 0;
};

// The keyboards of a map (or of the editor's working copy, with no map).
class TQvnKeyboards : public TOwnedItems<TQvnKeyboard, TQvnCustomKeyboardMap> {
public:
    using TOwnedItems::TOwnedItems;
    TQvnKeyboard *Add() { return Append(this); }
    // Exact name; -1 when absent.
    int IndexOf(const QString &Name) const;
    void Assign(const TQvnKeyboards &Source);
    int GetKeyboardIndex() const { return fKeyboardIndex; }
    // Ignored when Index >= Count.
    void SetKeyboardIndex(int Index);
    QString GetKbNameIndex() const { return FKbNameIndex; }
    // Only a name a keyboard has.
    void SetKbNameIndex(const QString &Name);
    // Null when empty: a key is then unmapped.
    TQvnKeyboard *CurrentKeyboard();

private:
    int fKeyboardIndex = 0;
    QString FKbNameIndex;
};

// Asks the user for another keyboard name; false when cancelled.
using TKeyboardNameAsker = std::function<bool(const QString &Caption, const QString &Prompt, QString &Name)>;
// The question a forms layer installs; without one a name clash cancels.
void SetKeyboardNameAsker(TKeyboardNameAsker Asker);
bool AskKeyboardName(const QString &Caption, const QString &Prompt, QString &Name);

// The keyboard map editor as the map sees it; the forms library registers it.
class TQvnKeyboardEditorForm {
public:
    virtual ~TQvnKeyboardEditorForm() = default;
    virtual void SetKeyboardMap(TQvnCustomKeyboardMap *Map) = 0;
    // Shows the dialog modally until it is closed.
    virtual void Execute() = 0;
    // The edited keyboards, active one selected.
    virtual const TQvnKeyboards &Keyboards() const = 0;
    // The name shown in its keyboard list.
    virtual QString SelectedName() const = 0;
};
using TQvnKeyboardEditorForms = TFormRegistry<TQvnKeyboardEditorForm>;

class TQvnCustomKeyboardMap : public TComponent {
    Q_OBJECT
public:
    explicit TQvnCustomKeyboardMap(TComponent *Owner = nullptr);
    ~TQvnCustomKeyboardMap() override;

    TQvnKeyboards &Keyboards() { return FKeyboards; }
    const TQvnKeyboards &Keyboards() const { return FKeyboards; }
    TQvnKeyboard *CurrentKeyboard() { return FKeyboards.CurrentKeyboard(); }
    int GetKeyboardIndex() const { return FKeyboards.GetKeyboardIndex(); }
    void SetKeyboardIndex(int Index) { FKeyboards.SetKeyboardIndex(Index); }
    // The name of the current keyboard.
    QString GetCurrentProfile();
    QString GetKind() const { return FKind; }
    int GetKeyboardsCount() const { return FKeyboardsCount; }
    QString GetKbNameIndex() const { return FKbNameIndex; }
    void SetKbNameIndex(const QString &Name) { LoadOneKeyb(Name); }

    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    void SetQvnProfiles(TQvnProfiles *Store);
    // "KeyboardMaps" with an XML store, else the class name.
    QString GetSubKey() const;
    QString GetDefaultKeyboardName() const { return FDefaultKeyboardName; }
    void SetDefaultKeyboardName(const QString &Name);
    bool GetPersistDefaultKeyboard() const { return FPersistDefaultKeyboard; }
    void SetPersistDefaultKeyboard(bool Value);

    // The built-in keyboard, then the store's; selects index 0 or the store's current one.
    virtual void LoadKeyboards();
    // Only the keyboard of that name (the built-in one when nothing is stored).
    virtual void LoadOneKeyb(const QString &Name);
    void ReadFromProfile();
    void WriteToProfile(const TQvnKeyboards &Keyboards);
    void WriteCurrentProfile(const QString &Name);
    void FixKbds() {}
    // Opens the editor and takes its keyboards over; true when a store was written.
    bool ShowEditor();

    // XML documents.
    void ReadFromXML(const TXMLKeyboardMapsType &Node);
    TXMLKeyboardMapsType WriteToXML();
    QString WriteToXMLStr();
    void ReadXML(const QString &XML);
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName);
    // Binary streams.
    void ReadFromReader(ValueReader &Reader);
    void WriteToWriter(ValueWriter &Writer, const TQvnKeyboards *Keyboards = nullptr, const QString &Name = QString());
    // Never throws: a damaged stream keeps what was read and is logged.
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream);
    // IBM Personal Communications keyboard files.
    void LoadFromIBMPersonalCommunications(const QString &FileName);
    void SaveToIBMPersonalCommunications(const QString &FileName);

    // The built-in keyboard of this map's kind, appended to List.
    virtual void BuildDefaultKeyboard(TQvnKeyboards &List) const = 0;

protected:
    // Two-phase construction: the derived constructor sets the kind and loads.
    void Init(const QString &Kind, const QString &ClassName);
    void RemoveStaleProfiles(const TQvnKeyboards &Keyboards);
    TQvnKeyboards FKeyboards{this};
    TQvnProfiles *FQvnProfiles = nullptr;
    QString FSubKey;
    int FKeyboardsCount = 1;
    QString FKind;
    QString FDefaultKeyboardName = QStringLiteral("[Standard]");
    bool FPersistDefaultKeyboard = false;
    QString FKbNameIndex;

    void Notification(TComponent *Component, TOperation Operation) override;
};

class TQvn3270KeyboardMap : public TQvnCustomKeyboardMap {
public:
    explicit TQvn3270KeyboardMap(TComponent *Owner = nullptr);
    void BuildDefaultKeyboard(TQvnKeyboards &List) const override;
};

class TQvn5250KeyboardMap : public TQvnCustomKeyboardMap {
public:
    explicit TQvn5250KeyboardMap(TComponent *Owner = nullptr);
    void BuildDefaultKeyboard(TQvnKeyboards &List) const override;
};

// Reads a keyboard list written by WriteKeyboards: keyboards are appended to List
// (cleared first when it holds any).
void ReadCollection(ValueReader &Reader, TQvnKeyboards &List);
void WriteCollection(ValueWriter &Writer, const TQvnKeyboards &List);

} // namespace qvn
