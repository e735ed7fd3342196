// What the emulator shows beside the host's text: the cursor with and without
// the keyboard focus, a fixed-pitch face at every size, and a mouse selection
// offered as the X11 primary selection.

#include "EmulatorTestSupport.h"

#include "screen/FontScaler.h"
#include "screen/ScreenProps.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

using namespace qvn;
using namespace qvn::test;

namespace {

// The pixels that differ between two grabs of the same size, as a box.
QRect Differences(const QImage &A, const QImage &B)
{
    QRect box;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x)
            if (A.pixel(x, y) != B.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage Grab(QWidget &W)
{
    QCoreApplication::processEvents();
    return W.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Without the focus the cursor is drawn hollow: its cell's outline, the
// character inside untouched; with the focus it is filled.
TEST(EmulatorCursor, HollowWithoutTheFocusFilledWithIt)
{
    BoundEmulator b("TN3270");
    b.Emu.ScreenProps().FCursorBlinking = false;
    b.Session.Show({{1, 2, 5, "Name:", Prot}, {1, 8, 5, "abc", Input}}, 9);
    // Another window takes the keyboard.
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    QApplication::setActiveWindow(&other);
    other.setFocus();
    ASSERT_TRUE(WaitUntil([&] { QCoreApplication::processEvents(); return !b.Emu.hasFocus(); }, 2000));
    const QImage shown = Grab(b.Emu);
    b.Emu.SetCaret(false);
    const QImage hidden = Grab(b.Emu);
    const QRect cell = b.Emu.CellRect(8, 0);
    const QRect hollow = Differences(shown, hidden);
    ASSERT_FALSE(hollow.isEmpty()) << "a cursor is drawn without the focus";
    EXPECT_EQ(hollow, cell);
    const QPoint inside = cell.center();
    EXPECT_EQ(shown.pixel(inside), hidden.pixel(inside)) << "hollow: the inside is untouched";

    QApplication::setActiveWindow(&b.Emu);
    b.Emu.setFocus();
    ASSERT_TRUE(WaitUntil([&] { return b.Emu.hasFocus(); }, 2000));
    b.Emu.SetCaret(true);
    const QImage focused = Grab(b.Emu);
    EXPECT_NE(focused.pixel(inside), hidden.pixel(inside)) << "filled with the focus";
    EXPECT_EQ(Differences(focused, hidden), cell);
}

// However large the window, the face drawn has one advance for every character:
// a style's own face, or a fixed-pitch one where the style names a face that is missing.
TEST(EmulatorFont, FixedPitchAtEverySize)
{
    App();
    struct Face {
        const char *Name;
        std::function<void(TScreenProps &)> Set;
    };
    const Face faces[] = {
        {"Tarvix", [](TScreenProps &P) { P.SetStyle(spTarvix); }},
        {"Quolvane", [](TScreenProps &P) { P.SetStyle(spStandard); }},
        {"Courier New", [](TScreenProps &P) { P.SetFont(QFont(QStringLiteral("Courier New"))); }},
        {"a missing face", [](TScreenProps &P) { P.SetFont(QFont(QStringLiteral("No Such Face"))); }},
    };
    for (const Face &f : faces) {
        const char *face = f.Name;
        TScreenProps props;
        f.Set(props);
        TQvnFontScaler scaler(&props);
        for (const int cellHeight : {8, 14, 20, 30, 45, 70, 100, 140}) {
            SCOPED_TRACE(std::string(face) + " " + std::to_string(cellHeight));
            scaler.SetClientArea(24 * cellHeight, 80 * cellHeight / 2);
            const QFontMetrics m(scaler.GetFont());
            const int w = m.horizontalAdvance(QLatin1Char('W'));
            EXPECT_EQ(m.horizontalAdvance(QLatin1Char('i')), w) << QFontInfo(scaler.GetFont()).family().toStdString();
            EXPECT_EQ(m.horizontalAdvance(QLatin1Char('.')), w);
            EXPECT_TRUE(QFontInfo(scaler.GetFont()).fixedPitch());
            // Characters a size of the face lacks (Quolvane's largest has nothing above 0x7F)
            // come from a fallback face, fixed pitch too.
            QTextLayout layout(QStringLiteral("Wi\u00E9\u00C0.|"), scaler.GetFont());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun &run : layout.glyphRuns()) {
                const QRawFont raw = run.rawFont();
                const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("Wi."));
                const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
                ASSERT_EQ(advances.size(), 3);
                EXPECT_EQ(advances[0].x(), advances[1].x()) << raw.familyName().toStdString();
                EXPECT_EQ(advances[0].x(), advances[2].x()) << raw.familyName().toStdString();
            }
        }
    }
}

// A selection dragged with the mouse becomes the primary selection, and a middle
// click pastes the primary selection at the cursor. The offscreen platform has no
// primary selection: there the test runs again on an X server of its own.
TEST(EmulatorSelection, MouseSelectionFillsThePrimarySelection)
{
    App();
    if (!QGuiApplication::clipboard()->supportsSelection()) {
        ASSERT_FALSE(qEnvironmentVariableIsSet("QVN_PRIMARY_CHILD")) << "no primary selection on the X server";
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QVN_PRIMARY_CHILD"), QStringLiteral("1"));
        // X client libraries keep caches to the end: not ours to report.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(xvfb, {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                           QStringLiteral("--gtest_filter=EmulatorSelection.MouseSelectionFillsThePrimarySelection")});
        const bool finished = child.waitForFinished(120000);
        if (!finished)
            child.kill();
        ASSERT_TRUE(finished) << "the run on X did not end";
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }

    BoundEmulator b("TN3270");
    b.Session.Show({{1, 2, 5, "Name:", Prot}, {1, 8, 5, "", Input}}, 8);
    QClipboard *clip = QGuiApplication::clipboard();
    clip->setText(QStringLiteral("before"), QClipboard::Clipboard);
    auto send = [&](QEvent::Type Type, QPoint At, Qt::MouseButton Button, Qt::MouseButtons Held) {
        QMouseEvent e(Type, At, b.Emu.mapToGlobal(At), Button, Held, Qt::NoModifier);
        QApplication::sendEvent(&b.Emu, &e);
    };
    const QPoint from = b.Emu.CellRect(1, 0).center(), to = b.Emu.CellRect(5, 0).center();
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(WaitUntil([&] { return clip->text(QClipboard::Selection) == "Name:"; }, 5000))
        << clip->text(QClipboard::Selection).toStdString();
    EXPECT_EQ(clip->text(QClipboard::Clipboard), "before") << "the clipboard itself is left alone";

    b.Emu.ClearSelection();
    clip->setText(QStringLiteral("xyz"), QClipboard::Selection);
    ASSERT_TRUE(WaitUntil([&] { return clip->text(QClipboard::Selection) == "xyz"; }, 5000));
    b.Emu.SetCursorPos(7);
    const QPoint elsewhere = b.Emu.CellRect(20, 5).center();
    send(QEvent::MouseButtonPress, elsewhere, Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseButtonRelease, elsewhere, Qt::MiddleButton, Qt::NoButton);
    EXPECT_EQ(b.Row(1).mid(7, 5), "xyz  ") << "the field's nulls in the row pasted into become blanks";
}
