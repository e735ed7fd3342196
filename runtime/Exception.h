#pragma once
// Exception hierarchy of the runtime layer. Every error the library raises
// derives from Exception and carries a message text.

#include <QString>
#include <QByteArray>
#include <exception>

namespace qvn {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Silent abort: stops an operation without anything being reported.
class EAbort : public Exception { public: using Exception::Exception; };
// A base-class method that a subclass was expected to override.
class EAbstractError : public Exception { public: using Exception::Exception; };
class EConvertError : public Exception { public: using Exception::Exception; };
// Stream failures: short reads and writes, bad tagged values, files that cannot be opened.
class EStreamError : public Exception { public: using Exception::Exception; };
class EReadError : public EStreamError { public: using EStreamError::EStreamError; };
class EWriteError : public EStreamError { public: using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { public: using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { public: using EStreamError::EStreamError; };
class ERangeError : public Exception { public: using Exception::Exception; };
class EInvalidCast : public Exception { public: using Exception::Exception; };

// Raises the silent abort.
[[noreturn]] inline void Abort() { throw EAbort(); }

} // namespace qvn
