#pragma once
// The names of attention keys in key strings and in the AidString of an
// input-field list ("ENTER", "PF7", "PGUP"...).

#include "foundation/uQvnConsts.h"

#include <QByteArray>

namespace qvn {

// Empty for keys without such a name.
QByteArray AidKeyText(TQvnAidKey Key);
// The key of such a name, ignoring case ("PF01" names PF1); akNoOp when unknown.
TQvnAidKey AidKeyOfText(const QByteArray &Name);

} // namespace qvn
