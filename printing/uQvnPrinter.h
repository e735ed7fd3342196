#pragma once
// TQvnPrinter: the one printing device of the printer emulation. Print sources
// (printer sessions, LPD queues) hand it bytes between BeginDoc and EndDoc; it
// lays text out on a page as a grid of lines and columns with the chosen device,
// font, orientation, margins and line spacing, draws overprinted text in bold, or
// (pmPostScript) passes the bytes unchanged to a PostScript queue as a raw job.
// It also holds the page layout: as a "PrinterLayout" XML document, as a binary
// layout stream and as a named profile in a profile store.
//
// Devices are the system's print queues (CUPS); with an output file name set the
// document is written as PDF instead. Page geometry needs a QGuiApplication (font
// metrics); without one Refresh keeps the previous values and BeginDoc in text
// mode fails with EPrinter.
//
// Threads: no locking. A printer object is used by the thread that drives its
// print source. Printers without OwnPrinter share the process-wide device, so a
// second document on it fails with "The printer is alredy printing".

#include "foundation/uQvnProfiles.h"
#include "printing/uQvnPrinter_xml.h"
#include "runtime/Exception.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QPrinter;

namespace qvn {

class EPrinter : public Exception { public: using Exception::Exception; };

enum TPrinterPrintMode { pmText, pmPostScript };
enum TPrinterOrientation { poPortrait, poLandscape };

// The print font.
struct TQvnPrintFont {
    QString Name = QStringLiteral("Courier New");
    int Size = 8;
    int Charset = 0;
    int Color = 0;
    bool operator==(const TQvnPrintFont &) const = default;
};

class TQvnPrinterDevice;

class TQvnPrinter {
public:
    // A stored DEVMODE-like block larger than this is refused.
    static constexpr int MaxDevModeSize = 64 * 1024;
    static constexpr int LayoutStreamVersion = 4;

    TQvnPrinter();
    virtual ~TQvnPrinter();
    TQvnPrinter(const TQvnPrinter &) = delete;
    TQvnPrinter &operator=(const TQvnPrinter &) = delete;

    // ------------------------------------------------ printing
    void BeginDoc();
    // Prints Len bytes (8-bit text); returns the characters (text mode) or Len
    // (pass-through). Len 0 returns 0.
    virtual int SendBuffer(const char *Buffer, int Len);
    void NewPage();
    void EndDoc();
    bool Printing() const;
    // Page geometry from the device and font: MaxLines, MaxCols (and Lines, Cols
    // when the maxima change). Errors keep the previous values.
    void Refresh();
    // Whether the device takes PostScript; asked of CUPS.
    bool IsPostScriptPrinter();

    // ------------------------------------------------ layout
    TPrinterPrintMode GetPrintMode() const;
    void SetPrintMode(TPrinterPrintMode Value);
    QString GetDevice() const { return FDevice; }
    // Selects the system queue of that name (kept even when not installed).
    void SetDevice(const QString &Name);
    // Non-empty: documents go to this PDF file instead of the device.
    QString GetOutputFileName() const { return FOutputFileName; }
    void SetOutputFileName(const QString &Value);
    int GetCols() const { return FCols; }
    void SetCols(int Value);
    int GetLines() const { return FLines; }
    void SetLines(int Value);
    int GetLineSpacing() const { return FLineSpacing; }
    void SetLineSpacing(int Value);
    TQvnPrintFont GetFont() const { return FFont; }
    void SetFont(const TQvnPrintFont &Value);
    TPrinterOrientation GetOrientation() const { return FOrientation; }
    void SetOrientation(TPrinterOrientation Value);
    // Margins in centimetres; never below the device's unprintable offset.
    double GetMarginLeft() const;
    void SetMarginLeft(double Value);
    double GetMarginRight() const;
    void SetMarginRight(double Value);
    double GetMarginTop() const;
    void SetMarginTop(double Value);
    double GetMarginBottom() const;
    void SetMarginBottom(double Value);
    double GetGutterX() const { return FGutterX; }
    double GetGutterY() const { return FGutterY; }
    int GetMaxLines() const { return FMaxLines; }
    int GetMaxCols() const { return FMaxCols; }
    int GetLineCount() const { return FLineCount; }
    void SetLineCount(int Value);
    QString GetID() const { return FID; }
    void SetID(const QString &Value) { FID = Value; }
    bool GetOwnPrinter() const { return FOwnPrinter; }
    void SetOwnPrinter(bool Value);
    // The device in use (own or process-wide); created on first use.
    QPrinter *GetPrinter();
    // Document title.
    QString GetTitle() const { return FTitle; }
    void SetTitle(const QString &Value) { FTitle = Value; }

    // ------------------------------------------------ persistence
    virtual void ReadFromXML(TXMLPrinterLayoutType Layout);
    virtual void WriteToXML(const QString &Name, TXMLPrinterLayoutType &Layout);
    virtual void WriteToXMLStr(const QString &Name, QString &Text);
    virtual void ReadXML(const QString &Text);
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName);
    void SaveToStream(TStream &Stream);
    void LoadFromStream(TStream &Stream);
    void WriteToWriter(ValueWriter &Writer);
    void ReadFromReader(ValueReader &Reader);
    void ReadProfile(const QString &Name);
    void WriteProfile(const QString &Name);
    QString GetCurrentProfile();
    void SetCurrentProfile(const QString &Name);
    QString GetSubKey() const { return FSubKey; }
    void SetSubKey(const QString &Value) { FSubKey = Value; }
    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    void SetQvnProfiles(TQvnProfiles *Store);

    // ------------------------------------------------ events (sender: this printer)
    std::function<void(TQvnPrinter *)> OnBeginDoc;
    std::function<void(TQvnPrinter *)> OnSendToPrinter;
    std::function<void(TQvnPrinter *)> OnEndDoc;
    std::function<void(TQvnPrinter *)> OnNewPage;

    // Centimetres to device pixels along "X" (either case) or the other axis.
    int CmsToPixels(double Cms, const QString &Axis);

private:
    void CheckPrinting(bool Expected) const;
    // A margin never lies inside the device's unprintable offset.
    void SetMargin(double &Margin, double Value, double Gutter);
    TQvnPrinterDevice &Device();
    void RecalcLinesAndCols();
    void RefreshGutters();
    void PrnString(const QString &Text);
    void PrnOutStr(const QString &Text);
    void DrawOverprint(const QString &Run, int Width);
    void NewLine();
    void NewTextPage();
    void CarriageReturn();
    void SendPSBuffer(const char *Buffer, int Len);
    void EndRawJob(bool Ok);

    TPrinterPrintMode FPrintMode = pmText;
    int FLineCount = 1;
    int FColCount = 0;
    int FCols = 0;
    int FLines = 0;
    int FMaxLines = 0;
    int FMaxCols = 0;
    int FLineSpacing = 2;
    TQvnPrintFont FFont;
    TPrinterOrientation FOrientation = poLandscape;
    QString FDevice;
    QString FOutputFileName;
    QString FTitle;
    std::unique_ptr<TQvnPrinterDevice> FOwnDevice;
    bool FOwnPrinter = false;
    double FGutterX = 0, FGutterY = 0;
    double FMarginLeft = 0, FMarginRight = 0, FMarginTop = 0, FMarginBottom = 0;
    bool FWrite = false;
    bool FLoading = false;
    QString FLineBuffer;
    int FExtentX = 0, FExtentY = 0;
    QString FID;
    QString FSubKey = QStringLiteral("PrinterLayouts");
    QPointer<TQvnProfiles> FQvnProfiles;
    QString FCurrentProfile;
    // The page cursor of the document being printed.
    struct PrnRec {
        int CurX = 0, CurY = 0;
        int FinishX = 0, FinishY = 0;
        int Height = 0;
    } FPrn;
};

} // namespace qvn
