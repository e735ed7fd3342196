/*
 * Lets automation code read and drive a terminal session by cell position, field and plane. Calls
 * reach the session through Session(), which throws once the weakly held session object is gone,
 * so no reference to it is kept between calls. Linear positions start at 1 and are turned into
 * rows and columns with a column count. The field collection is a snapshot tied to one screen: the
 * screen object compares it with the session before handing it out and rebuilds it when they
 * differ. The operator area in turn asks the screen for fields and cursor, so it depends on both
 * being in place.
 */
#include "access/uQvnOhioScreen.h"

#include "foundation/uQvnExceptions.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"
#include "session/uQvnSync.h"

#include <algorithm>

namespace qvn {

namespace {

// The session of an OHIO object whose session is gone cannot be reached.
TQvnComApi &Require(TQvnComApi *Session)
{
    if (Session == nullptr)
        throw EQvnException(SOhioSessionGone);
    return *Session;
}

// Holds the screen lock for a scope.
class ScreenLock {
public:
    explicit ScreenLock(TQvnComApi &Session) : FSession(Session) { Session.LockScreen(); }
    // Unlocking in the destructor releases the lock on a throw as well, as when setString finds no
    // input field.
    ~ScreenLock() { FSession.UnLockScreen(); }
    // A copy would unlock the session a second time, so copying is ruled out.
    ScreenLock(const ScreenLock &) = delete;
    ScreenLock &operator=(const ScreenLock &) = delete;

private:
    TQvnComApi &FSession;
};

// Cells From..To (1-based) of a per-cell sequence, cut to it.
TCharArr Slice(const QByteArray &Cells, int From, int To)
{
    // With 4 cells, From 0 and To 9 become 1 and 4 and give all four bytes; From 6 and To 9 become
    // 6 and 4 and give an empty array.
    From = std::max(From, 1);
    To = std::min(To, int(Cells.size()));
    return From > To ? TCharArr() : Cells.mid(From - 1, To - From + 1);
}

// The 1-based window First..Last of Text cut to it, and where Needle first lies
// in it: the cell's linear position, or 0.
int FindInWindow(QByteArray Text, int First, int Last, QByteArray Needle, bool IgnoreCase)
{
    First = std::max(First, 1);
    Last = std::min(Last, int(Text.size()));
    // An empty needle counts as not found; indexOf would otherwise report a match on the first
    // cell of the window.
    if (First > Last || Needle.isEmpty())
        return 0;
    // The search sees only the cut copy, so a match must lie wholly inside the window. In "ABCDEF"
    // with window 3..5 the copy is "CDE"; "DE" is found at index 1 and the result is 3 + 1 = 4.
    QByteArray window = Text.mid(First - 1, Last - First + 1);
    if (IgnoreCase) {
        // The index found in the lowered copy is used as a cell offset, so lowering has to keep
        // one byte per cell.
        window = LowerCase(window);
        Needle = LowerCase(Needle);
    }
    const qsizetype at = window.indexOf(Needle);
    return at < 0 ? 0 : First + int(at);
}

// Base cell of a search window by direction; false for an unknown direction.
bool WindowBase(int Pos, int Length, int Dir, int &Base)
{
    // For Pos 100 and Length 20 the base is 100 forward and 80 backward. findByString searches
    // from the base, cells 100..119 or 80..99; findString starts one cell later, 101..120 or
    // 81..100.
    if (Dir == OHIO_DIRECTION_FORWARD)
        Base = Pos;
    else if (Dir == OHIO_DIRECTION_BACKWARD)
        Base = Pos - Length;
    else
        return false;
    return true;
}

} // namespace

// ====================================================================== TQvnOhioField

TQvnOhioField::TQvnOhioField(THostFields *Fields, int Index) : fField(Fields->GetItems(Index))
{
    SetVendorObject(fField);
    // Without an item at Index both positions stay null. The getters below read through fField
    // directly and need a real field.
    if (fField != nullptr) {
        fStartPos = std::make_unique<TQvnOhioPosition>(fField->GetPos(), Fields->GetCols(), true);
        fEndPos = std::make_unique<TQvnOhioPosition>(fField->GetPos() + fField->GetLen(), Fields->GetCols(), true);
    }
}

int TQvnOhioField::getLength() const { return fField->GetLen(); }
int TQvnOhioField::getAttribute() const { return Attr2Int(fField->GetAttr()); }
bool TQvnOhioField::isModified() const { return fField->GetModified(); }
bool TQvnOhioField::isProtectedField() const { return !fField->GetEditable(); }
bool TQvnOhioField::isNumeric() const { return fField->GetNumeric(); }
bool TQvnOhioField::isHighIntensity() const { return fField->GetHigh(); }
bool TQvnOhioField::isHidden() const { return !fField->GetVisible(); }
QByteArray TQvnOhioField::getText() const { return fField->GetData(); }
void TQvnOhioField::setText(const QByteArray &Text) { fField->SetData(Text); }

std::uint8_t TQvnOhioField::PlaneColor() const { return TColorToOhioPlaneColor(fField->GetColor()); }

std::uint8_t TQvnOhioField::FieldAttributeByte() const
{
    const TQVNFieldAttribute a = fField->GetAttr();
    std::uint8_t b = 0;
    // Protection is taken from the missing attUnProtected, so a set that names neither state
    // counts as protected.
    if (!a.Has(attUnProtected))
        b |= 0x20;
    if (a.Has(attNumeric))
        b |= 0x10;
    if (a.Has(attHigh))
        b |= 0x04;
    // Hidden sets both display bits, including the 0x04 of high intensity, so a hidden field gives
    // the same bits whether it is intense or not.
    if (!a.Has(attDisplay))
        b |= 0x0C;
    if (a.Has(attModified))
        b |= 0x01;
    // The two top bits are set in every result. A protected, visible, modified field of normal
    // intensity gives 0x20 | 0x01 | 0xC0 = 0xE1.
    return b | 0xC0;
}

std::uint8_t TQvnOhioField::ExtendedAttributeByte() const
{
    std::uint8_t b = 0;
    if (fField->GetBlinking())
        b |= 0x40;
    if (fField->GetReverse())
        b |= 0x80;
    // Underline takes both highlighting bits, so it covers whatever blinking (0x40) and reverse
    // (0x80) have set before.
    if (fField->GetUnderline())
        b |= 0xC0;
    b |= TColorToOhioExtendedColor(fField->GetColor());
    if (fField->GetColumnSeparator())
        b |= 0x02;
    return b;
}

void TQvnOhioField::getData(int Plane, TCharArr &Data) const
{
    switch (Plane) {
    case OHIO_PLANE_TEXT:
        Data = getText();
        break;
    case OHIO_PLANE_COLOR:
        Data = TCharArr(1, char(PlaneColor()));
        break;
    case OHIO_PLANE_FIELD:
        Data = TCharArr(1, char(FieldAttributeByte()));
        break;
    case OHIO_PLANE_EXTENDED:
        Data = TCharArr(1, char(ExtendedAttributeByte()));
        break;
    default:
        // An unknown plane empties Data, so the caller doesn't mistake earlier contents for an
        // answer.
        Data.clear();
        break;
    }
}

// ====================================================================== TQvnOhioFields

TQvnOhioFields::TQvnOhioFields(TQvnComApi *Session) : TQvnOhio(Session), fTelnet(Session) { refresh(); }

TQvnOhioFields::~TQvnOhioFields() = default;

// The QPointer turns null when the session object is destroyed, which is why each call checks it
// again.
TQvnComApi &TQvnOhioFields::Session() const { return Require(fTelnet.data()); }

void TQvnOhioFields::refresh()
{
    TQvnComApi &session = Session();
    ScreenTryLock lock(session);
    // The items hold bare pointers into the list that FInfo keeps alive, so they must go before
    // FInfo is replaced.
    fItems.clear();
    FInfo = session.FieldsInfo();
    FScreenId = session.GetScreenId();
    // The list is taken from the stored FInfo rather than from the session again, so the items
    // stand for exactly the list that is kept.
    THostFields *host = FInfo->GetHostFields();
    const int count = host->GetCount();
    fItems.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        fItems.push_back(std::make_unique<TQvnOhioField>(host, i));
    FColumns = session.GetCols();
    FRows = session.GetRows();
}

bool TQvnOhioFields::IsCurrent() const
{
    TQvnComApi &session = Session();
    const IQvnFieldsInfoPtr shown = session.FieldsInfo();
    // The same list object may be filled with another screen, so the pointer alone doesn't settle
    // it: the screen id and the number of fields must agree too.
    return FInfo == shown && FScreenId == session.GetScreenId() &&
           shown->GetHostFields()->GetCount() == getCount();
}

TQvnOhioField *TQvnOhioFields::GetItem(int Index) const
{
    return Index >= 0 && Index < getCount() ? fItems[std::size_t(Index)].get() : nullptr;
}

TQvnOhioField *TQvnOhioFields::findByPosition(const TQvnOhioPosition &Position) const
{
    if (!FInfo)
        return nullptr;
    THostFields *host = FInfo->GetHostFields();
    TQvnField *f = host->FindFieldInXY(Position.getRow(), Position.getColumn(), true);
    // refresh makes item i from host field i, so the host index serves here as well. An index
    // outside the collection, such as -1, ends as nullptr in GetItem.
    return f == nullptr ? nullptr : GetItem(host->IndexOf(f));
}

TQvnOhioField *TQvnOhioFields::findByPosition(int Pos) const
{
    const int cols = FInfo ? FInfo->GetHostFields()->GetCols() : 0;
    return findByPosition(TQvnOhioPosition(Pos, cols, true));
}

TQvnOhioField *TQvnOhioFields::findByString(const QByteArray &Text, const TQvnOhioPosition &Start, int Length,
                                            int Dir, bool IgnoreCase) const
{
    int base = 0;
    if (!FInfo || !WindowBase(RowColToPos(Start.getRow(), Start.getColumn(), FColumns), Length, Dir, base))
        return nullptr;
    // This window begins on its base cell.
    const QByteArray screen = FInfo->GetHostFields()->GetScreenText(1, 0, false, false);
    // The window is inclusive, hence Length - 1; a Length of 0 leaves it empty. The result is the
    // field holding the first cell of the match, even when the match runs on into the next field.
    const int at = FindInWindow(screen, base, base + Length - 1, Text, IgnoreCase);
    return at == 0 ? nullptr : findByPosition(at);
}

TQvnOhioField *TQvnOhioFields::findByString(const QByteArray &Text, int StartPos, int Length, int Dir,
                                            bool IgnoreCase) const
{
    const int cols = FInfo ? FInfo->GetHostFields()->GetCols() : 0;
    return findByString(Text, TQvnOhioPosition(StartPos, cols, true), Length, Dir, IgnoreCase);
}

// ====================================================================== TQvnOhioOIA

TQvnOhioOIA::TQvnOhioOIA(TQvnOhioScreen *Screen) : fScreen(Screen)
{
    SetVendorObject(this);
    Refresh();
}

bool TQvnOhioOIA::getInputInhibited() const { return Require(fScreen->GetTelnet()).IsLocked(); }

void TQvnOhioOIA::Refresh()
{
    const TQvnOhioField *field = fScreen->getFields()->findByPosition(*fScreen->getCursor());
    fNumeric = field != nullptr && field->isNumeric();
    // False only for a numeric field whose set lacks attAlphanumeric. With no field at the cursor
    // fNumeric is false, so this is true.
    fAlphanumeric = (field != nullptr && field->HostField()->GetAttr().Has(attAlphanumeric)) || !fNumeric;
    TQvnComApi &session = Require(fScreen->GetTelnet());
    // The mask drops bit 0x80, so states that differ only in that bit give the same owner.
    switch (session.GetSessionState() & 0x7F) {
    case ssLuLu:
        fOwner = 1;
        break;
    case ssSscpLu:
        fOwner = 4;
        break;
    default:
        fOwner = session.IsConnected() ? 2 : 3;
        break;
    }
}

// ====================================================================== TQvnOhioScreen

TQvnOhioScreen::TQvnOhioScreen(TQvnComApi *Session) : TQvnOhio(Session), FSession(Session)
{
    // The parameter hides the method of the same name, hence this->. A null session throws here,
    // before any part is built.
    TQvnComApi &session = this->Session();
    {
        const IQvnFieldsInfoPtr info = session.FieldsInfo();
        THostFields *host = info->GetHostFields();
        fQvnOhioPosition = std::make_unique<TQvnOhioPosition>(host->GetCursorPos(), host->GetCols(), true);
    }
    fFields = std::make_unique<TQvnOhioFields>(&session);
    // This has to come last: the constructor of the operator area refreshes itself at once and
    // calls getFields and getCursor on this screen.
    fOIA = std::make_unique<TQvnOhioOIA>(this);
}

TQvnOhioScreen::~TQvnOhioScreen() = default;

TQvnComApi *TQvnOhioScreen::GetTelnet() const { return FSession.data(); }
TQvnComApi &TQvnOhioScreen::Session() const { return Require(GetTelnet()); }

TQvnOhioPosition *TQvnOhioScreen::getCursor()
{
    TQvnComApi &session = Session();
    // Holding info keeps the list alive while the cursor is read, should a new screen replace the
    // shown one meanwhile.
    const IQvnFieldsInfoPtr info = session.FieldsInfo();
    fQvnOhioPosition->refresh(info->GetEditFields(), -1);
    return fQvnOhioPosition.get();
}

void TQvnOhioScreen::setCursor(const TQvnOhioPosition &Position)
{
    TQvnComApi &session = Session();
    const IQvnFieldsInfoPtr info = session.FieldsInfo();
    info->GetEditFields()->SetCursorPos(RowColToPos(Position.getRow(), Position.getColumn(), FColumns));
}

int TQvnOhioScreen::getCursorPos() { return getCursor()->getPos(); }

void TQvnOhioScreen::setCursorPos(int Pos) { setCursor(TQvnOhioPosition(Pos, fFields->GetColumns(), true)); }

TQvnOhioOIA *TQvnOhioScreen::getOIA()
{
    // The object is reused, so pointers from earlier calls show the refreshed values too.
    fOIA->Refresh();
    return fOIA.get();
}

QByteArray TQvnOhioScreen::getText() { return Session().GetText(1, 0, false, false); }

void TQvnOhioScreen::getData(const TQvnOhioPosition &Start, const TQvnOhioPosition &End, int Plane, TCharArr &Data)
{
    // Clearing first makes a reversed range and an unknown plane both come back empty.
    Data.clear();
    const int s = RowColToPos(Start.getRow(), Start.getColumn(), FColumns);
    const int e = RowColToPos(End.getRow(), End.getColumn(), FColumns);
    if (s > e)
        return;
    TQvnComApi &session = Session();
    switch (Plane) {
    case OHIO_PLANE_TEXT:
        // Both ends are raised to 1 because an end of 0 is how the whole screen is asked for
        // elsewhere in this code.
        Data = session.GetText(std::max(s, 1), std::max(e, 1), false, false);
        break;
    case OHIO_PLANE_COLOR:
    case OHIO_PLANE_FIELD: {
        // One byte per cell of the screen; the cells of no field stay 0.
        QByteArray cells(qsizetype(std::max(session.GetRows() * session.GetCols(), 0)), '\0');
        for (int i = 0; i < fFields->getCount(); ++i) {
            const TQvnOhioField *f = fFields->GetItem(i);
            const char b = char(Plane == OHIO_PLANE_COLOR ? f->PlaneColor() : f->FieldAttributeByte());
            const int first = f->HostField()->GetPos();
            // Positions start at 1 and the array at 0: a field at 5 with length 3 fills cells[4]
            // to cells[6]. Parts of a field beyond the screen are passed over.
            for (int p = first; p < first + f->getLength(); ++p)
                if (p >= 1 && p <= cells.size())
                    cells[p - 1] = b;
        }
        Data = Slice(cells, s, e);
        break;
    }
    case OHIO_PLANE_EXTENDED: {
        const QByteArray pairs = session.GetText(1, 0, false, true);
        QByteArray cells(pairs.size() / 2, '\0');
        // The text arrives as two bytes per cell and the second of each pair is kept: bytes A, x,
        // B, y give x, y.
        for (qsizetype i = 0; i < cells.size(); ++i)
            cells[i] = pairs[2 * i + 1];
        Data = Slice(cells, s, e);
        break;
    }
    default:
        break;
    }
}

void TQvnOhioScreen::getData(int StartPos, int EndPos, int Plane, TCharArr &Data)
{
    const int cols = fFields->GetColumns();
    getData(TQvnOhioPosition(StartPos, cols, true), TQvnOhioPosition(EndPos, cols, true), Plane, Data);
}

TQvnOhioPosition *TQvnOhioScreen::findString(const QByteArray &Text, const TQvnOhioPosition &Start, int Length,
                                             int Dir, bool IgnoreCase)
{
    int base = 0;
    if (!WindowBase(RowColToPos(Start.getRow(), Start.getColumn(), FColumns), Length, Dir, base))
        return nullptr;
    TQvnComApi &session = Session();
    // This window begins on the cell after its base.
    const int at = FindInWindow(session.GetText(1, 0, false, false), base + 1, base + Length, Text, IgnoreCase);
    if (at == 0)
        return nullptr;
    const IQvnFieldsInfoPtr info = session.FieldsInfo();
    // The shared position object moves only on a match; after a failed search it still holds its
    // former place.
    fQvnOhioPosition->refresh(info->GetHostFields(), at);
    return fQvnOhioPosition.get();
}

int TQvnOhioScreen::findString(const QByteArray &Text, int StartPos, int Length, int Dir, bool IgnoreCase)
{
    const TQvnOhioPosition *found =
        findString(Text, TQvnOhioPosition(StartPos, fFields->GetColumns(), true), Length, Dir, IgnoreCase);
    return found == nullptr ? 0 : found->getPos();
}

void TQvnOhioScreen::sendKeys(const QByteArray &Text, const TQvnOhioPosition *Position)
{
    if (Position != nullptr)
        setCursor(*Position);
    Session().SendKeys(Text);
}

void TQvnOhioScreen::sendKeys(const QByteArray &Text, int Pos)
{
    // Positions start at 1, so 0 and negative values mean typing at the present cursor.
    if (Pos > 0) {
        const TQvnOhioPosition at(Pos, fFields->GetColumns(), true);
        sendKeys(Text, &at);
    } else {
        sendKeys(Text, nullptr);
    }
}

void TQvnOhioScreen::sendAid(int Aid)
{
    const QByteArray name = ConvertIntAidToStrAid(Aid);
    if (!name.isEmpty())
        Session().SendAid(name);
}

void TQvnOhioScreen::setString(const QByteArray &Text, const TQvnOhioPosition &Position)
{
    TQvnComApi &session = Session();
    // The reader thread reads these fields when it answers the host.
    ScreenLock screen(session);
    const IQvnFieldsInfoPtr info = session.FieldsInfo();
    THostFields *host = info->GetHostFields();
    // The start is looked up among the input fields and then located in the host list, because the
    // walk below must also pass the protected fields lying between.
    TQvnField *field = info->GetEditFields()->FindFieldInXY(Position.getRow(), Position.getColumn(), true);
    int k = field != nullptr ? host->IndexOf(field) : -1;
    if (k < 0)
        throw EQvnException(SOhioNoInputField);
    const int count = host->GetCount();
    // With "ABCDEFGH" over an input field of 3, a protected one of 2 and an input field of 5, the
    // first gets "ABC", "DE" is dropped and the last gets "FGH". Text left after the last field is
    // dropped; the walk doesn't wrap to the top.
    for (int i = 0; i < Text.size() && k < count; ++k) {
        TQvnField *f = host->GetItems(k);
        if (!f->GetAttr().Has(attProtected)) {
            f->SetRawData(Text.mid(i, f->GetLen()));
            f->SetModified(true);
        }
        // The lower bound of 0 keeps a negative length from moving i backwards, which would lay
        // the same characters down twice.
        i += std::max(f->GetLen(), 0);
    }
}

void TQvnOhioScreen::setString(const QByteArray &Text, int Pos)
{
    setString(Text, TQvnOhioPosition(Pos, fFields->GetColumns(), true));
}

// The caller must pair this with Unlock on every path, errors included; nothing here releases it
// by scope.
void TQvnOhioScreen::Lock() { Session().LockScreen(); }
void TQvnOhioScreen::Unlock() { Session().UnLockScreen(); }

TQvnOhioFields *TQvnOhioScreen::getFields()
{
    // A rebuild frees the old items, so field pointers must not be kept across calls that may come
    // to this point.
    if (!fFields->IsCurrent())
        Refresh();
    return fFields.get();
}

void TQvnOhioScreen::Refresh()
{
    TQvnComApi &session = Session();
    fFields->refresh();
    // setCursor, getData and findString turn rows and columns into cells with this copy, so it has
    // to follow the session's size.
    FColumns = session.GetCols();
    FRows = session.GetRows();
}

bool TQvnOhioScreen::WaitForScreen(int Timeout) { return Session().WaitForScreen(Timeout); }
bool TQvnOhioScreen::WaitForUnlock(int Timeout) { return Session().WaitForUnlock(Timeout); }
bool TQvnOhioScreen::WaitForNewUnlock(int Timeout) { return Session().WaitForNewUnlock(Timeout); }
bool TQvnOhioScreen::WaitForNewScreen(int Timeout) { return Session().WaitForNewScreen(Timeout); }
bool TQvnOhioScreen::Wait(int Timeout) { return Session().Wait(Timeout); }

bool TQvnOhioScreen::WaitFor(const QByteArray &Text, int Timeout, bool WaitNew, int StartPos)
{
    const qsizetype nul = Text.indexOf('\0');
    return Session().WaitFor(nul < 0 ? Text : Text.left(nul), Timeout, WaitNew, StartPos);
}

int TQvnOhioScreen::WaitFor(const QList<QByteArray> &Texts, int Timeout, bool WaitNew)
{
    TQvnSync *sync = Session().Sync();
    // A session without a sync object gives -1, the same answer as no text found.
    return sync != nullptr ? sync->WaitFor(Texts, Timeout, WaitNew) : -1;
}

} // namespace qvn
