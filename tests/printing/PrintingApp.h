#pragma once
// The application object the printing tests share: font metrics, PDF output and
// the dialog need one (offscreen, see the test environment).

#include "runtime/WaitEvent.h"
#include "support/WidgetApp.h"

#include <QApplication>
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>


namespace qvn::test {

inline void EnsureGuiApp() { WidgetApp(); }

// Waits, keeping the main thread's events flowing, until done() holds.
inline bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// The text of a PDF file as pdftotext lays it out (pages end with a form feed).
inline QString PdfText(const QString &File)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), File, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QStringLiteral("<pdftotext timed out>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The font names pdffonts lists for a PDF file.
inline QString PdfFonts(const QString &File)
{
    QProcess p;
    p.start(QStringLiteral("pdffonts"), {File});
    if (!p.waitForFinished(30000))
        return QStringLiteral("<pdffonts timed out>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace qvn::test
