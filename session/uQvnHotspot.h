#pragma once
// Hotspot sets: screen text matched by patterns that becomes clickable fields.
//
// A set (TQvnHotspots) holds hotspots (TQvnHotspot): a screen area, a regular
// expression or a list of pattern items, a display style with colours, and the
// action (a key string) that a click sends. A session bound to a set runs
// Execute with the host fields of every new screen (and on Refresh), on the main
// thread, with its screen lock held and no other lock: the protected text is
// matched and each match becomes a TQvnHotSpotField spliced into that list.
//
// A hotspot field refers to its hotspot weakly: a click on a field whose hotspot
// was freed since (the set changed or was reloaded) does nothing.
//
// Sets are kept in a profile store (XML mode: one profile per hotspot in the
// section "HotSpots"; compound-file mode: the set's binary form as one profile),
// in ".qvh" files (the binary form) and in hotspot documents (uQvnHotspot_xml).
// Everything here runs on one thread (the main thread) at a time.

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnConsts.h"
#include "runtime/Component.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnEmulatorIntf.h"
#include "session/uQvnFormRegistry.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")

namespace qvn {

class IXMLHotspotItemType;
class IXMLHotspotSubItemType;
class IXMLHotspotsType;
class TQvnHotspots;
class TQvnProfiles;
class TStream;

// "Plain", "Link", "Button", "Hover"; hsNone gives the empty text.
QString HotspotViewAsToText(TQvnHotspotViewAs Value);
// The text forms compared without regard to case ("Hoover" is read as Hover),
// else the integer the text holds; hsNone for anything else.
TQvnHotspotViewAs TextToHotspotViewAs(const QString &Text);
// Any other value is hsNone.
TQvnHotspotViewAs IntToHotspotViewAs(int Value);
// The default colours of a style.
TColor HotspotDefaultFg(TQvnHotspotViewAs Value);
TColor HotspotDefaultBg(TQvnHotspotViewAs Value);

// A pattern item of a hotspot.
struct THotSpotItem {
    THotSpotItem(QString Pattern, QString ActionFieldData, QString ActionFieldDataVT, int ActionType,
                 bool CaseSensitive, bool LeadingSpace, bool TrailingSpace, bool IsRegExp);
    // An "Item" element: absent flags read CaseSensitive, LeadingSpace and IsRegExp
    // true and TrailingSpace false; an absent or unreadable Type reads 0.
    explicit THotSpotItem(IXMLHotspotSubItemType &Node);
    // The item's alternative of the hotspot's expression.
    QString Expression() const;

    QString FActionFieldData;
    QString FPattern;
    int FActionType = 0; // 0: the action is keys
    bool FLeadingSpace = true;
    bool FTrailingSpace = false;
    bool FCaseSensitive = true;
    bool FIsRegExp = true;
    QString FActionFieldDataVT;
};
using THotspotItemList = std::vector<std::unique_ptr<THotSpotItem>>;

class TQvnHotspot {
public:
    // Active, a new Id, ViewAs hsButton; with a set, its area and ViewAs.
    explicit TQvnHotspot(TQvnHotspots *Set = nullptr);

    // Every value but the items.
    void Assign(const TQvnHotspot &Source);

    bool GetActive() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    int GetStartRow() const { return FStartRow; }
    void SetStartRow(int v) { FStartRow = v; }
    int GetStartCol() const { return FStartCol; }
    void SetStartCol(int v) { FStartCol = v; }
    int GetEndRow() const { return FEndRow; }
    void SetEndRow(int v) { FEndRow = v; }
    int GetEndCol() const { return FEndCol; }
    void SetEndCol(int v) { FEndCol = v; }
    QString GetDescription() const { return FDescription; }
    void SetDescription(const QString &v) { FDescription = v; }
    QString GetActionFieldData() const { return FActionFieldData; }
    void SetActionFieldData(const QString &v) { FActionFieldData = v; }
    QString GetActionFieldDataVT() const { return FActionFieldDataVT; }
    void SetActionFieldDataVT(const QString &v) { FActionFieldDataVT = v; }
    QString GetPattern() const { return FPattern; }
    void SetPattern(const QString &v) { FPattern = v; }
    bool GetReadOnly() const { return FReadOnly; }
    int GetNameSpace() const { return FNameSpace; }
    TColor GetColor() const { return FFgColor; }
    void SetColor(TColor v) { FFgColor = v; }
    TColor GetBackground() const { return FBgColor; }
    void SetBackground(TColor v) { FBgColor = v; }
    TQvnHotspotViewAs GetViewAs() const { return FViewAs; }
    // Also sets both colours to the style's defaults.
    void SetViewAs(TQvnHotspotViewAs v);
    QUuid GetId() const { return FGuid; }
    // From its text form; an unreadable text leaves the Id as it is.
    void SetId(const QString &Text);
    QString GetToolbar() const { return FToolbar; }
    void SetToolbar(const QString &v) { FToolbar = v; }
    TQvnHostTypes GetAllowedIn() const { return FAllowedIn; }
    void SetAllowedIn(TQvnHostTypes v) { FAllowedIn = v; }
    THotspotItemList &GetItems() { return FItems; }
    const THotspotItemList &GetItems() const { return FItems; }
    TQvnHotspots *GetComponentOwner() const { return FComponentOwner; }

    // The hotspot document of this hotspot alone.
    void ReadXML(const QString &Xml);
    QString WriteToXMLStr() const;
    void ReadFromXML(IXMLHotspotItemType &Node);
    void WriteToXML(IXMLHotspotItemType &Node) const;
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName) const;

    // Its profile (named by Description) in the set's store, XML mode.
    void ReadProfile(const QString &Name);
    void WriteProfile();
    void DeleteProfile();
    void Commit();

    // Matches the rows of Lines (index 0 = row 1) in its area and splices a
    // hotspot field per match into HostFields; true when a row matched. The
    // fields' text and actions are bytes of ANSI code page AnsiCp (the session's).
    bool Match(const QStringList &Lines, THostFields *HostFields, int AnsiCp);
    // A click on Field: the set's OnHotspotPressed decides; then the action goes
    // to the session or the emulator control (IQvnEmulator) that reported it (Sender).
    void ExecuteAction(QObject *Sender, TQvnHotSpotField *Field);

private:
    friend class TQvnHotspotItems;
    TQvnProfiles *Store() const;
    QString Expression() const;
    void MakeField(class TRegExpr &Regex, int Row, int FirstCol, THostFields *HostFields, int AnsiCp);
    QString ActionFor(class TRegExpr &Regex, const QString &Text, int &ActionType) const;

    TQvnHotspots *FComponentOwner = nullptr;
    bool FActive = true;
    int FStartRow = 0, FEndCol = 0, FEndRow = 0, FStartCol = 0;
    QString FDescription;
    QString FActionFieldData;
    QString FPattern;
    bool FReadOnly = false;
    int FNameSpace = 0;
    TColor FFgColor = 0;
    TColor FBgColor = 0;
    TQvnHotspotViewAs FViewAs = hsButton;
    QUuid FGuid;
    QString FToolbar;
    THotspotItemList FItems;
    TQvnHostTypes FAllowedIn{ht3270, ht5250, htVt};
    QString FActionFieldDataVT;
};

// The hotspots of a set, in order; they are shared so that fields can refer to
// them weakly.
class TQvnHotspotItems {
public:
    explicit TQvnHotspotItems(TQvnHotspots *Owner) : FOwner(Owner) {}

    int Count() const { return int(FItems.size()); }
    // nullptr outside 0..Count-1.
    TQvnHotspot *Items(int Index) const;
    // A new hotspot with the set's area and ViewAs, last / at Index (clamped).
    TQvnHotspot *Add();
    TQvnHotspot *Insert(int Index);
    void Delete(int Index);
    void Remove(TQvnHotspot *Item);
    void Clear();
    int IndexOf(const TQvnHotspot *Item) const;
    // The hotspot as its fields refer to it (empty when it is not one of these).
    std::weak_ptr<TQvnHotspot> Shared(const TQvnHotspot *Item) const;

    bool Match(const QStringList &Lines, THostFields *HostFields, int AnsiCp);
    // The binary form of the hotspots; reading checks every count and length
    // against the bytes left and raises EReadError on a corrupt stream, leaving
    // the hotspots unchanged.
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream) const;

private:
    void Adopt(TQvnHotspot &Item);
    TQvnHotspots *FOwner;
    std::vector<std::shared_ptr<TQvnHotspot>> FItems;
};

// The editor dialog as the set knows it (a forms library registers it).
class THotspotEditor {
public:
    virtual ~THotspotEditor() = default;
    virtual void SetQvnHotSpots(TQvnHotspots *Value) = 0;
    // The native window to embed into; 0 runs the dialog modally.
    virtual void SetHandleParent(quintptr Value) = 0;
    virtual void Edit() = 0;
};
using THotspotEditorRegistry = TFormRegistry<THotspotEditor>;

class TQvnHotspots : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int StartRow READ GetStartRow WRITE SetStartRow)
    Q_PROPERTY(int StartCol READ GetStartCol WRITE SetStartCol)
    Q_PROPERTY(int EndRow READ GetEndRow WRITE SetEndRow)
    Q_PROPERTY(int EndCol READ GetEndCol WRITE SetEndCol)
    Q_PROPERTY(qvn::HotspotEnums::TQvnHotspotViewAs ViewAs READ GetViewAs WRITE SetViewAs)
    Q_PROPERTY(QString HotspotName READ GetHotspotName WRITE SetHotspotName)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
public:
    using THotSpotPressedEvent = std::function<void(TQvnHotSpotField *Sender, bool &ExecuteDefault)>;

    explicit TQvnHotspots(TComponent *AOwner = nullptr);
    ~TQvnHotspots() override;

    // Area, ViewAs, sub-key, name, store and a copy of every hotspot.
    void Assign(TQvnHotspots *Source);

    // Matches the protected, visible text of the screen held by HostFields and
    // splices a hotspot field into HostFields for each match. The screen's bytes
    // are text of ANSI code page AnsiCp (the session's GetAnsiCodePage).
    virtual void Execute(THostFields *HostFields, int AnsiCp);

    int GetStartRow() const { return FStartRow; }
    void SetStartRow(int v) { FStartRow = v; }
    int GetStartCol() const { return FStartCol; }
    void SetStartCol(int v) { FStartCol = v; }
    int GetEndRow() const { return FEndRow; }
    void SetEndRow(int v) { FEndRow = v; }
    int GetEndCol() const { return FEndCol; }
    void SetEndCol(int v) { FEndCol = v; }
    TQvnHotspotViewAs GetViewAs() const { return FViewAs; }
    void SetViewAs(TQvnHotspotViewAs v) { FViewAs = v; }
    TQvnHotspotItems &GetItems() { return FItems; }
    QString GetHotspotName() const { return FHotspotName; }
    // Empty: the area becomes 0 and ViewAs hsNone; otherwise, unless loading,
    // the hotspots are cleared and the profile of that name is read.
    void SetHotspotName(const QString &Value);
    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    // A different store is bound and its current profile read.
    void SetQvnProfiles(TQvnProfiles *Value);
    // "HotSpots" in XML mode, else "QvnHotspots".
    QString GetSubKey() const;

    THotSpotPressedEvent OnHotspotPressed;

    void ReadProfile(const QString &Name);
    // Writes the set; in XML mode also deletes the writable namespaces' profiles
    // of hotspots no longer in the set. "Property QvnProfiles is empty!" without a store.
    void WriteProfile(const QString &Name);
    void GetDefaultProfile();
    void Commit();

    // The ".qvh" file; a missing file is not read, and its name becomes HotspotName.
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName);
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream);

    void ReadXML(const QString &Xml);
    QString WriteToXMLStr() const;
    void ReadFromXML(IXMLHotspotsType &Node);
    void WriteToXML(IXMLHotspotsType &Node) const;
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName) const;

    // Opens the registered editor on this set; without one nothing happens.
    void ShowEditor(quintptr ParentHandle);

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    bool XmlMode() const;
    void SetQvnProfilesField(TQvnProfiles *Value);
    void CleanRemovedProfiles();

    int FEndCol = 0, FEndRow = 0, FStartRow = 0, FStartCol = 0;
    TQvnHotspotItems FItems{this};
    TQvnHotspotViewAs FViewAs = hsNone;
    QString FSubKey = QStringLiteral("QvnHotspots");
    QString FHotspotName;
    TQvnProfiles *FQvnProfiles = nullptr;
};

} // namespace qvn
