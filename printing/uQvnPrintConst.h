#pragma once
// The TN5250E printer's constant tables: start-up response codes with their
// messages, and the paper-source and envelope names with the code bytes sent
// for them in NEW-ENVIRON.

#include <QByteArray>
#include <QString>

#include <array>

namespace qvn {

struct TQvnCodeText {
    const char *Code;
    const char *Message;
};

extern const std::array<TQvnCodeText, 3> StartupSuccess;
extern const std::array<TQvnCodeText, 26> StartupErrors;

struct TQvnNamedCode {
    const char *Name;
    QByteArray Code;
};

extern const std::array<TQvnNamedCode, 13> PaperSources;
extern const std::array<TQvnNamedCode, 8> Envelopes;

// The code bytes of entry Index (1 to 12, resp. 1 to 7); any other index FF FF.
QString PaperValue(int Index);
QString EnvValue(int Index);

} // namespace qvn
