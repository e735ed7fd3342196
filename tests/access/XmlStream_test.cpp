// The XML screen document: screens written and read back, operator entries,
// and documents that must be refused whole.
#include "access/uQvnXMLStream.h"
#include "protocols/uQvn3270Fields.h"
#include "protocols/uQvn5250Fields.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qvn {
namespace {

struct FieldSpec {
    int Row, Col, Len;
    QByteArray Data;
    bool Protected;
    bool Modified;
    std::uint8_t Eab;
};

// A field list that frees its fields.
struct Screen {
    THostFields List;
    // Fill allocates fields with new and a reading stream adds its own, so this destructor
    // releases both kinds on every way out, including the early return of a failed ASSERT.
    ~Screen() { List.FreeFields(); }
};

// Builds the list a test starts from. Ownership of each new field passes to the list, so the list
// has to sit in a Screen or be freed by hand. The field constructor takes columns before rows, the
// reverse of this function's own parameters; swapping them would still compile.
template <class TField> void Fill(THostFields &L, int Rows, int Cols, const std::vector<FieldSpec> &Specs)
{
    L.SetRows(Rows);
    L.SetCols(Cols);
    for (const FieldSpec &s : Specs) {
        auto *f = new TField(Cols, Rows);
        f->SetRow(s.Row);
        f->SetCol(s.Col);
        f->SetLen(s.Len);
        f->SetRawData(s.Data);
        // Display and normal intensity are fixed; only protection and the modified mark vary with
        // the spec. That is why every field built here is a visible one.
        TQVNFieldAttribute set{attDisplay, s.Protected ? attProtected : attUnProtected, attNormal};
        if (s.Modified)
            set.Include(attModified);
        f->SetAttrSet(set);
        f->SetEab(s.Eab);
        L.Add(f);
    }
}

// Cursor is a position counted from 1 along the rows: (row - 1) * cols + col. Row 7, column 15 of
// an 80-column screen is 7 * 80 + 15 - 80 = 495, and 27 * 132 = 3564 is the last cell of a 27x132
// screen. Zero is accepted too.
struct RoundTrip {
    const char *Name;
    const char *Type;
    int Rows, Cols;
    std::vector<FieldSpec> Fields;
    int Cursor;
};

class XmlStreamRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(XmlStreamRoundTrip, ReadsBackWhatItWrote)
{
    const RoundTrip &c = GetParam();
    Screen in;
    // The class follows the same rule the reader uses: exactly "3270" gives 3270 fields, anything
    // else 5250 fields. The ClassType comparison at the end depends on the two agreeing.
    if (QByteArray(c.Type) == "3270")
        Fill<TQvn3270Field>(in.List, c.Rows, c.Cols, c.Fields);
    else
        Fill<TQvn5250Field>(in.List, c.Rows, c.Cols, c.Fields);
    in.List.SetCursorPos(c.Cursor);
    // The screen id travels behind the session id in the transaction element, padded to four
    // digits: 42 becomes "-0042". The session id holds hyphens itself, so the reader cannot cut at
    // the first one.
    in.List.SetScreenId(42);

    TQvnXmlStream w;
    w.SetFields(&in.List);
    w.SetType(QString::fromLatin1(c.Type));
    w.SetDirection("OUTPUT");
    w.SetSessionId("{8C3A1D2E-0000-4000-8000-0123456789AB}");
    const QString text = w.WriteToString();
    ASSERT_TRUE(text.startsWith(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)")) << text.toStdString();
    EXPECT_TRUE(text.contains("<transaction>{8C3A1D2E-0000-4000-8000-0123456789AB}-0042</transaction>"));

    // The reader starts with an empty list and is told only its direction. Size, type, cursor,
    // session id and fields must all come out of the text.
    Screen out;
    TQvnXmlStream r;
    r.SetFields(&out.List);
    r.SetDirection("OUTPUT");
    r.ReadFromString(text);
    EXPECT_EQ(out.List.GetRows(), c.Rows);
    EXPECT_EQ(out.List.GetCols(), c.Cols);
    EXPECT_EQ(out.List.GetCursorPos(), c.Cursor);
    EXPECT_EQ(out.List.GetScreenId(), 42);
    EXPECT_EQ(r.GetSessionId(), "{8C3A1D2E-0000-4000-8000-0123456789AB}");
    EXPECT_EQ(r.GetType(), QString::fromLatin1(c.Type));
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(out.List.GetCount(), int(c.Fields.size()));
    for (int i = 0; i < out.List.GetCount(); ++i) {
        TQvnField *a = in.List.GetItems(i);
        TQvnField *b = out.List.GetItems(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(b->GetRow(), a->GetRow());
        EXPECT_EQ(b->GetCol(), a->GetCol());
        EXPECT_EQ(b->GetLen(), a->GetLen());
        // Both sides go through GetData, so the comparison is with what the written field reports,
        // not with the raw bytes of the spec.
        EXPECT_EQ(b->GetData(), a->GetData());
        EXPECT_EQ(b->GetName(), a->GetName());
        EXPECT_EQ(b->GetEab(), a->GetEab());
        EXPECT_EQ(b->GetEditable(), a->GetEditable());
        EXPECT_EQ(b->GetModified(), a->GetModified());
        EXPECT_EQ(b->GetVisible(), a->GetVisible());
        EXPECT_EQ(b->ClassType(), a->ClassType());
    }
}

// Turns a UTF-8 literal into one byte per character, as a field holds it: "Größe" is seven bytes
// in the source and five in the field. A character outside Latin-1 would be lost here.
const QByteArray Latin1(const char *s) { return QString::fromUtf8(s).toLatin1(); }

// Several rows sit on an edge. In Model2_3270 the last field starts at column 2 with length 79, so
// it ends in column 80 of row 24, the final cell. In ControlsAndBlanks the explicit length 12
// keeps the NUL after "A", where a plain literal would end, and takes in the literal's closing NUL
// as well. The lambda's result becomes part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Screens, XmlStreamRoundTrip,
    ::testing::Values(
        RoundTrip{"Model2_3270", "3270", 24, 80,
                  {{1, 2, 20, "QVNSUITE DEMO HOST", true, false, 0x00},
                   {7, 15, 8, "alice", false, true, 0x04},
                   {24, 2, 79, QByteArray(79, '-'), true, false, 0xF0}},
                  7 * 80 + 15 - 80},
        // Positions above 99 need three digits and must come back apart.
        RoundTrip{"Model5_27x132", "3270", 27, 132,
                  {{27, 120, 12, "LAST FIELD", true, false, 0}, {100 / 4, 101, 31, "col 101", false, false, 0}},
                  27 * 132},
        RoundTrip{"NonAscii", "5250", 24, 80,
                  {{3, 10, 30, Latin1("Größe: 5 ñ ÿ é"), true, false, 0}, {4, 10, 5, "\x80\x99\xA4", false, true, 0}},
                  0},
        // Bytes XML cannot carry, line ends, tabs, blanks only and trailing blanks.
        RoundTrip{"ControlsAndBlanks", "3270", 24, 80,
                  {{5, 2, 20, QByteArray("A\0B\x01\x1C\x1E\r\nC\tD", 12), false, true, 0},
                   {6, 2, 10, QByteArray(10, '\0'), false, false, 0},
                   {7, 2, 6, "      ", true, false, 0},
                   {8, 2, 8, "end   ", true, false, 0},
                   {9, 2, 4, "", false, false, 0}},
                  1}),
    [](const ::testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.Name); });

// Documents written by hand: one row per case, what the stream must refuse.
struct Hostile {
    // Ends up in the generated test name, so it takes letters and digits only and must be unique.
    const char *Name;
    QString Text;
};

// Status must be a complete status element, since it is inserted as it stands; left out, the
// document has none and is read in the stream's own direction.
QString Doc(const QString &Screen, const QString &Status = {})
{
    return QStringLiteral("<?xml version=\"1.0\"?><QUOLVANE>") + Status + Screen + QStringLiteral("</QUOLVANE>");
}

// Nothing is escaped, which lets a caller place an entity reference such as "&x;" in the value.
// The value is filled in last, so a percent sign in it is not taken for a placeholder. No attr
// element is written.
QString OneField(const QString &Name, const QString &Value, int MaxLen, int Rows = 24, int Cols = 80)
{
    return QStringLiteral("<screen><rows>%1</rows><cols>%2</cols><type>3270</type><fields><field name=\"%3\">"
                          "<value maxlen=\"%4\">%5</value></field></fields></screen>")
        .arg(Rows)
        .arg(Cols)
        .arg(Name)
        .arg(MaxLen)
        .arg(Value);
}

class XmlStreamRefuses : public ::testing::TestWithParam<Hostile> {};

// A refusal has to come before the first change to the list. Most of these documents carry no
// status, so they count as "OUTPUT" and would replace the whole list if they were accepted; the
// old field surviving shows that nothing was begun.
TEST_P(XmlStreamRefuses, LeavesTheListAlone)
{
    Screen s;
    Fill<TQvn3270Field>(s.List, 24, 80, {{1, 2, 5, "keep", true, false, 0}});
    // A nonzero cursor makes a reset to zero show up as a failure.
    s.List.SetCursorPos(17);
    TQvnXmlStream r;
    r.SetFields(&s.List);
    r.SetDirection("OUTPUT");
    // Not fatal, so the state of the list is still checked when a document is wrongly accepted.
    EXPECT_THROW(r.ReadFromString(GetParam().Text), EXmlError);
    EXPECT_EQ(s.List.GetRows(), 24);
    EXPECT_EQ(s.List.GetCols(), 80);
    EXPECT_EQ(s.List.GetCursorPos(), 17);
    ASSERT_EQ(s.List.GetCount(), 1);
    EXPECT_EQ(s.List.GetItems(0)->GetData(), "keep");
}

// Ten entities, each from b to j made of ten references to the one before. A single "&j;" stands
// for 10^9 copies of "lol", about three billion characters, so the reader has to refuse the
// document rather than expand it.
QString BillionLaughs()
{
    QString t = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE QUOLVANE [<!ENTITY a \"lol\">");
    // QChar keeps the entity names letters; a plain int would be inserted as a number. With i = 1
    // the line defines b as ten times a, with i = 9 it defines j.
    for (int i = 1; i < 10; ++i)
        t += QStringLiteral("<!ENTITY %1 \"&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;\">")
                 .arg(QChar('a' + i))
                 .arg(QChar('a' + i - 1));
    return t + QStringLiteral("]><QUOLVANE>") + OneField("R01C02", "&j;", 80) + QStringLiteral("</QUOLVANE>");
}

// Many rows are just one step past a limit: row 25 of 24, column 81 of 80, length 1921 and cursor
// 1921 on a screen of 24 * 80 = 1920 cells. The bad names are refused for their form, not their
// position: R1C2 and R0001C02 would both lie on the screen if read as numbers, but a row or column
// needs two or three digits.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlStreamRefuses,
    ::testing::Values(
        Hostile{"Malformed", QStringLiteral("<QUOLVANE><screen>")},
        Hostile{"OtherRoot", QStringLiteral("<ScreenStyle/>")},
        Hostile{"BillionLaughs", BillionLaughs()},
        Hostile{"ExternalEntity",
                QStringLiteral("<!DOCTYPE QUOLVANE [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><QUOLVANE>") +
                    OneField("R01C02", "&x;", 80) + QStringLiteral("</QUOLVANE>")},
        Hostile{"TooLarge", Doc(OneField("R01C02", QString(5 * 1024 * 1024, 'x'), 80))},
        Hostile{"HugeScreen", Doc(OneField("R01C02", "x", 1, 100000, 100000))},
        Hostile{"BeyondPlanes", Doc(OneField("R01C02", "x", 1, 100, 100))},
        Hostile{"NoColumns", Doc(OneField("R01C02", "x", 1, 24, 0))},
        Hostile{"NegativeRows", Doc(OneField("R01C02", "x", 1, -24, 80))},
        Hostile{"FieldOutsideRows", Doc(OneField("R25C02", "x", 1))},
        Hostile{"FieldOutsideColumns", Doc(OneField("R01C81", "x", 1))},
        Hostile{"LengthBeyondScreen", Doc(OneField("R01C02", "x", 24 * 80 + 1))},
        Hostile{"NegativeLength", Doc(OneField("R01C02", "", -1))},
        Hostile{"DataLongerThanField", Doc(OneField("R01C02", "toolong", 3))},
        Hostile{"BadName", Doc(OneField("R1C2", "x", 1))},
        Hostile{"FourDigitName", Doc(OneField("R0001C02", "x", 1))},
        Hostile{"LetterInName", Doc(OneField("R0xC02", "x", 1))},
        Hostile{"CursorBeyondScreen",
                Doc(OneField("R01C02", "x", 1), QStringLiteral("<status><cursor_pos>1921</cursor_pos></status>"))}),
    [](const ::testing::TestParamInfo<Hostile> &i) { return std::string(i.param.Name); });

// An "INPUT" document read by an "OUTPUT" stream: only fields marked modified,
// only existing unprotected ones; the screen size stays.
TEST(XmlStream, InputAppliesModifiedUnprotectedFieldsOnly)
{
    // One protected field and three unprotected ones, so that each entry of the document meets a
    // different rule.
    Screen s;
    Fill<TQvn3270Field>(s.List, 24, 80,
                        {{1, 2, 10, "TITLE", true, false, 0},
                         {7, 15, 8, "", false, false, 0},
                         {8, 15, 8, "", false, false, 0},
                         {9, 15, 8, "old", false, false, 0}});
    // The document claims 27x132, which an input document may not impose on the list. Cursor 575
    // is 7 * 80 + 15, row 8, column 15 at the list's own 80 columns. The mdt mark counts in either
    // case, and an entry for a field that does not exist is passed over without refusing the rest.
    const QString input = QStringLiteral(
        "<QUOLVANE><status><direction>INPUT</direction><key>ENTER</key><cursor_pos>575</cursor_pos></status>"
        "<screen><rows>27</rows><cols>132</cols><fields>"
        "<field name=\"R01C02\"><attr mdt=\"y\"/><value>HACKED</value></field>"     // protected
        "<field name=\"R07C15\"><attr mdt=\"Y\"/><value>alice</value></field>"      // applied
        "<field name=\"R08C15\"><attr mdt=\"n\"/><value>ignored</value></field>"    // not modified
        "<field name=\"R09C15\"><attr/><value>ignored</value></field>"              // mdt missing
        "<field name=\"R12C15\"><attr mdt=\"y\"/><value>nowhere</value></field>"    // no such field
        "</fields></screen></QUOLVANE>");
    TQvnXmlStream r;
    r.SetFields(&s.List);
    // The stream's own direction stays "OUTPUT"; the one stated in the document decides how it is
    // applied, and GetDocumentDirection reports it.
    r.SetDirection("OUTPUT");
    r.ReadFromString(input);
    EXPECT_EQ(r.GetDocumentDirection(), "INPUT");
    EXPECT_EQ(r.GetKey(), "ENTER");
    EXPECT_EQ(s.List.GetRows(), 24);
    EXPECT_EQ(s.List.GetCols(), 80);
    EXPECT_EQ(s.List.GetCursorPos(), 575);
    // Still four: the entry for R12C15 created no field.
    ASSERT_EQ(s.List.GetCount(), 4);
    EXPECT_EQ(s.List.GetItems(0)->GetData(), "TITLE");
    EXPECT_EQ(s.List.GetItems(1)->GetData(), "alice");
    EXPECT_EQ(s.List.GetItems(2)->GetData(), "");
    EXPECT_EQ(s.List.GetItems(3)->GetData(), "old");
}

TEST(XmlStream, DocumentShapes)
{
    Screen s;
    Fill<TQvn3270Field>(s.List, 24, 80, {{3, 10, 4, "", true, false, 0}});
    // A name given to a field does not replace its position: the field element keeps R03C10 and
    // the given name goes into a name element of its own with its length.
    s.List.GetItems(0)->SetName("TITLE");
    TQvnXmlStream w;
    w.SetFields(&s.List);
    w.SetDirection("OUTPUT");
    w.SetKey("PF3");
    w.SetSession("LU-LU");
    // No type, model, state or screen name was set, so the writer must emit these as empty
    // elements instead of dropping them.
    const QString with = w.WriteToString();
    // Status first, in the order the writer touches its elements; the field as the table has it.
    const QStringList order = {"<status>",    "<direction>OUTPUT</direction>", "<transaction>", "<cursor_pos>0</cursor_pos>",
                               "<session>LU-LU</session>", "<state/>",         "<xmlscreen name=\"\"/>",
                               "<key>PF3</key>", "<timestamp>2", "<screen>", "<rows>24</rows>", "<cols>80</cols>",
                               "<type/>",     "<model/>",      "<field name=\"R03C10\">",
                               "<name len=\"5\">TITLE</name>",
                               "<attr byte=\"E4\" eab=\"00\" display=\"y\" prot=\"y\" numeric=\"n\" intense=\"n\" mdt=\"n\"/>",
                               "<value maxlen=\"4\" len=\"0\"/>"};
    // Each search begins where the previous match ended, so a part that is present but too early
    // fails as well. Only the first digit of the timestamp is compared, as the rest changes from
    // run to run.
    qsizetype at = 0;
    for (const QString &part : order) {
        const qsizetype found = with.indexOf(part, at);
        // Fatal, because a miss gives -1 and the next search would then start from a meaningless
        // place.
        ASSERT_GE(found, 0) << part.toStdString() << "\n" << with.toStdString();
        at = found + part.size();
    }
    w.SetIncludeStatus(false);
    EXPECT_FALSE(w.WriteToString().contains("<status>"));

    // Without a status the document reads as the stream's own direction: the list is rebuilt,
    // and a type that is not exactly "3270" gives 5250 fields.
    Screen t;
    TQvnXmlStream r;
    r.SetFields(&t.List);
    r.SetDirection("OUTPUT");
    r.ReadFromString(Doc(OneField("R02C03", "x", 4).replace("<type>3270</type>", "<type>3270 </type>")));
    ASSERT_EQ(t.List.GetCount(), 1);
    EXPECT_EQ(t.List.GetItems(0)->ClassType(), FieldClassOf<TQvn5250Field>());
    EXPECT_EQ(t.List.GetItems(0)->GetData(), "x");
}

// Every byte of a field, in names and in the screen name too, on several code
// pages: the document is exactly what the XML layer's own formatter makes of it,
// and reads back as it was.
TEST(XmlStream, WritesWhatTheFormatterWouldAndReadsItBack)
{
    // All byte values from 0 to 255 once, including NUL, the XML markup characters and the control
    // characters XML 1.0 forbids.
    QByteArray every(256, 0);
    for (int i = 0; i < 256; ++i)
        every[i] = char(i);
    // The same byte is a different character on each page: the upper half is Western European on
    // 1252, Cyrillic on 1251 and Central European on 1250.
    for (const int cp : {1252, 1251, 1250}) {
        SCOPED_TRACE(cp);
        Screen s;
        // The 256-byte field starts at position 2 and ends at 257, which is row 4, column 17. The
        // next field begins in row 5, so the two do not overlap.
        Fill<TQvn3270Field>(s.List, 24, 80,
                            {{1, 2, 256, every, false, true, 0x2C},
                             {5, 1, 8, "", true, false, 0},
                             {6, 1, 3, "<&>", false, false, 0}});
        s.List.GetItems(0)->SetName(every);
        s.List.GetItems(1)->SetName("\"'<&>");
        s.List.SetCursorPos(2);
        TQvnXmlStream w;
        w.SetFields(&s.List);
        w.SetAnsiCp(cp);
        w.SetType("3270");
        w.SetDirection("OUTPUT");
        w.SetKey("PF3&<");
        w.SetSession("LU-LU");
        // The screen name is written as an attribute. XML turns a literal tab or line end in an
        // attribute into a blank, so these survive only as character references, and so do the
        // Cyrillic letter and the euro sign, which the Latin-1 document cannot hold directly.
        w.SetScreenName(QString::fromUtf8("a\"b<c&d'e\tf\ng\rh Ж é €"));
        const QString text = w.WriteToString();
        // Parsing the text and saving it again must give the same string, so a difference in
        // escaping, indentation or empty elements fails here. A character beyond Latin-1 left
        // unescaped would be lost in toLatin1 and fail too.
        EXPECT_EQ(QString::fromLatin1(TXmlDocument::Parse(text.toLatin1())->SaveLatin1()), text);

        Screen t;
        TQvnXmlStream r;
        r.SetFields(&t.List);
        // Must match the writer's code page, or the upper-half characters would not map back to
        // the bytes they came from.
        r.SetAnsiCp(cp);
        r.SetDirection("OUTPUT");
        r.ReadFromString(text);
        EXPECT_EQ(r.GetScreenName(), w.GetScreenName());
        EXPECT_EQ(r.GetKey(), w.GetKey());
        ASSERT_EQ(t.List.GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t.List.GetItems(i)->GetData(), s.List.GetItems(i)->GetData()) << i;
            EXPECT_EQ(t.List.GetItems(i)->GetName(), s.List.GetItems(i)->GetName()) << i;
        }
    }
}

TEST(XmlStream, FilesRoundTrip)
{
    test::TempFiles dir;
    Screen s;
    Fill<TQvn3270Field>(s.List, 24, 80, {{1, 2, 9, Latin1("Ä file"), true, false, 0}});
    TQvnXmlStream w;
    // Neither stream is given a direction here, so both work with their default, and reading still
    // fills the empty list.
    w.SetFields(&s.List);
    w.SetType("3270");
    w.SaveToFile(dir.File("screen.xml"));
    Screen t;
    TQvnXmlStream r;
    r.SetFields(&t.List);
    r.LoadFromFile(dir.File("screen.xml"));
    ASSERT_EQ(t.List.GetCount(), 1);
    EXPECT_EQ(t.List.GetItems(0)->GetData(), Latin1("Ä file"));
    // A file that cannot be opened is reported with the same exception type as a malformed
    // document, so callers need only one handler.
    EXPECT_THROW(r.LoadFromFile(dir.File("missing.xml")), EXmlError);
}

} // namespace
} // namespace qvn
