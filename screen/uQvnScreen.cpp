/*
 * Shows a host screen as a grid of character cells and turns mouse and clipboard actions into
 * selections, text and edits. ShowScreen lays the session's fields into FCells, where a cell holds
 * a byte and the index of its field. AddRowCells turns cells into draw commands and a hash of each
 * cell's look; RequestChangedCells compares those hashes to ask for the changed pixels, and
 * paintEvent draws them. Other changes mark cells with PaintCell and then call RequestPaint. Edits
 * go into the cells, not into the field's data, and GetModifiedData collects them. Cells count
 * from 0, field rows and columns from 1.
 */
#include "screen/uQvnScreen.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "screen/uQvnScreenEdIntf.h"
#include "screen/uQvnScreen_xml.h"
#include "session/uQvnComApi.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

namespace qvn {

namespace {

// Trailing characters the modified-data rules drop; #0, #28 and #30 stop the trimming.
bool Trimmable(char c)
{
    const auto u = std::uint8_t(c);
    return c == ' ' || (u >= 1 && u <= 31 && u != 28 && u != 30);
}

// Cuts from the end up to the first character that must stay. "AB" with two spaces gives "AB",
// while "AB", a NUL and two spaces loses the spaces but keeps the NUL.
QByteArray TrimTrailing(const QByteArray &s)
{
    int n = int(s.size());
    while (n > 0 && Trimmable(s[n - 1]))
        --n;
    return s.left(n);
}

// The 5250 attribute an extended byte stands for; 0 for none.
int Attr5250Of(std::uint8_t Eab)
{
    static const std::pair<std::uint8_t, int> table[] = {
        {0x20, 0x20}, {0xA0, 0x21}, {0x38, 0x22}, {0xB8, 0x23}, {0x24, 0x24}, {0xA4, 0x25}, {0x3C, 0x26},
        {0x10, 0x28}, {0x90, 0x29}, {0x50, 0x2A}, {0xD0, 0x2B}, {0x14, 0x2C}, {0x94, 0x2D}, {0x54, 0x2E},
        {0x2A, 0x30}, {0xAA, 0x31}, {0x32, 0x32}, {0xB2, 0x33}, {0x2C, 0x34}, {0xAC, 0x35}, {0x34, 0x36},
        {0x18, 0x38}, {0x98, 0x39}, {0x08, 0x3A}, {0x88, 0x3B}, {0x1C, 0x3C}, {0x9C, 0x3D}, {0x0C, 0x3E}};
    for (auto [e, a] : table)
        if (e == Eab)
            return a;
    return 0;
}

// Host colour numbers 1..7 in the order of the extended colours.
constexpr THSExtendedColors HostColour[8] = {ecLime, ecBlue, ecRed, ecFuchsia, ecLime, ecAqua, ecYellow, ecWhite};

} // namespace

// The order of the steps matters: the scalers are built on FScreenProps, and SetRowCount at the
// end uses both scalers and the viewport. The viewport gets its callback before the scalers exist,
// which is why ViewportChanged tests FFontScaler.
TQvnScreen::TQvnScreen(QWidget *Parent) : QWidget(Parent)
{
    // Qt does not erase an opaque widget before a paint, so paintEvent must fill the background of
    // each area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends moves only while a button is held, and the hotspot look under the
    // mouse in mouseMoveEvent would not work.
    setMouseTracking(true);
    fViewPort = std::make_unique<TScreenViewport>([this] { ViewportChanged(); });
    FDisplayArea = std::make_unique<TScreenViewport>(nullptr);
    FScreenProps = std::make_unique<TScreenProps>();
    FScreenProps->FConnType = FConnType;
    FScreenProps->FFontAutoSize = true;
    FHostFields = std::make_unique<TQVNFields>();
    FScreenProps->SetStyle(spStandard);
    // The factory default is the Standard style until Loaded takes the restored one.
    FScreenProps->SaveFactoryDefault();
    FScreenProps->FName = FProfile;
    FFontScaler = std::make_unique<TQvnFontScaler>(FScreenProps.get());
    FGrapScaler = std::make_unique<TQvnFontScaler>(FScreenProps.get(), true);
    FFontScaler->SetCharacterSpacing(FScreenProps->FCharSpacing);
    FFontScaler->SetRowSpacing(FScreenProps->FRowSpacing);
    SetRowCount(24);
    FCells.Clear();
}

TQvnScreen::~TQvnScreen() = default;

// Runs the work of one event and stops what it throws, because exceptions must not pass through
// Qt's event handling. The text stays in FLastError and goes to the log. What the work had changed
// before the throw is not undone.
void TQvnScreen::Guarded(const char *Where, const std::function<void()> &Work)
{
    try {
        Work();
    } catch (const std::exception &e) {
        FLastError = QString::fromUtf8(e.what());
        MsgLog(1, QStringLiteral("Screen %1: %2").arg(QLatin1String(Where), FLastError));
    } catch (...) {
        FLastError = QStringLiteral("unknown error");
        MsgLog(1, QStringLiteral("Screen %1: %2").arg(QLatin1String(Where), FLastError));
    }
}

// ---------------------------------------------------------------- showing a screen

void TQvnScreen::SetQvnFields(THostFields *Fields)
{
    FHostFields->FreeFields();
    if (Fields) {
        FHostFields->Assign(Fields);
        SetRowCount(Fields->GetRows());
    }
    ShowScreen();
}

void TQvnScreen::ClearCells()
{
    FSentFieldShapes.clear();
    FCells.Clear();
}

// Two opposite corners are enough, as PaintCell widens one bounding rectangle. No pixels are asked
// for here; the caller does that.
void TQvnScreen::MarkAll()
{
    PaintCell(0, 0);
    PaintCell(GetColCount() - 1, FRowCount - 1);
}

// Writes one field into the grid: its index and bytes into the cells it covers, and a marker into
// its attribute cell, 1 for a text field and 2 for a graphic one. Other methods tell attribute
// cells from text by these two buffer values.
void TQvnScreen::LayField(int Index, TQvnField *F)
{
    // Fields outside the grid are skipped; screens may come from untrusted trace files.
    if (F->GetRow() < 1 || F->GetCol() < 1)
        return;
    const int cols = GetColCount(), rows = FRowCount;
    const int col0 = F->GetCol() - 1 - gCx, row0 = F->GetRow() - 1;
    if (cols <= 0 || rows <= 0 || col0 < 0 || col0 >= cols || row0 >= rows)
        return;
    const bool graphic = F->GetAttr().Has(attGraphic);
    // A text field has its attribute in the cell before its text, a graphic field in its own first
    // cell. With 80 columns, text that starts in cell (0, 3) has its attribute in (79, 2), and
    // text that starts in (0, 0) wraps round to the last cell of the grid.
    int ac = graphic ? col0 : col0 - 1, ar = row0;
    if (ac < 0) {
        ac = cols - 1;
        if (--ar < 0)
            ar = rows - 1;
    }
    // The marker goes into a free cell only, so the text of a field laid earlier is not
    // overwritten by the attribute of the next one.
    if (FCells.Field(ac, ar) == -1)
        FCells.Set(ac, ar, graphic ? 2 : 1, std::int16_t(Index));
    const QByteArray data = F->GetData();
    const int start = row0 * cols + col0;
    // Capping the length at the grid's size keeps start + k small even for a huge length. Text
    // runs on into the next row: with 80 columns, five bytes from cell (78, 1) fill (78, 1), (79,
    // 1), (0, 2), (1, 2) and (2, 2).
    const int len = std::min(F->GetLen(), rows * cols);
    for (int k = 0; k < len; ++k) {
        const int p = start + k;
        const int c = p % cols, r = p / cols;
        if (r >= rows)
            break;
        // The index is written even where a graphic marker stays in the buffer, so that cell still
        // leads to its field while its byte is left out.
        FCells.SetField(c, r, std::int16_t(Index));
        if (FCells.Buf(c, r) == 2)
            continue;
        // Where the data is shorter than the field, a text field gets NULs in the rest, which
        // clears bytes of fields laid before it. A graphic field leaves those bytes as they are.
        if (k < data.size())
            FCells.SetBuf(c, r, std::uint8_t(data[k]));
        else if (!graphic)
            FCells.SetBuf(c, r, 0);
    }
}

// Lays out the current fields from nothing. Fields go in by rising index, so a later one takes the
// cells it shares with an earlier one, and the error line is put over them last. The end compares
// looks instead of repainting everything, so a host screen that differs in a few cells costs a few
// small updates.
void TQvnScreen::ShowScreen()
{
    SetBlinkingTimer();
    if (OnFieldSelected)
        OnFieldSelected(nullptr);
    if (FConnType != "TN5250")
        FScreenProps->FUseInvalidCharsAsMask = false;
    if (isVisible() && isEnabled() && FFocusOnPaint)
        setFocus();
    ClearSelection();
    ClearCells();
    FBlinkBlank = false;
    THostFields *fields = GetQvnFields();
    if (!fields)
        return;
    {
        // The session's fields: the reader's read hook looks at the flags.
        const ScreenGuard screen(FQvnCom);
        // A field flagged as modified loses the flag when its data trims to nothing, for example
        // three spaces. Data that holds a NUL keeps the flag, because the trimming stops there.
        for (int i = 0; i < fields->GetCount(); ++i) {
            TQvnField *f = fields->GetItems(i);
            if (f && f->GetModified() && TrimTrailing(f->GetData()).isEmpty())
                f->SetModified(false);
        }
    }
    // The handler runs after the cells are cleared and before the fields are laid, so what it
    // changes in the fields is part of this layout. It also runs after the guard above has ended.
    if (OnDoScreenMatching)
        OnDoScreenMatching(nullptr);
    FOriginalCursorPos = fields->GetCursorPos() - 1;
    // The cells hold the index as a signed 16-bit number, in which -1 means no field and lower
    // values the error field. The limit keeps a long field list from reaching those negative
    // values.
    for (int i = 0; i < fields->GetCount() && i < 0x7FFF; ++i)
        if (TQvnField *f = fields->GetItems(i))
            LayField(i, f);
    FMaxTabOrder = 0;
    if (THostFields *edit = GetEditFields())
        for (int i = 0; i < edit->GetCount(); ++i)
            if (TQvnField *f = edit->GetItems(i); f && f->GetEditable())
                FMaxTabOrder = std::max(FMaxTabOrder, f->GetTabOrder());
    if (THostBasicField *err = fields->GetErrorField()) {
        if (FErrorLine != 0)
            err->SetRow(FErrorLine);
        err->SetEab(0);
        PutErrorField(err);
    }
    RequestChangedCells();
}

// Takes over a whole row for the message: the row is blanked and freed, then the message cells get
// the field index -2, which GetHostField maps back to the error field. With empty data the cells
// stay as they are and just the repaint is asked for.
void TQvnScreen::PutErrorField(THostBasicField *F)
{
    if (!F)
        return;
    const int cols = GetColCount();
    const int row0 = F->GetRow() - 1, col0 = F->GetCol() - 1;
    if (row0 < 0 || row0 >= FRowCount || col0 < 0 || col0 >= cols)
        return;
    QByteArray data = F->GetData();
    if (!data.isEmpty()) {
        for (int c = 0; c < cols; ++c)
            FCells.Set(c, row0, ' ', -1);
        // The marker takes the field's own cell and the text starts one to the right. In column 1
        // of an 80-column screen the marker is in cell 0 and at most 79 characters fill cells 1 to
        // 79.
        data.truncate(std::max(0, cols - F->GetCol()));
        FCells.Set(col0, row0, 1, -2);
        for (int k = 0; k < data.size(); ++k)
            FCells.Set(F->GetCol() + k, row0, std::uint8_t(data[k]), -2);
    }
    PaintCell(col0, row0);
    PaintCell(cols - 1, row0);
    RequestPaint();
}

// Removes the message by emptying the field's data, and then restores the fields that start in its
// row from the field list. Without a message, or with row 0, nothing is touched.
void TQvnScreen::CleanErrorField()
{
    THostFields *fields = GetQvnFields();
    THostBasicField *err = fields ? fields->GetErrorField() : nullptr;
    if (!err || err->GetLen() == 0 || err->GetRow() == 0)
        return;
    err->SetRawData({});
    const int row0 = err->GetRow() - 1;
    const int cols = GetColCount();
    // The row must be freed before the fields are laid again, since LayField puts an attribute
    // marker into a free cell only.
    for (int c = 0; c < cols; ++c)
        FCells.Set(c, row0, 0, -1);
    for (int i = 0; i < fields->GetCount(); ++i)
        if (TQvnField *f = fields->GetItems(i); f && f->GetRow() - 1 == row0)
            LayField(i, f);
    PaintCell(0, row0);
    PaintCell(cols - 1, row0);
    RequestPaint();
}

// Empties the cells but leaves the field list alone, so the next ShowScreen brings the fields
// back.
void TQvnScreen::ClearScreen()
{
    ClearSelection();
    ClearCells();
    MarkAll();
    update();
}

// Finds the field of a cell through the index that LayField or PutErrorField left there. Null
// comes back for a negative position, a free cell and an index outside the field list, so callers
// must test the result.
TQvnField *TQvnScreen::GetHostField(int Col, int Row)
{
    if (Col < 0 || Row < 0)
        return nullptr;
    const int index = FCells.Field(Col, Row);
    if (index == -1)
        return nullptr;
    if (index < -1) {
        THostFields *fields = GetQvnFields();
        THostBasicField *err = fields ? fields->GetErrorField() : nullptr;
        // Looking up a message cell can change the error field: a row of 0 or below the grid
        // becomes the last row, so that callers can compute with its position.
        if (err && (err->GetRow() == 0 || err->GetRow() > FRowCount))
            err->SetRow(FRowCount);
        return err;
    }
    return GetHostFieldInt(index);
}

TQvnField *TQvnScreen::GetHostFieldInt(int Index)
{
    THostFields *fields = GetQvnFields();
    if (!fields || Index < 0 || Index >= fields->GetCount())
        return nullptr;
    return fields->GetItems(Index);
}

// Collects outlines around the fields that have a test type or a template of exactly 1; a template
// of 1 decides the pen before the test type does. The outlines are painted by AddOverlays and last
// until the next call or until ClearCells.
void TQvnScreen::ShowSentFields()
{
    FSentFieldShapes.clear();
    if (THostFields *fields = GetQvnFields()) {
        for (int i = 0; i < fields->GetCount(); ++i) {
            TQvnField *f = fields->GetItems(i);
            // The cast of a null pointer gives null, so it may come before the test of f.
            auto *hb = dynamic_cast<THostBasicField *>(f);
            if (!f || !((hb && hb->GetTestType() != tfNone) || f->GetTemplate() == 1))
                continue;
            const TColor pen = f->GetTemplate() == 1 ? 0x0080FF : (hb && hb->GetTestType() == tfRequired) ? 0x0000FF : 0x00FFFF;
            // The shape is in cells from 0 and one row high. A field in column 10 with length 5
            // covers cells 9 to 13, and a length of 0 still gives one cell.
            FSentFieldShapes.push_back({QRect(f->GetCol() - 1, f->GetRow() - 1, std::max(1, f->GetLen()), 1), pen});
        }
    }
    update();
}

void TQvnScreen::SetHideFields(bool Value)
{
    if (Value == FHideFields)
        return;
    FHideFields = Value;
    update();
}

void TQvnScreen::SetScreenStyle(TScreenStyle Style)
{
    FScreenProps->SetStyle(Style);
    FFontScaler->SetCharacterSpacing(FScreenProps->FCharSpacing);
    FFontScaler->SetRowSpacing(FScreenProps->FRowSpacing);
    TryResize(0, 0);
    update();
}

// ---------------------------------------------------------------- style persistence

void TQvnScreen::ReadFromXML(screenstyle::TXMLScreenLayoutType Layout) { FScreenProps->ReadFromXML(Layout); }

screenstyle::TXMLScreenLayoutType TQvnScreen::WriteToXML() { return FScreenProps->WriteToXML(); }

void TQvnScreen::ReadXML(const QString &Text)
{
    ReadFromXML(screenstyle::GetScreenLayout(TXmlDocument::ParseText(InsertXMLEncoding(Text))));
}

QString TQvnScreen::WriteToXMLStr() { return WriteToXML().Node().Xml(); }

void TQvnScreen::LoadFromXMLFile(const QString &FileName) { ReadFromXML(screenstyle::LoadScreenLayout(FileName)); }

void TQvnScreen::SaveToXMLFile(const QString &FileName)
{
    WriteToXML().Node().Document()->SaveLatin1ToFile(FileName);
}

QString TQvnScreen::GetSubKey() const
{
    if (FQvnProfiles && FQvnProfiles->GetStreamingType() == stXML)
        return QStringLiteral("ScreenStyles");
    if (!FSubKey.isEmpty())
        return FSubKey;
    // The class name without its namespace and leading "T".
    QString name = QString::fromLatin1(metaObject()->className());
    // "qvn::TQvnScreen" becomes "TQvnScreen" here and "QvnScreen" below. Without a colon
    // lastIndexOf gives -1, so the cut starts at 0 and the name stays whole.
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    return name.mid(1);
}

// Makes the named style the current one: first the factory values, then the built-in values if the
// name is one of the two special ones, then what the store has under that name. The name is taken
// over even when the store gives nothing. While designing, just the names and the ruler change.
void TQvnScreen::ReadProfile(const QString &Name)
{
    if (!FDesigning) {
        TScreenProps &p = *FScreenProps;
        p.RevertToFactoryDefault(0);
        if (SameText(Name, p.FTarvixName))
            p.RevertToFactoryDefault(3);
        else if (SameText(Name, p.FGuiName))
            p.RevertToFactoryDefault(1);
        if (FQvnProfiles) {
            // A profile the store cannot give leaves the style as reset.
            if (FQvnProfiles->GetStreamingType() == stXML) {
                Guarded("read style profile", [&] {
                    const QString text = FQvnProfiles->Read(GetSubKey(), Name, QString(), QString());
                    // WriteProfile passes this namespace back to the store, so it has to be asked
                    // for right after the read it belongs to.
                    FNameSpace = FQvnProfiles->GetNamespaceIndex();
                    if (!text.isEmpty())
                        ReadXML(text);
                });
            } else {
                Guarded("read style profile", [&] {
                    TMemoryStream data;
                    FQvnProfiles->Read(GetSubKey(), Name, data);
                    p.LoadFromStream(data);
                    p.FIdName = Name;
                    FProfile = Name;
                    update();
                });
            }
            setFont(p.GetFont());
        }
        RefreshScaler();
    }
    FProfile = Name;
    FScreenProps->FName = Name;
    SetRulerType(FScreenProps->FRulerType);
}

// Saves the current style under a name, as a stream or as XML by the kind of store. Without a
// store it throws instead of returning quietly, so the caller learns that nothing was saved.
void TQvnScreen::WriteProfile(const QString &Name)
{
    if (!FQvnProfiles)
        throw EQvnException(_(SProfilesIsEmpty));
    TScreenProps &p = *FScreenProps;
    // Saved under another name than its Id was read with: a profile of its own.
    if (p.FIdName.compare(Name, Qt::CaseInsensitive) != 0) {
        p.NewId();
        p.FIdName = Name;
    }
    if (FQvnProfiles->GetStreamingType() == stOLEDOC) {
        TMemoryStream data;
        p.SaveToStream(data);
        FQvnProfiles->Write(GetSubKey(), Name, data);
        return;
    }
    // No namespace yet: the store takes the first writable one, and raises when there is none.
    p.FName = Name;
    // This form of Write is not passed the name, unlike the stream form, so FName has to be set
    // before the text is made.
    FQvnProfiles->Write(GetSubKey(), WriteToXMLStr(), FNameSpace);
}

// Reads the store's current style, or the standard one if the store names none. A name that is
// already in use is not read again. During loading nothing happens here; Loaded calls
// SetQvnProfiles once more to catch up.
void TQvnScreen::GetDefaultProfile()
{
    if (FLoading || !FQvnProfiles)
        return;
    QString name = FQvnProfiles->GetCurrent(GetSubKey());
    if (name.isEmpty())
        name = FScreenProps->FStandardName;
    if (name != FProfile)
        ReadProfile(name);
    FProfile = name;
}

TQvnProfiles *TQvnScreen::GetQvnProfiles() const { return FQvnProfiles.data(); }

void TQvnScreen::SetQvnProfiles(TQvnProfiles *Store)
{
    FQvnProfiles = Store;
    GetDefaultProfile();
}

QString TQvnScreen::GetProfile() const { return FDesigning ? FProfile : FScreenProps->FName; }

// While loading or designing just the name is kept, and Loaded later hands it back to this method
// to read the style. An empty name stands for the standard style.
void TQvnScreen::SetProfile(const QString &Value)
{
    if (FLoading || FDesigning) {
        FProfile = Value;
        return;
    }
    FProfile = Value.isEmpty() ? FScreenProps->FStandardName : Value;
    ReadProfile(FProfile);
    FScreenProps->FName = FProfile;
    RefreshStyle();
}

// The Id's name follows when it belongs to the current style. WriteProfile under the new name then
// finds the two equal and keeps the Id; otherwise it would make a new one.
void TQvnScreen::RenameStyle(const QString &Name)
{
    TScreenProps &p = *FScreenProps;
    if (SameText(p.FIdName, FProfile) || SameText(p.FIdName, p.FName))
        p.FIdName = Name;
    FProfile = p.FName = Name;
}

void TQvnScreen::RefreshScaler()
{
    FFontScaler->EnumFontSizes();
    TryResize(0, 0);
    update();
}

void TQvnScreen::RefreshStyle()
{
    setFont(FScreenProps->GetFont());
    SetRulerType(FScreenProps->FRulerType);
    RefreshScaler();
}

// Finishes the setup once the properties are restored. The order counts: the restored profile is
// read first, then that state is saved as the factory default, and only then may the store's
// current style replace it.
void TQvnScreen::Loaded()
{
    // Must come first, since SetProfile and GetDefaultProfile do no reading while this flag is
    // set.
    FLoading = false;
    SetProfile(FProfile);
    TryResize(GetClientWidth(), GetClientHeight());
    SaveFactoryDefault();
    SetQvnProfiles(FQvnProfiles);
    setFont(FScreenProps->GetFont());
    if (!FDesigning)
        if (TScreenHost *panel = HostPanel())
            panel->SetControl(this);
}

bool TQvnScreen::ShowEditor()
{
    std::unique_ptr<TQvnScreenStyleDialog> dialog = TQvnScreenStyleDialogs::Point().New();
    if (!dialog || !dialog->Execute(*this))
        return false;
    // The dialog may have changed the font or the spacing, so the cell size is worked out again.
    TryResize(0, 0);
    return true;
}

// ---------------------------------------------------------------- geometry

TScreenHost *TQvnScreen::HostPanel() const
{
    // The search goes past the direct parent because a scroll area puts its widget inside a
    // viewport widget of its own. The cast goes from QWidget sideways to the interface, which
    // needs the dynamic form.
    for (QWidget *p = parentWidget(); p; p = p->parentWidget())
        if (auto *panel = dynamic_cast<TScreenHost *>(p))
            return panel;
    return nullptr;
}

int TQvnScreen::GetColWidth() { return FColWidth = FFontScaler->GetCellWidth(); }
int TQvnScreen::GetRowHeight() { return FRowHeight = FFontScaler->GetCellHeight(); }

// The width that the session reports wins over FColCount. The result is kept within the cell
// buffer and can be 0, so code that divides by it returns early or uses at least 1.
int TQvnScreen::GetColCount()
{
    const int n = FQvnCom ? FQvnCom->GetCols() : FColCount;
    return std::clamp(n, 0, TScreenCells::MaxCols);
}

void TQvnScreen::SetColCount(int Value)
{
    if (Value <= 0 || Value == FColCount)
        return;
    ViewportChanged();
    FColCount = std::min(Value, TScreenCells::MaxCols);
    FFontScaler->SetCols(FColCount);
    FGrapScaler->SetCols(FColCount);
    TryResize(0, 0);
    update();
    // Keeps the left edge and moves the right one: 132 columns with left column 1 give right
    // column 132.
    fViewPort->SetRightCol(FColCount + fViewPort->GetLeftCol() - 1);
    // Cleared last, because the viewport's callback may have raised the flag during the steps
    // above.
    FViewportChanged = false;
}

// Sets the number of rows and carries the viewport and both scalers along. For TN5250 one row is
// added below the requested ones when the viewport reaches down to the last of them, so FRowCount
// can be one more than Value.
void TQvnScreen::SetRowCount(int Value)
{
    if (Value <= 0)
        return;
    // One row of the buffer is held back so that the extra TN5250 row still fits.
    Value = std::min(Value, TScreenCells::MaxRows - 1);
    const int extra = (FConnType == "TN5250" && Value <= fViewPort->GetBottomRow()) ? 1 : 0;
    if (Value == FRowCount && fViewPort->GetBottomRow() != FRowCount + extra)
        fViewPort->SetBottomRow(FRowCount + extra);
    // With a TN5250 screen at FRowCount 24 and viewport rows 1 to 24, a request for 24 rows has
    // moved the bottom row to 25 above; 24 differs from 24 - 1, so FRowCount becomes 25. A second
    // request for 24 finds 24 equal to 25 - 1 and changes nothing.
    if (Value != FRowCount - extra) {
        // A viewport that ended at the old last row is stretched or shrunk to the new one; one
        // that the user or a caller had set to a smaller part keeps its bottom.
        if (fViewPort->GetBottomRow() == FRowCount)
            fViewPort->SetBottomRow(Value + extra + fViewPort->GetTopRow() - 1);
        FRowCount = Value + extra;
        const int rows = fViewPort->GetBottomRow() - fViewPort->GetTopRow() + 1;
        FFontScaler->SetRows(rows);
        FGrapScaler->SetRows(rows);
        TryResize(0, 0);
        update();
        FViewportChanged = false;
    }
}

void TQvnScreen::SetConnType(const QByteArray &Value)
{
    FConnType = Value;
    FScreenProps->FConnType = Value;
    SetRowCount(FRowCount);
}

int TQvnScreen::GetRealLeftMargin()
{
    // When centred, the free width is shared by both sides: 800 pixels with 80 columns of 9 leave
    // 80, so the margin is 40.
    return FCenterDisplay ? (width() - GetColWidth() * FColCount) / 2 : FLeftMargin;
}

int TQvnScreen::GetRealTopMargin()
{
    return FCenterDisplay ? (height() - GetRowHeight() * FRowCount) / 2 : FTopMargin;
}

int TQvnScreen::GetClientWidth() const
{
    // Centring takes the margin off on both sides, otherwise it is taken off on the left only. A
    // width of exactly 799 counts as 800, with no margin taken off.
    const int k = FCenterDisplay ? 2 : 1;
    return width() == 799 ? 800 : width() - k * FLeftMargin;
}

int TQvnScreen::GetClientHeight() const
{
    const int k = FCenterDisplay ? 2 : 1;
    return height() - k * FTopMargin;
}

// Turns a position counted from 0 into a cell inside the viewport, going round its edges. With 80
// columns and viewport columns 11 to 70, position 75 is right of the edge and moves to cell (10,
// 1), while position 85 is left of it and moves back to (69, 0). Without columns it gives 1 and 1.
void TQvnScreen::CalcColRow(int Pos, int &Col, int &Row)
{
    const int cols = GetColCount();
    if (cols == 0) {
        Col = Row = 1;
        return;
    }
    Col = Pos % cols;
    Row = Pos / cols;
    const TScreenViewport &v = *fViewPort;
    const int top = v.GetTopRow() - 1, bottom = v.GetBottomRow() - 1, left = v.GetLeftCol() - 1,
              right = v.GetRightCol() - 1;
    if (Col < left) {
        --Row;
        if (Row < top) {
            Row = bottom;
            Col += cols;
        } else {
            Col = right;
        }
    } else if (Col > right) {
        ++Row;
        Col = left;
        if (Row > bottom)
            Row = top;
    }
    if (Row > bottom)
        Row = top;
    else if (Row < top)
        Row = bottom;
}

// Takes a cell relative to the viewport, so callers first subtract its left and top. QRect corners
// are inclusive, hence the -1: with cells of 9 by 18 and no margins, cell (1, 0) covers x 9 to 17
// and y 0 to 17. Neighbours touch without overlap, which AddTextRun relies on when it joins runs.
QRect TQvnScreen::CellRect(int Col, int Row)
{
    const int w = GetColWidth(), h = GetRowHeight(), l = GetRealLeftMargin(), t = GetRealTopMargin();
    return QRect(QPoint(w * Col + l, h * Row + t), QPoint(w * (Col + 1) + l - 1, h * (Row + 1) + t - 1));
}

// The reverse of CellRect, but the result is a grid cell with the viewport's offset already added.
// It is not limited to the grid, so callers check it or pass it to something that does. A cell
// size of 0 gives -1. The division rounds toward zero: with margin 40 and width 9, x = 35 still
// gives column 0 of the viewport and x = 30 the one before.
QPoint TQvnScreen::MouseCoord(int X, int Y)
{
    const int w = GetColWidth(), h = GetRowHeight();
    const int col = w == 0 ? -1 : (X - GetRealLeftMargin()) / w + fViewPort->GetLeftCol() - 1;
    const int row = h == 0 ? -1 : (Y - GetRealTopMargin()) / h + fViewPort->GetTopRow() - 1;
    return {col, row};
}

// Fits the fonts to the given area, with 0 standing for the client size. The selection is dropped
// first because its pixels were worked out from the old cell size. Both scalers get the same area
// so that graphic characters match the text, and the result is that of the text scaler.
bool TQvnScreen::TryResize(int W, int H)
{
    ClearSelection();
    if (W == 0)
        W = GetClientWidth();
    if (H == 0)
        H = GetClientHeight();
    FFontScaler->SetCharacterSpacing(FScreenProps->FCharSpacing);
    FFontScaler->SetRowSpacing(FScreenProps->FRowSpacing);
    FFontScaler->SetFixedDisplaySize(FFixedDisplaySize);
    const bool result = FFontScaler->SetClientArea(H, W);
    FGrapScaler->SetFixedDisplaySize(FFixedDisplaySize);
    FGrapScaler->SetClientArea(H, W);
    DrawSelectionRect();
    return result;
}

void TQvnScreen::ViewportChanged()
{
    const TScreenViewport &v = *fViewPort;
    // The flag means that part of a 24 by 80 screen is cut off. Rows 1 to 27 with columns 1 to 132
    // leave it false, while rows 2 to 24 set it.
    FViewportChanged = !(v.GetTopRow() < 2 && v.GetLeftCol() < 2 && v.GetBottomRow() >= 24 && v.GetRightCol() >= 80);
    const int rows = v.GetBottomRow() - v.GetTopRow() + 1;
    if (FFontScaler) {
        FFontScaler->SetRows(rows);
        FGrapScaler->SetRows(rows);
    }
    if (FViewportChanged && OnViewPortChanged)
        OnViewPortChanged(this);
}

QSize TQvnScreen::sizeHint() const
{
    const QFontMetrics metrics(FScreenProps->GetFont());
    return {2 * FLeftMargin + 80 * metrics.horizontalAdvance(QLatin1Char('W')), 2 * FTopMargin + 24 * metrics.height()};
}

void TQvnScreen::CheckFontSizes()
{
    FFontScaler->EnumFontSizes();
    FGrapScaler->EnumFontSizes();
}

void TQvnScreen::resizeEvent(QResizeEvent *)
{
    Guarded("resize", [&] {
        TryResize(GetClientWidth(), GetClientHeight());
        if (OnResize)
            OnResize(this);
    });
}

// ---------------------------------------------------------------- colours

void TQvnScreen::GetAttrColor(TQVNFieldAttribute Attrs, std::uint8_t Eab, TColor &Fg, TColor &Bg,
                              TFontStyles &Style, TExtAttr &Ext)
{
    // Works out how a field looks from its attributes and one extended byte. Base colours come
    // first, then the byte's effects, then hiding, and reverse video last. Each step overrides the
    // ones before it, so their order is part of the rules.
    const TScreenProps &p = *FScreenProps;
    const bool unprot = Attrs.Has(attUnProtected);
    const bool editBack = unprot && !Attrs.Has(attByPass);
    Ext = 0;
    Style = 0;
    Fg = 0;
    Bg = editBack ? p.FEditBackColor : p.FBackColor;
    // Chooses a basic colour by high or normal intensity and by protection. With neither intensity
    // set, the black and the plain style from above remain.
    auto base = [&] {
        if (Attrs.Has(attHigh)) {
            Fg = unprot ? p.FBasicColors.FUHColor : p.FBasicColors.FPHColor;
            Style = unprot ? p.FBasicColors.FUHStyle : p.FBasicColors.FPHStyle;
        } else if (Attrs.Has(attNormal)) {
            Fg = unprot ? p.FBasicColors.FUNColor : p.FBasicColors.FPNColor;
            Style = unprot ? p.FBasicColors.FUNStyle : p.FBasicColors.FPNStyle;
        }
    };
    auto flags = [&] {
        if ((Eab & 0x04) && (Attrs.Has(attDisplay) || unprot))
            Ext |= eaUnderline;
        if (Eab & 0x80)
            Ext |= eaReverse;
        if (Eab & 0x40)
            Ext |= eaBlinking;
        if (Eab & 0x02)
            Ext |= eaColumnSeparator;
        if (Eab & 0x01)
            Fg = Bg;
    };
    // Three bits of the byte are a colour number: 0x10 gives 2, which HostColour maps to ecRed. A
    // 0 means that the byte sets no colour.
    const int colour = (Eab >> 3) & 7;
    // Under the 3270 rule the extended byte is laid over the basic colours. Under the 5250 rule a
    // byte other than 0 replaces them, through the attribute table.
    const bool rule3270 = FConnType == "TN3270" || !p.FUse5250Attributes;
    if (rule3270) {
        base();
        if (Eab != 0) {
            flags();
            if (colour != 0) {
                Fg = p.FHostExtendedColors.FExColor[HostColour[colour]];
                // A palette entry of clNone stands for the background, so such text cannot be
                // seen.
                if (Fg == clNone)
                    Fg = editBack ? p.FEditBackColor : p.FBackColor;
                // A bold basic style outranks the style of the extended colour, so a
                // high-intensity field does not lose its weight when the host colours it.
                if (!(Style & fsBold))
                    Style = p.FHostExtendedColors.FExColorStyle[HostColour[colour]];
            }
        }
    } else if (Eab == 0) {
        base();
    } else {
        flags();
        if (const int a = Attr5250Of(Eab))
            Fg = p.GetAttr5250Color(a);
    }
    // Hiding comes after the colour choice, which would otherwise bring the text back. Equal
    // colours also stay equal through the swap below.
    if (Attrs.Has(attInvisible) || Attrs.Has(attNonDisplay))
        Fg = Bg;
    if (Ext & eaReverse) {
        std::swap(Fg, Bg);
        // After the swap Bg holds the former text colour. A displayed field with a colour number
        // then takes its text colour from the separate set of reverse colours, and clNone again
        // stands for the background.
        if (Attrs.Has(attDisplay) && colour != 0) {
            Fg = p.FHostExtendedColors.FExColorBack[HostColour[colour]];
            if (Fg == clNone)
                Fg = unprot ? p.FEditBackColor : p.FBackColor;
        }
    }
}

// Gives a hotspot its own look over the colours already worked out. The style and effects of the
// field are dropped first, even for hsNone. Own colours of clNone keep those of the field. Plain,
// link and button looks replace a text colour that equals its background, since a hotspot on
// hidden text must still be seen.
void TQvnScreen::ApplyHotspotLook(TQvnHotSpotField *F, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext)
{
    const TScreenProps &p = *FScreenProps;
    Style = 0;
    Ext = 0;
    const auto view = F->GetViewAs();
    if (view == hsNone)
        return;
    if (view != hsHover) {
        if (F->GetForeground() != clNone)
            Fg = F->GetForeground();
        if (F->GetBackground() != clNone)
            Bg = F->GetBackground();
    }
    switch (view) {
    case hsPlain:
        if (Fg == Bg) {
            Fg = p.FBasicColors.FPNColor;
            Style = p.FBasicColors.FPNStyle;
        }
        break;
    case hsLink:
        Ext = eaUnderline;
        if (Fg == Bg) {
            // Blue is the usual link colour; where the text is already blue, it turns red so that
            // it stands out from its former background.
            Fg = Fg == clBlue ? clRed : clBlue;
            Bg = p.FBackColor;
        }
        break;
    case hsButton:
        Ext = eaButton;
        if (Fg == Bg) {
            Fg = clBtnText;
            Bg = clBtnFace;
        }
        break;
    case hsHover:
        // The hover look depends on SetHoverField, so mouseMoveEvent has to repaint both the field
        // left and the field entered.
        if (FButtonOver && FButtonField == F) {
            if (F->GetBackground() != p.FBackColor)
                Bg = F->GetBackground();
            if (F->GetForeground() != clNone) {
                Fg = F->GetForeground();
                Ext = eaUnderline;
            }
        }
        break;
    default: break;
    }
}

void TQvnScreen::GetAttrColor(TQvnField *Field, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext)
{
    Ext = 0;
    Fg = Bg = FScreenProps->FBackColor;
    if (!Field)
        return;
    GetAttrColor(Field->GetAttr(), Field->GetEab(), Fg, Bg, Style, Ext);
    if (auto *hot = dynamic_cast<TQvnHotSpotField *>(Field))
        ApplyHotspotLook(hot, Fg, Bg, Style, Ext);
}

void TQvnScreen::GetAttrColor(int Col, int Row, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext,
                              TQvnField *&Field)
{
    Style = 0;
    Fg = Bg = FScreenProps->FBackColor;
    Ext = 0;
    Field = nullptr;
    TQvnField *f = GetHostField(Col, Row);
    // A text field's attribute cell is reported without a field and in the background colour, so
    // no decoration is made for it.
    if (!f || FCells.Buf(Col, Row) == 1)
        return;
    Field = f;
    GetAttrColor(f, Fg, Bg, Style, Ext);
}

int TQvnScreen::OffsetInField(const TQvnField *Field, int Col, int Row)
{
    const int cols = GetColCount();
    // Both places are counted along the whole grid, so fields that run over a row end work too.
    // With 80 columns and a field whose first cell is (78, 1), cell (1, 2) gives 161 - 158 = 3.
    // Cells before the field give a negative offset, which callers must check.
    return Row * cols + Col - ((Field->GetRow() - 1) * cols + Field->GetCol() - 1 - gCx);
}

// Works out the look of one cell. The field's look is the start, and where the field has an
// extended byte for this very position, the look is worked out again from that byte. Cells of the
// error field have a negative index and keep the field's look.
void TQvnScreen::ColourAt(int Col, int Row, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext,
                          TQvnField *&Field)
{
    GetAttrColor(Col, Row, Fg, Bg, Style, Ext, Field);
    if (!Field || FCells.Field(Col, Row) < 0)
        return;
    const QByteArray &eabs = Field->GetEabs();
    const int k = OffsetInField(Field, Col, Row);
    if (k < 0 || k >= eabs.size())
        return;
    std::uint8_t e = std::uint8_t(eabs[k]);
    const bool rule3270 = FConnType == "TN3270" || !FScreenProps->FUse5250Attributes;
    // Under the 3270 rule a position's 0x01 is a graphic escape, not "foreground = background".
    const bool graphic = rule3270 && (e & 0x01);
    if (graphic)
        e &= 0xFE;
    // This starts again from the attributes and so wipes the hotspot look, which therefore has to
    // be applied a second time.
    GetAttrColor(Field->GetAttr(), e, Fg, Bg, Style, Ext);
    if (auto *hot = dynamic_cast<TQvnHotSpotField *>(Field))
        ApplyHotspotLook(hot, Fg, Bg, Style, Ext);
    // Set last, because both GetAttrColor and ApplyHotspotLook reset Ext.
    if (graphic)
        Ext |= eaGraphic;
}

// ---------------------------------------------------------------- painting

void TQvnScreen::PaintCell(int Col, int Row)
{
    // Widens the pending rectangle to take in one more cell; -1 means that nothing is pending. It
    // asks for no pixels, so a RequestPaint or update has to follow.
    if (FInitialRow < 0 || Row < FInitialRow)
        FInitialRow = Row;
    if (Row > FFinalRow)
        FFinalRow = Row;
    if (FInitialCol < 0 || Col < FInitialCol)
        FInitialCol = Col;
    if (Col > FFinalCol)
        FFinalCol = Col;
}

QRect TQvnScreen::PendingRange() const
{
    if (FInitialRow < 0)
        return {};
    return QRect(QPoint(FInitialCol, FInitialRow), QPoint(FFinalCol, FFinalRow));
}

QRect TQvnScreen::RangePixels(int Row0, int Col0, int Row1, int Col1)
{
    const int top0 = fViewPort->GetTopRow() - 1, left0 = fViewPort->GetLeftCol() - 1;
    // A range over several rows is widened to the full width, as text that wraps from cell 70 of
    // one row to cell 5 of the next would otherwise be cut. The few pixels added around it cover
    // the edges that AddRunDecorations draws outside a field.
    if (Row1 > Row0) {
        Col0 = left0;
        Col1 = GetColCount() - 1;
    }
    return CellRect(Col0 - left0, Row0 - top0).united(CellRect(Col1 - left0, Row1 - top0)).adjusted(-3, -2, 3, 2);
}

void TQvnScreen::RequestPaint()
{
    if (FInitialRow < 0)
        return;
    // The pending range is kept here; paintEvent resets it when the pixels are drawn.
    update(RangePixels(FInitialRow, FInitialCol, FFinalRow, FFinalCol));
}

bool TQvnScreen::BlinkHidesText(TQvnField *Field) const
{
    return FBlinkBlank && Field && Field->GetBlinking() && Field->GetVisible() && FScreenProps->FEnableBlinking;
}

QString TQvnScreen::ToUnicode(char c) const
{
    return AnsiToUnicode(QByteArray(1, c), FAnsiCodePage);
}

// Gives the character to draw for a cell. Graphic cells map to the range from U+F000, so code 0xC4
// becomes U+F0C4. Other bytes go through the table of the current code page, after the cases that
// show a blank or a substitute sign.
QChar TQvnScreen::CellChar(int Col, int Row, TQvnField *Field, TExtAttr Ext)
{
    const std::uint8_t b = FCells.Buf(Col, Row);
    if (Ext & eaGraphic) {
        // A live session's text holds a plain stand-in; the field keeps the host's code.
        std::uint8_t code = b;
        if (Field) {
            const QByteArray &codes = Field->GetGraphicCodes();
            const int k = OffsetInField(Field, Col, Row);
            if (k >= 0 && k < codes.size() && codes[k] != '\0')
                code = std::uint8_t(codes[k]);
        }
        return QChar(char16_t(0xF000 + code));
    }
    if (BlinkHidesText(Field))
        return QLatin1Char(' ');
    // The two control bytes that Trimmable refuses to trim have signs of their own here; the
    // others below 32 show as blanks.
    if (b == 0x1C)
        return QChar(char16_t(0xA4));
    if (b == 0x1E)
        return QLatin1Char(';');
    if (b < 32)
        return QLatin1Char(' ');
    // The 256 characters are converted once per code page, as a full paint asks for thousands of
    // them. A byte without a conversion becomes a space.
    if (FCharTablePage != FAnsiCodePage) {
        for (int i = 0; i < 256; ++i) {
            const QString u = ToUnicode(char(i));
            FCharTable[std::size_t(i)] = u.isEmpty() ? u' ' : u.at(0).unicode();
        }
        FCharTablePage = FAnsiCodePage;
    }
    return QChar(FCharTable[b]);
}

TDrawFonts TQvnScreen::DrawFonts()
{
    TDrawFonts f;
    f.Text = FFontScaler->GetFont();
    f.Bold = f.Text;
    f.Bold.setBold(true);
    f.Graphic = FGrapScaler->GetFont();
    f.CellWidth = GetColWidth();
    f.CellHeight = GetRowHeight();
    f.Baseline = FFontScaler->Baseline();
    return f;
}

// Adds the lines and edges of one run after its text, so that they lie over the text's background.
// Underline and column lines follow the run, while edges follow the whole field on that row,
// whichever part of it the run covers.
void TQvnScreen::AddRunDecorations(TDrawList &List, const QRect &Run, TQvnField *F, int Col, int Row, TColor Fg,
                                   TExtAttr Ext)
{
    const TScreenProps &p = *FScreenProps;
    const int cols = GetColCount();
    const bool reverse = (Ext & eaReverse) != 0;
    const bool editFrame = F && F->GetEditable() && !F->GetAttr().Has(attByPass) && p.FEditBorderStyle != ebsNone;
    const bool reverseFrame = reverse && p.FReverseStyle != ebsNone;
    if ((Ext & eaUnderline) && !(FAutoHideUnderline && (reverseFrame || editFrame)))
        List.push_back({TDrawKind::Underline, Run, Fg});
    if (Ext & eaColumnSeparator) {
        TDrawCommand c{TDrawKind::ColumnLines, Run, Fg};
        // A run needs one line more than it has cells: 45 pixels with cells of 9 give 5 cells and
        // 6 lines. The lower limit of 1 prevents a division by 0.
        c.Count = Run.width() / std::max(1, GetColWidth()) + 1;
        List.push_back(c);
    }
    if (!F)
        return;
    // The field's cells on its row, within the viewport.
    const int left0 = fViewPort->GetLeftCol() - 1, top0 = fViewPort->GetTopRow() - 1;
    const int first = F->GetCol() - 1 - gCx;
    const int last = std::min(first + F->GetLen() - 1, fViewPort->GetRightCol() - 1);
    // The box is cut to the viewport on both sides, because CellRect would otherwise return pixels
    // beyond it.
    QRect field = CellRect(std::max(first, left0) - left0, Row - top0).united(CellRect(last - left0, Row - top0));
    if (reverse && p.FReverseStyle == ebs3D)
        List.push_back({TDrawKind::RaisedEdge, field.adjusted(-2, 0, 2, 0)});
    if (editFrame) {
        if (p.FEditBorderStyle == ebs3D) {
            List.push_back({TDrawKind::SunkenEdge, field.adjusted(-2, 0, 2, 1)});
        } else {
            TDrawCommand c{TDrawKind::PlainEdge, field, 0x808080};
            // Fields that continue one another leave out the edge between them, so the parts read
            // as one frame. The left edge comes back in column 1, and the right edge when the
            // field runs past the last column, as with column 70 and length 20 on 80 columns,
            // where 89 is more than 80.
            c.Sides = sdTop | sdBottom;
            if (F->GetSameFieldPrior() < 0 || F->GetCol() == 1)
                c.Sides |= sdLeft;
            if (F->GetSameFieldNext() < 0 || F->GetCol() + F->GetLen() - 1 > cols)
                c.Sides |= sdRight;
            List.push_back(c);
        }
    }
    if (Ext & eaButton) {
        const bool pressed = FButtonClicking && FButtonField == F;
        List.push_back({pressed ? TDrawKind::SunkenEdge : TDrawKind::RaisedEdge, field});
    }
    (void)Col;
}

void TQvnScreen::AddTextRun(TDrawList &List, TDrawCommand Run)
{
    // Only a run that is still the last command may grow: decorations after it must keep their order.
    auto blank = [](const TDrawCommand &c) { return !c.Graphic && BlankText(c.Text); };
    if (!List.empty()) {
        TDrawCommand &last = List.back();
        const bool joins = last.Kind == TDrawKind::Text && last.Bg == Run.Bg && last.Rect.top() == Run.Rect.top() &&
                           last.Rect.height() == Run.Rect.height() && last.Rect.right() + 1 == Run.Rect.left();
        const bool sameLook = last.Fg == Run.Fg && last.Bold == Run.Bold && last.Graphic == Run.Graphic;
        // Blank text has no ink, so its foreground does not matter for joining. A red "AB", two
        // green blanks and a red "CD" on one background become a single command; joined runs mean
        // fewer text calls.
        if (joins && (sameLook || blank(Run) || blank(last))) {
            // A blank run that grows by visible text must take over that text's look, or the text
            // would be drawn in the colour of the blanks.
            if (!sameLook && blank(last)) {
                last.Fg = Run.Fg;
                last.Bold = Run.Bold;
                last.Graphic = Run.Graphic;
            }
            last.Rect.setRight(Run.Rect.right());
            last.Text += Run.Text;
            return;
        }
    }
    List.push_back(std::move(Run));
}

namespace {

// Adds one value to a running hash, and the order of the calls counts. Multiplication carries
// changes upward only, so the shift brings some of the high bits down again.
constexpr std::uint64_t Mix(std::uint64_t h, std::uint64_t v)
{
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// What a decoration adds to the look of each cell of its run. Lines along the run
// depend on how runs were cut only in their extent, which the cells already say.
std::uint64_t DecorationLook(const TDrawCommand &c)
{
    std::uint64_t h = Mix(std::uint64_t(c.Kind) + 1, c.Fg);
    if (c.Kind == TDrawKind::Underline || c.Kind == TDrawKind::ColumnLines)
        return h;
    // Two coordinates share one 64-bit value. The casts to unsigned 32 bits keep a negative one
    // from filling the other's half with its sign.
    h = Mix(h, std::uint64_t(std::uint32_t(c.Rect.left())) << 32 | std::uint32_t(c.Rect.right()));
    h = Mix(h, std::uint64_t(std::uint32_t(c.Rect.top())) << 32 | std::uint32_t(c.Rect.bottom()));
    return Mix(h, c.Sides);
}

} // namespace

bool TQvnScreen::BoldAvailable() const
{
    if (TScreenHost *panel = HostPanel())
        return panel->GetBoldAvailable();
    return FBoldAvailable;
}

// Keeps both look arrays in step with the grid. In FPaintedLook a 0 means that the shown look is
// unknown, and AddRowCells does not store a 0, so after a change of size each cell that is built
// counts as changed.
void TQvnScreen::FitLooks()
{
    const std::size_t cells = std::size_t(std::max(0, GetColCount()) * std::max(0, FRowCount));
    if (FLookCols == GetColCount() && FBuiltLook.size() == cells)
        return;
    FLookCols = GetColCount();
    FBuiltLook.assign(cells, 0);
    FPaintedLook.assign(cells, 0);
}

// Splits one row into runs of equal look, adds their draw commands, and stores a hash of each
// cell's look in FBuiltLook. Painting and comparing both come through here, so they cannot
// disagree about what a cell looks like. Cells outside the viewport or grid are passed over.
void TQvnScreen::AddRowCells(TDrawList *List, int r, int From, int To, bool Bold)
{
    const TScreenViewport &v = *fViewPort;
    const int top0 = v.GetTopRow() - 1, left0 = v.GetLeftCol() - 1;
    const int cols = GetColCount();
    if (r < std::max(0, top0) || r > std::min(v.GetBottomRow() - 1, FRowCount - 1))
        return;
    const int from = std::max({From, left0, 0}), to = std::min({To, cols - 1, v.GetRightCol() - 1});
    FitLooks();
    std::uint64_t *look = FBuiltLook.data() + std::size_t(r) * std::size_t(cols);
    if (FHideFields) {
        // Hidden fields give no commands, and one common look of 1 marks these cells as plain
        // background.
        if (from <= to)
            std::fill(look + from, look + to + 1, 1);
        return;
    }
    // Without a list only the looks are wanted; the decorations still make them.
    TDrawList decorationsOnly;
    TDrawList &out = List ? *List : decorationsOnly;
    QString text;
    int c = from;
    // A run starts at c and grows while the next cell has the same field, is no attribute cell and
    // has the same look. Cells without a field are runs of one, which AddTextRun can join
    // afterwards.
    while (c <= to) {
        TColor fg, bg;
        TFontStyles style;
        TExtAttr ext;
        TQvnField *field;
        ColourAt(c, r, fg, bg, style, ext, field);
        int end = c + 1;
        text.resize(0);
        text += CellChar(c, r, field, ext);
        if (field && FCells.Buf(c, r) != 1) {
            const int index = FCells.Field(c, r);
            // Without colours of its own per position, a field looks the same in every cell.
            const bool sameLook = field->GetEabs().isEmpty();
            while (end <= to && FCells.Field(end, r) == index && FCells.Buf(end, r) != 1) {
                if (!sameLook) {
                    TColor fg2, bg2;
                    TFontStyles style2;
                    TExtAttr ext2;
                    TQvnField *f2;
                    ColourAt(end, r, fg2, bg2, style2, ext2, f2);
                    if (fg2 != fg || bg2 != bg || style2 != style || ext2 != ext)
                        break;
                }
                text += CellChar(end, r, field, ext);
                ++end;
            }
        }
        QRect rect = CellRect(c - left0, r - top0).united(CellRect(end - 1 - left0, r - top0));
        // A field that starts outside the display area is blanked as a whole, though its
        // background and decorations stay. The limits count from 1, as the field's row and column
        // do.
        if (FUseDisplayArea && field) {
            const TScreenViewport &d = *FDisplayArea;
            if (field->GetRow() < d.GetTopRow() || field->GetRow() > d.GetBottomRow() ||
                field->GetCol() < d.GetLeftCol() || field->GetCol() > d.GetRightCol())
                text.fill(QLatin1Char(' '));
        }
        const bool bold = Bold && (style & fsBold), graphic = (ext & eaGraphic) != 0;
        if (List) {
            TDrawCommand t{TDrawKind::Text, rect, fg, bg, text};
            t.Bold = bold;
            t.Graphic = graphic;
            AddTextRun(*List, std::move(t));
        } else {
            // The list is emptied for each run, so that the decorations counted below belong to
            // this run alone.
            decorationsOnly.clear();
        }
        const std::size_t decorations = out.size();
        AddRunDecorations(out, rect, field, c, r, fg, ext);
        // A blank cell shows its background only, whatever its foreground.
        const std::uint64_t ink = Mix(Mix(fg, bold), graphic);
        std::uint64_t base = Mix(0, bg);
        for (std::size_t i = decorations; i < out.size(); ++i)
            base = Mix(base, DecorationLook(out[i]));
        for (int k = c; k < end; ++k) {
            const char16_t ch = text[k - c].unicode();
            // A space takes the base look, without its foreground. Two blanks on the same
            // background with different text colours thus have equal hashes, and a change between
            // them asks for no repaint.
            const std::uint64_t h = ch == u' ' && !(ext & eaGraphic) ? base : Mix(Mix(base, ink), ch);
            // 0 is reserved for "unknown" in FPaintedLook, so a hash that happens to be 0 is
            // stored as 1.
            look[k] = h ? h : 1;
        }
        c = end;
    }
}

// Adds what lies above the cells: field outlines, ruler and selection, in this order. None of it
// is part of the cells' looks, so RequestChangedCells does not notice a change here, and the ruler
// and selection methods ask for their own pixels.
void TQvnScreen::AddOverlays(TDrawList &List)
{
    const int top0 = fViewPort->GetTopRow() - 1, left0 = fViewPort->GetLeftCol() - 1;
    for (const auto &[cells, pen] : FSentFieldShapes) {
        const QRect r = CellRect(cells.left() - left0, cells.top() - top0)
                            .united(CellRect(cells.right() - left0, cells.top() - top0));
        List.push_back({TDrawKind::Outline, r, pen});
    }
    if (FRulerShown.x() >= 0 && FScreenProps->FRulerType != rtNone) {
        QRect vert, horz;
        RulerLines(FRulerShown, vert, horz);
        const auto type = FScreenProps->FRulerType;
        if (type == rtCrossHair || type == rtVertical)
            List.push_back({TDrawKind::Ruler, vert});
        if (type == rtCrossHair || type == rtHorizontal)
            List.push_back({TDrawKind::Ruler, horz});
    }
    if (!prSel.isEmpty())
        List.push_back({TDrawKind::Selection, prSel});
    if (OnDrawHotAreas)
        OnDrawHotAreas(this);
}

// Hands out the commands for the pending cells and then clears the pending range, so a second call
// without new marks gives an empty list. The first row starts at the first pending column, the
// last row ends at the last one, and the rows between are whole.
TDrawList TQvnScreen::BuildDrawList()
{
    TDrawList list;
    if (FInitialRow < 0)
        return list;
    const bool bold = BoldAvailable();
    const int finalRow = std::min(FFinalRow, FRowCount - 1);
    for (int r = FInitialRow; r <= finalRow; ++r)
        AddRowCells(&list, r, r == FInitialRow ? FInitialCol : 0, r < finalRow ? GetColCount() - 1 : FFinalCol, bold);
    FInitialRow = FFinalRow = FInitialCol = FFinalCol = -1;
    AddOverlays(list);
    return list;
}

// Finds the cells whose look differs from what is on the screen and asks for just those. The first
// pass builds the looks without a list, and the second compares them with FPaintedLook, which
// NotePainted keeps up to date.
void TQvnScreen::RequestChangedCells()
{
    const int cols = GetColCount(), rows = FRowCount;
    const bool bold = BoldAvailable();
    for (int r = 0; r < rows; ++r)
        AddRowCells(nullptr, r, 0, cols - 1, bold);
    if (FBuiltLook.empty())
        return;
    const TScreenViewport &v = *fViewPort;
    const int left0 = std::max(0, v.GetLeftCol() - 1), right0 = std::min(cols - 1, v.GetRightCol() - 1);
    for (int r = std::max(0, v.GetTopRow() - 1); r <= std::min(rows - 1, v.GetBottomRow() - 1); ++r) {
        const std::size_t row = std::size_t(r) * std::size_t(cols);
        auto differs = [&](int c) { return FBuiltLook[row + std::size_t(c)] != FPaintedLook[row + std::size_t(c)]; };
        for (int c = left0; c <= right0; ++c) {
            if (!differs(c))
                continue;
            // Changes a few cells apart are asked for as one piece.
            int last = c;
            // With changes in cells 10, 12 and 15 the end moves from 10 to 12 and then to 15, so
            // one request covers 10 to 15. A change in cell 19 is more than 3 away and starts a
            // request of its own.
            for (int k = c + 1; k <= right0 && k <= last + 3; ++k)
                if (differs(k))
                    last = k;
            PaintCell(c, r);
            PaintCell(last, r);
            update(RangePixels(r, c, r, last));
            c = last;
        }
    }
}

// Records what the screen shows after a paint. It reads the looks that AddRowCells has just built
// for the same area, so it must run after it. A cell marked 0 here differs from its built look and
// is asked for again by the next RequestChangedCells.
void TQvnScreen::NotePainted(const QRect &Area)
{
    if (FBuiltLook.empty())
        return;
    const int cols = GetColCount();
    const int top0 = fViewPort->GetTopRow() - 1, left0 = fViewPort->GetLeftCol() - 1;
    const QPoint a = MouseCoord(Area.left(), Area.top()), b = MouseCoord(Area.right(), Area.bottom());
    const int lastRow = std::min({b.y(), FRowCount - 1, fViewPort->GetBottomRow() - 1});
    const int lastCol = std::min({b.x(), cols - 1, fViewPort->GetRightCol() - 1});
    for (int r = std::max({0, a.y(), top0}); r <= lastRow; ++r)
        for (int c = std::max({0, a.x(), left0}); c <= lastCol; ++c) {
            const std::size_t i = std::size_t(r) * std::size_t(cols) + std::size_t(c);
            // A cell painted in part shows one look only if the rest showed it already.
            if (Area.contains(CellRect(c - left0, r - top0)) || FPaintedLook[i] == FBuiltLook[i])
                FPaintedLook[i] = FBuiltLook[i];
            else
                FPaintedLook[i] = 0;
        }
}

// Draws the exposed region one rectangle at a time. For each it builds the commands, clips to the
// rectangle, fills the background, draws, and notes the result. The session is not read anew; the
// cells as last laid out are shown.
void TQvnScreen::paintEvent(QPaintEvent *Event)
{
    Guarded("paint", [&] {
        // Whatever is pending asked for its pixels, so it lies under the region.
        FInitialRow = FFinalRow = FInitialCol = FFinalCol = -1;
        QPainter p(this);
        const TDrawFonts fonts = DrawFonts();
        const bool bold = BoldAvailable();
        for (const QRect &area : Event->region()) {
            // The cells under the area and one beside it on each side, whose edges reach into it.
            const QPoint a = MouseCoord(area.left(), area.top()), b = MouseCoord(area.right(), area.bottom());
            TDrawList list;
            // AddRowCells leaves out rows and columns beyond the grid, so the ranges may run past
            // its edges here.
            for (int r = std::max(0, a.y()); r <= b.y(); ++r)
                AddRowCells(&list, r, a.x() - 1, b.x() + 1, bold);
            AddOverlays(list);
            p.setClipRect(area);
            p.fillRect(area, ToQColor(FScreenProps->FBackColor));
            ExecuteDrawList(p, list, fonts, FScreenProps->FBackColor);
            NotePainted(area);
        }
    });
}

void TQvnScreen::SetHoverField(TQvnHotSpotField *Field, bool Over)
{
    FButtonField = Field;
    FButtonOver = Over;
}

// ---------------------------------------------------------------- blinking

void TQvnScreen::SetBlinkingTimer()
{
    // Keeps one rule: the screen's own timer exists exactly while blinking is enabled and the
    // session is connected. ShowScreen calls this for each screen, which also picks up a connect
    // or disconnect. With an external timer nothing is created.
    if (FUseExternalBlinkingTimer)
        return;
    const bool wish = FScreenProps->FEnableBlinking && IsConnected();
    if (wish == (FTimer != nullptr))
        return;
    delete FTimer;
    FTimer = nullptr;
    if (wish) {
        FTimer = new QTimer(this);
        FTimer->setInterval(600);
        connect(FTimer, &QTimer::timeout, this, [this] { Guarded("blink", [this] { Blink(); }); });
        FTimer->start();
    }
}

// One step of the blinking. The cells of blinking fields are marked and repainted, with their text
// shown and blanked in turn; CellChar reads the phase through BlinkHidesText. The cell bytes do
// not change.
void TQvnScreen::Blink()
{
    if (FScreenProps->FCursorBlinking)
        DrawSelectionRect();
    THostFields *fields = GetQvnFields();
    if (!fields || !FScreenProps->FEnableBlinking)
        return;
    HideRuler();
    const int cols = std::max(1, GetColCount());
    for (int i = 0; i < fields->GetCount(); ++i) {
        TQvnField *f = fields->GetItems(i);
        if (!f || !f->GetBlinking() || !f->GetVisible() || f->GetData().isEmpty() || f->GetRow() < 1 || f->GetCol() < 1)
            continue;
        const int start = (f->GetRow() - 1) * cols + f->GetCol() - 1 - gCx;
        for (int k = 0; k < f->GetLen(); ++k)
            PaintCell((start + k) % cols, (start + k) / cols);
    }
    // The phase for this paint is taken from FBlinkShowText before that flag flips: true shows the
    // text now and leaves false for the next step, which then blanks it.
    FBlinkBlank = !FBlinkShowText;
    RequestPaint();
    FBlinkShowText = !FBlinkShowText;
    ShowRuler(false);
}

void TQvnScreen::SetEnableBlinking(bool Value)
{
    FScreenProps->FEnableBlinking = Value;
    SetBlinkingTimer();
    update();
}

// ---------------------------------------------------------------- ruler

void TQvnScreen::RulerLines(QPoint Cell, QRect &Vertical, QRect &Horizontal)
{
    // The vertical line lies one pixel left of the cell and the horizontal one on its bottom pixel
    // row. With cells of 9 by 18, no margins and a full viewport, cell (10, 5) gives x = 89 and y
    // = 107. The left margin is the lowest x, which matters for the first column.
    const int l = GetRealLeftMargin(), t = GetRealTopMargin();
    const int c = Cell.x() - (fViewPort->GetLeftCol() - 1), r = Cell.y() - (fViewPort->GetTopRow() - 1);
    const int x = std::max(l, l + c * GetColWidth() - 1);
    const int y = t + (r + 1) * GetRowHeight() - 1;
    Vertical = QRect(QPoint(x, t), QPoint(x, height() - t));
    Horizontal = QRect(QPoint(l, y), QPoint(width() - l, y));
}

void TQvnScreen::HideRuler()
{
    // The lines vanish in the next paint, since AddOverlays draws them only while FRulerShown is
    // set. Their pixels have to be worked out before it is reset to -1.
    if (!isEnabled() || !parentWidget() || FRulerShown.x() < 0)
        return;
    QRect v, h;
    RulerLines(FRulerShown, v, h);
    update(v);
    update(h);
    FRulerShown = {-1, -1};
}

// FRulerNew is the wanted cell and FRulerShown the one on the screen. Keeping them apart lets
// HideRuler ask for the old lines even after the wanted cell has moved.
void TQvnScreen::ShowRuler(bool EraseFirst)
{
    if (!isEnabled() || !parentWidget())
        return;
    if (EraseFirst)
        HideRuler();
    if (FScreenProps->FRulerType == rtNone || FRulerNew.x() < 0)
        return;
    FRulerShown = FRulerNew;
    QRect v, h;
    RulerLines(FRulerShown, v, h);
    update(v);
    update(h);
}

void TQvnScreen::SetRulerType(TQvnRulerType Value)
{
    HideRuler();
    // Needed as well as HideRuler, which returns early for a disabled screen or one without a
    // parent and then leaves the old cell in place.
    FRulerShown = {-1, -1};
    update();
    FScreenProps->FRulerType = Value;
    ShowRuler(false);
}

// ---------------------------------------------------------------- selection and mouse

void TQvnScreen::mousePressEvent(QMouseEvent *Event)
{
    Guarded("mouse press", [&] {
        if (Event->button() != Qt::LeftButton)
            return;
        // A press just remembers where it happened. The selection begins in mouseMoveEvent, once
        // the mouse has moved far enough, so a plain click can still move the cursor.
        fbDown = FMouseDown = true;
        if (!fEnableSelection)
            return;
        ClearSelection();
        fSel_Start = Event->position().toPoint();
        fSel_TLCell = fSel_BRCell = MouseCoord(fSel_Start.x(), fSel_Start.y());
        fSel_Selected = false;
    });
}

void TQvnScreen::mouseMoveEvent(QMouseEvent *Event)
{
    Guarded("mouse move", [&] {
        unsetCursor();
        const QPoint pt = Event->position().toPoint();
        const QPoint cell = fViewPort->Restrict(MouseCoord(pt.x(), pt.y()));
        if (!(Event->buttons() & Qt::LeftButton)) {
            auto *hot = dynamic_cast<TQvnHotSpotField *>(GetHostField(cell.x(), cell.y()));
            if (hot)
                setCursor(Qt::PointingHandCursor);
            // As long as the mouse stays on the same hotspot, or on none, there is nothing to
            // repaint.
            if (hot == FButtonField)
                return;
            auto repaintField = [&](TQvnField *f) {
                if (f && f->GetRow() >= 1) {
                    PaintCell(f->GetCol() - 1 - gCx, f->GetRow() - 1);
                    PaintCell(f->GetCol() - 1 - gCx + f->GetLen(), f->GetRow() - 1);
                    RequestPaint();
                }
            };
            // The old field is marked before the hover changes and the new one after it; both are
            // drawn later with the new state.
            repaintField(FButtonField);
            SetHoverField(hot, hot != nullptr);
            repaintField(hot);
            return;
        }
        if (!fEnableSelection || !fbDown)
            return;
        if (!fSel_Selected) {
            // Half a cell must be crossed before a press becomes a selection: with cells of 9 by
            // 18, more than 4 pixels across or more than 9 down. This keeps a slightly shaky click
            // from selecting.
            const bool moved = std::abs(pt.x() - fSel_Start.x()) > GetColWidth() / 2 ||
                               std::abs(pt.y() - fSel_Start.y()) > GetRowHeight() / 2;
            const QPoint start = MouseCoord(fSel_Start.x(), fSel_Start.y());
            const bool inside = start.x() >= 0 && start.y() >= 0 && start.x() < GetColCount() && start.y() < FRowCount;
            if (!moved || !inside)
                return;
            fSel_Selected = true;
        }
        if (cell != fSel_BRCell) {
            // Only this corner moves; fSel_TLCell stays where the press was. Dragging up or left
            // puts it beyond the other corner, which is why users of the two call normalized().
            fSel_BRCell = cell;
            DrawSelectionRect();
        }
    });
}

void TQvnScreen::mouseReleaseEvent(QMouseEvent *Event)
{
    Guarded("mouse release", [&] {
        // Qt sends a second release after a double click. It is swallowed here, as it would
        // otherwise end as a plain click and clear the field selection just made.
        if (FDblClick) {
            FDblClick = false;
            return;
        }
        if (Event->button() != Qt::LeftButton)
            return;
        if (FFocusOnClick)
            setFocus();
        fbDown = false;
        if (fEnableSelection && fSel_Selected)
            OfferSelection();
        if (fEnableSelection && !fSel_Selected) {
            const QPoint pt = Event->position().toPoint();
            const QPoint cell = MouseCoord(pt.x(), pt.y());
            // A release without a selection counts as a click, and moves the cursor if that option
            // is on and the press was seen here too.
            if (FMouseDown && MoveCursorWithClick())
                SelectCell(cell.x(), cell.y());
            ClearSelection();
        }
        FMouseDown = false;
    });
}

void TQvnScreen::mouseDoubleClickEvent(QMouseEvent *Event)
{
    Guarded("double click", [&] {
        FDblClick = true;
        if (FDblClkAction == acSelectField) {
            const QPoint pt = Event->position().toPoint();
            SelectFieldFromPoint(pt.x(), pt.y());
        }
        fbDown = false;
    });
}

void TQvnScreen::SelectArea(const QRect &Cells)
{
    if (!fEnableSelection)
        return;
    ClearSelection();
    fSel_TLCell = Cells.topLeft();
    fSel_BRCell = Cells.bottomRight();
    fSel_Selected = true;
    DrawSelectionRect();
}

void TQvnScreen::SelectField(TQvnField *Field)
{
    ClearSelection();
    if (!Field)
        return;
    // The field is selected through the pixels of its first cell, so that it takes the same path
    // as a double click. CellRect wants cells relative to the viewport, and MouseCoord adds the
    // offset back.
    const QRect r = CellRect(Field->GetCol() - 1 - gCx - (fViewPort->GetLeftCol() - 1),
                             Field->GetRow() - 1 - (fViewPort->GetTopRow() - 1));
    SelectFieldFromPoint(r.left(), r.top());
}

void TQvnScreen::SelectFieldFromPoint(int X, int Y)
{
    // An existing selection is not replaced, so SelectField clears it before it comes here.
    if (!fEnableSelection || fSel_Selected)
        return;
    const QPoint cell = MouseCoord(X, Y);
    TQvnField *f = GetHostField(cell.x(), cell.y());
    if (!f)
        return;
    fSel_TLCell = QPoint(f->GetCol() - 1, f->GetRow() - 1);
    // The last cell counts from 0: column 10 with length 5 ends in cell 10 + 5 - 2 = 13. The
    // selection is one row high even if the field runs on.
    fSel_BRCell = QPoint(f->GetCol() + f->GetLen() - 2, f->GetRow() - 1);
    fSel_Selected = true;
    DrawSelectionRect();
    OfferSelection();
}

// prSel must still hold the old pixels when DrawSelectionRect runs, because that method compares
// them with the new, empty rectangle to know what to repaint. It also tells the handlers that
// nothing is selected any more.
void TQvnScreen::ClearSelection()
{
    fSel_TLCell = fSel_BRCell = QPoint(0, 0);
    DrawSelectionRect();
    fSel_Selected = false;
    prSel = QRect();
}

QRect TQvnScreen::SelectionPixels() const
{
    return prSel;
}

// Works out the selection's pixels from its two corner cells, asks for the old and new places, and
// informs the handlers; the drawing itself is done by AddOverlays. Without a connection the
// selection is dropped and the handlers are not called.
void TQvnScreen::DrawSelectionRect()
{
    const QRect old = prSel;
    QRect now;
    if (!FQvnCom || !FQvnCom->IsConnected()) {
        fSel_TLCell = fSel_BRCell = QPoint(0, 0);
        fSel_Selected = false;
        FAreaSelected = false;
    } else {
        const QRect cells = QRect(fSel_TLCell, fSel_BRCell).normalized();
        FSelectedArea = cells;
        // Both corners in cell (0, 0) mean "no selection" throughout, and the clipboard methods
        // make the same test.
        if (fSel_TLCell == QPoint(0, 0) && fSel_BRCell == QPoint(0, 0)) {
            FAreaSelected = false;
        } else {
            const int left0 = fViewPort->GetLeftCol() - 1, top0 = fViewPort->GetTopRow() - 1;
            const int bottom = FOneRowSelection ? cells.top() : cells.bottom();
            const QRect a = CellRect(cells.left() - left0, cells.top() - top0);
            const QRect b = CellRect(cells.right() - left0, bottom - top0);
            // The rectangle starts one pixel left of the cells, but not left of the margin.
            now = QRect(QPoint(std::max(GetRealLeftMargin(), a.left() - 1), a.top()), b.bottomRight());
            FAreaSelected = true;
        }
    }
    prSel = now;
    if (old != now) {
        update(old.adjusted(-1, -1, 1, 1));
        update(now.adjusted(-1, -1, 1, 1));
    }
    if (!FQvnCom || !FQvnCom->IsConnected())
        return;
    if (OnFieldSelected) {
        TQvnField *exact = nullptr;
        if (FAreaSelected && FSelectedArea.height() == 1) {
            TQvnField *f = GetHostField(FSelectedArea.left(), FSelectedArea.top());
            // The handler gets a field only when the selection covers it exactly on one row:
            // column 10 with length 5 matches cells 9 to 13. Otherwise it gets null.
            if (f && f->GetCol() - 1 == FSelectedArea.left() && f->GetCol() + f->GetLen() - 2 == FSelectedArea.right())
                exact = f;
        }
        OnFieldSelected(exact);
    }
    if (OnAreaSelected)
        OnAreaSelected(this);
}

// ---------------------------------------------------------------- clipboard and editing

bool TQvnScreen::Hidden(TQvnField *F) const
{
    return F && (F->GetAttr().Has(attInvisible) || F->GetAttr().Has(attNonDisplay));
}

// Collects the selected cells row by row, with CR and LF between the rows. Hidden text and control
// bytes become spaces, so the columns stay aligned and hidden data is not copied. Three columns by
// two rows give 8 bytes, or 10 with a row end after the last one.
QByteArray TQvnScreen::SelectionText(bool RowEndAfterLast, bool Replace)
{
    const QRect s = QRect(fSel_TLCell, fSel_BRCell).normalized();
    QByteArray text;
    for (int r = s.top(); r <= s.bottom(); ++r) {
        for (int c = s.left(); c <= s.right(); ++c) {
            TQvnField *f = GetHostField(c, r);
            std::uint8_t b = Hidden(f) ? 0 : FCells.Buf(c, r);
            text += char(b < 32 ? ' ' : b);
            // For a cut, visible text in unprotected fields is replaced while it is being copied.
            // Protected cells are copied but left alone, and hidden ones are skipped because b is
            // 0 for them.
            if (Replace && b >= 32 && f && f->GetAttr().Has(attUnProtected) && FCells.Field(c, r) >= 0) {
                FCells.SetBuf(c, r, FReplaceCutWithNulls ? 0 : std::uint8_t(FReplaceCutChar));
                PaintCell(c, r);
            }
        }
        if (RowEndAfterLast || r < s.bottom())
            text += "\r\n";
    }
    return text;
}

void TQvnScreen::OfferSelection()
{
    QClipboard *clip = QGuiApplication::clipboard();
    // On platforms with a separate mouse selection, such as X11, the text can be pasted with the
    // middle button without a copy. Elsewhere this does nothing.
    if (FAreaSelected && clip->supportsSelection())
        clip->setText(AnsiToUnicode(SelectionText(false, false), FAnsiCodePage), QClipboard::Selection);
}

void TQvnScreen::CopyToClipboard(bool Append)
{
    if (fSel_TLCell == QPoint(0, 0) && fSel_BRCell == QPoint(0, 0))
        return;
    const QString text = AnsiToUnicode(SelectionText(false, false), FAnsiCodePage);
    QClipboard *clip = QGuiApplication::clipboard();
    // Appending adds to the text already on the clipboard and does not call OnCustomCopy.
    if (Append) {
        clip->setText(clip->text() + text);
    } else {
        clip->setText(text);
        if (OnCustomCopy)
            OnCustomCopy(this);
    }
}

void TQvnScreen::Cut()
{
    if (fSel_TLCell == QPoint(0, 0) && fSel_BRCell == QPoint(0, 0))
        return;
    // The text has to be taken before ClearSelection, which resets the corners it is read from.
    // The cells it replaced are marked and get their repaint at the end.
    const QByteArray text = SelectionText(true, true);
    QGuiApplication::clipboard()->setText(AnsiToUnicode(text, FAnsiCodePage));
    ClearSelection();
    RequestPaint();
}

void TQvnScreen::Delete()
{
    if (fSel_TLCell == QPoint(0, 0) && fSel_BRCell == QPoint(0, 0))
        return;
    const QRect s = QRect(fSel_TLCell, fSel_BRCell).normalized();
    for (int r = s.top(); r <= s.bottom(); ++r)
        for (int c = s.left(); c <= s.right(); ++c) {
            TQvnField *f = GetHostField(c, r);
            // The same cells are emptied as in a cut, but here the replacement is a space whatever
            // the cut settings say.
            if (f && f->GetAttr().Has(attUnProtected) && !Hidden(f) && FCells.Buf(c, r) >= 32 &&
                FCells.Field(c, r) >= 0) {
                FCells.SetBuf(c, r, ' ');
                PaintCell(c, r);
            }
        }
    ClearSelection();
    RequestPaint();
}

bool TQvnScreen::IsFieldModified(const TQvnField *Field)
{
    // Bit 0x80 of the template is the mark that MarkKeyed sets for typed input. It is separate
    // from the field's own modified flag, which ShowScreen looks at.
    return Field && (Field->GetTemplate() & 0x80) != 0;
}

bool TQvnScreen::IsScreenModified()
{
    THostFields *fields = GetQvnFields();
    for (int i = 0; fields && i < fields->GetCount(); ++i)
        if (IsFieldModified(fields->GetItems(i)))
            return true;
    return false;
}

// Reads the field's present text from the cells, where the edits are. Under TN5250 a NUL becomes a
// space and the end is trimmed; otherwise NULs are left out. The cells "A", NUL, "B" give "A B" in
// the first case and "AB" in the second.
QByteArray TQvnScreen::GetModifiedData(TQvnField *Field)
{
    QByteArray out;
    if (!Field || Field->GetRow() < 1 || Field->GetCol() < 1)
        return out;
    const int cols = std::max(1, GetColCount());
    const int start = (Field->GetRow() - 1) * cols + Field->GetCol() - 1 - gCx;
    const bool is5250 = FConnType == "TN5250";
    for (int k = 0; k < Field->GetLen(); ++k) {
        const int p = start + k;
        const std::uint8_t b = FCells.Buf(p % cols, p / cols);
        if (b == 0) {
            if (is5250)
                out += ' ';
        } else {
            out += char(b);
        }
    }
    if (is5250) {
        const QByteArray trimmed = TrimTrailing(out);
        // A 5250 field that holds nothing but blanks is not trimmed to nothing: five NULs give
        // five spaces, so the result still has the field's length.
        if (!trimmed.isEmpty())
            out = trimmed;
    }
    return out;
}

void TQvnScreen::SetText(TQvnField *Field, const QByteArray &Text)
{
    if (!Field || Field->GetRow() < 1 || Field->GetCol() < 1)
        return;
    const int cols = std::max(1, GetColCount());
    int row = 0, col = 0, firstCol = -1, firstRow = -1, lastCol = -1, lastRow = -1;
    for (int k = 0; k < Text.size(); ++k) {
        // The text is placed by position from the field's start and is not cut at the field's
        // length. It runs on through editable cells and stops at the first attribute cell, free
        // cell or protected field, and each field it enters is marked as keyed.
        TQvnComApi::PosToRowCol(Field->GetPos() + k, cols, row, col);
        const int c = col - 1 - gCx, r = row - 1;
        TQvnField *f = GetHostField(c, r);
        const std::uint8_t b = FCells.Buf(c, r);
        // Never over attribute positions or outside editable fields.
        if (!f || !f->GetEditable() || FCells.Field(c, r) < 0 || b == 1 || b == 2)
            break;
        MarkKeyed(f);
        FCells.SetBuf(c, r, std::uint8_t(Text[k]));
        if (firstCol < 0) {
            firstCol = c;
            firstRow = r;
        }
        lastCol = c;
        lastRow = r;
    }
    if (firstCol >= 0) {
        PaintCell(firstCol, firstRow);
        PaintCell(lastCol, lastRow);
        RequestPaint();
    }
}

// Replaces the content of the field that starts exactly at this row and column; any other position
// changes nothing. Text longer than the field is cut.
void TQvnScreen::SetText(int Row, int Col, const QByteArray &Text)
{
    THostFields *fields = GetQvnFields();
    TQvnField *field = nullptr;
    int index = -1;
    for (int i = 0; fields && i < fields->GetCount(); ++i)
        if (TQvnField *f = fields->GetItems(i); f && f->GetRow() == Row && f->GetCol() == Col) {
            field = f;
            index = i;
            break;
        }
    // Only inside the found field, and only when it takes input.
    if (!field || !field->GetEditable() || Row < 1 || Col < 1)
        return;
    const int cols = std::max(1, GetColCount());
    const int start = (Row - 1) * cols + Col - 1 - gCx;
    for (int k = 0; k < field->GetLen(); ++k) {
        const int c = (start + k) % cols, r = (start + k) / cols;
        const std::uint8_t b = FCells.Buf(c, r);
        if (FCells.Field(c, r) != index || b == 1 || b == 2)
            break;
        // The rest of the field is filled with NULs, so "AB" in a field of 5 gives "A", "B" and
        // three NULs, and nothing of the old text stays behind.
        FCells.SetBuf(c, r, k < Text.size() ? std::uint8_t(Text[k]) : 0);
    }
    MarkKeyed(field);
    UpdateFields(Row, Col, Col - 1 + field->GetLen());
}

void TQvnScreen::MarkKeyed(TQvnField *Field)
{
    if (Field == nullptr)
        return;
    const ScreenGuard screen(FQvnCom);
    // Just the one bit is added, so the other bits of the template keep their value. The change is
    // made under the guard because the session also uses these fields.
    Field->SetTemplate(std::uint8_t(Field->GetTemplate() | 0x80));
}

void TQvnScreen::SetText(int Pos, const QByteArray &Text)
{
    int row = 0, col = 0;
    TQvnComApi::PosToRowCol(Pos, std::max(1, GetColCount()), row, col);
    SetText(row, col, Text);
}

void TQvnScreen::UpdateFields(int Row, int Col, int LastCol)
{
    // Row and Col count from 1 and LastCol from 0. The range covers this row and the next, so
    // RangePixels takes the full width of both, which also covers a field that runs over the row
    // end.
    update(RangePixels(Row - 1, Col - 1, Row, LastCol));
}

// ---------------------------------------------------------------- text queries

std::uint8_t TQvnScreen::AttrByte(TQvnField *F) const
{
    // Rebuilds the host's attribute byte from the field's attribute set, in the layout of the
    // connection type. Under TN5250 a displayed, protected, high field gives 0x80 + 0x40 + 0x20 +
    // 0x10 = 0xF0. Otherwise a protected, normal, displayed one gives 0xC0 + 0x20 + 0x04 = 0xE4.
    const TQVNFieldAttribute a = F->GetAttr();
    std::uint8_t b;
    if (FConnType == "TN5250") {
        b = 0x80;
        if (a.Has(attDisplay)) b += 0x40;
        if (a.Has(attProtected)) b += 0x20;
        if (a.Has(attHigh)) b |= 0x10;
        if (a.Has(attAlphabeticOnly)) b |= 0x02;
        if (a.Has(attNumericShift)) b |= 0x04;
        if (a.Has(attNumericOnly)) b |= 0x06;
        if (a.Has(attDigits)) b |= 0x0A;
        // These codes share bits and are combined with OR. 0x0E already contains 0x0C, so the
        // second is tested only when the first does not apply.
        if (a.Has(attSignedNumeric)) b |= 0x0E;
        else if (a.Has(attMagneticStripe)) b |= 0x0C;
        if (a.Has(attModified)) b |= 0x01;
    } else {
        b = 0xC0;
        if (a.Has(attProtected)) b += 0x20;
        if (a.Has(attNumeric)) b += 0x10;
        if (a.Has(attInvisible) && a.Has(attNonDisplay)) b += 0x0C;
        if (a.Has(attNormal) && a.Has(attDisplay)) b += 0x04;
        if (a.Has(attHigh) && a.Has(attDisplay)) b += 0x08;
        if (a.Has(attModified)) b += 0x01;
    }
    return b;
}

std::uint8_t TQvnScreen::EabByte(TQvnField *F) const
{
    // Moves the effect bits to the places each connection type expects: under TN5250 0x84 gives
    // 0x80 + 0x40 = 0xC0. In the other case underline takes the value 0xC0 for itself and wins
    // over reverse and blinking, and the three colour bits are kept, so 0x14 gives 0xD0.
    const std::uint8_t e = F->GetEab();
    if (FConnType == "TN5250")
        return std::uint8_t(((e & 0x80) ? 0x80 : 0) + ((e & 0x04) ? 0x40 : 0) + ((e & 0x40) ? 0x20 : 0) +
                            ((e & 0x02) ? 0x01 : 0));
    std::uint8_t b = (e & 0x04) ? 0xC0 : std::uint8_t(((e & 0x80) ? 0x80 : 0) + ((e & 0x40) ? 0x40 : 0));
    return std::uint8_t(b | (e & 0x38));
}

// Returns one row, counted from 1, as bytes for a caller outside the painting. With Eab each cell
// gives two bytes, the extended byte first. Hidden text comes back as NUL unless HiddenFields is
// set, while empty cells come back as spaces, so the two can be told apart.
QByteArray TQvnScreen::GetScreenRowEx(int Row, bool Attr, bool Eab, bool HiddenFields)
{
    if (Row < 1 || Row > FRowCount)
        throw Exception(SInvalidRow);
    const int cols = GetColCount();
    QByteArray out;
    out.reserve(Eab ? 2 * cols : cols);
    for (int c = 0; c < cols; ++c) {
        TQvnField *f = GetHostField(c, Row - 1);
        const std::uint8_t b = FCells.Buf(c, Row - 1);
        if (Eab)
            out += char(f ? EabByte(f) : 0);
        char ch = ' ';
        if (f && b != 0) {
            if (b == 1 || b == 2) {
                if (Attr) {
                    const std::uint8_t a = AttrByte(f);
                    ch = a ? char(a) : ' ';
                } else {
                    ch = FAttrReplacementChar;
                }
            } else {
                ch = (f->GetVisible() || HiddenFields) ? char(b) : '\0';
            }
        }
        out += ch;
    }
    return out;
}

QByteArray TQvnScreen::GetText(int StartPos, int EndPos, bool Attr, bool Eab, bool HiddenFields)
{
    const int cols = GetColCount(), size = cols * FRowCount;
    if (size <= 0)
        return {};
    // A start below 1 means the first position, and an end below 1 or past the grid means the
    // last.
    if (StartPos < 1)
        StartPos = 1;
    if (EndPos < 1 || EndPos > size)
        EndPos = size;
    if (StartPos > EndPos)
        return {};
    QByteArray joined;
    for (int r = (StartPos - 1) / cols; r <= (EndPos - 1) / cols; ++r)
        joined += GetScreenRowEx(r + 1, Attr, Eab, HiddenFields);
    const int w = Eab ? 2 : 1;
    // Whole rows are joined and the wanted part is cut out. With 80 columns, positions 79 to 82
    // join two rows and take 4 bytes from offset 78; with Eab the pairs double this to 8 bytes
    // from offset 156.
    return joined.mid(w * ((StartPos - 1) % cols), w * (EndPos - StartPos + 1));
}

QByteArray TQvnScreen::GetText(int Row, int Col, int Len, bool Attr, bool Eab, bool HiddenFields)
{
    const int start = TQvnComApi::RowColToPos(Row, Col, std::max(1, GetColCount()));
    if (Len < 1)
        return {};
    return GetText(start, start + Len - 1, Attr, Eab, HiddenFields);
}

// ---------------------------------------------------------------- printing

void TQvnScreen::Print()
{
    QPrinter printer;
    Print(printer);
}

void TQvnScreen::Print(QPrinter &Printer)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QPainter p;
    if (p.begin(&Printer)) {
        const QRect page = Printer.pageLayout().paintRectPixels(Printer.resolution());
        // The text area has a 3 to 2 shape that fits the page. A page of 1000 by 600 first gives a
        // height of 666, which is too much, so the height becomes 600 and the width 900.
        int w = page.width(), h = w / 3 * 2;
        if (h > page.height()) {
            h = page.height();
            w = (h / 2) * 3;
        }
        // Dividing by 84 and 26 leaves room for two free columns on each side of 80 and one free
        // row above and below 24, which the offsets in the drawing below use. The example above
        // gives cells of 10 by 23.
        const int cw = std::max(1, w / 84), ch = std::max(1, h / 26);
        QFont font(QStringLiteral("Courier New"));
        font.setPointSize(10);
        p.setFont(font);
        p.setPen(Qt::black);
        const int cols = GetColCount();
        for (int r = 0; r < FRowCount; ++r)
            for (int c = 0; c < cols; ++c) {
                const std::uint8_t b = FCells.Buf(c, r);
                if (b < 32)
                    continue;
                TQvnField *f = GetHostField(c, r);
                const QString text = (f && !f->GetVisible()) ? QStringLiteral(" ") : ToUnicode(char(b));
                p.drawText(QRect((c + 2) * cw, (r + 1) * ch, cw, ch), Qt::AlignLeft | Qt::AlignVCenter, text);
            }
        p.end();
    }
    // Outside the test of begin, so the cursor also comes back when the printer could not be
    // started.
    QGuiApplication::restoreOverrideCursor();
}

void TQvnScreen::GetScreenImage(QImage &Image)
{
    Image = QImage(size(), QImage::Format_RGB32);
    MarkAll();
    // The widget paints itself into the image through paintEvent before render returns, so the
    // picture also has the overlays, such as the ruler and the selection.
    render(&Image);
}

} // namespace qvn
