/*
 * Turns terminal screens into XML documents and back, and links sessions through them. The stream
 * writes its bytes directly, without a tree, but reads from a parsed one. On reading, the
 * direction decides: a document whose direction differs from the stream's is taken as an
 * operator's entries for existing fields, while one of the same direction replaces the whole field
 * list. The broker uses the first way, typing entries into its session and then sending the key;
 * the client loads whole screens and answers with INPUT documents. Both bind a stream to a
 * session's field list only while holding the screen lock.
 */
#include "access/uQvnXMLStream.h"

#include "foundation/uQvnCommon.h"
#include "foundation/uQvnTables.h"
#include "protocols/uQvn3270Fields.h"
#include "protocols/uQvn5250Fields.h"
#include "runtime/Rtl.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <memory>
#include <vector>

namespace qvn {

namespace {

// Adding a control code to this gives its visible picture character: 0x1B becomes U+241B.
constexpr char16_t ControlPictures = 0x2400;

// Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows, so
// these three stay as they are.
bool IsControlXmlCannotCarry(char16_t c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// "y" or "n" compared without case; Default when missing.
bool IsY(const QString &Value, bool Default) { return Value.isEmpty() ? Default : SameText(Value, QStringLiteral("y")); }

// A hexadecimal attribute byte; 0 when missing or not a number.
int HexByte(const QString &Text)
{
    bool ok = false;
    const int v = (Text.isEmpty() ? QStringLiteral("00") : Text).toInt(&ok, 16);
    // Only the low eight bits are kept: "1C0" gives 0xC0, and "zz" gives 0.
    return ok ? (v & 0xFF) : 0;
}

// The attribute set as the document gives it, without the group rules of SetAttr.
template <class TField> void ApplySet(TQvnField *Field, TQVNFieldAttribute Set)
{
    // The cast isn't checked, so the caller must name the class the field was really created with.
    static_cast<TField *>(Field)->SetAttrSet(Set);
}

[[noreturn]] void Refuse(const QString &Why) { throw EXmlError(QStringLiteral("Invalid screen document: ") + Why); }

// Julian date of now, in the C locale's number form.
QString JulianNow()
{
    // Milliseconds become days, and 2440587.5 is the Julian date of 1 January 1970, 00:00 UTC.
    // Noon of that day gives 0.5 + 2440587.5 = 2440588.
    return FloatToStr(double(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 2440587.5);
}

QString SessionIdOf(const QString &Transaction)
{
    // The last dash is the separator, so a session id may contain dashes itself: "AB-12-0007"
    // gives "AB-12". Without a dash the whole text is the id.
    const qsizetype dash = Transaction.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? Transaction : Transaction.left(dash);
}

} // namespace

QString FieldTextToXml(const QByteArray &Data, int AnsiCp)
{
    QString s = AnsiToUnicode(Data, AnsiCp);
    for (QChar &c : s) {
        if (IsControlXmlCannotCarry(c.unicode()))
            c = QChar(char16_t(ControlPictures + c.unicode()));
    }
    return s;
}

QByteArray FieldTextFromXml(const QString &Text, int AnsiCp)
{
    QString s = Text;
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        // Pictures of tab, line feed and carriage return are left alone, because FieldTextToXml
        // doesn't produce them; turning them back would alter text that held the picture itself.
        if (u >= ControlPictures && u < ControlPictures + 0x20 && IsControlXmlCannotCarry(u - ControlPictures))
            c = QChar(char16_t(u - ControlPictures));
    }
    return UnicodeToAnsi(s, AnsiCp);
}

bool ParseFieldPositionName(const QString &Name, int &Row, int &Col)
{
    // Both numbers need two or three digits: "R05C080" gives row 5 and column 80, while "R5C8" is
    // refused. Row and Col stay untouched on failure.
    static const QRegularExpression re(QStringLiteral("^R([0-9]{2,3})C([0-9]{2,3})$"));
    const QRegularExpressionMatch m = re.match(Name);
    if (!m.hasMatch())
        return false;
    Row = m.captured(1).toInt();
    Col = m.captured(2).toInt();
    return true;
}

// Gathers the status before anything is stored. ReadFromXML copies it into the stream only after
// the fields were accepted, so a refused document leaves the stream's own values as they were.
struct TQvnXmlStream::StatusRead {
    QString Direction;
    QString Transaction;
    QString Key;
    QString Session;
    QString ScreenName;
    QString State;
    int CursorPos = 0;
};

TQvnXmlStream::TQvnXmlStream() = default;
TQvnXmlStream::~TQvnXmlStream() = default;

QString TQvnXmlStream::GetTransaction() const
{
    if (FFields == nullptr)
        return {};
    // The screen id is padded to at least four digits: session "ABC" with id 7 gives "ABC-0007".
    // SetTransaction and SetScreenId take the two halves apart again.
    return FSessionId + QLatin1Char('-') + QStringLiteral("%1").arg(FFields->GetScreenId(), 4, 10, QLatin1Char('0'));
}

void TQvnXmlStream::SetTransaction(const QString &Text) { FSessionId = SessionIdOf(Text); }

void TQvnXmlStream::SetScreenId(const QString &Text)
{
    const qsizetype dash = Text.lastIndexOf(QLatin1Char('-'));
    bool ok = false;
    // Without a dash the index is -1 and the whole text is tried as the number. Text that isn't a
    // number leaves the present id unchanged.
    const int id = Text.mid(dash + 1).toInt(&ok, 10);
    if (ok && FFields != nullptr)
        FFields->SetScreenId(id);
}

// ---------------------------------------------------------------- writing

namespace {

// The most bytes one character takes in the document ("&#1114111;").
constexpr qsizetype MaxCharacterForm = 10;

// The escaped form of one byte of field text.
struct Form {
    // Longer than any form, so that PutForm can copy a constant number of bytes.
    char Bytes[16];
    std::uint8_t Size;
};

// A document's bytes, written through a cursor into room made beforehand: every
// writer first asks for at least as much room as it may take.
class DocumentText {
public:
    void Room(qsizetype N)
    {
        if (FEnd - FAt < N) {
            const qsizetype used = Used();
            // At least doubling keeps the cost of repeated growth low. With 100 of 128 bytes used
            // and 50 wanted, the larger of 150 and 256 is taken.
            FOut.resize(std::max(used + N, 2 * FOut.size()));
            // resize may move the bytes, so both pointers are set again from the offset saved
            // before it.
            FAt = FOut.data() + used;
            FEnd = FOut.data() + FOut.size();
        }
    }
    // The Put functions check nothing; writing without enough Room beforehand runs past the
    // buffer.
    void Put(char C) { *FAt++ = C; }
    void Put(const char *S, qsizetype N)
    {
        std::memcpy(FAt, S, std::size_t(N));
        FAt += N;
    }
    template <std::size_t N> void Put(const char (&S)[N]) { Put(S, qsizetype(N - 1)); }
    void Put(const QByteArray &S) { Put(S.constData(), S.size()); }
    void PutForm(const Form &F)
    {
        std::memcpy(FAt, F.Bytes, sizeof F.Bytes);
        // The cursor moves on by the real size only, and the next write covers the surplus bytes.
        FAt += F.Size;
    }
    void Blanks(int N)
    {
        std::memset(FAt, ' ', std::size_t(N));
        FAt += N;
    }
    void Number(qint64 Value)
    {
        char digits[24];
        char *const end = digits + sizeof digits;
        char *p = end;
        // Negating in unsigned arithmetic also works for the smallest qint64, whose positive
        // counterpart doesn't fit the signed type.
        quint64 v = Value < 0 ? 0 - quint64(Value) : quint64(Value);
        // Digits are made from the last to the first. The body runs once even for 0, which gives
        // "0" rather than nothing.
        do {
            *--p = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (Value < 0)
            *--p = '-';
        Put(p, end - p);
    }
    // A row or column as in a field's position name: at least two digits.
    void TwoDigits(int Value)
    {
        // ParseFieldPositionName demands two digits at least, so 5 has to be written as "05"; 132
        // stays "132".
        if (Value >= 0 && Value < 10)
            Put('0');
        Number(Value);
    }
    void Hex2(int Value)
    {
        static const char digits[] = "0123456789ABCDEF";
        Put(digits[(Value >> 4) & 0xF]);
        Put(digits[Value & 0xF]);
    }
    void YN(bool Value) { Put(Value ? 'y' : 'n'); }

    // Text as the XML layer's formatter writes it into an ISO-8859-1 document:
    // the markup characters and CR as entities (in attributes tab, LF and the
    // quote too), characters beyond ISO-8859-1 as decimal references; a lone
    // surrogate half becomes '?', as in the formatter's UTF-8 input.
    void Escaped(QStringView Text, bool Attribute)
    {
        // Ten bytes for each UTF-16 unit cover every case below, so the writes need no checks of
        // their own. A surrogate pair has two units but gives only one reference.
        Room(MaxCharacterForm * Text.size());
        for (qsizetype i = 0; i < Text.size(); ++i) {
            char32_t c = Text[i].unicode();
            // Each continue belongs to the for loop: the character is finished and the tests after
            // the switch are skipped.
            switch (c) {
            case '&': Put("&amp;"); continue;
            case '<': Put("&lt;"); continue;
            case '>': Put("&gt;"); continue;
            case '\r': Put("&#13;"); continue;
            case '"': Attribute ? Put("&quot;") : Put('"'); continue;
            case '\t': Attribute ? Put("&#9;") : Put('\t'); continue;
            case '\n': Attribute ? Put("&#10;") : Put('\n'); continue;
            default: break;
            }
            // Up to 0xFF the code is the ISO-8859-1 byte itself. The euro sign, U+20AC, lies
            // beyond and becomes "&#8364;".
            if (c < 0x100) {
                Put(char(c));
                continue;
            }
            if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
                // The increment takes up the low half as well, so it isn't seen again. The pair
                // D83D DE00 becomes the single reference "&#128512;".
                c = QChar::surrogateToUcs4(char16_t(c), Text[++i].unicode());
            } else if (QChar::isSurrogate(c)) {
                Put('?');
                continue;
            }
            Put("&#");
            Number(c);
            Put(';');
        }
    }

    // "<tag>text</tag>" on a line of its own, or "<tag/>" for empty text.
    template <std::size_t N> void Element(int Depth, const char (&Tag)[N], QStringView Text)
    {
        Room(2 * Depth + 2 * qsizetype(N) + 8);
        Blanks(2 * Depth);
        Put('<');
        Put(Tag);
        if (Text.isEmpty()) {
            Put("/>\n");
            return;
        }
        Put('>');
        Escaped(Text, false);
        // Escaped may have used up all the room there was, so the end tag needs its own request.
        Room(qsizetype(N) + 4);
        Put("</");
        Put(Tag);
        Put(">\n");
    }
    template <std::size_t N> void Element(int Depth, const char (&Tag)[N], qint64 Value)
    {
        Room(2 * Depth + 2 * qsizetype(N) + 32);
        Blanks(2 * Depth);
        Put('<');
        Put(Tag);
        Put('>');
        Number(Value);
        Put("</");
        Put(Tag);
        Put(">\n");
    }
    // A line of its own: "<tag>", "</tag>" or "<tag/>".
    void Line(int Depth, const char *Tag, qsizetype N)
    {
        Room(2 * Depth + N + 1);
        Blanks(2 * Depth);
        Put(Tag, N);
        Put('\n');
    }
    template <std::size_t N> void Line(int Depth, const char (&Tag)[N]) { Line(Depth, Tag, qsizetype(N - 1)); }

    QByteArray Take()
    {
        // Cuts off the room that was never filled. The cursor still points into the bytes handed
        // out, so nothing may be written to this object afterwards.
        FOut.resize(Used());
        return std::move(FOut);
    }

private:
    // Before the first Room the cursor is null and nothing has been written.
    qsizetype Used() const { return FAt != nullptr ? FAt - FOut.constData() : 0; }

    QByteArray FOut;
    char *FAt = nullptr;
    char *FEnd = nullptr;
};

} // namespace

// What every byte of field data becomes in the document under one code page:
// its character (a control picture for a control XML cannot carry), escaped.
struct TQvnXmlStream::FieldByteForms {
    explicit FieldByteForms(int AnsiCp) : Cp(AnsiCp)
    {
        // Each byte is converted by itself through the same functions as other text, so the table
        // can't drift from their rules. 'A' stays "A", '<' becomes "&lt;" and 0x1B becomes
        // "&#9243;".
        for (int b = 0; b < 256; ++b) {
            DocumentText form;
            form.Escaped(FieldTextToXml(QByteArray(1, char(b)), AnsiCp), false);
            const QByteArray bytes = form.Take();
            Forms[b].Size = std::uint8_t(bytes.size());
            std::memcpy(Forms[b].Bytes, bytes.constData(), std::size_t(bytes.size()));
            // Plain marks bytes that appear unchanged in the document; Element copies runs of them
            // in one go.
            Plain[b] = bytes.size() == 1 && bytes[0] == char(b);
        }
    }
    // "<tag ...>text</tag>" or "<tag .../>" from the end of the start tag's attributes.
    template <std::size_t N> void Element(DocumentText &Out, const char (&Tag)[N], const QByteArray &Data) const
    {
        if (Data.isEmpty()) {
            Out.Room(4);
            Out.Put("/>\n");
            return;
        }
        // Each form is copied whole (16 bytes), however much of it counts.
        Out.Room(MaxCharacterForm * Data.size() + sizeof(Form::Bytes) + qsizetype(N) + 5);
        Out.Put('>');
        const char *p = Data.constData();
        const char *const end = p + Data.size();
        // Alternates between plain runs and escaped bytes: for "AB<C" it copies "AB", puts the
        // form of '<', then copies "C". Either inner loop may find nothing to do, but one of them
        // moves p on.
        while (p < end) {
            const char *run = p;
            while (p < end && Plain[std::uint8_t(*p)])
                ++p;
            Out.Put(run, p - run);
            while (p < end && !Plain[std::uint8_t(*p)])
                Out.PutForm(Forms[std::uint8_t(*p++)]);
        }
        Out.Put("</");
        Out.Put(Tag);
        Out.Put(">\n");
    }
    int Cp;
    bool Plain[256];
    Form Forms[256];
};

// The document straight as the bytes the XML layer's formatter would give its
// tree (indented by two blanks a level, ISO-8859-1): building and formatting the
// tree cost ten times more.
QByteArray TQvnXmlStream::WriteDocument(bool WithStatus, bool WithScreen)
{
    // The table depends on nothing but the code page, so it is kept between documents and built
    // again only when that changes.
    if (!FByteForms || FByteForms->Cp != FAnsiCp)
        FByteForms = std::make_unique<FieldByteForms>(FAnsiCp);
    const FieldByteForms &forms = *FByteForms;
    std::vector<TQvnField *> items = FFields != nullptr ? FFields->Items() : std::vector<TQvnField *>();
    // With null entries removed, the choice between "<fields/>" and "<fields>" and the loop below
    // count the same fields.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    DocumentText d;
    // Room enough for most screens at once: the markup of each field and a
    // control picture's reference for each cell.
    d.Room(1024 + qsizetype(items.size()) * 320 +
           (FFields != nullptr ? 8 * qsizetype(FFields->GetRows()) * FFields->GetCols() : 0));
    d.Put(XmlLatin1Declaration);
    d.Put('\n');
    d.Line(0, "<QUOLVANE>");
    if (WithStatus) {
        FDocumentDirection = FDirection;
        d.Line(1, "<status>");
        d.Element(2, "direction", FDirection);
        d.Element(2, "transaction", GetTransaction());
        d.Element(2, "cursor_pos", FFields != nullptr ? FFields->GetCursorPos() : 0);
        d.Element(2, "session", FSession);
        d.Element(2, "state", FState);
        d.Room(32);
        d.Put("    <xmlscreen name=\"");
        d.Escaped(FScreenName, true);
        // Escaping the name may have used the room asked for above, so the closing characters ask
        // again.
        d.Room(4);
        d.Put("\"/>\n");
        if (TQvnField *cursor = FFields != nullptr ? FFields->GetCursorField() : nullptr) {
            d.Room(20);
            // The start tag is left open on purpose: forms.Element supplies its ending, either
            // "/>" or ">" with text and end tag.
            d.Put("    <cursor_field");
            forms.Element(d, "cursor_field", cursor->GetName());
        }
        if (!FKey.isEmpty())
            d.Element(2, "key", FKey);
        d.Element(2, "timestamp", JulianNow());
        d.Line(1, "</status>");
    }
    if (WithScreen) {
        d.Line(1, "<screen>");
        d.Element(2, "rows", FFields != nullptr ? FFields->GetRows() : 0);
        d.Element(2, "cols", FFields != nullptr ? FFields->GetCols() : 0);
        d.Element(2, "type", FType);
        d.Element(2, "model", FModel);
        // The choice between two literals of different length leaves only a pointer, so the length
        // must be given: 9 for "<fields/>" and 8 for "<fields>".
        d.Line(2, items.empty() ? "<fields/>" : "<fields>", items.empty() ? 9 : 8);
        for (TQvnField *f : items) {
            const QByteArray name = f->GetName();
            const QByteArray data = f->GetData();
            // The markup of a field, numbers at their longest.
            d.Room(400);
            d.Put("      <field name=\"R");
            d.TwoDigits(f->GetRow());
            d.Put('C');
            d.TwoDigits(f->GetCol());
            d.Put("\">\n        <name len=\"");
            // The length counts the bytes of the name in the session's code page, not its escaped
            // form: "A<B" has len 3 although it is written as "A&lt;B".
            d.Number(name.size());
            d.Put('"');
            forms.Element(d, "name", name);
            // The name may have used up the earlier room, so the attributes and the value's start
            // tag get a new share.
            d.Room(400);
            d.Put("        <attr byte=\"");
            d.Hex2(f->GetHllApiAttr());
            d.Put("\" eab=\"");
            d.Hex2(f->GetEab());
            d.Put("\" display=\"");
            d.YN(f->GetVisible());
            d.Put("\" prot=\"");
            d.YN(!f->GetEditable());
            d.Put("\" numeric=\"");
            d.YN(f->GetNumeric());
            d.Put("\" intense=\"");
            d.YN(f->GetHigh());
            d.Put("\" mdt=\"");
            d.YN(f->GetModified());
            d.Put("\"/>\n        <value maxlen=\"");
            // maxlen is the field's size on the screen and len the size of its data. When a whole
            // screen is read back, data longer than maxlen is refused.
            d.Number(f->GetLen());
            d.Put("\" len=\"");
            d.Number(data.size());
            d.Put('"');
            forms.Element(d, "value", data);
            d.Line(3, "</field>");
        }
        // An empty list was already closed by "<fields/>" and must not get an end tag.
        if (!items.empty())
            d.Line(2, "</fields>");
        d.Line(1, "</screen>");
    }
    d.Line(0, "</QUOLVANE>");
    return d.Take();
}

TXMLQUOLVANEType TQvnXmlStream::WriteToXML()
{
    // The tree is obtained by parsing the written bytes, so it can't differ from the text the
    // other writers give.
    return GetQUOLVANE(TXmlDocument::Parse(WriteDocument(FIncludeStatus, true)));
}

// The bytes are ISO-8859-1, one character each, so turning this string back with toLatin1 restores
// them exactly.
QString TQvnXmlStream::WriteToString() { return QString::fromLatin1(WriteDocument(FIncludeStatus, true)); }

void TQvnXmlStream::SaveToFile(const QString &FileName)
{
    QString error;
    if (!WriteWholeFile(FileName, WriteDocument(FIncludeStatus, true), error))
        throw EXmlError(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, error));
}

QString TQvnXmlStream::HostStatusToXML()
{
    // The status is written even when FIncludeStatus is off, because it is all this document
    // holds.
    return TXmlDocument::Parse(WriteDocument(true, false))->Root().Xml();
}

// ---------------------------------------------------------------- reading

TQvnXmlStream::StatusRead TQvnXmlStream::ReadStatus(const TXMLStatusType &Status) const
{
    StatusRead s;
    s.Direction = Status.GetDirection();
    s.Transaction = Status.GetTransaction();
    s.Key = Status.GetKey();
    s.Session = Status.GetSession();
    s.ScreenName = Status.GetXmlscreen().GetName();
    s.State = Status.GetState();
    s.CursorPos = Status.GetCursorPos();
    return s;
}

void TQvnXmlStream::ReadFromXML(const TXMLQUOLVANEType &Root)
{
    if (FFields == nullptr)
        throw EXmlError(QStringLiteral("No field list to read the screen document into"));
    const StatusRead status = ReadStatus(Root.GetStatus());
    const TXMLScreenType screen = Root.GetScreen();
    const std::vector<TXMLFieldType> items = screen.GetFields().Items();
    const bool documentIsInput = SameText(status.Direction, QStringLiteral("INPUT"));
    const bool streamIsInput = SameText(FDirection, QStringLiteral("INPUT"));

    auto position = [](const TXMLFieldType &x, int &Row, int &Col) {
        if (!ParseFieldPositionName(x.GetName(), Row, Col))
            Refuse(QStringLiteral("field name \"%1\"").arg(x.GetName()));
    };

    // An OUTPUT stream reading an INPUT document comes here; an OUTPUT stream reading an OUTPUT
    // document takes the other branch.
    if (documentIsInput != streamIsInput) {
        // The operator's entries: every entry is checked before any is stored.
        const int cells = TScreenBuffer::MaxSize;
        if (status.CursorPos < 0 || status.CursorPos > cells)
            Refuse(QStringLiteral("cursor position %1").arg(status.CursorPos));
        struct Entry {
            int Row, Col;
            QByteArray Data;
        };
        std::vector<Entry> entries;
        for (const TXMLFieldType &x : items) {
            // A missing mdt counts as "n". Such fields are skipped before their name is looked at,
            // so a bad name is refused only on a modified field.
            if (!IsY(x.GetAttr().GetMdt(), false))
                continue;
            Entry e{0, 0, FieldTextFromXml(x.GetValue().GetText(), FAnsiCp)};
            position(x, e.Row, e.Col);
            if (e.Data.size() > cells)
                Refuse(QStringLiteral("field %1 is longer than the screen").arg(x.GetName()));
            entries.push_back(std::move(e));
        }
        for (const Entry &e : entries) {
            // Only what the operator could have typed: existing unprotected fields.
            TQvnField *f = FFields->FindFieldAtXY(e.Row, e.Col);
            // Entries for positions without a field, or with a protected one, are passed over
            // without an error.
            if (f != nullptr && f->GetEditable())
                f->SetData(e.Data);
        }
    } else {
        // A whole screen: built into a fresh list and swapped in only when all of it is sound.
        const int rows = screen.GetRows();
        const int cols = screen.GetCols();
        // The product is formed in 64 bits: 65536 x 65536 would overflow an int and could slip
        // under the limit.
        if (rows < 1 || cols < 1 || qint64(rows) * cols > TScreenBuffer::MaxSize)
            Refuse(QStringLiteral("screen size %1 x %2").arg(rows).arg(cols));
        const int cells = rows * cols;
        if (status.CursorPos < 0 || status.CursorPos > cells)
            Refuse(QStringLiteral("cursor position %1").arg(status.CursorPos));
        // Checking the number of fields against the cells also bounds the memory reserved below.
        if (qsizetype(items.size()) > cells)
            Refuse(QStringLiteral("%1 fields on a screen of %2 cells").arg(items.size()).arg(cells));
        const QString type = screen.GetType();
        // Any type other than exactly "3270" gets 5250 fields.
        const bool is3270 = type == QLatin1String("3270");
        std::vector<std::unique_ptr<TQvnField>> fresh;
        fresh.reserve(items.size());
        for (const TXMLFieldType &x : items) {
            int row = 0;
            int col = 0;
            position(x, row, col);
            if (row > rows || col > cols || row < 1 || col < 1)
                Refuse(QStringLiteral("field %1 outside the screen").arg(x.GetName()));
            const TXMLValueType value = x.GetValue();
            // A missing maxlen counts as 0, and a field without it is then refused as soon as it
            // holds text.
            const int maxlen = value.GetMaxlen(0);
            if (maxlen < 0 || maxlen > cells)
                Refuse(QStringLiteral("field %1 length %2").arg(x.GetName()).arg(maxlen));
            const QByteArray data = FieldTextFromXml(value.GetText(), FAnsiCp);
            // Compared after conversion, in bytes of the code page, since that is what the field
            // stores.
            if (data.size() > maxlen)
                Refuse(QStringLiteral("field %1 holds more than its length").arg(x.GetName()));

            // Until the list takes them over the fields belong to fresh, so a later Refuse frees
            // those already built.
            std::unique_ptr<TQvnField> f(is3270 ? static_cast<TQvnField *>(new TQvn3270Field(cols, rows))
                                                : new TQvn5250Field(cols, rows));
            const TXMLAttrType attr = x.GetAttr();
            f->SetHllApiAttr(HexByte(attr.GetByte()));
            f->SetEab(std::uint8_t(HexByte(attr.GetEab())));
            f->SetName(FieldTextFromXml(x.GetXmlName().GetText(), FAnsiCp));
            f->SetRow(row);
            f->SetCol(col);
            f->SetLen(maxlen);
            f->SetData(data);
            TQVNFieldAttribute set;
            // Missing flags have defaults: display and intense count as "y", prot, numeric and mdt
            // as "n". An attr element without any of them gives a visible, intense, unprotected
            // field.
            set.Include(IsY(attr.GetDisplay(), true) ? attDisplay : attNonDisplay);
            set.Include(IsY(attr.GetProt(), false) ? attProtected : attUnProtected);
            if (IsY(attr.GetNumeric(), false))
                set.Include(attNumeric);
            set.Include(IsY(attr.GetIntense(), true) ? attHigh : attNormal);
            if (IsY(attr.GetMdt(), false))
                set.Include(attModified);
            // The set goes in last, so that the document's flags stand over whatever the attribute
            // byte and SetData left behind. The class must match the one created above.
            if (is3270)
                ApplySet<TQvn3270Field>(f.get(), set);
            else
                ApplySet<TQvn5250Field>(f.get(), set);
            fresh.push_back(std::move(f));
        }
        // Every check that can refuse the document lies before this point. From here on the old
        // fields are gone, and pointers to them must not be used any more.
        FFields->FreeFields();
        FFields->SetCols(cols);
        FFields->SetRows(rows);
        // release hands each field over to the list, which owns it from then on.
        for (std::unique_ptr<TQvnField> &f : fresh)
            FFields->Add(f.release());
        FType = type;
    }

    FDocumentDirection = status.Direction;
    // The same text feeds two setters: from "ABC-0012" this one keeps "ABC" and the next one sets
    // the id 12.
    SetTransaction(status.Transaction);
    SetScreenId(status.Transaction);
    FKey = status.Key;
    FSession = status.Session;
    FScreenName = status.ScreenName;
    FState = status.State;
    // Set after the fields, so that the cursor is placed in the list the document has just filled.
    FFields->SetCursorPos(status.CursorPos);
}

void TQvnXmlStream::ReadFromString(const QString &Text) { ReadFromXML(ParseQUOLVANE(Text)); }

void TQvnXmlStream::LoadFromFile(const QString &FileName) { ReadFromXML(LoadQUOLVANE(FileName)); }

// ---------------------------------------------------------------- session texts

QString SessionStateText(int State)
{
    // Bit 0x80 is ignored, and every state other than the two named here reads as "LU-LU".
    switch (State & 0x7F) {
    case ssNoSession:
        return QStringLiteral("NONE");
    case ssSscpLu:
        return QStringLiteral("SSCP-LU");
    default:
        return QStringLiteral("LU-LU");
    }
}

TSessionState SessionStateFromText(const QString &Text)
{
    if (SameText(Text, QStringLiteral("NONE")))
        return ssNoSession;
    if (SameText(Text, QStringLiteral("SSCP-LU")))
        return ssSscpLu;
    // Unknown or missing text counts as an LU-LU session, matching the default of
    // SessionStateText.
    return ssLuLu;
}

namespace {

QString KeyboardText(bool Locked) { return Locked ? QStringLiteral("LOCKED") : QStringLiteral("UNLOCKED"); }

// The terminal type of a connection type: without a leading "TN".
QString TerminalType(const QByteArray &ConnType)
{
    const QString t = QString::fromLatin1(ConnType);
    // "TN5250" and "tn5250" both give "5250"; a type without the prefix is returned unchanged.
    return t.left(2).compare(QLatin1String("TN"), Qt::CaseInsensitive) == 0 ? t.mid(2) : t;
}

// A producer's document without its XML declaration (and any blank or byte-order mark before it).
QString WithoutDeclaration(const QString &Text)
{
    // XML allows the declaration only at the very start of a document, so it has to go before the
    // broker puts this text inside its own root element.
    qsizetype i = 0;
    while (i < Text.size() && (Text[i].isSpace() || Text[i] == QChar(0xFEFF)))
        ++i;
    if (Text.mid(i, 5) == QLatin1String("<?xml")) {
        const qsizetype end = Text.indexOf(QLatin1String("?>"), i);
        // A declaration that isn't closed gives an empty text.
        return end < 0 ? QString() : Text.mid(end + 2);
    }
    return Text.mid(i);
}

QString Formatted(const QString &Text)
{
    return QString::fromLatin1(ParseScreenDocument(Text)->SaveLatin1());
}

// A written document (ISO-8859-1 text) into a file, replaced whole or not at all.
void SaveDocumentText(const QString &FileName, const QString &Text)
{
    QString error;
    if (!WriteWholeFile(FileName, Text.toLatin1(), error))
        throw EXmlError(QStringLiteral("Cannot write %1").arg(FileName));
}

// The screen lock of a session for a scope; the field lists are read and changed under it.
class ScreenLock {
public:
    explicit ScreenLock(TQvnComApi &Session) : FSession(Session) { FSession.LockScreen(); }
    ~ScreenLock() { FSession.UnLockScreen(); }
    ScreenLock(const ScreenLock &) = delete;
    ScreenLock &operator=(const ScreenLock &) = delete;

private:
    TQvnComApi &FSession;
};

} // namespace

// ---------------------------------------------------------------- broker

TQvnXmlBroker::TQvnXmlBroker(TComponent *AOwner) : TComponent(AOwner), FXmlStream(std::make_unique<TQvnXmlStream>())
{
    // With the stream fixed to OUTPUT, an INPUT document is taken as entries for the live fields
    // and doesn't replace them.
    FXmlStream->SetDirection(QStringLiteral("OUTPUT"));
}

TQvnXmlBroker::~TQvnXmlBroker()
{
    Destroying();
    // Ends the free notification and tells the producer that there is no session any more, while
    // both members still exist.
    SetQvnCom(nullptr);
}

void TQvnXmlBroker::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // From here on writing gives an empty text and reading does nothing until another session is
    // set.
    if (Operation == opRemove && AComponent == FQvnCom)
        FQvnCom = nullptr;
}

void TQvnXmlBroker::SetQvnCom(TQvnComApi *Value)
{
    // The old session must stop notifying this broker before the pointer to it is lost.
    if (FQvnCom != nullptr && FQvnCom != Value)
        FQvnCom->RemoveFreeNotification(this);
    FQvnCom = Value;
    if (FQvnCom != nullptr)
        FQvnCom->FreeNotification(this);
    TellProducerSession();
}

void TQvnXmlBroker::SetXmlProducer(std::shared_ptr<IXmlProducer> Value)
{
    if (Value == FXmlProducer)
        return;
    FXmlProducer = std::move(Value);
    TellProducerSession();
}

void TQvnXmlBroker::TellProducerSession()
{
    // A missing producer, or one that doesn't implement ISessionConsumer, gives null here and is
    // passed over.
    if (auto *consumer = dynamic_cast<ISessionConsumer *>(FXmlProducer.get()))
        consumer->SetSession(FQvnCom);
}

void TQvnXmlBroker::BindStream(IQvnFieldsInfo &Info)
{
    // Needs a session, which both callers have checked, and must run under its screen lock. The
    // list stays the session's; the stream only points to it.
    FXmlStream->SetFields(FFieldsType == ftFields ? Info.GetFields() : Info.GetHostFields());
    FXmlStream->SetAnsiCp(FQvnCom->GetAnsiCodePage());
}

QString TQvnXmlBroker::WriteToXML()
{
    if (FQvnCom == nullptr)
        return {};
    TQvnComApi &s = *FQvnCom;
    TQvnXmlStream &x = *FXmlStream;
    // The shown entry is held for the whole write: a new screen may drop it from the history meanwhile.
    const IQvnFieldsInfoPtr info = s.FieldsInfo();
    // Declared after info, so on leaving the lock is released first and the field lists outlive
    // it.
    ScreenLock lock(s);
    BindStream(*info);
    x.SetSession(SessionStateText(s.GetSessionState()));
    x.SetSessionId(QString::fromLatin1(s.GetSessionId()));
    x.SetState(KeyboardText(s.IsLocked()));
    x.SetType(TerminalType(s.GetConnType()));
    x.SetModel(QString::fromLatin1(s.GetConnMod()));
    x.SetScreenName(FScreenName);
    if (FXmlProducer && FXmlProducer->CanProduce()) {
        // Without a status there is nothing to wrap, so the producer's document is the whole
        // answer.
        if (!x.GetIncludeStatus())
            return Formatted(FXmlProducer->Produce());
        // The producer's name replaces the broker's own and must be set before the status is
        // written below.
        x.SetScreenName(FXmlProducer->GetScreenName());
        // The producer's document goes inside the root, after the status.
        const TXMLQUOLVANEType status = ParseQUOLVANE(x.HostStatusToXML());
        return Formatted(QStringLiteral("<QUOLVANE>") + status.GetStatus().Node().Xml() +
                         WithoutDeclaration(FXmlProducer->Produce()) + QStringLiteral("</QUOLVANE>"));
    }
    return x.HostToXML();
}

QString TQvnXmlBroker::GetXML()
{
    // Reading this property while designing or loading must not touch a session.
    if (HasState(csDesigning) || HasState(csLoading))
        return {};
    return WriteToString();
}

void TQvnXmlBroker::SaveToFile(const QString &FileName) { SaveDocumentText(FileName, WriteToString()); }

void TQvnXmlBroker::ReadFromXML(const QString &Text)
{
    if (FQvnCom == nullptr)
        return;
    if (FXmlProducer) {
        // A producer takes the text in place of the session: no field is filled and no key is sent
        // here.
        FXmlProducer->Consume(Text);
        return;
    }
    // The other end may type into the live screen and press a key, nothing more: a
    // screen of its own would free the fields the session and its views still use.
    const TXMLQUOLVANEType root = ParseQUOLVANE(Text);
    const TXMLStatusType status = root.GetStatus();
    if (!SameText(status.GetDirection(), QStringLiteral("INPUT")))
        throw EXmlError(QStringLiteral("Invalid screen document: the broker takes INPUT documents only"));
    const QByteArray key = status.GetKey().toLatin1();
    // Checked before any field is touched, so an unusable key leaves the screen as it was.
    if (TQvnComApi::AidKeyFromName(key) == akNoOp)
        throw EXmlError(QStringLiteral("Invalid screen document: attention key \"%1\"").arg(QString::fromLatin1(key)));
    TQvnComApi &s = *FQvnCom;
    TQvnXmlStream &x = *FXmlStream;
    {
        const IQvnFieldsInfoPtr info = s.FieldsInfo();
        ScreenLock lock(s);
        BindStream(*info);
        x.ReadFromXML(root);
        // The stream outlives this block but info doesn't, so its pointer to the list is dropped
        // while the list is still held.
        x.SetFields(nullptr);
    }
    // Sent with no lock held: sending may wait for the keyboard and the main thread.
    if (!s.SendAid(key))
        throw EXmlError(QStringLiteral("The session did not send the attention key %1").arg(QString::fromLatin1(key)));
}

// Parsing comes first, so a producer too gets the text of a parsed root element instead of the raw
// input.
void TQvnXmlBroker::ReadFromString(const QString &Text) { ReadFromXML(ParseQUOLVANE(Text).Node().Xml()); }

void TQvnXmlBroker::LoadFromFile(const QString &FileName) { ReadFromXML(LoadQUOLVANE(FileName).Node().Xml()); }

// ---------------------------------------------------------------- client

void TQvnCustomXmlClient::LoadDocument(const TXMLQUOLVANEType &Root)
{
    // Both texts are taken before the document changes the session; comparing them afterwards
    // tells ScreenChanged what is different.
    const QString keyboardBefore = KeyboardText(IsLocked());
    const QString sessionBefore = SessionStateText(GetSessionState());
    TQvnXmlStream x;
    x.SetType(TerminalType(GetConnType()));
    x.SetDirection(QStringLiteral("OUTPUT"));
    x.SetAnsiCp(GetAnsiCodePage());
    {
        const IQvnFieldsInfoPtr info = FieldsInfo();
        ScreenLock lock(*this);
        // Read straight into the host fields: they keep the document's 3270 or 5250
        // field class, so what the operator types there is marked modified. The
        // input-field list follows on ceScreenChanged, the logical list when next read.
        TQVNFields *host = info->GetHostFields();
        x.SetFields(host);
        x.ReadFromXML(Root);
        // Reading a whole screen frees the former host fields, so the lists made from them have to
        // follow before anyone uses them.
        info->RebuildLogicalFields();
        SetConnType(x.GetType().toLatin1());
        // The document was checked to fit the planes: the session takes its size.
        SetScreenSize(host->GetRows(), host->GetCols());
        // The text knows three states only. Writing it back when nothing changed would replace a
        // finer state with a coarser one.
        if (!SameText(x.GetSession(), sessionBefore))
            FSessionState = SessionStateFromText(x.GetSession());
    }
    // Called after the block has released the lock, so whatever reacts to the new screen doesn't
    // run under it.
    ScreenChanged(!SameText(x.GetSession(), sessionBefore), !SameText(x.GetState(), keyboardBefore));
}

void TQvnCustomXmlClient::SetXML(const QString &Text)
{
    // While not connected the text is ignored without being parsed, so even a malformed one raises
    // nothing.
    if (IsConnected())
        LoadDocument(ParseQUOLVANE(Text));
}

void TQvnCustomXmlClient::LoadFromXMLFile(const QString &FileName)
{
    if (IsConnected())
        LoadDocument(LoadQUOLVANE(FileName));
}

QString TQvnCustomXmlClient::GetXML()
{
    TQvnXmlStream x;
    x.SetType(TerminalType(GetConnType()));
    // The broker at the other end accepts INPUT documents only, and it needs the key set below to
    // send the entries on.
    x.SetDirection(QStringLiteral("INPUT"));
    x.SetAnsiCp(GetAnsiCodePage());
    x.SetKey(QString::fromLatin1(GetAidString()));
    const IQvnFieldsInfoPtr info = FieldsInfo();
    ScreenLock lock(*this);
    // Only the input fields are written; the stream is local and ends with this call, so its
    // pointer to the list doesn't outlast info.
    x.SetFields(info->GetEditFields());
    return x.WriteToString();
}

void TQvnCustomXmlClient::SaveToXMLFile(const QString &FileName) { SaveDocumentText(FileName, GetXML()); }

} // namespace qvn
