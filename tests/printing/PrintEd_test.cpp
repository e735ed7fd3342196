// The printer layout dialog, offscreen: it shows the printer's layout, applies
// changes at once, marks values above the maxima and is reached through its
// registration point.

#include "PrintingApp.h"
#include "printing/uQvn3287.h"
#include "printing/uQvnPrintEd.h"
#include "printing/uQvnPrinter.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Fixture that binds one dialog to one printer writing to a PDF in a temporary directory. Members
// are destroyed in reverse order, so Ed goes before the Printer it was given by address, and the
// directory goes last.
class PrintEd : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::EnsureGuiApp();
        ASSERT_TRUE(Dir.isValid());
        Printer.SetOwnPrinter(true);
        // An output file gives the printer a page to measure even on a system with no printers,
        // which the line and spacing limits below depend on.
        Printer.SetOutputFileName(Dir.filePath(QStringLiteral("ed.pdf")));
        Printer.SetMarginLeft(1.5);
        // Built here and not as a plain member, because a widget may only be constructed once the
        // application object exists.
        Ed = std::make_unique<TQvnPrinterEd>();
        Ed->SetQvnPrinter(&Printer);
        Ed->show();
    }
    // Looks a child up by object name and type. A mismatch in either gives null, which most
    // callers dereference unchecked, so renaming a widget in the dialog breaks these tests.
    template <typename T> T *Find(const char *Name) { return Ed->findChild<T *>(QLatin1String(Name)); }

    QTemporaryDir Dir;
    TQvnPrinter Printer;
    std::unique_ptr<TQvnPrinterEd> Ed;
};

TEST_F(PrintEd, ShowsTheLayout)
{
    EXPECT_EQ(Ed->windowTitle(), QStringLiteral("Printer Parameters"));
    EXPECT_EQ(Find<QLineEdit>("eMLeft")->text(), QStringLiteral("1.50"));
    // The field is expected to stop at 200: a printer with 250 lines shows 200, one with 66 shows
    // 66.
    EXPECT_EQ(Find<QSpinBox>("eLines")->value(), std::min(200, Printer.GetLines()));
    EXPECT_EQ(Find<QSpinBox>("eLineSpacing")->value(), 2);
    QComboBox *fonts = Find<QComboBox>("cbFont");
    ASSERT_GT(fonts->count(), 0);
    for (int i = 0; i < fonts->count(); ++i)
        EXPECT_TRUE(QFontDatabase::isFixedPitch(fonts->itemText(i))) << fonts->itemText(i).toStdString();
    EXPECT_TRUE(Find<QPushButton>("bCancel")->isDefault());
    EXPECT_TRUE(Find<QLabel>("lblErrLines")->isHidden());
}

TEST_F(PrintEd, ScalableFamiliesOfferTheStandardSizes)
{
    // Checks the first scalable family only and returns; the skip below is reached when the loop
    // finds none.
    for (const QString &f : QFontDatabase::families()) {
        if (!QFontDatabase::isSmoothlyScalable(f))
            continue;
        EXPECT_EQ(TQvnPrinterEd::FontSizes(f), (QList<int>{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}));
        return;
    }
    GTEST_SKIP() << "no scalable font installed";
}

TEST_F(PrintEd, ChangesApplyAtOnceAndLimitsAreMarked)
{
    QSpinBox *lines = Find<QSpinBox>("eLines");
    // The spin box signals its change synchronously, so the printer can be read on the next line
    // without running the event loop.
    lines->setValue(10);
    EXPECT_EQ(Printer.GetLines(), 10);
    Find<QSpinBox>("eLineSpacing")->setValue(5);
    EXPECT_EQ(Printer.GetLineSpacing(), 5);
    // Above the maximum: the printer refuses it and the dialog marks it.
    // (A new spacing gave new maxima, and Lines followed them.)
    ASSERT_LT(Printer.GetMaxLines(), 200);
    // Read again here because the spacing change may have moved Lines away from the 10 set above.
    const int before = Printer.GetLines();
    // With a maximum of 60 this enters 61. The assertion above keeps the entry at 200 or less, so
    // the field's own cap does not hide the refusal.
    lines->setValue(Printer.GetMaxLines() + 1);
    EXPECT_EQ(Printer.GetLines(), before);
    EXPECT_FALSE(Find<QLabel>("lblErrLines")->isHidden());
    EXPECT_NE(lines->palette().color(QPalette::Base), QPalette().color(QPalette::Base));
    lines->setValue(12);
    EXPECT_TRUE(Find<QLabel>("lblErrLines")->isHidden());

    QLineEdit *top = Find<QLineEdit>("eMTop");
    top->setText(QStringLiteral("2.25"));
    // setText does not emit editingFinished, so the end of the edit is signalled by hand.
    emit top->editingFinished();
    EXPECT_NEAR(Printer.GetMarginTop(), 2.25, 1e-9);

    // Cancel keeps what was applied.
    Find<QPushButton>("bCancel")->click();
    EXPECT_EQ(Ed->result(), QDialog::Rejected);
    EXPECT_EQ(Printer.GetLines(), 12);
}

// With no printer on the system and no PDF file chosen the page cannot be measured:
// the dialog says so instead of marking every value, and a PDF file chosen there
// becomes the printer's output.
TEST(PrintEdWithoutPrinter, SaysSoAndOffersAPdfFile)
{
    test::EnsureGuiApp();
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this system has printers";
    TQvnPrinter printer;
    printer.SetOwnPrinter(true);
    TQvnPrinterEd ed;
    ed.SetQvnPrinter(&printer);
    ed.show();
    const auto find = [&](const char *Name) { return ed.findChild<QWidget *>(QLatin1String(Name)); };
    EXPECT_TRUE(find("lblNoPrinter")->isVisible());
    EXPECT_TRUE(find("bPdf")->isVisible());
    EXPECT_TRUE(find("lblErrLines")->isHidden());
    EXPECT_TRUE(find("lblErrCols")->isHidden());
    EXPECT_EQ(find("eLines")->palette().color(QPalette::Base), QPalette().color(QPalette::Base));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
    // Queued before the click because the file dialog blocks inside it; the timer then fires in
    // the dialog's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->selectFile(pdf);
        // accept is protected in QFileDialog, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    qobject_cast<QPushButton *>(find("bPdf"))->click();
    EXPECT_EQ(printer.GetOutputFileName(), pdf);
    EXPECT_EQ(qobject_cast<QLineEdit *>(find("edPrinterName"))->text(), pdf);
    EXPECT_FALSE(find("lblNoPrinter")->isVisible());
    EXPECT_GT(printer.GetMaxLines(), 0);
}

TEST(PrintEdRegistration, SessionOpensTheRegisteredDialog)
{
    test::EnsureGuiApp();
    TQvn3287 session;
    // Must run before the registration below: with no dialog registered, the call reports false.
    EXPECT_FALSE(session.ShowPrinterEditor());
    RegisterPrintingForms();
    QTemporaryDir dir;
    TQvnProfiles store;
    store.SetFileName(dir.filePath(QStringLiteral("p.xml")));
    session.GetPrinter()->SetQvnProfiles(&store);
    // The editor blocks in ShowPrinterEditor, so OK has to be clicked from a timer queued
    // beforehand.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *ed = qobject_cast<TQvnPrinterEd *>(w))
                ed->findChild<QPushButton *>(QStringLiteral("bOk"))->click();
    });
    EXPECT_TRUE(session.ShowPrinterEditor());
    // OK saved the layout as profile "Printer".
    EXPECT_FALSE(store.Read(QStringLiteral("PrinterLayouts"), QStringLiteral("Printer"), QString(), QString()).isEmpty());
    // Puts an empty registration back, since the point is reached statically and would otherwise
    // carry over into later tests in the same process.
    TQvnPrinterLayoutDialogs::Point().Register({});
}

} // namespace
} // namespace qvn
