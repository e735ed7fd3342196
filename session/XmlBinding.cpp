/*
 * Reads required integer and Boolean attributes through Present, which rejects a missing one
 * before any conversion is tried.
 */
#include "session/XmlBinding.h"

#include "runtime/Rtl.h"

namespace qvn {

int TXMLBinding::ReadInt(const QString &Name) const { return StrToInt(Present(Name)); }

bool TXMLBinding::ReadBool(const QString &Name) const { return StrToBool(Present(Name)); }

QString TXMLBinding::Present(const QString &Name) const
{
    // An attribute that exists but is empty passes this check.
    const std::optional<QString> v = FNode.FindAttribute(Name);
    if (!v)
        throw EConvertError(QStringLiteral("The attribute \"%1\" is missing").arg(Name));
    return *v;
}

} // namespace qvn
