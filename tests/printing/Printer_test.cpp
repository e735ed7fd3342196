// The printer: text laid out into PDF files read back with pdftotext, its
// geometry and events, and the layout as an XML document, a binary stream and a
// profile.

#include "PrintingApp.h"
#include "foundation/uQvnProfiles.h"
#include "printing/uQvnPrinter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::EnsureGuiApp;
using test::PdfFonts;
using test::PdfText;

// Prints short texts into a temporary PDF and reads its text or font names back, then carries one
// configured layout through XML, a stream and a profile into fresh printers. In the PDF tests,
// Print opens a document, sends the bytes and closes it before the file is read. The layout tests
// fill a printer with Configure, save it, load the result into another and compare the two with
// ExpectSameLayout. Margins and print mode have to be set before BeginDoc, as an open document
// refuses them.
class PrinterPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApp();
        // A fatal failure in SetUp keeps the test body from running, so no test prints into a
        // directory that was not created.
        ASSERT_TRUE(Dir.isValid());
        File = Dir.filePath(QStringLiteral("out.pdf"));
        Printer.SetOwnPrinter(true);
        Printer.SetOutputFileName(File);
    }
    // Returns what SendBuffer reports, which the tests compare with the number of bytes sent.
    // EndDoc comes before the return because the PDF must be complete when pdftotext or pdffonts
    // opens it.
    int Print(const QByteArray &Text)
    {
        Printer.BeginDoc();
        const int n = Printer.SendBuffer(Text.constData(), int(Text.size()));
        Printer.EndDoc();
        return n;
    }
    // Declared before Printer and so destroyed after it: the directory is still there while the
    // printer is torn down.
    QTemporaryDir Dir;
    QString File;
    TQvnPrinter Printer;
};

TEST_F(PrinterPdf, GeometryFromDeviceAndFont)
{
    // Loose lower bounds, since the exact figures depend on the device and on the metrics of the
    // font in use.
    EXPECT_GT(Printer.GetMaxLines(), 20);
    EXPECT_GT(Printer.GetMaxCols(), 80);
    EXPECT_EQ(Printer.GetLines(), Printer.GetMaxLines());
    EXPECT_EQ(Printer.GetCols(), Printer.GetMaxCols());
    // A larger font: fewer lines fit.
    const int lines = Printer.GetMaxLines();
    // This is a copy, so the new size takes effect only through SetFont, which also recomputes the
    // maxima.
    TQvnPrintFont f = Printer.GetFont();
    f.Size = 16;
    Printer.SetFont(f);
    EXPECT_LT(Printer.GetMaxLines(), lines);
    EXPECT_NO_THROW(Printer.SetLines(Printer.GetMaxLines()));
    // The maximum itself is accepted on the line before; one more is the first value refused.
    EXPECT_THROW(Printer.SetLines(Printer.GetMaxLines() + 1), EPrinter);
    EXPECT_THROW(Printer.SetCols(-1), EPrinter);
}

TEST_F(PrinterPdf, TextLinesAndPages)
{
    int pages = 0;
    Printer.OnNewPage = [&](TQvnPrinter *) { ++pages; };
    // 13 bytes for each of the first two lines with their CR LF, 1 for the form feed, 8 for PAGE
    // TWO, 1 for the tab and 3 for TAB make 39: control characters count as sent.
    EXPECT_EQ(Print("HELLO WORLD\r\nSECOND LINE\r\n\x0CPAGE TWO\tTAB"), 39);
    // The first page is not reported, so two pages give one event.
    EXPECT_EQ(pages, 1);
    const QString text = PdfText(File);
    EXPECT_TRUE(text.contains(QStringLiteral("HELLO WORLD"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SECOND LINE"))) << text.toStdString();
    const QStringList sheets = text.split(QLatin1Char('\f'));
    // Stops the test before sheets[1] is indexed. Two pages split into three parts, the last one
    // empty, because pdftotext ends the final page with a form feed too; hence at least 2 and not
    // exactly 2.
    ASSERT_GE(sheets.size(), 2);
    EXPECT_TRUE(sheets[1].contains(QStringLiteral("PAGE TWO"))) << text.toStdString();
    EXPECT_TRUE(sheets[1].contains(QStringLiteral("TAB"))) << text.toStdString();
}

TEST_F(PrinterPdf, LineAfterTheLastOfThePageStartsANewPage)
{
    // Fixes the page length, so that the break does not depend on how many lines the font would
    // allow.
    Printer.SetLines(52);
    int pages = 0;
    Printer.OnNewPage = [&](TQvnPrinter *) { ++pages; };
    QByteArray text;
    // One line more than the page holds: LINE52 must stay on the first sheet and LINE53 open the
    // second. The line end after LINE53 must not bring a further page.
    for (int i = 1; i <= 53; ++i)
        text += "LINE" + QByteArray::number(i) + "\r\n";
    Print(text);
    EXPECT_EQ(pages, 1);
    const QStringList sheets = PdfText(File).split(QLatin1Char('\f'));
    ASSERT_GE(sheets.size(), 2);
    EXPECT_TRUE(sheets[0].contains(QStringLiteral("LINE52")));
    EXPECT_FALSE(sheets[0].contains(QStringLiteral("LINE53")));
    EXPECT_TRUE(sheets[1].contains(QStringLiteral("LINE53")));
}

TEST_F(PrinterPdf, LineFeedOnAnEmptyLineAddsNoLine)
{
    Printer.BeginDoc();
    Printer.SendBuffer("\n\n", 2);
    // Two line feeds with nothing before them leave the count at 1; the "A" below makes its line
    // feed count, giving 2.
    EXPECT_EQ(Printer.GetLineCount(), 1);
    Printer.SendBuffer("A\n", 2);
    EXPECT_EQ(Printer.GetLineCount(), 2);
    EXPECT_EQ(Printer.SendBuffer("", 0), 0);
    int pages = 0;
    Printer.OnNewPage = [&](TQvnPrinter *) { ++pages; };
    Printer.NewPage();
    EXPECT_EQ(pages, 2); // the text page and the public call each report it
    Printer.EndDoc();
    EXPECT_FALSE(Printer.Printing());
}

TEST_F(PrinterPdf, OverprintIsBold)
{
    Print("AB\rAB\r\n");
    EXPECT_TRUE(PdfFonts(File).contains(QStringLiteral("Bold"))) << PdfFonts(File).toStdString();
    // The second pass puts different letters over the first, so the fonts stay regular. Printing
    // to the same file name replaces the earlier PDF; otherwise its bold font would still be
    // listed.
    Print("AB\rCD\r\n");
    EXPECT_FALSE(PdfFonts(File).contains(QStringLiteral("Bold"))) << PdfFonts(File).toStdString();
}

TEST_F(PrinterPdf, EveryPassMakesProgress)
{
    // The right edge (the width of Cols blanks from the page's edge) lies left of
    // the margin: nothing fits, yet every character is printed once.
    Printer.SetMarginLeft(3);
    Printer.SetCols(1);
    EXPECT_EQ(Print("ABCDEFGH"), 8);
    EXPECT_TRUE(PdfText(File).contains(QStringLiteral("A"))) << PdfText(File).toStdString();
}

TEST_F(PrinterPdf, DocumentStateIsChecked)
{
    // NewPage needs an open document, while a second BeginDoc and the setters below need that none
    // is open.
    EXPECT_THROW(Printer.NewPage(), EPrinter);
    Printer.BeginDoc();
    EXPECT_THROW(Printer.BeginDoc(), EPrinter);
    EXPECT_THROW(Printer.SetMarginLeft(1), EPrinter);
    EXPECT_THROW(Printer.SetPrintMode(pmPostScript), EPrinter);
    Printer.EndDoc();
}

TEST_F(PrinterPdf, PassThroughNeedsAPostScriptQueue)
{
    Printer.SetPrintMode(pmPostScript);
    // PDF output is no queue.
    EXPECT_THROW(Printer.BeginDoc(), EPrinter);
    // With the output file name cleared the document would go to the named queue, so this second
    // refusal is about the queue and not about PDF output.
    Printer.SetOutputFileName(QString());
    Printer.SetDevice(QStringLiteral("qvn-no-such-queue"));
    try {
        Printer.BeginDoc();
        FAIL() << "a queue that does not exist took a document";
    } catch (const EPrinter &e) {
        // The text is compared exactly, including the acute accent that stands in for an
        // apostrophe.
        EXPECT_EQ(e.Message(), QStringLiteral("There isn´t a PostScript printer"));
    }
    // A BeginDoc that threw must leave no document open.
    EXPECT_FALSE(Printer.Printing());
}

// ---------------------------------------------------------------- layouts

void Configure(TQvnPrinter &P)
{
    // Nearly all values differ from the defaults that XmlDefaults expects, so a field lost on the
    // way shows up in the comparison. Portrait is the exception: it is also the default.
    P.SetDevice(QStringLiteral("Queue1"));
    P.SetOrientation(poPortrait);
    P.SetMarginLeft(1.25);
    P.SetMarginRight(0.5);
    P.SetMarginTop(2);
    P.SetMarginBottom(1.75);
    P.SetFont({QStringLiteral("DejaVu Sans Mono"), 11, 0, 0});
    P.SetID(QStringLiteral("ID-7"));
    P.SetLineSpacing(3);
    // Lines and columns come after the font because setters check them against maxima that depend
    // on it.
    P.SetLines(40);
    P.SetCols(70);
}

// The ID is not compared here; XmlRoundTrip checks it on its own.
void ExpectSameLayout(TQvnPrinter &A, TQvnPrinter &B)
{
    EXPECT_EQ(A.GetDevice(), B.GetDevice());
    EXPECT_EQ(A.GetOrientation(), B.GetOrientation());
    // XML keeps margins as whole hundredths, 1.25 as "125", so half a hundredth is the tolerance.
    EXPECT_NEAR(A.GetMarginLeft(), B.GetMarginLeft(), 0.005);
    EXPECT_NEAR(A.GetMarginRight(), B.GetMarginRight(), 0.005);
    EXPECT_NEAR(A.GetMarginTop(), B.GetMarginTop(), 0.005);
    EXPECT_NEAR(A.GetMarginBottom(), B.GetMarginBottom(), 0.005);
    EXPECT_EQ(A.GetFont().Name, B.GetFont().Name);
    EXPECT_EQ(A.GetFont().Size, B.GetFont().Size);
    EXPECT_EQ(A.GetLineSpacing(), B.GetLineSpacing());
    EXPECT_EQ(A.GetLines(), B.GetLines());
    EXPECT_EQ(A.GetCols(), B.GetCols());
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override { EnsureGuiApp(); }
};

TEST_F(Layout, XmlRoundTrip)
{
    TQvnPrinter a;
    Configure(a);
    QString xml;
    a.WriteToXMLStr(QStringLiteral("Mine"), xml);
    // Matched as one piece of text, which also fixes the order of the attributes.
    EXPECT_TRUE(xml.contains(QStringLiteral("<PrinterLayout Name=\"Mine\" Printer=\"Queue1\" "
                                            "Orientation=\"poPortrait\" Id=\"ID-7\" Space=\"3\" Lines=\"40\" "
                                            "Columns=\"70\">")))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Margins Left=\"125\" Right=\"50\" Top=\"200\" Bottom=\"175\"/>")))
        << xml.toStdString();
    TQvnPrinter b;
    b.ReadXML(xml);
    ExpectSameLayout(a, b);
    EXPECT_EQ(b.GetID(), QStringLiteral("ID-7"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layout.xml"));
    a.SaveToXMLFile(file);
    TQvnPrinter c;
    c.LoadFromXMLFile(file);
    ExpectSameLayout(a, c);
}

TEST_F(Layout, XmlDefaults)
{
    TQvnPrinter p;
    p.ReadXML(QStringLiteral("<PrinterLayout/>"));
    EXPECT_EQ(p.GetOrientation(), poPortrait);
    EXPECT_EQ(p.GetMarginLeft(), p.GetGutterX());
    EXPECT_EQ(p.GetMarginTop(), p.GetGutterY());
    EXPECT_EQ(p.GetFont().Name, QStringLiteral("Courier New"));
    EXPECT_EQ(p.GetFont().Size, 10);
    EXPECT_EQ(p.GetLineSpacing(), 0);
    // Loading skips the range checks: stored values may exceed this device's maxima.
    EXPECT_EQ(p.GetLines(), 52);
    EXPECT_EQ(p.GetCols(), 132);

    // The value names are matched without regard to case, but the prefix is required: "landscape"
    // below reads as portrait, even though the printer was landscape just before.
    p.ReadXML(QStringLiteral("<PrinterLayout Orientation=\"POLANDSCAPE\"/>"));
    EXPECT_EQ(p.GetOrientation(), poLandscape);
    p.ReadXML(QStringLiteral("<PrinterLayout Orientation=\"landscape\"/>"));
    EXPECT_EQ(p.GetOrientation(), poPortrait);
    EXPECT_THROW(p.ReadXML(QStringLiteral("<Other/>")), EXmlError);
}

TEST_F(Layout, StreamRoundTrip)
{
    TQvnPrinter a;
    Configure(a);
    TMemoryStream s;
    a.SaveToStream(s);
    // Saving leaves the position at the end, and loading reads from the current position.
    s.SetPosition(0);
    TQvnPrinter b;
    b.LoadFromStream(s);
    ExpectSameLayout(a, b);
    EXPECT_EQ(b.GetMaxLines(), a.GetMaxLines());
    // Loading consumes exactly what saving wrote, with nothing left over.
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

// A version 4 stream from another machine: its device settings block is
// foreign, the fields after it still read right.
QByteArray ForeignStream(int DevModeSize, int Bytes)
{
    // DevModeSize is the size the stream claims and Bytes the number of filler bytes that follow,
    // so the two can be made to disagree.
    TMemoryStream s;
    ValueWriter w(s);
    w.WriteInteger(4);
    w.WriteString(QStringLiteral("\\\\server\\Laser 5"));
    w.WriteInteger(DevModeSize);
    s.WriteBuffer(QByteArray(Bytes, '\x5A'));
    w.WriteInteger(0);
    w.WriteString(QStringLiteral("Lucida Console"));
    w.WriteInteger(0);
    w.WriteInteger(0);
    // The font size, read back as 9 by the test below.
    w.WriteInteger(9);
    w.WriteInteger(1);
    // Columns, then lines, then the maximum of columns: 100, 60 and 120 are read back as such.
    w.WriteInteger(100);
    w.WriteInteger(60);
    w.WriteInteger(120);
    w.WriteInteger(70);
    // The bottom margin comes last, so reading it as 2.5 shows that no earlier field shifted the
    // rest.
    for (double m : {1.0, 1.5, 2.0, 2.5})
        w.WriteFloat(m);
    return s.Data();
}

TEST_F(Layout, ForeignStreamAndBadSizes)
{
    TQvnPrinter p;
    TMemoryStream good(ForeignStream(220, 220));
    p.LoadFromStream(good);
    EXPECT_EQ(p.GetDevice(), QStringLiteral("\\\\server\\Laser 5"));
    EXPECT_EQ(p.GetFont().Name, QStringLiteral("Lucida Console"));
    EXPECT_EQ(p.GetFont().Size, 9);
    EXPECT_EQ(p.GetCols(), 100);
    EXPECT_EQ(p.GetLines(), 60);
    EXPECT_EQ(p.GetMaxCols(), 120);
    EXPECT_NEAR(p.GetMarginBottom(), 2.5, 1e-9);

    // Only 16 bytes follow the oversized claim. EPrinter, not EReadError, shows that the size
    // itself is refused before the data runs out.
    TMemoryStream huge(ForeignStream(TQvnPrinter::MaxDevModeSize + 1, 16));
    EXPECT_THROW(p.LoadFromStream(huge), EPrinter);
    TMemoryStream negative(ForeignStream(-5, 0));
    EXPECT_THROW(p.LoadFromStream(negative), EPrinter);
    // 40 bytes are fewer than the 220 of the settings block alone, so the stream ends before the
    // block is complete.
    TMemoryStream cut(ForeignStream(220, 220).left(40));
    EXPECT_THROW(p.LoadFromStream(cut), EReadError);
    TMemoryStream version(QByteArray("\x02\x09", 2));
    EXPECT_THROW(p.LoadFromStream(version), EPrinter);
}

TEST_F(Layout, ProfileRoundTrip)
{
    QTemporaryDir dir;
    TQvnPrinter a;
    // Without a profile store there is nowhere to write, which is an error and not silently
    // ignored.
    EXPECT_THROW(a.WriteProfile(QStringLiteral("Printer")), Exception);
    TQvnProfiles store;
    store.SetFileName(dir.filePath(QStringLiteral("profiles.xml")));
    a.SetQvnProfiles(&store);
    Configure(a);
    a.WriteProfile(QStringLiteral("Printer"));
    // Writing a profile does not make it the current one.
    EXPECT_EQ(a.GetCurrentProfile(), QString());

    TQvnPrinter b;
    b.SetQvnProfiles(&store);
    b.ReadProfile(QStringLiteral("Printer"));
    ExpectSameLayout(a, b);

    TQvnPrinter c;
    c.SetQvnProfiles(&store);
    // Selecting a profile loads its layout as ReadProfile does, and also remembers the name.
    c.SetCurrentProfile(QStringLiteral("Printer"));
    ExpectSameLayout(a, c);
    EXPECT_EQ(c.GetCurrentProfile(), QStringLiteral("Printer"));
}

} // namespace
} // namespace qvn
