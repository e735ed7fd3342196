#pragma once
// The client-certificate pass-phrase dialog. The engine only declares it: a
// user-interface layer registers a factory; without one the empty pass phrase
// is used.

#include <QByteArray>

#include <functional>
#include <memory>

namespace qvn {

class TQvnPasswordFrm {
public:
    virtual ~TQvnPasswordFrm() = default;
    // Shows the dialog modally on the main thread; on OK copies the typed text
    // into password and returns true.
    virtual bool InputPassword(QByteArray &password) = 0;
};

using TQvnPasswordFrmFactory = std::function<std::unique_ptr<TQvnPasswordFrm>()>;
// Installs (or with an empty factory removes) the dialog implementation.
void RegisterPasswordFrm(TQvnPasswordFrmFactory factory);
// A new dialog, or none when no implementation is registered.
std::unique_ptr<TQvnPasswordFrm> NewPasswordFrm();

} // namespace qvn
