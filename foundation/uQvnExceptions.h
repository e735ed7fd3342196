#pragma once
// Errors the library raises to its callers.

#include "runtime/Exception.h"

namespace qvn {

class EQvnException : public Exception { public: using Exception::Exception; };
// A property or argument with an unacceptable value.
class EParameterError : public EQvnException { public: using EQvnException::EQvnException; };
// A keystroke the session cannot accept in its current state.
class EEntryError : public EQvnException { public: using EQvnException::EQvnException; };
class EInvalidParameter : public EQvnException { public: using EQvnException::EQvnException; };

} // namespace qvn
