#pragma once
// Connection strings: "<host>;KEY=value;KEY=value;". Each session class parses
// and builds its own keys with these functions.

#include <QByteArray>

namespace qvn {

// Keys are compared ignoring case. A key counts at the start of the string or right after ";"; the last occurrence wins.
bool FindConnStringValue(const QByteArray &ConnString, const QByteArray &Key, QByteArray &Value);
// Replaces the value of the occurrence FindConnStringValue finds (writing Key as
// given), or appends Key + "=" + Value + ";" when the key is absent (after a ";"
// when the string does not end in one). An empty Key leaves the string as it is.
void ReplaceConnStringValue(const QByteArray &ConnString, const QByteArray &Key, const QByteArray &Value,
                            QByteArray &Result);

} // namespace qvn
