/*
 * Builds the printer parameter dialog in code and keeps its controls and one borrowed TQvnPrinter
 * in step. Showing the dialog copies the printer's values into the controls; a user's change
 * travels back through a handler that calls the printer's setters inside Guarded and then lets
 * CheckLimits mark values above the printer's maxima. FShowing is set while the controls are being
 * filled, so that signals raised by the filling are not taken for user input. SetQvnPrinter must
 * come before the dialog is shown, as LayoutDialog does. RegisterPrintingForms makes the dialog
 * available through the registration point.
 */
#include "printing/uQvnPrintEd.h"

#include "printing/uQvnPrinter.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace qvn {

namespace {

// The character-set numbers a layout stores, by writing system.
struct CharSetName {
    QFontDatabase::WritingSystem System;
    int Charset;
};
// InitFonts offers a writing system only if it has an entry here, even when the font supports
// more.
constexpr CharSetName kCharSets[] = {
    {QFontDatabase::Latin, 0},        {QFontDatabase::Greek, 161},   {QFontDatabase::Cyrillic, 204},
    {QFontDatabase::Hebrew, 177},     {QFontDatabase::Arabic, 178},  {QFontDatabase::Thai, 222},
    {QFontDatabase::Vietnamese, 163}, {QFontDatabase::Symbol, 2},
};

const QColor ErrorColour(0xFF, 0xDF, 0xDF);

// The field takes free text without a validator; MarginValue deals with what cannot be read as a
// number.
QLineEdit *MarginEdit(const char *Name)
{
    auto *e = new QLineEdit(QStringLiteral("0"));
    e->setObjectName(QLatin1String(Name));
    return e;
}

QSpinBox *UpDown(const char *Name, int Min, int Max, int Value)
{
    auto *s = new QSpinBox;
    s->setObjectName(QLatin1String(Name));
    // The range comes first because setValue clamps to the range in force, which for a new spin
    // box is 0 to 99.
    s->setRange(Min, Max);
    s->setValue(Value);
    return s;
}

double MarginValue(const QLineEdit *Edit)
{
    bool ok = false;
    const double v = Edit->text().trimmed().toDouble(&ok);
    return ok ? v : 0;
}

} // namespace

TQvnPrinterEd::TQvnPrinterEd(QWidget *Parent) : QDialog(Parent)
{
    // Keeps ParameterChanged and CheckLimitEvent quiet until showEvent has filled the controls.
    FShowing = true;
    setObjectName(QStringLiteral("TQvnPrinterEd"));
    setWindowTitle(QStringLiteral("Printer Parameters"));

    edPrinterName = new QLineEdit;
    edPrinterName->setObjectName(QStringLiteral("edPrinterName"));
    edPrinterName->setReadOnly(true);
    spPrinterSetup = new QPushButton(QStringLiteral("..."));
    spPrinterSetup->setObjectName(QStringLiteral("spPrinterSetup"));
    auto *device = new QHBoxLayout;
    device->addWidget(edPrinterName);
    device->addWidget(spPrinterSetup);

    cbFont = new QComboBox;
    cbFont->setObjectName(QStringLiteral("cbFont"));
    cbFontSize = new QComboBox;
    cbFontSize->setObjectName(QStringLiteral("cbFontSize"));
    cbCharSet = new QComboBox;
    cbCharSet->setObjectName(QStringLiteral("cbCharSet"));
    lbTest = new QLabel(QStringLiteral("Sample"));
    lbTest->setObjectName(QStringLiteral("lbTest"));
    auto *fontBox = new QGroupBox(QStringLiteral("Font"));
    auto *fontLayout = new QFormLayout(fontBox);
    fontLayout->addRow(cbFont);
    fontLayout->addRow(cbFontSize, cbCharSet);
    fontLayout->addRow(lbTest);

    rbPortrait = new QRadioButton(QStringLiteral("Portrait"));
    rbPortrait->setObjectName(QStringLiteral("rbPortrait"));
    rbLandscape = new QRadioButton(QStringLiteral("Landscape"));
    rbLandscape->setObjectName(QStringLiteral("rbLandscape"));
    auto *orientationBox = new QGroupBox(QStringLiteral("Orientation"));
    auto *orientationLayout = new QVBoxLayout(orientationBox);
    orientationLayout->addWidget(rbPortrait);
    orientationLayout->addWidget(rbLandscape);

    // These ranges belong to the controls, not to the printer's maxima. A printer value beyond
    // them is clamped when shown: 140 columns appear as 132.
    udLines = UpDown("eLines", 1, 200, 66);
    udCols = UpDown("eCols", 1, 132, 80);
    udLineSpacing = UpDown("eLineSpacing", 0, 999, 2);
    auto *parameters = new QGroupBox(QStringLiteral("Parameters"));
    auto *parameterLayout = new QFormLayout(parameters);
    parameterLayout->addRow(QStringLiteral("Lines"), udLines);
    parameterLayout->addRow(QStringLiteral("Cols"), udCols);
    parameterLayout->addRow(QStringLiteral("Line spacing"), udLineSpacing);

    eMLeft = MarginEdit("eMLeft");
    eMRight = MarginEdit("eMRight");
    eMTop = MarginEdit("eMTop");
    eMBottom = MarginEdit("eMBottom");
    auto *margins = new QGroupBox(QStringLiteral("Margins"));
    auto *marginLayout = new QFormLayout(margins);
    marginLayout->addRow(QStringLiteral("Left"), eMLeft);
    marginLayout->addRow(QStringLiteral("Right"), eMRight);
    marginLayout->addRow(QStringLiteral("Top"), eMTop);
    marginLayout->addRow(QStringLiteral("Bottom"), eMBottom);

    lblNoPrinter = new QLabel(QStringLiteral("No printer is installed: pages can go to a PDF file."));
    lblNoPrinter->setObjectName(QStringLiteral("lblNoPrinter"));
    bPdf = new QPushButton(QStringLiteral("&PDF file..."));
    bPdf->setObjectName(QStringLiteral("bPdf"));
    auto *noPrinter = new QHBoxLayout;
    noPrinter->addWidget(lblNoPrinter, 1);
    noPrinter->addWidget(bPdf);

    lblErrLines = new QLabel;
    lblErrLines->setObjectName(QStringLiteral("lblErrLines"));
    lblErrLines->hide();
    lblErrCols = new QLabel;
    lblErrCols->setObjectName(QStringLiteral("lblErrCols"));
    lblErrCols->hide();

    bOk = new QPushButton(QStringLiteral("&Ok"));
    bOk->setObjectName(QStringLiteral("bOk"));
    bCancel = new QPushButton(QStringLiteral("&Cancel"));
    bCancel->setObjectName(QStringLiteral("bCancel"));
    // Enter pressed in an input field therefore activates Cancel, not Ok.
    bCancel->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);

    auto *top = new QVBoxLayout(this);
    top->addLayout(device);
    top->addLayout(noPrinter);
    auto *middle = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(fontBox);
    left->addWidget(orientationBox);
    auto *right = new QVBoxLayout;
    right->addWidget(parameters);
    right->addWidget(margins);
    middle->addLayout(left);
    middle->addLayout(right);
    top->addLayout(middle);
    top->addWidget(lblErrLines);
    top->addWidget(lblErrCols);
    top->addLayout(buttons);
    setFixedSize(sizeHint());

    connect(spPrinterSetup, &QPushButton::clicked, this, &TQvnPrinterEd::PrinterSetup);
    connect(bPdf, &QPushButton::clicked, this, &TQvnPrinterEd::ChoosePdfFile);
    // QComboBox::activated fires on a user's choice but not on setCurrentIndex, so filling the
    // lists raises no change and these handlers need no FShowing test. The same holds for clicked
    // on the radio buttons.
    connect(cbFont, &QComboBox::activated, this, &TQvnPrinterEd::FontChosen);
    connect(cbCharSet, &QComboBox::activated, this, &TQvnPrinterEd::CharSetChosen);
    connect(cbFontSize, &QComboBox::activated, this, &TQvnPrinterEd::FontSizeChosen);
    connect(rbPortrait, &QRadioButton::clicked, this, &TQvnPrinterEd::OrientationChosen);
    connect(rbLandscape, &QRadioButton::clicked, this, &TQvnPrinterEd::OrientationChosen);
    // valueChanged also fires when the program calls setValue, which is why ParameterChanged tests
    // FShowing.
    for (QSpinBox *s : {udLines, udCols, udLineSpacing})
        connect(s, &QSpinBox::valueChanged, this, &TQvnPrinterEd::ParameterChanged);
    // editingFinished waits for Enter or loss of focus, so a half-typed margin is not sent to the
    // printer.
    for (QLineEdit *e : {eMLeft, eMRight, eMTop, eMBottom})
        connect(e, &QLineEdit::editingFinished, this, &TQvnPrinterEd::CheckLimitEvent);
    // Apply sends the complete state of the controls once more before the dialog closes.
    connect(bOk, &QPushButton::clicked, this, [this] {
        Apply();
        accept();
    });
    // Cancel restores nothing: what the handlers have already given the printer stays there.
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The printer is borrowed and must outlive its use here. Only the device line is updated now; the
// other controls are filled when the dialog is shown.
void TQvnPrinterEd::SetQvnPrinter(TQvnPrinter *Printer)
{
    FQvnPrinter = Printer;
    ShowDevice();
}

void TQvnPrinterEd::ShowDevice()
{
    const QString pdf = FQvnPrinter ? FQvnPrinter->GetOutputFileName() : QString();
    // An output file takes precedence over the device name, as it does in TQvnPrinter::Refresh.
    edPrinterName->setText(!pdf.isEmpty() ? pdf : FQvnPrinter ? FQvnPrinter->GetDevice() : QString());
    // The PDF offer appears only when a printer object is set, no file has been chosen and Qt
    // lists no installed printer.
    const bool none = FQvnPrinter && pdf.isEmpty() && QPrinterInfo::availablePrinterNames().isEmpty();
    lblNoPrinter->setVisible(none);
    bPdf->setVisible(none);
}

// The controls are filled before the base class handles the event. FShowing is cleared here as
// well because UpdatePrinterSettings returns early when there is no printer.
void TQvnPrinterEd::showEvent(QShowEvent *Event)
{
    UpdatePrinterSettings();
    QDialog::showEvent(Event);
    FShowing = false;
}

// An exception ends Change at the point of failure, so settings that must not hold each other up
// are passed in separate calls. Without a printer, Change does not run, and the lambdas may use
// FQvnPrinter unchecked.
template <typename F> void TQvnPrinterEd::Guarded(F &&Change)
{
    if (!FQvnPrinter)
        return;
    try {
        Change();
    } catch (const std::exception &) {
        // The printer refused the value (above its maxima): the error labels show it.
    }
}

void TQvnPrinterEd::UpdatePrinterSettings()
{
    if (!FQvnPrinter)
        return;
    // Without this flag the first setValue would run ParameterChanged, which would send the old
    // contents of the other two spin boxes to the printer.
    FShowing = true;
    // Margins are shown in hundredths with a decimal point, the form MarginValue reads back: 1.266
    // becomes "1.27".
    auto show = [](QLineEdit *e, double v) { e->setText(QString::asprintf("%.2f", std::round(v * 100) / 100)); };
    show(eMLeft, FQvnPrinter->GetMarginLeft());
    show(eMRight, FQvnPrinter->GetMarginRight());
    show(eMTop, FQvnPrinter->GetMarginTop());
    show(eMBottom, FQvnPrinter->GetMarginBottom());
    (FQvnPrinter->GetOrientation() == poLandscape ? rbLandscape : rbPortrait)->setChecked(true);
    // InitFonts comes before the lines and columns are read, because it may set a new font size on
    // the printer, and that can change both numbers.
    InitFonts();
    udLines->setValue(FQvnPrinter->GetLines());
    udCols->setValue(FQvnPrinter->GetCols());
    udLineSpacing->setValue(FQvnPrinter->GetLineSpacing());
    ShowDevice();
    CheckLimits();
    FShowing = false;
}

void TQvnPrinterEd::InitFonts()
{
    cbFont->clear();
    QStringList families;
    for (const QString &f : QFontDatabase::families())
        if (QFontDatabase::isFixedPitch(f))
            families.append(f);
    families.sort(Qt::CaseInsensitive);
    cbFont->addItems(families);
    const TQvnPrintFont font = FQvnPrinter->GetFont();
    // MatchFixedString compares whole names without regard to case. An unknown family shows the
    // first entry, while the printer keeps its stored name until a font is chosen or Apply runs.
    const int at = cbFont->findText(font.Name, Qt::MatchFixedString);
    cbFont->setCurrentIndex(at >= 0 ? at : 0);
    cbCharSet->clear();
    const QString family = cbFont->currentText();
    // The list is the intersection of what the family supports and what kCharSets can number; the
    // number travels as item data.
    for (QFontDatabase::WritingSystem ws : QFontDatabase::writingSystems(family))
        for (const CharSetName &c : kCharSets)
            if (c.System == ws)
                cbCharSet->addItem(QFontDatabase::writingSystemName(ws), c.Charset);
    const int cs = cbCharSet->findData(font.Charset);
    cbCharSet->setCurrentIndex(cs >= 0 ? cs : 0);
    // Comes last because the sizes depend on the family now selected in cbFont.
    FontSizeBuild();
}

QList<int> TQvnPrinterEd::FontSizes(const QString &Family)
{
    if (QFontDatabase::isSmoothlyScalable(Family))
        return {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
    QList<int> sizes = QFontDatabase::pointSizes(Family);
    // std::unique removes only neighbouring duplicates, so the list is sorted first: 12, 8, 8
    // becomes 8, 12.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// Lists the sizes of the selected family and brings the printer's size into line with it. With no
// printer or no sizes, the sample label stays as it was.
void TQvnPrinterEd::FontSizeBuild()
{
    cbFontSize->clear();
    for (int s : FontSizes(cbFont->currentText()))
        cbFontSize->addItem(QString::number(s), s);
    if (!FQvnPrinter || cbFontSize->count() == 0)
        return;
    TQvnPrintFont font = FQvnPrinter->GetFont();
    const int at = cbFontSize->findData(font.Size);
    cbFontSize->setCurrentIndex(at >= 0 ? at : 0);
    // A size the family does not offer is replaced on the printer too, so that both agree. Size 13
    // in a scalable family is not found, and the first entry, 8, is stored.
    if (at < 0) {
        font.Size = cbFontSize->currentData().toInt();
        Guarded([&] { FQvnPrinter->SetFont(font); });
    }
    QFont sample(cbFont->currentText());
    sample.setPointSize(font.Size);
    lbTest->setFont(sample);
}

void TQvnPrinterEd::FontChosen()
{
    Guarded([&] {
        // Changing one field of a copy keeps the font's other settings, such as its colour.
        TQvnPrintFont font = FQvnPrinter->GetFont();
        font.Name = cbFont->currentText();
        FQvnPrinter->SetFont(font);
        // The new family may offer other character sets and sizes, so both lists are rebuilt; this
        // is skipped if SetFont throws.
        InitFonts();
    });
    CheckLimits();
}

void TQvnPrinterEd::CharSetChosen()
{
    Guarded([&] {
        TQvnPrintFont font = FQvnPrinter->GetFont();
        font.Charset = cbCharSet->currentData().toInt();
        FQvnPrinter->SetFont(font);
    });
    CheckLimits();
}

void TQvnPrinterEd::FontSizeChosen()
{
    Guarded([&] {
        TQvnPrintFont font = FQvnPrinter->GetFont();
        font.Size = cbFontSize->currentData().toInt();
        FQvnPrinter->SetFont(font);
        // The sample changes only after the printer has taken the size.
        QFont sample = lbTest->font();
        sample.setPointSize(font.Size);
        lbTest->setFont(sample);
    });
    CheckLimits();
}

void TQvnPrinterEd::OrientationChosen()
{
    Guarded([&] { FQvnPrinter->SetOrientation(rbPortrait->isChecked() ? poPortrait : poLandscape); });
    CheckLimits();
}

void TQvnPrinterEd::ParameterChanged()
{
    if (FShowing)
        return;
    // Each setter has its own guard, so a refused line count does not stop the columns or the
    // spacing.
    Guarded([&] { FQvnPrinter->SetLines(udLines->value()); });
    Guarded([&] { FQvnPrinter->SetCols(udCols->value()); });
    Guarded([&] { FQvnPrinter->SetLineSpacing(udLineSpacing->value()); });
    CheckLimits();
}

void TQvnPrinterEd::CheckLimitEvent()
{
    if (FShowing)
        return;
    // The sender is not examined: a change to one margin sends all the controls.
    Apply();
    CheckLimits();
}

// Orientation, margins and font go first because they determine the printer's maxima, against
// which SetLines and SetCols then check.
void TQvnPrinterEd::Apply()
{
    if (!FQvnPrinter)
        return;
    Guarded([&] { FQvnPrinter->SetOrientation(rbPortrait->isChecked() ? poPortrait : poLandscape); });
    // The margin setters refuse a value only while a document is printing, which affects all four
    // alike, so one guard serves. They do not recompute the page; the SetFont or SetLineSpacing
    // that follows does.
    Guarded([&] {
        FQvnPrinter->SetMarginLeft(MarginValue(eMLeft));
        FQvnPrinter->SetMarginRight(MarginValue(eMRight));
        FQvnPrinter->SetMarginTop(MarginValue(eMTop));
        FQvnPrinter->SetMarginBottom(MarginValue(eMBottom));
    });
    // The index is -1 when no fixed-pitch family is installed; the printer's font is then left
    // alone.
    if (cbFont->currentIndex() >= 0)
        Guarded([&] {
            TQvnPrintFont font = FQvnPrinter->GetFont();
            font.Name = cbFont->currentText();
            if (cbCharSet->currentIndex() >= 0)
                font.Charset = cbCharSet->currentData().toInt();
            if (cbFontSize->currentIndex() >= 0)
                font.Size = cbFontSize->currentData().toInt();
            FQvnPrinter->SetFont(font);
        });
    Guarded([&] { FQvnPrinter->SetLines(udLines->value()); });
    Guarded([&] { FQvnPrinter->SetCols(udCols->value()); });
    Guarded([&] { FQvnPrinter->SetLineSpacing(udLineSpacing->value()); });
}

// Compares the numbers in the controls, not those in the printer, with the maxima. A refused value
// thus stays visible and marked.
void TQvnPrinterEd::CheckLimits()
{
    lblErrLines->hide();
    lblErrCols->hide();
    if (!FQvnPrinter)
        return;
    // A maximum of 0 is not known yet (no device measured the page): nothing to mark.
    auto mark = [](QSpinBox *s, QLabel *l, const QString &What, int Max) {
        // With a maximum of 60, an entry of 66 turns the field to ErrorColour and shows the label;
        // 60 itself is accepted.
        const bool over = Max > 0 && s->value() > Max;
        QPalette p = s->palette();
        // A default-constructed QPalette holds the application's colours, which restores the
        // normal background.
        p.setColor(QPalette::Base, over ? ErrorColour : QPalette().color(QPalette::Base));
        s->setPalette(p);
        l->setText(QStringLiteral("(*) %1 must be between 1 and %2").arg(What).arg(Max));
        l->setVisible(over);
    };
    mark(udLines, lblErrLines, QStringLiteral("Lines"), FQvnPrinter->GetMaxLines());
    mark(udCols, lblErrCols, QStringLiteral("Cols"), FQvnPrinter->GetMaxCols());
}

void TQvnPrinterEd::PrinterSetup()
{
    if (!FQvnPrinter)
        return;
    // The dialog works directly on the printer's own QPrinter, so accepted choices are read from
    // that object afterwards.
    QPrintDialog dialog(FQvnPrinter->GetPrinter(), this);
    if (dialog.exec() == QDialog::Accepted) {
        // The setup dialog's "print to file" is kept as the printer's PDF file.
        const QPrinter *chosen = FQvnPrinter->GetPrinter();
        const QString pdf = chosen->outputFormat() == QPrinter::PdfFormat ? chosen->outputFileName() : QString();
        Guarded([&] {
            FQvnPrinter->SetOutputFileName(pdf);
            if (pdf.isEmpty())
                FQvnPrinter->SetDevice(chosen->printerName());
        });
        InitFonts();
    }
    // Runs after a cancelled setup dialog as well.
    UpdatePrinterSettings();
}

void TQvnPrinterEd::ChoosePdfFile()
{
    if (!FQvnPrinter)
        return;
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("PDF File"), QString(),
                                                      QStringLiteral("PDF files (*.pdf)"));
    // An empty name means the user cancelled; the present output file stays.
    if (file.isEmpty())
        return;
    Guarded([&] { FQvnPrinter->SetOutputFileName(file); });
    UpdatePrinterSettings();
}

namespace {
// Adapts the dialog to the interface the engine calls. Every Execute builds a new dialog on the
// stack and blocks until it closes, so Printer need only live that long.
class LayoutDialog : public TQvnPrinterLayoutDialog {
public:
    bool Execute(TQvnPrinter &Printer) override
    {
        TQvnPrinterEd dialog;
        dialog.SetQvnPrinter(&Printer);
        return dialog.exec() == QDialog::Accepted;
    }
};
} // namespace

void RegisterPrintingForms()
{
    // Constructing a LayoutDialog creates no widget; the window itself is built in Execute.
    TQvnPrinterLayoutDialogs::Point().Register([] { return std::make_unique<LayoutDialog>(); });
}

} // namespace qvn
