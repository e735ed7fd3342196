// The OHIO objects over the application-driven host: conversions, the screen
// with its fields, field, OIA and position objects, OHIO events, and the
// sessions and manager.
#include "access/uQvnOhioManager.h"
#include "access/uQvnOhioScreen.h"

#include "AccessTestSupport.h"
#include "access/uQvnMyHost.h"
#include "runtime/Exception.h"
#include "runtime/ModulePath.h"
#include "session/uQvnTrace.h"
#include "support/TempFiles.h"


#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::FieldRow;

// Raises with exactly this message.
template <class Fn>
void ExpectError(Fn &&fn, const QString &message, const char *what)
{
    // Only Exception is caught, so an exception of an unrelated type leaves this helper and fails
    // the test in gtest itself.
    try {
        fn();
        // ADD_FAILURE records the failure without leaving the function, so a loop over cases goes
        // on with the next one.
        ADD_FAILURE() << what << ": no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), message) << what;
    }
}

// Checks the conversion functions with fixed tables. Where a value has a way back, it is converted
// in both directions, so the two functions of a pair cannot drift apart.
TEST(OhioConsts, PositionsAidsAndColours)
{
    struct PosCase {
        int Pos, Cols, Row, Col;
    };
    // Positions count from 1, so the row is (Pos - 1) / Cols + 1: 1920 with 80 columns is row 24,
    // column 80, not row 25, column 0. Position 0 gives row 1, column 0, and a column count of 0
    // counts as 80.
    for (const PosCase &c : {PosCase{0, 80, 1, 0}, PosCase{81, 80, 2, 1}, PosCase{81, 0, 2, 1},
                             PosCase{133, 132, 2, 1}, PosCase{1920, 80, 24, 80}}) {
        // Starting at -1 makes an output that was never set show up as a failure.
        int row = -1, col = -1;
        PosToRowCol(c.Pos, c.Cols, row, col);
        EXPECT_EQ(row, c.Row) << c.Pos;
        EXPECT_EQ(col, c.Col) << c.Pos;
        // Column 0 is no cell, so the way back is left out for it. With Cols 0, row 2 and column 1
        // must again give (2 - 1) * 80 + 1 = 81.
        if (c.Col > 0) {
            EXPECT_EQ(RowColToPos(c.Row, c.Col, c.Cols), c.Pos) << c.Pos;
        }
    }
    struct AidCase {
        int Code;
        const char *Name;
    };
    // The PF keys have consecutive codes from 416 on: PF8 is 416 + 7 = 423 and PF24 is 416 + 23 =
    // 439.
    for (const AidCase &c : {AidCase{386, "ATTN"}, AidCase{390, "CLEAR"}, AidCase{397, "ENTER"}, AidCase{407, "PA2"},
                             AidCase{412, "SYSREQ"}, AidCase{416, "PF1"}, AidCase{423, "PF8"}, AidCase{439, "PF24"},
                             AidCase{448, "PRINT"}, AidCase{450, "PGDOWN"}, AidCase{494, "HELP"}}) {
        EXPECT_EQ(ConvertIntAidToStrAid(c.Code), QByteArray(c.Name));
        EXPECT_EQ(ConvertStrAidToIntAid(c.Name), c.Code);
    }
    // Unknown values raise nothing: a code without a name gives an empty string, a name without a
    // code gives 0. 440 is the first code after PF24, and names are matched with their case, so
    // "enter" is unknown.
    EXPECT_EQ(ConvertIntAidToStrAid(999), QByteArray());
    EXPECT_EQ(ConvertIntAidToStrAid(440), QByteArray());
    EXPECT_EQ(ConvertStrAidToIntAid("enter"), 0);
    EXPECT_EQ(ConvertStrAidToIntAid("PF25"), 0);
    struct ColourCase {
        TQvnColor Colour;
        int Plane, Extended;
    };
    // The lowest byte of the colour value is red, so 0x0000FF gives plane colour 4. The extended
    // values use only the bits of 0x38, which leaves the other bits free for highlighting. A
    // colour outside the table gives 0 in both.
    for (const ColourCase &c : {ColourCase{0xFF0000, 1, 0x08}, ColourCase{0x008000, 2, 0x20},
                                ColourCase{0xFFFF00, 3, 0x28}, ColourCase{0x0000FF, 4, 0x10},
                                ColourCase{0xFF00FF, 5, 0x18}, ColourCase{0x00FFFF, 6, 0x30},
                                ColourCase{0xFFFFFF, 7, 0x38}, ColourCase{0x123456, 0, 0}}) {
        EXPECT_EQ(TColorToOhioPlaneColor(c.Colour), c.Plane) << c.Colour;
        EXPECT_EQ(TColorToOhioExtendedColor(c.Colour), c.Extended) << c.Colour;
    }
}

// A position object converts with 80 columns until refresh hands it a field list with another
// width.
TEST(OhioPosition, ColumnCountOnlyFromRefresh)
{
    TQvnOhio ohio;
    EXPECT_EQ(ohio.getOhioVersion(), QByteArray("OHIO 1.00"));
    EXPECT_EQ(ohio.getVendorProductVersion(), QByteArray("Quolvane Velmiro"));
    // The caller owns the created position, hence the unique_ptr.
    std::unique_ptr<TQvnOhioPosition> p(ohio.createOhioPosition(2, 1));
    EXPECT_EQ(p->getPos(), 81);
    TQVNFields wide;
    wide.SetRows(27);
    wide.SetCols(132);
    wide.SetCursorPos(134);
    // With -1 as the position the cursor of the field list is taken. Its 132 columns are kept as
    // well: 134 is 132 + 2, so row 2, column 2.
    p->refresh(&wide, -1);
    EXPECT_EQ(p->getRow(), 2);
    EXPECT_EQ(p->getColumn(), 2);
    EXPECT_EQ(p->getPos(), 134);
    // Still converted with the 132 columns from refresh: 265 is 2 * 132 + 1, so row 3, column 1.
    p->setPos(265);
    EXPECT_EQ(p->getRow(), 3);
    EXPECT_EQ(p->getColumn(), 1);
    // The 132 serves only to split 265 into row 3, column 1. Reading the position back uses 80
    // columns: 2 * 80 + 1 = 161.
    const TQvnOhioPosition byPos(265, 132, true);
    EXPECT_EQ(byPos.getRow(), 3);
    EXPECT_EQ(byPos.getPos(), 161); // the column count is not kept
}

// An OHIO session over an application-driven host serving a small screen.
class OhioScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host is connected before the OHIO session is opened, so tests start with a connected
        // session whose OHIO handlers have not run yet.
        host.Connect();
        session = manager.openSession(&host, "Main");
        ASSERT_NE(session, nullptr);
        screen = session->getScreen();
    }
    void Serve(std::vector<FieldRow> fields, int cursor = 1) { test::ServeScreen(host, std::move(fields), cursor); }
    // A logon screen: protected label, input, protected label, numeric input.
    void ServeLogon()
    {
        // On 80 columns the fields start at positions 2, 9, 82 and 89, so cursor 89 stands on the
        // first cell of the last input. The tests below rely on these numbers.
        Serve({{1, 2, 6, "USERID", true, 0x08 | 0x40 | 0x04},
               {1, 9, 8, "", false},
               {2, 2, 4, "CODE", true},
               {2, 9, 4, "", false, 0x02}},
              89);
        // EditFields counts the input fields only, so its item 1 is the input at position 89,
        // which the OHIO collection lists as item 3.
        host.EditFields()->GetItems(1)->SetAttr(host.EditFields()->GetItems(1)->GetAttr() + attNumeric);
    }

    // Declared before the manager and so destroyed after it: the OHIO session is taken down while
    // its host still exists.
    TQvnMyHost host;
    TQvnOhioManager manager;
    // Borrowed from the manager, like the screen below. A test that closes the session must not
    // use either pointer afterwards.
    TQvnOhioSession *session = nullptr;
    TQvnOhioScreen *screen = nullptr;
};

// The OHIO screen learns its size from a served screen, not from the host's size setting, and the
// same position object lands on another cell once the size is known.
TEST_F(OhioScreenTest, SizeComesWithTheFirstScreen)
{
    EXPECT_EQ(screen->getRows(), 0);
    EXPECT_EQ(screen->getColumns(), 0);
    // Converted with 80 columns before any screen.
    host.SetScreenSize(24, 132);
    // The host is already 132 columns wide, yet row 2, column 1 becomes 80 + 1 = 81 because the
    // OHIO screen still has no size.
    screen->setCursor(TQvnOhioPosition(2, 1));
    EXPECT_EQ(host.EditFields()->GetCursorPos(), 81);
    Serve({{1, 1, 3, "ABC", false}});
    EXPECT_EQ(screen->getRows(), 24);
    EXPECT_EQ(screen->getColumns(), 132);
    // After the first screen the same row and column convert with 132 columns: 132 + 1 = 133.
    screen->setCursor(TQvnOhioPosition(2, 1));
    EXPECT_EQ(screen->getCursorPos(), 133);
}

TEST_F(OhioScreenTest, FieldsFollowEveryScreen)
{
    ServeLogon();
    // This collection pointer stays valid across screens and is used again after the second Serve.
    // The items are rebuilt, so a field pointer such as user must not be used after that.
    TQvnOhioFields *fields = screen->getFields();
    ASSERT_EQ(fields->getCount(), 4);
    EXPECT_EQ(fields->GetItem(-1), nullptr);
    EXPECT_EQ(fields->GetItem(4), nullptr);
    const TQvnOhioField *user = fields->GetItem(0);
    EXPECT_EQ(user->getText(), QByteArray("USERID"));
    EXPECT_EQ(user->getStartPos()->getPos(), 2);
    // The end position is start plus length, 2 + 6 = 8, which is one cell after the last character
    // at 7.
    EXPECT_EQ(user->getEndPos()->getPos(), 8);
    EXPECT_EQ(user->getLength(), 6);
    EXPECT_TRUE(user->isProtectedField());
    EXPECT_EQ(user->getAttribute(), Attr2Int(user->HostField()->GetAttr()));
    EXPECT_EQ(user->getVendorObject(), user->HostField());
    // By position: the cell before a field (its attribute) belongs to it.
    EXPECT_EQ(fields->findByPosition(TQvnOhioPosition(1, 17)), fields->GetItem(1));
    // 90 is the second cell of the input that covers 89 to 92. A position that belongs to no field
    // gives nullptr.
    EXPECT_EQ(fields->findByPosition(90), fields->GetItem(3));
    EXPECT_EQ(fields->findByPosition(TQvnOhioPosition(5, 5)), nullptr);
    // By string: forward includes the start cell, backward ends before it.
    EXPECT_EQ(fields->findByString("USER", TQvnOhioPosition(1, 2), 10, OHIO_DIRECTION_FORWARD, false), user);
    // Without IgnoreCase the case must match. The backward search from 90 reaches "CODE" at 82
    // within its 10 cells and ignores the case.
    EXPECT_EQ(fields->findByString("user", 2, 10, OHIO_DIRECTION_FORWARD, false), nullptr);
    EXPECT_EQ(fields->findByString("code", 90, 10, OHIO_DIRECTION_BACKWARD, true), fields->GetItem(2));
    // A forward search does not wrap round to the top: "CODE" at 82 lies before 1800. A direction
    // that is neither forward nor backward, here 7, finds nothing.
    EXPECT_EQ(fields->findByString("CODE", 1800, 5000, OHIO_DIRECTION_FORWARD, false), nullptr);
    EXPECT_EQ(fields->findByString("CODE", 1, 200, 7, false), nullptr);
    // A new screen rebuilds the collection.
    Serve({{3, 1, 5, "OTHER", true}});
    ASSERT_EQ(fields->getCount(), 1);
    EXPECT_EQ(fields->GetItem(0)->getText(), QByteArray("OTHER"));
}

// The collection follows the shown screen without Refresh, even for a screen whose
// change event the OHIO session did not see (served before it was opened), or has
// not seen yet (a handler that runs before the session's own reads it).
TEST(OhioScreen, FieldsFollowTheScreenWithoutRefresh)
{
    // The screen is served before the OHIO session exists, so the first getFields must read the
    // fields from the host by itself.
    TQvnMyHost host;
    host.Connect();
    test::ServeScreen(host, {{1, 1, 5, "FIRST", true}, {1, 8, 4, "", false}});
    TQvnOhioManager manager;
    TQvnOhioSession *session = manager.openSession(&host, "Late");
    ASSERT_NE(session, nullptr);
    TQvnOhioFields *fields = session->getScreen()->getFields();
    ASSERT_EQ(fields->getCount(), 2);
    EXPECT_EQ(fields->GetItem(0)->getText(), QByteArray("FIRST"));

    QByteArrayList seen;
    // This handler asks for the fields while the event is still being delivered. An answer from
    // the previous screen would put "FIRST" into seen.
    const Subscription early = host.Subscribe(
        ceScreenChanged,
        [&](QObject *) {
            TQvnOhioFields *now = session->getScreen()->getFields();
            for (int i = 0; i < now->getCount(); ++i)
                seen << now->GetItem(i)->getText();
        },
        false, 1);
    test::ServeScreen(host, {{2, 1, 6, "SECOND", true}});
    // Comparing the whole list also shows that the handler ran exactly once for the new screen.
    EXPECT_EQ(seen, QByteArrayList{"SECOND"});
}

TEST_F(OhioScreenTest, FieldPlanesAndScreenPlanes)
{
    struct Case {
        const char *Name;
        FieldRow Field;
        bool High;
        bool Hidden;
        int Colour;    // plane 2
        int Attribute; // plane 4
        int Extended;  // plane 8
    };
    // Attribute starts from 0xC0: the second row adds 0x20 for protected and 0x0C for non-display,
    // the third 0x20, 0x04 and 0x01. Extended starts from the colour's extended value and adds
    // highlighting: red 0x10 becomes 0xD0 when blinking and underlined, 0xD2 with column
    // separators, and green 0x20 becomes 0xA0 in reverse.
    const Case cases[] = {
        {"unprotected, displayed", {1, 2, 3, "abc", false}, false, false, 2, 0xC0, 0x20},
        {"protected non-display", {1, 2, 3, "abc", true}, false, true, 1, 0xEC, 0x08},
        {"protected high, modified", {1, 2, 3, "abc", true, 0, true}, true, false, 7, 0xE5, 0x38},
        {"blinking underlined red", {1, 2, 3, "abc", false, 0x10 | 0x40 | 0x04}, false, false, 4, 0xC0, 0xD0},
        {"with column separators", {1, 2, 3, "abc", false, 0x10 | 0x40 | 0x04 | 0x02}, false, false, 4, 0xC0, 0xD2},
        {"reverse green", {1, 2, 3, "abc", false, 0x20 | 0x80}, false, false, 2, 0xC0, 0xA0},
    };
    for (const Case &c : cases) {
        // The handler refers to the current case, so it is set anew in each turn and
        // GetScreenFields runs it while that case is still in scope.
        host.OnGetScreenFields = [&](THostFields *list) {
            TQvnField *f = test::MakeField(c.Field);
            // High and non-display are added to the finished field because they are kept in the
            // case, not in its FieldRow.
            if (c.High)
                f->SetAttr(f->GetAttr() + attHigh);
            if (c.Hidden)
                f->SetAttr(f->GetAttr() + attNonDisplay);
            list->Add(f);
        };
        host.GetScreenFields();
        const TQvnOhioField *f = screen->getFields()->GetItem(0);
        ASSERT_NE(f, nullptr) << c.Name;
        TCharArr data;
        f->getData(OHIO_PLANE_TEXT, data);
        EXPECT_EQ(data, QByteArray("abc")) << c.Name;
        f->getData(OHIO_PLANE_COLOR, data);
        // Apart from the text, a field's planes are one byte for the whole field, not one per
        // cell.
        EXPECT_EQ(data, TCharArr(1, char(c.Colour))) << c.Name;
        f->getData(OHIO_PLANE_FIELD, data);
        EXPECT_EQ(data, TCharArr(1, char(c.Attribute))) << c.Name;
        f->getData(OHIO_PLANE_EXTENDED, data);
        EXPECT_EQ(data, TCharArr(1, char(c.Extended))) << c.Name;
        // 3 is no known plane: the data comes back empty and nothing is raised. The loop at the
        // end does the same with 16.
        f->getData(3, data);
        EXPECT_TRUE(data.isEmpty()) << c.Name;
        // The screen planes: one byte per cell, 0 outside every field.
        screen->getData(1, 5, OHIO_PLANE_COLOR, data);
        // The field covers cells 2 to 4, so cells 1 and 5 must be 0. The length is passed to
        // QByteArray because a literal starting with a null byte would otherwise give an empty
        // array.
        EXPECT_EQ(data, QByteArray("\0", 1) + TCharArr(3, char(c.Colour)) + QByteArray("\0", 1)) << c.Name;
        screen->getData(TQvnOhioPosition(1, 1), TQvnOhioPosition(1, 5), OHIO_PLANE_FIELD, data);
        EXPECT_EQ(data, QByteArray("\0", 1) + TCharArr(3, char(c.Attribute)) + QByteArray("\0", 1)) << c.Name;
    }
    TCharArr data;
    // Both ends of the range are included, so 2 to 4 gives three characters.
    screen->getData(2, 4, OHIO_PLANE_TEXT, data);
    EXPECT_EQ(data, QByteArray("abc"));
    // The host shows no extended attributes of its own.
    screen->getData(1, 3, OHIO_PLANE_EXTENDED, data);
    EXPECT_EQ(data, QByteArray(3, '\0'));
    // Slices are cut at the screen's end; Start after End gives nothing in every plane.
    screen->getData(1919, 5000, OHIO_PLANE_FIELD, data);
    // Of the cells from 1919 on only 1919 and 1920 exist on a screen of 24 by 80.
    EXPECT_EQ(data.size(), 2);
    for (int plane : {OHIO_PLANE_TEXT, OHIO_PLANE_COLOR, OHIO_PLANE_FIELD, OHIO_PLANE_EXTENDED, 16}) {
        screen->getData(5, 4, plane, data);
        EXPECT_TRUE(data.isEmpty()) << plane;
    }
}

TEST_F(OhioScreenTest, FindStringWindows)
{
    // The second text starts at 23 * 80 + 71 = 1911 in the last row, which puts "OF IT" at 1915.
    // In the first text "BCD" is at 2 and "bcd" at 8.
    Serve({{1, 1, 10, "ABCDEFabcd", true}, {24, 71, 10, "END OF IT", true}});
    struct Case {
        const char *Text;
        int Start, Length, Dir;
        bool IgnoreCase;
        int Found;
    };
    // Length counts cells of the window and the whole text must fit: backward from 3 with length 3
    // covers 1 to 3 and finds "ABC", with length 2 it covers 2 to 3 and does not. Direction 2 is
    // neither forward nor backward and finds nothing.
    const Case cases[] = {
        {"ABC", 1, 10, OHIO_DIRECTION_FORWARD, false, 0},  // never at the start cell
        {"BCD", 1, 10, OHIO_DIRECTION_FORWARD, false, 2},
        {"ABC", 3, 3, OHIO_DIRECTION_BACKWARD, false, 1},  // the window ends at the start cell
        {"ABC", 3, 2, OHIO_DIRECTION_BACKWARD, false, 0},
        {"bcd", 1, 20, OHIO_DIRECTION_FORWARD, true, 2},
        {"bcd", 1, 20, OHIO_DIRECTION_FORWARD, false, 8},
        {"OF IT", 1900, 5000, OHIO_DIRECTION_FORWARD, false, 1915}, // cut at the screen's end
        {"ABC", 5, 5000, OHIO_DIRECTION_BACKWARD, false, 1},        // cut at its start
        {"XYZ", 1, 1920, OHIO_DIRECTION_FORWARD, false, 0},
        {"ABC", 1, 20, 2, false, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(screen->findString(c.Text, c.Start, c.Length, c.Dir, c.IgnoreCase), c.Found) << c.Text << c.Start;
        // The overload with a position must agree with the one above. It reports a miss as nullptr
        // where the other returns 0.
        const TQvnOhioPosition *p = screen->findString(c.Text, TQvnOhioPosition(c.Start, 80, true), c.Length, c.Dir,
                                                       c.IgnoreCase);
        EXPECT_EQ(p == nullptr ? 0 : p->getPos(), c.Found) << c.Text << c.Start;
    }
}

TEST_F(OhioScreenTest, SetStringMarksInputAndSendAidCarriesIt)
{
    ServeLogon();
    // "SMITH" fills the first input, "LABL" is swallowed by the protected field, "42" goes to the last.
    screen->setString("SMITH   LABL42", TQvnOhioPosition(1, 9));
    TQvnOhioFields *fields = screen->getFields();
    // The text runs on from field to field, not from cell to cell: eight characters fill the input
    // at 9, the next four use up the protected field, and the last two start the input at 89.
    EXPECT_EQ(fields->GetItem(1)->getText(), QByteArray("SMITH   "));
    EXPECT_TRUE(fields->GetItem(1)->isModified());
    EXPECT_EQ(fields->GetItem(2)->getText(), QByteArray("CODE"));
    EXPECT_FALSE(fields->GetItem(2)->isModified());
    EXPECT_EQ(fields->GetItem(3)->getText(), QByteArray("42"));
    // Row 10, column 10 lies in no field and position 3 lies in the protected "USERID". Both raise
    // the same error, so a caller cannot tell them apart by the message.
    ExpectError([&] { screen->setString("X", TQvnOhioPosition(10, 10)); }, SOhioNoInputField, "no field");
    ExpectError([&] { screen->setString("X", 3); }, SOhioNoInputField, "protected field");

    QByteArray sent;
    // The aid string is read inside the event, at the moment the host is told to send.
    host.OnSendAid = [&](QObject *) { sent = host.GetAidString(); };
    // 999 has no aid name, so no key reaches the handler and no error is raised.
    screen->sendAid(999);
    EXPECT_TRUE(sent.isEmpty());
    screen->sendAid(423);
    EXPECT_EQ(sent, QByteArray("PF8"));
    // The screen text is indexed from 0 while positions count from 1: position 9, where "SMITH"
    // starts, is index 8. Row 2 starts at index 80.
    EXPECT_EQ(screen->getText().mid(0, 20), QByteArray(" USERID SMITH       "));
    EXPECT_EQ(screen->getText().mid(80, 16), QByteArray(" CODE   42      "));
}

TEST_F(OhioScreenTest, CursorKeysAndOia)
{
    ServeLogon();
    EXPECT_EQ(screen->getCursorPos(), 89);
    TQvnOhioOIA *oia = screen->getOIA();
    EXPECT_EQ(oia->getVendorObject(), oia);
    // The OIA describes the field under the cursor: at 89 this is the numeric input.
    EXPECT_TRUE(oia->isNumeric());
    EXPECT_FALSE(oia->isAlphanumeric());
    EXPECT_EQ(oia->getOwner(), 2); // connected, no session state
    EXPECT_FALSE(oia->getInputInhibited());
    // The same OIA object is asked before and after, so the keyboard lock must be read at the time
    // of the call.
    host.KbdLock();
    EXPECT_TRUE(oia->getInputInhibited());
    host.KbdUnlock();
    // Typing at 9 moves the cursor out of the numeric input into the plain one, which is why the
    // OIA then reports alphanumeric.
    screen->sendKeys("JOE", 9);
    EXPECT_EQ(screen->getFields()->GetItem(1)->getText().left(3), QByteArray("JOE"));
    oia = screen->getOIA();
    EXPECT_TRUE(oia->isAlphanumeric());
    struct OwnerCase {
        TSessionState State;
        bool Connected;
        int Owner;
    };
    // A session state decides the owner while connected: 1 for ssLuLu, 4 for ssSscpLu, 2 for
    // ssNoSession. Without a connection the owner is 3.
    for (const OwnerCase &c : {OwnerCase{ssLuLu, true, 1}, OwnerCase{ssSscpLu, true, 4},
                               OwnerCase{ssNoSession, true, 2}, OwnerCase{ssNoSession, false, 3}}) {
        host.SetSessionState(c.State);
        host.SetConnected(c.Connected);
        EXPECT_EQ(screen->getOIA()->getOwner(), c.Owner) << c.State << c.Connected;
    }
    EXPECT_EQ(session->getSessionState(), 0);
}

// For the same event the session's handler runs before the manager's, and both run after the OHIO
// screen has been refreshed. Events with no handler set are skipped, so several steps leave only
// one entry in the list.
TEST_F(OhioScreenTest, EventsReachSessionThenManagerAfterRefresh)
{
    std::vector<std::string> calls;
    // -1 means the handler never ran; 0 would mean it ran before the fields were refreshed.
    int fieldsSeen = -1;
    session->OnScreenChange = [&](TQvnOhioSession *s) {
        EXPECT_EQ(s, session);
        fieldsSeen = s->getScreen()->getFields()->getCount();
        calls.push_back("session screen");
    };
    manager.OnScreenChange = [&](TQvnOhioSession *s) {
        EXPECT_EQ(s, session);
        calls.push_back("manager screen");
    };
    manager.OnSystemUnLock = [&](TQvnOhioSession *) { calls.push_back("manager unlock"); };
    session->OnSystemLock = [&](TQvnOhioSession *) { calls.push_back("session lock"); };
    manager.OnSendAid = [&](TQvnOhioSession *) { calls.push_back("manager aid"); };
    manager.OnDisconnect = [&](TQvnOhioSession *) { calls.push_back("manager disconnect"); };
    session->OnConnect = [&](TQvnOhioSession *) { calls.push_back("session connect"); };
    Serve({{1, 1, 2, "AB", false}, {1, 5, 2, "CD", false}});
    EXPECT_EQ(fieldsSeen, 2);
    host.SendAid("ENTER");
    host.Disconnect();
    session->connect();
    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(calls, (std::vector<std::string>{"session screen", "manager screen", "manager unlock", "manager aid",
                                               "session lock", "manager aid", "session screen", "manager screen",
                                               "manager disconnect", "session connect"}));
    // A handler may close its own session: the manager's handler is then left out.
    calls.clear();
    // The replaced handler records nothing itself, so an entry in calls could only come from a
    // handler that still ran after the session was closed.
    session->OnScreenChange = [&](TQvnOhioSession *s) { manager.closeSession(s); };
    Serve({});
    EXPECT_EQ(manager.getSessions()->getCount(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST(OhioSessions, NamesAndLifetime)
{
    TQvnOhioManager manager;
    TQvnOhioSessions *list = manager.getSessions();
    // Declared after the manager and so destroyed before it. By then no OHIO session wraps them
    // any more: the one for a is closed and the one for b is deleted below.
    TQvnMyHost a, b;
    TQvnOhioSession *first = manager.openSession(&a, "Alpha");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsExternal());
    EXPECT_EQ(first->getVendorObject(), &a);
    EXPECT_EQ(manager.openSession(&b, "ALPHA"), nullptr);  // names ignore case
    EXPECT_EQ(manager.openSession(&a, "Other"), nullptr);  // already wrapped
    // A host object needs a name, unlike a connection resource, which is given a number when the
    // name is empty.
    EXPECT_EQ(manager.openSession(&b, ""), nullptr);
    EXPECT_EQ(manager.openSession(nullptr, "X"), nullptr);
    EXPECT_EQ(manager.openSession(0, "alpha"), nullptr);
    EXPECT_EQ(list->GetItemByName("alpha"), first);
    // A QVariant holding a string is looked up as a name, one holding a number as an index.
    EXPECT_EQ(list->GetItem(QVariant(QStringLiteral("ALPHA"))), first);
    EXPECT_EQ(list->GetItem(QVariant(0)), first);
    EXPECT_EQ(list->GetItemByIndex(-1), nullptr);
    EXPECT_EQ(list->GetItemByIndex(1), nullptr);
    EXPECT_EQ(list->GetItemByName(""), nullptr);
    ExpectError([&] { manager.closeSession("nobody"); }, SOhioBadSessionName, "close unknown");
    // Unnamed sessions from a resource take the first free number.
    TQvnOhioSession *s1 = manager.openSession("host.example;TYPE=5250", "");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->getSessionName(), QByteArray("Session 1"));
    EXPECT_EQ(s1->getSessionType(), 1);
    EXPECT_FALSE(s1->IsExternal());
    EXPECT_EQ(manager.openSession("host.example;TYPE=5250", "")->getSessionName(), QByteArray("Session 2"));
    // Closing by name ignores case too. It frees number 1, so the next unnamed session becomes
    // "Session 1" again and not "Session 3".
    manager.closeSession("session 1");
    EXPECT_EQ(manager.openSession("host.example;TYPE=5250", "")->getSessionName(), QByteArray("Session 1"));
    // With a resource, a name in use raises an error; the overloads for a host object and for a
    // type number return nullptr instead.
    ExpectError([&] { manager.openSession("host.example;TYPE=5250", "session 2"); }, SOhioSessionExists,
                "name in use");
    // An empty resource only looks the name up.
    EXPECT_EQ(manager.openSession(QByteArray(), "Alpha"), first);
    EXPECT_EQ(manager.openSession(QByteArray(), "none"), nullptr);
    // Left are "Alpha", "Session 2" and the second "Session 1"; the rejected calls added nothing.
    EXPECT_EQ(list->getCount(), 3);

    // The trace is attached to the session and detached again when the OHIO session goes.
    EXPECT_EQ(a.GetQvnTrace(), first->GetTrace());
    // Closes the OHIO session that wraps this host. The cast picks the overload for the host's
    // base class.
    list->CloseSession(static_cast<TQvnComApi *>(&a));
    EXPECT_EQ(a.GetQvnTrace(), nullptr);
    EXPECT_EQ(list->getCount(), 2);
    // An application's trace stays in place.
    TQvnTrace own;
    b.SetQvnTrace(&own);
    TQvnOhioSession *second = list->AddSession(&b);
    // Since b already has a trace, the OHIO session creates none of its own and leaves b's alone
    // when it is deleted.
    EXPECT_EQ(second->GetTrace(), nullptr);
    delete second;
    EXPECT_EQ(b.GetQvnTrace(), &own);
    // The local trace is destroyed before b, so b must let go of it first.
    b.SetQvnTrace(nullptr);
}

// The application may destroy its host while the OHIO session still wraps it. Queries on the
// session then answer as if disconnected, while calls on the screen raise SOhioSessionGone.
TEST(OhioSessions, ApplicationSessionDestroyedFirst)
{
    TQvnOhioManager manager;
    auto host = std::make_unique<TQvnMyHost>();
    host->Connect();
    TQvnOhioSession *s = manager.openSession(host.get(), "A");
    TQvnOhioScreen *screen = s->getScreen();
    host.reset();
    EXPECT_EQ(s->GetTelnet(), nullptr);
    EXPECT_FALSE(s->isConnected());
    EXPECT_EQ(s->getSessionState(), 0);
    // Connecting without a host does nothing and raises nothing.
    s->connect();
    ExpectError([&] { screen->getText(); }, SOhioSessionGone, "text");
    ExpectError([&] { screen->sendAid(397); }, SOhioSessionGone, "aid");
    ExpectError([&] { screen->Refresh(); }, SOhioSessionGone, "refresh");
    // The emptied session keeps its name and place in the list until it is closed.
    manager.closeSession("A");
    EXPECT_EQ(manager.getSessions()->getCount(), 0);
}

// Configuration resources: connection strings and connection files.
class OhioConfiguration : public ::testing::Test {
protected:
    // Connection files given without a path are looked up in the module path, so it is pointed at
    // the temporary directory. The override outlives a single test and must be cleared again in
    // TearDown.
    void SetUp() override { SetModulePathOverride(files.Path()); }
    void TearDown() override { ClearModulePathOverride(); }
    void Write(const QString &name, const QByteArray &xml) { ASSERT_TRUE(files.Put(name, xml)); }

    test::TempFiles files;
    // A session built with this list as its parent enters itself there, so the tests create
    // sessions with new and leave them to the list.
    TQvnOhioSessions list;
};

TEST_F(OhioConfiguration, ConnectionStrings)
{
    struct Case {
        const char *Resource;
        const char *Name;
        int Type;        // -1: error
        const char *Error;
    };
    // The first row fails for its empty name alone, as the second succeeds with the same resource.
    // TERMTYPE must not be mistaken for TYPE, and 65536 is the first value above the largest port.
    const Case cases[] = {
        {"h1;TYPE=5250", "", -1, "Bad Session Name."},
        {"h1;TYPE=5250", "a", 1, ""},
        {"h1;PORT=2323;TYPE=TN5250;", "b", 1, ""},
        {"h1;TERMTYPE=IBM-3278-2;TYPE=5250", "c", 1, ""},
        {"h1;TYPE=VT100", "d", -1, "Bad Connection Type."},
        {"h1", "e", -1, "Bad Connection Type."},
        {";TYPE=5250", "f", -1, "Bad Hostname Address provided."},
        {"h1;PORT=70000;TYPE=5250", "g", -1, "Data provided in \"Port\" configuration field is out of range."},
        {"h1;PORT=65536;TYPE=5250", "h", -1, "Data provided in \"Port\" configuration field is out of range."},
    };
    for (const Case &c : cases) {
        if (c.Type < 0) {
            // The constructor itself raises, so no session comes into being. The count at the end
            // shows that none of the failed ones stayed in the list.
            ExpectError([&] { TQvnOhioSession(QByteArray(c.Resource), QByteArray(c.Name), &list); },
                        QString::fromLatin1(c.Error), c.Resource);
            continue;
        }
        auto *s = new TQvnOhioSession(QByteArray(c.Resource), QByteArray(c.Name), &list);
        EXPECT_EQ(s->getSessionType(), c.Type) << c.Resource;
        EXPECT_EQ(s->GetTelnet()->GetHost(), QByteArray("h1")) << c.Resource;
        EXPECT_EQ(s->getConfigurationResource(), QByteArray(c.Resource));
    }
    EXPECT_EQ(list.GetItemByName("b")->GetTelnet()->GetPort(), 2323);
    EXPECT_EQ(list.getCount(), 3);
}

TEST_F(OhioConfiguration, ConnectionFiles)
{
    Write("good.xml", "<Connection Name=\"FromFile\" Type=\"5250\"><Host Address=\"h2\" Port=\"992\"/></Connection>");
    Write("port.xml", "<Connection Type=\"TN3270\"><Host Address=\"h3\" Port=\"abc\"/></Connection>");
    Write("far.xml", "<Connection Type=\"3270\"><Host Address=\"h4\" Port=\"70000\"/></Connection>");
    Write("nohost.xml", "<Connection Type=\"3270\"><Host Port=\"23\"/></Connection>");
    Write("noport.xml", "<Connection Type=\"3270\"><Host Address=\"h5\"/></Connection>");
    Write("root.xml", "<Other Type=\"3270\"/>");
    Write("broken.xml", "<Connection");

    // The name passed is empty, so the Name attribute of the file is used. The resource is then
    // reported as the full path of the file found.
    auto *s = new TQvnOhioSession(QByteArray("good.xml"), QByteArray(), &list);
    EXPECT_EQ(s->getSessionName(), QByteArray("FromFile"));
    EXPECT_EQ(s->getSessionType(), 1);
    EXPECT_EQ(s->getConfigurationResource(), files.File("good.xml").toLocal8Bit());
    EXPECT_EQ(s->GetTelnet()->GetHost(), QByteArray("h2"));
    EXPECT_EQ(s->GetTelnet()->GetPort(), 992);
    // A port that is not a number keeps the session's own.
    auto *p = new TQvnOhioSession(files.File("port.xml").toLocal8Bit(), QByteArray("p"), &list);
    EXPECT_EQ(p->getSessionType(), 0);
    EXPECT_EQ(p->GetTelnet()->GetPort(), 23);
    struct Bad {
        const char *File;
        const char *Error;
    };
    // A missing Port attribute raises, while the text "abc" above keeps the default 23. A wrong
    // root element and broken XML give the same error.
    for (const Bad &b : {Bad{"far.xml", "Data provided in \"Port\" configuration field is out of range."},
                         Bad{"nohost.xml", "Bad Hostname Address provided."},
                         Bad{"noport.xml", "Data provided in \"Port\" configuration field is not a number."},
                         Bad{"root.xml", "Error in Configuration Resource."},
                         Bad{"broken.xml", "Error in Configuration Resource."}})
        ExpectError([&] { TQvnOhioSession(QByteArray(b.File), QByteArray("x"), &list); },
                    QString::fromLatin1(b.Error), b.File);
    EXPECT_EQ(list.getCount(), 2);
}

} // namespace
} // namespace qvn
