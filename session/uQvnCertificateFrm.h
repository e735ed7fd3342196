#pragma once
// The certificate dialog shown before an SSL session goes on. The engine only
// declares it: a user-interface layer registers a factory, and without one the
// session decides headless (see TQvnTelnet).

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qvn {

enum TQvnCertErrorType { cetError, cetWarning };

class TQvnCertificateFrm {
public:
    // Results of ShowModal.
    static constexpr int mrOk = 1;     // "Proceed"
    static constexpr int mrCancel = 2; // "Cancel"

    struct TCertProblem {
        QString Text;
        TQvnCertErrorType Kind = cetError;
    };

    virtual ~TQvnCertificateFrm() = default;

    // Stores the one-line name and its display lines (NameLines).
    void SetSubject(const QString &name);
    void SetIssuer(const QString &name);
    void SetValidFrom(const QDateTime &date) { fValidFrom = date; }
    void SetValidTo(const QDateTime &date) { fValidTo = date; }
    void AddError(const QString &text, TQvnCertErrorType kind) { fProblems.push_back({text, kind}); }
    void SetShowCipherInfo(bool show) { fShowCipherInfo = show; }
    void SetCipherName(const QString &value) { fCipherName = value; }
    void SetCipherDescription(const QString &value) { fCipherDescription = value; }
    void SetCipherVersion(const QString &value) { fCipherVersion = value; }
    void SetCipherBits(int value) { fCipherBits = value; }

    // Shows the dialog modally on the main thread; mrOk or mrCancel.
    virtual int ShowModal() = 0;

    // The lines shown for a one-line name "/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=host":
    // the values of CN, O, OU, L, then "ST (C)", each only when its key has a value.
    // A piece without "=" belongs to the value before it (a "/" inside a value).
    static QStringList NameLines(const QString &oneLine);

    QString fSubject;
    QString fIssuer;
    QStringList fSubjectLines;
    QStringList fIssuerLines;
    QDateTime fValidFrom;
    QDateTime fValidTo;
    int fCipherBits = 0;
    QString fCipherName;
    QString fCipherVersion;
    QString fCipherDescription;
    bool fShowCipherInfo = false;
    std::vector<TCertProblem> fProblems;
};

using TQvnCertificateFrmFactory = std::function<std::unique_ptr<TQvnCertificateFrm>()>;
// Installs (or with an empty factory removes) the dialog implementation.
void RegisterCertificateFrm(TQvnCertificateFrmFactory factory);
// A new dialog, or none when no implementation is registered.
std::unique_ptr<TQvnCertificateFrm> NewCertificateFrm();

} // namespace qvn
