/*
 * Turns the one-line names of a certificate's subject and issuer into display lines and keeps both
 * forms for the dialog. Creating a dialog goes through the form registry, which holds the
 * registered factory.
 */
#include "session/uQvnCertificateFrm.h"
#include "session/uQvnFormRegistry.h"

#include <QHash>

namespace qvn {

void RegisterCertificateFrm(TQvnCertificateFrmFactory factory)
{
    TFormRegistry<TQvnCertificateFrm>::Point().Register(std::move(factory));
}

std::unique_ptr<TQvnCertificateFrm> NewCertificateFrm() { return TFormRegistry<TQvnCertificateFrm>::Point().New(); }

QStringList TQvnCertificateFrm::NameLines(const QString &oneLine)
{
    // Scanning backwards lets several loose pieces collapse in turn: "/O=A/B/CN=h" splits into "",
    // "O=A", "B", "CN=h", and "B" joins its neighbour as "O=A/B".
    QStringList parts = oneLine.split(QLatin1Char('/'));
    // From the last piece to the first, glue pieces without "=" to the one before.
    for (int i = parts.size() - 1; i > 0; --i) {
        if (!parts[i].contains(QLatin1Char('='))) {
            parts[i - 1] += QLatin1Char('/') + parts[i];
            parts.removeAt(i);
        }
    }
    QHash<QString, QString> values;
    for (const QString &p : parts) {
        const int eq = p.indexOf(QLatin1Char('='));
        // The empty piece before the leading "/" has no "=" and is skipped here. Keys are compared
        // in upper case, and a repeated key keeps its last value.
        if (eq > 0)
            values.insert(p.left(eq).trimmed().toUpper(), p.mid(eq + 1));
    }
    QStringList lines;
    for (const char *key : {"CN", "O", "OU", "L"}) {
        const QString v = values.value(QLatin1String(key));
        if (!v.isEmpty())
            lines << v;
    }
    const QString st = values.value(QStringLiteral("ST"));
    if (!st.isEmpty())
        lines << st + QStringLiteral(" (") + values.value(QStringLiteral("C")) + QLatin1Char(')');
    return lines;
}

void TQvnCertificateFrm::SetSubject(const QString &name)
{
    fSubject = name;
    fSubjectLines = NameLines(name);
}

void TQvnCertificateFrm::SetIssuer(const QString &name)
{
    fIssuer = name;
    fIssuerLines = NameLines(name);
}

} // namespace qvn
