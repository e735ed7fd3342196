#pragma once
// TQvnScreen: a terminal screen control. It shows one 3270 or 5250 screen,
// taken from a host field list, as a grid of character cells: its own copy of
// the screen in cell arrays, painted run by run under a screen style
// (TScreenProps), with blinking, ruler, mouse selection, clipboard, text
// queries and printing. The emulator control derives from it and binds it to a
// session. Coordinates: cells are 0-based (column, row); field rows, columns and
// linear positions are 1-based.
//
// Painting happens in the paint handler only: operations change state, add
// cells to the pending range and ask for a repaint of those cells;
// BuildDrawList turns the state into the list of drawing steps the handler runs.
// A new screen asks for the cells whose look differs from what was painted.

#include "screen/DrawCommands.h"
#include "screen/ScreenCells.h"
#include "screen/ScreenProps.h"
#include "screen/FontScaler.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnNotifier.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QPrinter;

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")
Q_MOC_INCLUDE("session/uQvnHotspot.h")

namespace qvn {

class TQvnComApi;
class TQvnHotspots;
class TQvnProfiles;
namespace screenstyle { class TXMLScreenLayoutType; }

// Extended attributes of a cell.
using TExtAttr = std::uint8_t;
constexpr TExtAttr eaUnderline = 0x01, eaBlinking = 0x02, eaReverse = 0x04, eaColumnSeparator = 0x08,
                   eaButton = 0x10, eaGraphic = 0x20;

enum TDblClkAction : std::uint8_t { acNone, acSendAid, acSelectField };

class TQvnScreen;

// A widget that hosts a screen among its children (the scroll panel): the
// screen finds it among its parents once loaded.
class TScreenHost {
public:
    virtual ~TScreenHost() = default;
    virtual void SetControl(TQvnScreen *Control) = 0;
    virtual bool GetBoldAvailable() const = 0;
};


class TQvnScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool FontAutoSize READ GetFontAutoSize WRITE SetFontAutoSize)
    Q_PROPERTY(QString SubKey READ GetSubKey WRITE SetSubKey)
    Q_PROPERTY(qvn::ScreenEnums::TScreenStyle ScreenStyle READ GetScreenStyle WRITE SetScreenStyle)
    Q_PROPERTY(int LeftMargin READ GetLeftMargin WRITE SetLeftMargin)
    Q_PROPERTY(int TopMargin READ GetTopMargin WRITE SetTopMargin)
    Q_PROPERTY(bool FixedDisplaySize READ GetFixedDisplaySize WRITE SetFixedDisplaySize)
    Q_PROPERTY(bool CenterDisplay READ GetCenterDisplay WRITE SetCenterDisplay)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles DESIGNABLE false)
    Q_PROPERTY(TQvnHotspots *QvnHotSpots READ GetQvnHotSpot WRITE SetQvnHotSpot DESIGNABLE false)
    Q_PROPERTY(QString StyleName READ GetStyleName WRITE SetStyleName)
    Q_PROPERTY(qvn::ScreenEnums::TQvnRulerType RulerType READ GetRulerType WRITE SetRulerType)
    Q_PROPERTY(bool AutoHideUnderline READ GetAutoHideUnderline WRITE SetAutoHideUnderline)
    Q_PROPERTY(bool Use5250Attributes READ GetUse5250Attributes WRITE SetUse5250Attributes)
    Q_PROPERTY(bool EnableBlinking READ GetEnableBlinking WRITE SetEnableBlinking)
public:
    explicit TQvnScreen(QWidget *Parent = nullptr);
    ~TQvnScreen() override;

    // ------------------------------------------------ events
    TNotifyEvent OnResize;
    TNotifyEvent OnDoScreenMatching;  // sender: the field list (as its owner object is not a QObject: nullptr)
    TNotifyEvent OnAreaSelected;
    TNotifyEvent OnDrawHotAreas;
    TNotifyEvent OnViewPortChanged;
    TNotifyEvent OnCustomCopy;
    // Called with the field the selection covers exactly, or nullptr.
    std::function<void(TQvnField *Field)> OnFieldSelected;

    // ------------------------------------------------ showing a screen
    // Copies Fields (none: an empty list) into the own list and shows it.
    void SetQvnFields(THostFields *Fields);
    virtual void ShowScreen();
    void PutErrorField(THostBasicField *F);
    void CleanErrorField();
    void ClearScreen();
    // nullptr for a negative cell, a cell without field or a bad index.
    TQvnField *GetHostField(int Col, int Row);
    virtual TQvnField *GetHostFieldInt(int Index);
    virtual THostFields *GetQvnFields() { return FHostFields.get(); }
    virtual THostFields *GetEditFields() { return nullptr; }
    // Outlines the template fields of the shown list (trace views).
    void ShowSentFields();
    void SetHideFields(bool Value);
    bool GetHideFields() const { return FHideFields; }
    virtual bool IsConnected() { return false; }
    virtual void SetQvnCom(TQvnComApi *) {}
    TQvnHotspots *GetQvnHotSpot() const { return FQvnHotSpots; }
    virtual void SetQvnHotSpot(TQvnHotspots *Value) { FQvnHotSpots = Value; }
    void SetErrorLine(int Row) { FErrorLine = Row; }
    // The 8-bit code page of cell characters (the session's ANSI page).
    void SetAnsiCodePage(int Cp) { FAnsiCodePage = Cp; }

    // ------------------------------------------------ the cells
    const TScreenCells &Cells() const { return FCells; }

    // ------------------------------------------------ style and geometry
    TScreenProps &ScreenProps() { return *FScreenProps; }
    void SetScreenStyle(TScreenStyle Style);
    TScreenStyle GetScreenStyle() const { return FScreenProps->GetStyle(); }
    bool GetFontAutoSize() const { return FScreenProps->FFontAutoSize; }
    void SetFontAutoSize(bool Value) { FScreenProps->FFontAutoSize = Value; }
    bool GetUse5250Attributes() const { return FScreenProps->FUse5250Attributes; }
    void SetUse5250Attributes(bool Value) { FScreenProps->FUse5250Attributes = Value; }

    // ------------------------------------------------ style persistence
    // Styles are named profiles of the profile store (not owned; forgotten when it
    // goes). The built-in names "[Standard]", "[GUI]" and "[Tarvix]" need no store,
    // though a stored profile of such a name overrides them.
    virtual void ReadFromXML(screenstyle::TXMLScreenLayoutType Layout);
    virtual screenstyle::TXMLScreenLayoutType WriteToXML();
    // A style from XML text (with or without a declaration).
    virtual void ReadXML(const QString &Text);
    // The "ScreenStyle" element, without declaration; gives the style an Id once.
    virtual QString WriteToXMLStr();
    // EXmlError when the file cannot be read or parsed.
    void LoadFromXMLFile(const QString &FileName);
    // An ISO-8859-1 document with its declaration.
    void SaveToXMLFile(const QString &FileName);
    // Never fails: what the store or the document cannot give stays as the reset
    // style (the factory snapshot or the built-in style of that name).
    void ReadProfile(const QString &Name);
    // EQvnException "Property QvnProfiles is empty!" without a store; the store's
    // errors pass through ("The target configuration file is readonly").
    void WriteProfile(const QString &Name);
    void GetDefaultProfile();
    void RefreshStyle();
    void RevertToFactoryDefault() { FScreenProps->RevertToFactoryDefault(0); }
    void SaveFactoryDefault() { FScreenProps->SaveFactoryDefault(); }
    // The style dialog, when the screen forms are registered; true when closed with OK.
    bool ShowEditor();
    TQvnProfiles *GetQvnProfiles() const;
    // A 24x80 screen in the style's font, with the margins: the size a form
    // editor or a layout gives the control to begin with.
    QSize sizeHint() const override;
    void SetQvnProfiles(TQvnProfiles *Store);
    QString GetProfile() const;
    void SetProfile(const QString &Value);
    QString GetStyleName() const { return GetProfile(); }
    void SetStyleName(const QString &Value) { SetProfile(Value); }
    // The profile section: "ScreenStyles" for an XML store, else the sub key.
    QString GetSubKey() const;
    void SetSubKey(const QString &Value) { FSubKey = Value; }
    // The namespace of the last XML look-up (-1: none yet).
    int GetNameSpace() const { return FNameSpace; }
    // Restoring properties: between BeginLoading and Loaded a new style name is
    // only stored; Loaded then reads it and takes the store's current style.
    void BeginLoading() { FLoading = true; }
    virtual void Loaded();
    // At design time the style name is only stored and never read.
    void SetDesigning(bool Value) { FDesigning = Value; }
    bool GetDesigning() const { return FDesigning; }
    // The style keeps its values under a new name, as its profile was renamed (the Id stays).
    void RenameStyle(const QString &Name);
    TScreenViewport &Viewport() { return *fViewPort; }
    TScreenViewport &DisplayArea() { return *FDisplayArea; }
    void SetUseDisplayArea(bool Value) { FUseDisplayArea = Value; }
    int GetColWidth();
    int GetRowHeight();
    int GetColCount();
    void SetColCount(int Value);
    int GetRowCount() const { return FRowCount; }
    void SetRowCount(int Value);
    QByteArray GetConnType() const { return FConnType; }
    void SetConnType(const QByteArray &Value);
    int GetRealLeftMargin();
    int GetRealTopMargin();
    int GetClientWidth() const;
    int GetClientHeight() const;
    int GetLeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(int v) { FLeftMargin = v; }
    int GetTopMargin() const { return FTopMargin; }
    void SetTopMargin(int v) { FTopMargin = v; }
    bool GetCenterDisplay() const { return FCenterDisplay; }
    void SetCenterDisplay(bool v) { FCenterDisplay = v; }
    bool GetFixedDisplaySize() const { return FFixedDisplaySize; }
    void SetFixedDisplaySize(bool v) { FFixedDisplaySize = v; }
    void CalcColRow(int Pos, int &Col, int &Row);
    QRect CellRect(int Col, int Row);
    // The cell under a pixel point, counted from the viewport's first column and row; -1 for a zero cell size.
    QPoint MouseCoord(int X, int Y);
    bool TryResize(int W, int H);
    void ViewportChanged();
    void CheckFontSizes();
    TQvnFontScaler &FontScaler() { return *FFontScaler; }
    TQvnFontScaler &GraphicScaler() { return *FGrapScaler; }

    // ------------------------------------------------ colours and painting
    virtual void GetAttrColor(TQVNFieldAttribute Attrs, std::uint8_t Eab, TColor &Fg, TColor &Bg,
                              TFontStyles &Style, TExtAttr &Ext);
    virtual void GetAttrColor(TQvnField *Field, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext);
    virtual void GetAttrColor(int Col, int Row, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext,
                              TQvnField *&Field);
    // Adds a cell to the pending range.
    virtual void PaintCell(int Col, int Row);
    // Asks for a repaint of the pending range.
    void RequestPaint();
    // The pending range (0-based; -1 when nothing is pending).
    QRect PendingRange() const;
    // The drawing steps of a paint pass over the pending range, which it consumes.
    TDrawList BuildDrawList();
    TDrawFonts DrawFonts();
    void SetBoldAvailable(bool v) { FBoldAvailable = v; }
    bool GetAutoHideUnderline() const { return FAutoHideUnderline; }
    void SetAutoHideUnderline(bool v) { FAutoHideUnderline = v; }
    void SetHoverField(TQvnHotSpotField *Field, bool Over);
    void SetButtonClicking(bool Clicking) { FButtonClicking = Clicking; }

    // ------------------------------------------------ blinking and ruler
    void SetBlinkingTimer();
    void Blink();
    bool GetBlinkShowText() const { return FBlinkShowText; }
    void SetEnableBlinking(bool Value);
    bool GetEnableBlinking() const { return FScreenProps->FEnableBlinking; }
    void SetUseExternalBlinkingTimer(bool v) { FUseExternalBlinkingTimer = v; }
    bool HasBlinkTimer() const { return FTimer != nullptr; }
    void HideRuler();
    void ShowRuler(bool EraseFirst);
    void SetRulerType(TQvnRulerType Value);
    TQvnRulerType GetRulerType() const { return FScreenProps->FRulerType; }
    // The cell the ruler crosses (the emulator's cursor); (-1, -1) for none.
    void SetRulerCell(QPoint Cell) { FRulerNew = Cell; }

    // ------------------------------------------------ selection
    void SetEnableSelecion(bool Value) { fEnableSelection = Value; }
    bool GetEnableSelection() const { return fEnableSelection; }
    void SelectArea(const QRect &Cells);
    void SelectField(TQvnField *Field);
    void SelectFieldFromPoint(int X, int Y);
    virtual void ClearSelection();
    virtual void DrawSelectionRect();
    QRect GetSelectionRect() const { return FSelectedArea; }
    bool GetAreaSelected() const { return FAreaSelected; }
    void SetOneRowSelection(bool v) { FOneRowSelection = v; }
    virtual bool SelectCell(int Col, int Row) { return true; }
    virtual bool MoveCursorWithClick() { return FScreenProps->FMoveCursorWithClick; }
    void SetDblClkAction(TDblClkAction v) { FDblClkAction = v; }

    // ------------------------------------------------ clipboard and editing
    virtual void Copy() { CopyToClipboard(false); }
    virtual void Append() { CopyToClipboard(true); }
    virtual void Cut();
    virtual void Delete();
    void SetReplaceCutWithNulls(bool v) { FReplaceCutWithNulls = v; }
    static bool IsFieldModified(const TQvnField *Field);
    bool IsScreenModified();
    QByteArray GetModifiedData(TQvnField *Field);
    void SetText(TQvnField *Field, const QByteArray &Text);
    void SetText(int Row, int Col, const QByteArray &Text);
    void SetText(int Pos, const QByteArray &Text);
    void UpdateFields(int Row, int Col, int LastCol);

    // ------------------------------------------------ text queries
    // Throws Exception "Invalid row" outside 1..row count.
    QByteArray GetScreenRowEx(int Row, bool Attr, bool Eab, bool HiddenFields);
    QByteArray GetScreenRow(int Row) { return GetScreenRowEx(Row, false, false, true); }
    QByteArray GetText(int StartPos, int EndPos, bool Attr, bool Eab, bool HiddenFields);
    QByteArray GetText(int Row, int Col, int Len, bool Attr, bool Eab, bool HiddenFields);
    void SetAttrReplacementChar(char c) { FAttrReplacementChar = c; }

    // ------------------------------------------------ printing
    // On the default printer.
    virtual void Print();
    void Print(QPrinter &Printer);
    void GetScreenImage(QImage &Image);

    // The last error an event handler caught (none: empty).
    QString GetLastError() const { return FLastError; }

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    // Runs Work; an exception ends there, in the last error and the log.
    void Guarded(const char *Where, const std::function<void()> &Work);

    TQvnComApi *FQvnCom = nullptr;
    // Marks Field as typed into (template bit 7), under the session's screen lock:
    // the reader's read hook looks at the mark.
    void MarkKeyed(TQvnField *Field);

    // For the emulator control, which edits the cells under the field rules.
    TScreenCells &EditCells() { return FCells; }
    int OriginalCursorPos() const { return FOriginalCursorPos; }
    int MaxTabOrder() const { return FMaxTabOrder; }
    TQvnHotSpotField *ButtonField() const { return FButtonField; }
    void SetButtonField(TQvnHotSpotField *Field) { FButtonField = Field; }
    bool ButtonClicking() const { return FButtonClicking; }
    bool FocusOnPaint() const { return FFocusOnPaint; }
    TDblClkAction DblClkAction() const { return FDblClkAction; }
    QByteArray FDblClkAidKey;
    bool FForceAutoSkip = false;
    bool FDisableKbdLockOnError = false;

private:
    void ClearCells();
    // The font sizes enumerated again for the style's font, then a resize and repaint.
    void RefreshScaler();
    void LayField(int Index, TQvnField *F);
    void MarkAll();
    void ApplyHotspotLook(TQvnHotSpotField *F, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext);
    // The mapped text of one cell, and whether it is drawn with the graphic font.
    QChar CellChar(int Col, int Row, TQvnField *Field, TExtAttr Ext);
    // The 0-based index of a cell in a field's text (may lie outside it).
    int OffsetInField(const TQvnField *Field, int Col, int Row);
    void AddRunDecorations(TDrawList &List, const QRect &Run, TQvnField *Field, int Col, int Row,
                           TColor Fg, TExtAttr Ext);
    // The drawing steps of the cells From..To of Row within the viewport (none without a list);
    // notes each cell's look.
    void AddRowCells(TDrawList *List, int Row, int From, int To, bool Bold);
    // Sent-field outlines, ruler and selection: drawn over the cells.
    void AddOverlays(TDrawList &List);
    bool BoldAvailable() const;
    // Asks for a repaint of the cells whose look differs from the one painted last.
    void RequestChangedCells();
    // The cells under Area were just painted: those wholly inside show their noted look.
    void NotePainted(const QRect &Area);
    // Looks are kept per cell of the current grid; a new grid starts unknown.
    void FitLooks();
    bool BlinkHidesText(TQvnField *Field) const;
    QRect RangePixels(int Row0, int Col0, int Row1, int Col1);
    void RulerLines(QPoint Cell, QRect &Vertical, QRect &Horizontal);
    void ColourAt(int Col, int Row, TColor &Fg, TColor &Bg, TFontStyles &Style, TExtAttr &Ext, TQvnField *&Field);
    QRect SelectionPixels() const;
    void CopyToClipboard(bool Append);
    // A selection made with the mouse becomes the X11 primary selection (where
    // the platform has one), so that a middle click elsewhere pastes it.
    void OfferSelection();
    // Row by row text of the selection; Cut replaces the editable characters.
    QByteArray SelectionText(bool RowEndAfterLast, bool Replace);
    bool Hidden(TQvnField *F) const;
    std::uint8_t AttrByte(TQvnField *F) const;
    std::uint8_t EabByte(TQvnField *F) const;
    QString ToUnicode(char c) const;
    TScreenHost *HostPanel() const;
    // Appends a run to the list, joining it to the last command when that is a text run
    // on the same row that looks the same (a run of blanks only needs the same background).
    static void AddTextRun(TDrawList &List, TDrawCommand Run);

    TScreenCells FCells;
    std::unique_ptr<TScreenProps> FScreenProps;
    std::unique_ptr<TQVNFields> FHostFields;
    std::unique_ptr<TScreenViewport> fViewPort;
    std::unique_ptr<TScreenViewport> FDisplayArea;
    std::unique_ptr<TQvnFontScaler> FFontScaler;
    std::unique_ptr<TQvnFontScaler> FGrapScaler;
    int FInitialRow = -1, FFinalRow = -1, FInitialCol = -1, FFinalCol = -1;
    int FColWidth = 7, FRowHeight = 14;
    int FColCount = 80, FRowCount = 24;
    int FLeftMargin = 0, FTopMargin = 4;
    bool FFixedDisplaySize = false;
    bool FCenterDisplay = true;
    bool fEnableSelection = true;
    QPoint fSel_TLCell, fSel_BRCell;
    QPoint fSel_Start;
    bool fSel_Selected = false;
    bool fbDown = false;
    QRect prSel; // pixel rectangle of the selection shown
    bool FHideFields = false;
    int FOriginalCursorPos = 0;
    bool FBlinkShowText = false;
    bool FBlinkBlank = false; // blinking text is shown blank now
    QTimer *FTimer = nullptr;
    QByteArray FConnType = "TN5250";
    bool FOneRowSelection = false;
    QRect FSelectedArea;
    bool FAreaSelected = false;
    bool FBoldAvailable = false;
    bool FViewportChanged = false;
    int FMaxTabOrder = 0;
    bool FButtonClicking = false;
    TQvnHotSpotField *FButtonField = nullptr;
    char FReplaceCutChar = ' ';
    bool FReplaceCutWithNulls = false;
    TQvnHotspots *FQvnHotSpots = nullptr;
    QPoint FRulerNew{-1, -1};
    QPoint FRulerShown{-1, -1};
    int FErrorLine = 0;
    bool FUseDisplayArea = false;
    bool FAutoHideUnderline = false;
    TDblClkAction FDblClkAction = acSelectField;
    bool FFocusOnPaint = true, FFocusOnClick = true;
    bool FButtonOver = false, FDblClick = false;
    bool FUseExternalBlinkingTimer = false;
    char FAttrReplacementChar = ' ';
    bool FMouseDown = false;
    int FAnsiCodePage = 1252;
    // Cell byte to drawn character under FCharTablePage, built on first use.
    std::array<char16_t, 256> FCharTable{};
    int FCharTablePage = 0;
    std::vector<std::pair<QRect, TColor>> FSentFieldShapes; // cells, pen colour
    // A digest of what a cell's pixels show (0: unknown), row by row: as last built and as last painted.
    std::vector<std::uint64_t> FBuiltLook, FPaintedLook;
    int FLookCols = 0;
    QString FLastError;
    QPointer<TQvnProfiles> FQvnProfiles;
    QString FProfile = QStringLiteral("[Standard]");
    QString FSubKey; // empty: the class name without its leading "T"
    int FNameSpace = -1;
    bool FLoading = false;
    bool FDesigning = false;
};

} // namespace qvn
