#pragma once
// Typed readers of settings values (XML attributes and elements, JSON fields),
// colour and font-style texts, and small file helpers. The readers never throw:
// a missing or unreadable value gives the caller's default.

#include "foundation/Colors.h"
#include "foundation/uQvnXmlUtils.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <span>

namespace qvn {

// The attribute Name of Node converted to the type of Default (texts with the
// library's number and Boolean syntax: "$1F", "True", "0"); 16-bit, 8-bit and
// unsigned-byte defaults are widened to int. An 8-bit text default reads the
// value as Latin-1. Default when the attribute is absent or does not convert.
QVariant GetParam(const TXmlNode &Node, const QByteArray &Name, const QVariant &Default);
// The text of Node's child element Name, converted as GetParam does (only an
// unsigned-byte default is widened); Default when the child is missing or empty.
QVariant GetNodeVal(const TXmlNode &Node, const QByteArray &Name, const QVariant &Default);
// The field Name of Object converted as the attribute reader does; Default when
// Object is null, has no such field, or it holds null, an object or an array.
QVariant GetParam(const QJsonObject *Object, const QByteArray &Name, const QVariant &Default);

// "#RRGGBB"-style and "$" hex or decimal numbers are taken as they are (no bytes
// swapped); otherwise a colour name with or without "cl" ("Red", "clNavy",
// "clBtnFace"); clNone for anything else, the empty text included.
TColor GetColor(const QByteArray &Text);
// The colour's name without "cl" ("Red"), or "$" and eight hex digits.
QString ColorToString(TColor Color);
// The names GetColor knows, without "cl", in the order of the library's colour table.
QStringList ColorNames();

// Bold, italic and underline from the words "Bold", "italic", "underline" (any case).
TFontStyles GetStyle(std::span<const QByteArray> Words);
// Empties Words, then Words[0] = "Bold", [1] = "italic", [2] = "underline" for a
// style that is exactly that one of the three (struck-out styles give none).
void StyleToArr(TFontStyles Style, std::span<QByteArray> Words);
// Empties Words, then fills them with Text cut at every single blank; pieces
// beyond the last slot are dropped.
void Split(const QByteArray &Text, std::span<QByteArray> Words);

char BooleanToYN(bool Value);

// Text as one line (UTF-8, followed by a line break); EFCreateError when the
// file cannot be written. The file is replaced whole or not at all.
void SaveFile(const QString &FileName, const QString &Text);
// The file's lines (UTF-8), each followed by CR LF; EFOpenError when it cannot be read.
QString LoadFile(const QString &FileName);

} // namespace qvn
