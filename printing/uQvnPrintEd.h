#pragma once
// TQvnPrinterEd: the modal dialog "Printer Parameters" in which a user edits the
// layout of one TQvnPrinter: device, font (fixed-pitch families only), size and
// character set, orientation, lines, columns, line spacing and margins. Every
// change goes to the printer at once; the caller saves the layout on OK.

#include "printing/uQvnPrintEdIntf.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qvn {

class TQvnPrinterEd : public QDialog {
    Q_OBJECT
public:
    explicit TQvnPrinterEd(QWidget *Parent = nullptr);

    TQvnPrinter *GetQvnPrinter() const { return FQvnPrinter; }
    void SetQvnPrinter(TQvnPrinter *Printer);
    // Printer to controls.
    void UpdatePrinterSettings();
    // Controls to printer.
    void Apply();
    void CheckLimits();

    // The sizes a family offers: the standard list for scalable families.
    static QList<int> FontSizes(const QString &Family);

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void InitFonts();
    void FontSizeBuild();
    void FontChosen();
    void CharSetChosen();
    void FontSizeChosen();
    void OrientationChosen();
    void ParameterChanged();
    void CheckLimitEvent();
    void PrinterSetup();
    void ChoosePdfFile();
    // Shows the device, or the PDF file the pages go to, or that there is neither.
    void ShowDevice();
    // Runs a change on the printer; a value it refuses leaves the dialog open.
    template <typename F> void Guarded(F &&Change);

    TQvnPrinter *FQvnPrinter = nullptr;
    bool FShowing = false;
    QLineEdit *edPrinterName;
    QPushButton *spPrinterSetup;
    QComboBox *cbFont;
    QComboBox *cbFontSize;
    QComboBox *cbCharSet;
    QLabel *lbTest;
    QRadioButton *rbPortrait;
    QRadioButton *rbLandscape;
    QSpinBox *udLines;
    QSpinBox *udCols;
    QSpinBox *udLineSpacing;
    QLineEdit *eMLeft;
    QLineEdit *eMRight;
    QLineEdit *eMTop;
    QLineEdit *eMBottom;
    // Without a printer: says so and offers a PDF file instead.
    QLabel *lblNoPrinter;
    QPushButton *bPdf;
    QLabel *lblErrLines;
    QLabel *lblErrCols;
    QPushButton *bOk;
    QPushButton *bCancel;
};

// Registers the printer layout dialog at its registration point.
void RegisterPrintingForms();

} // namespace qvn
