#pragma once
// The OHIO screen of one session and what it hands out: the fields collection
// (TQvnOhioFields) of TQvnOhioField objects, the operator information area
// (TQvnOhioOIA) and position objects. Every operation reads or drives the live
// session (any TQvnComApi) when it is called; only the field objects are kept
// from the last refresh, which the OHIO session runs on every new screen.
//
// Ownership: the screen owns its cursor position, OIA and fields collection; the
// collection owns its fields and keeps the screen's field lists alive that they
// stand for; a field owns its two positions. Positions returned by getCursor
// and findString belong to the screen and change on the next such call.
//
// Threads: call these objects on the main thread (where the OHIO session's
// events run); refresh reads the host field list under the session's screen
// lock when it is free, and Lock/Unlock hold that lock across several calls.

#include "access/uQvnOhio.h"
#include "session/uQvnScreenHistory.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

namespace qvn {

class TQvnComApi;
class TQvnField;
class TQvnOhioScreen;

class TQvnOhioField : public TQvnOhio {
public:
    // Item Index of Fields (the positions by linear position with the list's column count).
    TQvnOhioField(THostFields *Fields, int Index);

    TQvnOhioPosition *getStartPos() const { return fStartPos.get(); }
    // The cell after the field's last one.
    TQvnOhioPosition *getEndPos() const { return fEndPos.get(); }
    int getLength() const;
    // Bit n set for attribute value n of TQVNAttrTypes.
    int getAttribute() const;
    bool isModified() const;
    bool isProtectedField() const;
    bool isNumeric() const;
    bool isHighIntensity() const;
    bool isHidden() const;
    bool isPenSelectable() const { return false; }
    QByteArray getText() const;
    void setText(const QByteArray &Text);
    // Plane 1: the text; 2: one byte, the plane colour; 4: one byte, the field
    // attribute byte; 8: one byte, the extended attribute byte; other planes: empty.
    void getData(int Plane, TCharArr &Data) const;

    // The attribute and extended attribute bytes of the field planes.
    std::uint8_t FieldAttributeByte() const;
    std::uint8_t ExtendedAttributeByte() const;
    std::uint8_t PlaneColor() const;
    TQvnField *HostField() const { return fField; }

private:
    std::unique_ptr<TQvnOhioPosition> fStartPos;
    std::unique_ptr<TQvnOhioPosition> fEndPos;
    TQvnField *fField; // of the host field list the collection keeps
};

class TQvnOhioFields : public TQvnOhio {
public:
    explicit TQvnOhioFields(TQvnComApi *Session);
    ~TQvnOhioFields() override;

    // Rebuilds the collection from the session's host field list; the objects
    // handed out before are freed.
    void refresh();
    // False once the session shows another screen than the one the collection was made from.
    bool IsCurrent() const;
    int getCount() const { return int(fItems.size()); }
    // 0-based, in host field order; nullptr outside.
    TQvnOhioField *GetItem(int Index) const;
    int GetColumns() const { return FColumns; }
    int GetRows() const { return FRows; }
    // The field holding the position (its attribute cell counts), or nullptr.
    TQvnOhioField *findByPosition(const TQvnOhioPosition &Position) const;
    TQvnOhioField *findByPosition(int Pos) const;
    // The field of the first match of Text in the Length cells from Start
    // (forward) or before it (backward), the window cut to the screen; nullptr when none.
    TQvnOhioField *findByString(const QByteArray &Text, const TQvnOhioPosition &Start, int Length, int Dir,
                                bool IgnoreCase) const;
    TQvnOhioField *findByString(const QByteArray &Text, int StartPos, int Length, int Dir, bool IgnoreCase) const;

private:
    TQvnComApi &Session() const;

    QPointer<TQvnComApi> fTelnet;
    IQvnFieldsInfoPtr FInfo; // the lists the items were made from
    int FScreenId = -1;       // and the screen they held then
    std::vector<std::unique_ptr<TQvnOhioField>> fItems;
    int FColumns = 0;
    int FRows = 0;
};

class TQvnOhioOIA : public TQvnOhio {
public:
    explicit TQvnOhioOIA(TQvnOhioScreen *Screen);

    // From the field at the cursor, as of the last Refresh.
    bool isAlphanumeric() const { return fAlphanumeric; }
    bool isNumeric() const { return fNumeric; }
    // 1 LU-LU session, 4 SSCP-LU session, 2 connected without a session, 3 not connected.
    int getOwner() const { return fOwner; }
    // Live: the session's keyboard lock.
    bool getInputInhibited() const;
    int getCommCheckCode() const { return 0; }
    int getMachineCheckCode() const { return 0; }
    int getProgCheckCode() const { return 0; }
    void Refresh();

private:
    TQvnOhioScreen *fScreen;
    bool fAlphanumeric = false;
    bool fNumeric = false;
    int fOwner = 0;
};

class TQvnOhioScreen : public TQvnOhio {
public:
    // The screen of the session (held weakly: an application's session may go first).
    explicit TQvnOhioScreen(TQvnComApi *Session);
    ~TQvnOhioScreen() override;

    // The cursor of the session's input-field list (the object stays the screen's).
    TQvnOhioPosition *getCursor();
    void setCursor(const TQvnOhioPosition &Position);
    int getCursorPos();
    void setCursorPos(int Pos);
    TQvnOhioOIA *getOIA();
    // The fields of the screen shown now: made again when the session shows a new screen.
    TQvnOhioFields *getFields();
    // 0 until the first Refresh.
    int getRows() const { return FRows; }
    int getColumns() const { return FColumns; }
    // The whole screen, one character per cell.
    QByteArray getText();
    // The cells Start..End of a plane, one byte per cell (empty when Start is
    // after End): 1 text, 2 colour, 4 field attribute, 8 extended attribute; 0 in
    // planes 2 and 4 for cells outside every field.
    void getData(const TQvnOhioPosition &Start, const TQvnOhioPosition &End, int Plane, TCharArr &Data);
    void getData(int StartPos, int EndPos, int Plane, TCharArr &Data);
    // Forward: the Length cells after Start; backward: the Length cells ending
    // at Start; the window cut to the screen. The screen's own position object
    // at the first match, or nullptr; the integer form gives 0 when not found.
    TQvnOhioPosition *findString(const QByteArray &Text, const TQvnOhioPosition &Start, int Length, int Dir,
                                 bool IgnoreCase);
    int findString(const QByteArray &Text, int StartPos, int Length, int Dir, bool IgnoreCase);
    // Moves the cursor when a position is given (Pos > 0), then types Text.
    void sendKeys(const QByteArray &Text, const TQvnOhioPosition *Position = nullptr);
    void sendKeys(const QByteArray &Text, int Pos);
    // Sends the key of an OHIO code; an unknown code does nothing, a key the
    // session does not accept raises the session's error.
    void sendAid(int Aid);
    // Lays Text over the fields in screen order from the input field at the
    // position, each taking as many characters as it is long; the input fields
    // written are marked modified, protected ones swallow their share. Raises
    // EQvnException when no input field is at the position.
    void setString(const QByteArray &Text, const TQvnOhioPosition &Position);
    void setString(const QByteArray &Text, int Pos);
    void Lock();
    void Unlock();
    void Refresh();
    bool WaitForScreen(int Timeout);
    bool WaitForUnlock(int Timeout);
    bool WaitForNewUnlock(int Timeout);
    bool WaitForNewScreen(int Timeout);
    bool Wait(int Timeout);
    // Text is used up to its first NUL character.
    bool WaitFor(const QByteArray &Text, int Timeout, bool WaitNew, int StartPos);
    // Index of the first text found, or -1.
    int WaitFor(const QList<QByteArray> &Texts, int Timeout, bool WaitNew);
    // The session, or nullptr when it is gone.
    TQvnComApi *GetTelnet() const;

private:
    TQvnComApi &Session() const;

    QPointer<TQvnComApi> FSession;
    std::unique_ptr<TQvnOhioPosition> fQvnOhioPosition;
    std::unique_ptr<TQvnOhioFields> fFields;
    std::unique_ptr<TQvnOhioOIA> fOIA;
    int FRows = 0;
    int FColumns = 0;
};

} // namespace qvn
