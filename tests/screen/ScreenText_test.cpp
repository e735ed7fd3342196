// Selection, clipboard, writing into input fields, text queries and printing.
#include "ScreenTestSupport.h"

#include "runtime/Exception.h"

#include <QClipboard>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qvn;
using namespace qvn::test;

namespace {

struct TextFixture : WithApp, ::testing::Test {
    TextFixture()
    {
        screen.SetConnType("TN3270");
        TQVNFields list;
        list.SetRows(24);
        list.SetCols(80);
        // A field's column is that of its first character; the cell before it holds its attribute.
        // On row 1 the label fills columns 2 to 7, column 8 is the input field's attribute and
        // ABCDE fills columns 9 to 13.
        AddField(list, {1, 2, 6, "Name: ", Prot});
        AddField(list, {1, 9, 5, "ABCDE", Input});
        AddField(list, {2, 2, 5, "Pass:", Prot});
        AddField(list, {2, 9, 5, "SECRT", Hidden});
        screen.SetQvnFields(&list);
    }
    BoundScreen screen;
};

TEST_F(TextFixture, CopyAppendAndCutRoundTrip)
{
    screen.SelectArea(QRect(QPoint(1, 0), QPoint(12, 1)));
    ASSERT_TRUE(screen.GetAreaSelected());
    screen.Copy();
    // The hidden field copies as blanks.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Name:  ABCDE\r\nPass:       ");
    screen.SelectArea(QRect(QPoint(8, 0), QPoint(9, 0)));
    screen.Append();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Name:  ABCDE\r\nPass:       AB");
    screen.SelectArea(QRect(QPoint(7, 0), QPoint(12, 1)));
    // The copied text now ends with a line break after the last row as well, unlike the result of
    // Copy above.
    screen.Cut();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), " ABCDE\r\n      \r\n");
    // Only the visible input field lost its text; protected and hidden cells stay.
    EXPECT_EQ(screen.GetText(1, 8, 6, false, false, true), "      ");
    EXPECT_EQ(screen.GetText(2, 9, 5, false, false, true), "SECRT");
    EXPECT_EQ(screen.GetText(1, 2, 5, false, false, true), "Name:");
}

TEST_F(TextFixture, WithoutASessionNoSelectionExists)
{
    TQvnScreen alone;
    alone.SelectArea(QRect(QPoint(1, 0), QPoint(5, 0)));
    EXPECT_FALSE(alone.GetAreaSelected());
    // The clipboard is shared by the whole program, so a known text is put there first to show
    // that Copy without a selection leaves it alone.
    QGuiApplication::clipboard()->setText("kept");
    alone.Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(TextFixture, DeleteBlanksOnlyEditableVisibleCells)
{
    screen.SelectArea(QRect(QPoint(1, 0), QPoint(12, 1)));
    screen.Delete();
    EXPECT_EQ(screen.GetScreenRowEx(1, false, false, true).mid(1, 13), "Name:        ");
    EXPECT_EQ(screen.GetText(2, 9, 5, false, false, true), "SECRT");
}

TEST_F(TextFixture, SetTextStaysInsideTheEditableField)
{
    // By row and column: never past the field, never over the next attribute.
    screen.SetText(1, 9, QByteArray("0123456789"));
    // Ten digits are written and five fit: column 8 keeps its attribute byte and column 14 stays
    // blank. The literal is split because a hex escape would swallow the digits after it.
    EXPECT_EQ(screen.GetText(1, 8, 7, true, false, true), QByteArray("\xC4" "01234 ", 7));
    EXPECT_TRUE(TQvnScreen::IsFieldModified(screen.GetHostField(8, 0)));
    // A protected field is not written.
    screen.SetText(1, 2, QByteArray("XXXX"));
    EXPECT_EQ(screen.GetText(1, 2, 4, false, false, true), "Name");
    // By field: stops at the first position outside an editable field.
    screen.SetText(screen.GetHostField(8, 0), QByteArray("abcdefgh"));
    EXPECT_EQ(screen.GetText(1, 9, 6, false, false, true), "abcde ");
    EXPECT_EQ(screen.GetModifiedData(screen.GetHostField(8, 0)), "abcde");
}

TEST_F(TextFixture, TextQueriesByRowColumnAndPosition)
{
    EXPECT_EQ(screen.GetText(1, 9, 5, false, false, true), "ABCDE");
    EXPECT_EQ(screen.GetText(1, 9, 5, false, true, true).size(), 10);
    // Positions count from 1 across the rows, both ends included: 82 is 80 + 2, so row 2, column
    // 2.
    EXPECT_EQ(screen.GetText(82, 86, false, false, true), "Pass:");
    // Hidden text only on request; attribute positions as blanks or attribute bytes.
    EXPECT_EQ(screen.GetText(2, 9, 5, false, false, false), QByteArray(5, '\0'));
    EXPECT_EQ(screen.GetScreenRow(2).mid(8, 5), "SECRT");
    const QByteArray row = screen.GetScreenRowEx(1, true, false, true);
    EXPECT_EQ(std::uint8_t(row[0]), 0xE4); // protected, normal, displayed
    EXPECT_EQ(std::uint8_t(row[7]), 0xC4); // unprotected, normal, displayed
    for (int bad : {0, 25})
        EXPECT_THROW(screen.GetScreenRowEx(bad, false, false, true), Exception);
}

TEST_F(TextFixture, ProtectedModifiedIntenseDisplayedAttributeByte)
{
    TQVNFields list;
    list.SetRows(24);
    list.SetCols(80);
    AddField(list, {3, 5, 2, "XY", TQVNFieldAttribute{attProtected, attHigh, attDisplay, attModified}});
    screen.SetQvnFields(&list);
    // The attribute sits at column 4, before the field. Against 0xE4 for a plain protected field,
    // high intensity and the modified state change the low half from 4 to 9.
    EXPECT_EQ(std::uint8_t(screen.GetText(3, 4, 1, true, false, true)[0]), 0xE9);
}

TEST_F(TextFixture, PrintedScreenReadsBackFromPdf)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("screen.pdf");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    screen.Print(printer);
    QProcess p;
    // Needs the pdftotext program on the search path; if it can't start, the wait returns false
    // and the test stops there. The last argument sends the text to standard output.
    p.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Name:")) << text.toStdString();
    EXPECT_TRUE(text.contains("ABCDE"));
    EXPECT_FALSE(text.contains("SECRT")); // hidden fields print as blanks
}

} // namespace
