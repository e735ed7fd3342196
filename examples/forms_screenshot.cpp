// Screenshot program for the session's forms: shows each with sample values
// and saves it as a PNG image into a folder.
//
//   qvn_forms_screenshot DIR
//
// On a display (an X server, or xvfb-run) each window is shown and grabbed
// from the screen; with QT_QPA_PLATFORM=offscreen it is rendered into an image.
#include "session/forms/uQvnCertificateFrm.h"
#include "session/forms/uQvnPasswordFrm.h"
#include "session/forms/uQvnUsrPwd.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>

#include <cstdio>

namespace {

// Sizes, shows, captures and hides one form, so the same form can be passed again in another
// state. Returns false after reporting a failed save.
bool Save(QWidget &w, const QString &file)
{
    // Runs on every call, so a form whose content has changed since its last picture is fitted
    // again.
    w.adjustSize();
    w.show();
    QElapsedTimer t;
    t.start();
    // Waits by the clock because a window system maps and paints asynchronously; a single pass
    // over the pending events could end before the window is drawn. Each form therefore costs at
    // least half a second.
    while (t.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    // The condition reads as (offscreen or no screen), so the null screen is never dereferenced.
    const QPixmap image = offscreen || w.screen() == nullptr ? w.grab() : w.screen()->grabWindow(w.winId());
    w.hide();
    if (!image.save(file)) {
        std::fprintf(stderr, "qvn_forms_screenshot: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

} // namespace

// Exit code 0 means all four images were written; 1 covers both a missing argument and a failed
// save.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_forms_screenshot DIR\n");
        return 1;
    }
    // The slash lets plain names be appended: "out" gives "out/form-certificate.png". The folder
    // must already exist.
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');

    qvn::TQvnCertificateForm cert;
    cert.SetSubject(QStringLiteral("/C=XX/ST=Region/L=City/O=Example Org/OU=Host Access/CN=mainframe.example"));
    cert.SetIssuer(QStringLiteral("/C=XX/O=Example Org/CN=Example Root CA"));
    cert.SetValidFrom(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    cert.SetValidTo(QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC));
    cert.AddError(QStringLiteral("unable to get local issuer certificate"), qvn::cetError);
    cert.AddError(QStringLiteral("certificate is not yet valid (accepted by the settings)"), qvn::cetWarning);
    cert.SetShowCipherInfo(true);
    cert.SetCipherName(QStringLiteral("TLS_AES_256_GCM_SHA384"));
    cert.SetCipherDescription(QStringLiteral("TLSv1.3 Kx=any Au=any Enc=AESGCM(256) Mac=AEAD"));
    cert.SetCipherVersion(QStringLiteral("TLSv1.3"));
    cert.SetCipherBits(256);
    // Called once the values are set and before the first picture; the second picture reuses the
    // same filled form.
    cert.ShowValues();
    bool ok = Save(cert, dir + QStringLiteral("form-certificate.png"));
    // Tab indexes start at 0, so this turns to the second tab.
    cert.tsInformation->setCurrentIndex(1);
    // Save stands left of && so that it runs even when an earlier picture failed; ok then stays
    // false to the end. With ok first, one failure would skip the remaining forms.
    ok = Save(cert, dir + QStringLiteral("form-certificate-cipher.png")) && ok;

    qvn::TQvnPasswordForm password;
    password.edPassword->setText(QStringLiteral("pass phrase"));
    ok = Save(password, dir + QStringLiteral("form-passphrase.png")) && ok;

    qvn::TfrmSecurity security;
    security.eUserid->setText(QStringLiteral("IBMUSER"));
    security.ePassword->setText(QStringLiteral("secret"));
    ok = Save(security, dir + QStringLiteral("form-usrpwd.png")) && ok;
    return ok ? 0 : 1;
}
