#!/usr/bin/env python3
"""Generates foundation/uQvnTablesData.cpp: the built-in EBCDIC translation tables and the
single-byte Windows code pages the presentation space is kept in.

Every table comes from the system's converters: glibc iconv (called through libc, one byte at a
time, so undefined bytes are told apart) and, for the few code pages glibc lacks, ICU's uconv.

Usage: gen_codepages.py [output-file]     (default: foundation/uQvnTablesData.cpp beside tools/)
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import unicodedata

SUB = 0x1A          # what the plain tables give for controls and characters they cannot show
ABSENT = None       # no converter on this system

# Companion Windows code pages, one per script.
LATIN, CYRILLIC, GREEK, HEBREW, ARABIC, THAI, VIETNAMESE = 1252, 1251, 1253, 1255, 1256, 874, 1258
CENTRAL_EUROPE, TURKISH, BALTIC = 1250, 1254, 1257
ANSI_PAGES = [874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]

# name -> (source, companion code page, one-to-one form)
# source: ("iconv", charset) | ("uconv", charset) | ("iso15", base charset) | ABSENT
TABLES = [
    ("CP037",    ("iconv", "IBM037"),    LATIN, False),
    ("CP037/2",  ("iconv", "IBM037"),    LATIN, True),
    ("CP1025",   ("iconv", "IBM1025"),   CYRILLIC, False),
    ("CP1026",   ("iconv", "IBM1026"),   TURKISH, False),
    ("CP1047",   ("iconv", "IBM1047"),   LATIN, False),
    ("CP1097",   ("iconv", "IBM1097"),   ARABIC, False),
    ("CP1112",   ("iconv", "IBM1112"),   BALTIC, False),
    ("CP1122",   ("iconv", "IBM1122"),   LATIN, False),       # Estonian: 1252 holds all its letters, 1257 not
    ("CP1123",   ("iconv", "IBM1123"),   CYRILLIC, False),
    ("CP1130",   ("iconv", "IBM1130"),   VIETNAMESE, False),
    ("CP1132",   ("iconv", "IBM1132"),   LATIN, False),      # Lao: no Windows page exists
    ("CP1140",   ("iconv", "IBM1140"),   LATIN, False),
    ("CP1141",   ("iconv", "IBM1141"),   LATIN, False),
    ("CP1142",   ("iconv", "IBM1142"),   LATIN, False),
    ("CP1143",   ("iconv", "IBM1143"),   LATIN, False),
    ("CP1144",   ("iconv", "IBM1144"),   LATIN, False),
    ("CP1145",   ("iconv", "IBM1145"),   LATIN, False),
    ("CP1146",   ("iconv", "IBM1146"),   LATIN, False),
    ("CP1147",   ("iconv", "IBM1147"),   LATIN, False),
    ("CP1148",   ("iconv", "IBM1148"),   LATIN, False),
    ("CP1149",   ("iconv", "IBM1149"),   LATIN, False),
    ("CP1153",   ("iconv", "IBM1153"),   CENTRAL_EUROPE, False),
    ("CP1154",   ("iconv", "IBM1154"),   CYRILLIC, False),
    ("CP1155",   ("iconv", "IBM1155"),   TURKISH, False),
    ("CP1156",   ("iconv", "IBM1156"),   BALTIC, False),
    ("CP1157",   ("iconv", "IBM1157"),   LATIN, False),
    ("CP1158",   ("iconv", "IBM1158"),   CYRILLIC, False),
    ("CP1160",   ("iconv", "IBM1160"),   THAI, False),
    ("CP1164",   ("iconv", "IBM1164"),   VIETNAMESE, False),
    ("CP1252",   ("iconv", "CP1252"),    LATIN, False),
    ("CP256",    ("iconv", "IBM256"),    LATIN, False),
    ("CP273",    ("iconv", "IBM273"),    LATIN, False),
    ("CP274",    ("iconv", "IBM274"),    LATIN, False),
    ("CP275",    ("iconv", "IBM275"),    LATIN, False),
    ("CP277",    ("iconv", "IBM277"),    LATIN, False),
    ("CP278",    ("iconv", "IBM278"),    LATIN, False),
    ("CP280",    ("iconv", "IBM280"),    LATIN, False),
    ("CP284",    ("iconv", "IBM284"),    LATIN, False),
    ("CP285",    ("iconv", "IBM285"),    LATIN, False),
    ("CP297",    ("iconv", "IBM297"),    LATIN, False),
    ("CP2975",   ABSENT,                 LATIN, False),
    ("CP2978",   ABSENT,                 LATIN, False),
    ("CP2979",   ABSENT,                 LATIN, False),
    ("CP2979/2", ABSENT,                 LATIN, True),
    ("CP420",    ("iconv", "IBM420"),    ARABIC, False),
    ("CP423",    ("iconv", "IBM423"),    GREEK, False),
    ("CP424",    ("iconv", "IBM424"),    HEBREW, False),
    ("CP425",    ABSENT,                 ARABIC, False),
    ("CP4971",   ("iconv", "IBM4971"),   GREEK, False),
    ("CP500",    ("iconv", "IBM500"),    LATIN, False),
    ("CP5123",   ("uconv", "ibm-5123"),  LATIN, False),
    ("CP5348",   ("uconv", "ibm-5348"),  LATIN, False),
    ("CP803",    ("iconv", "IBM803"),    HEBREW, False),
    ("CP850",    ("iconv", "IBM850"),    LATIN, False),
    ("CP870",    ("iconv", "IBM870"),    CENTRAL_EUROPE, False),
    ("CP871",    ("iconv", "IBM871"),    LATIN, False),
    ("CP875",    ("iconv", "IBM875"),    GREEK, False),
    ("CP880",    ("iconv", "IBM880"),    CYRILLIC, False),
    ("CP905",    ("iconv", "IBM905"),    TURKISH, False),
    ("CP924",    ("iso15", "IBM1047"),   LATIN, False),
]

# ISO-8859-15 replaces eight Latin-1 characters; code page 924 is 1047 with the same replacements.
ISO15_REPLACEMENTS = {
    0x00A4: 0x20AC, 0x00A6: 0x0160, 0x00A8: 0x0161, 0x00B4: 0x017D,
    0x00B8: 0x017E, 0x00BC: 0x0152, 0x00BD: 0x0153, 0x00BE: 0x0178,
}


class Iconv:
    """One-byte-at-a-time decoding through glibc's iconv(3)."""

    def __init__(self):
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
        self.open = libc.iconv_open
        self.open.restype = ctypes.c_void_p
        self.open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.conv = libc.iconv
        self.conv.restype = ctypes.c_size_t
        self.conv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                              ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.close = libc.iconv_close
        self.close.argtypes = [ctypes.c_void_p]

    def decode_bytes(self, charset):
        """256 entries: the code point of each single byte, or None where the byte is undefined."""
        cd = self.open(b"UTF-32LE", charset.encode())
        if cd in (None, ctypes.c_void_p(-1).value):
            raise RuntimeError("iconv has no converter for " + charset)
        result = []
        try:
            for b in range(256):
                self.conv(cd, None, None, None, None)  # reset state
                src = ctypes.create_string_buffer(bytes([b]), 1)
                out = ctypes.create_string_buffer(64)
                inp = ctypes.c_char_p(ctypes.addressof(src))
                inleft = ctypes.c_size_t(1)
                outp = ctypes.c_char_p(ctypes.addressof(out))
                outleft = ctypes.c_size_t(64)
                r = self.conv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
                ok = r != ctypes.c_size_t(-1).value and inleft.value == 0
                if ok:
                    # converters that combine characters hold the last one back until flushed
                    self.conv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
                data = out.raw[:64 - outleft.value]
                cps = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
                result.append(cps[0] if ok and len(cps) == 1 else None)
        finally:
            self.close(cd)
        return result


def uconv_decode_bytes(charset):
    result = []
    for b in range(256):
        r = subprocess.run(["uconv", "-f", charset, "-t", "UTF-32LE", "--from-callback", "stop"],
                           input=bytes([b]), capture_output=True)
        data = r.stdout
        cps = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
        ok = r.returncode == 0 and len(cps) == 1
        result.append(cps[0] if ok else None)
    return result


def ansi_to_unicode(iconv, cp):
    """The Windows page as 256 UTF-16 units. Undefined bytes in 0x80..0x9F keep their own value
    (a C1 control), as the platform's converter does, so they survive a round trip; any other
    undefined byte is U+FFFD."""
    table = iconv.decode_bytes("CP%d" % cp)
    out = []
    for b, u in enumerate(table):
        if u is None:
            u = b if 0x80 <= b <= 0x9F else 0xFFFD
        if u > 0xFFFF:
            raise RuntimeError("CP%d byte %02X is outside the basic plane" % (cp, b))
        out.append(u)
    return out


def to_companion(u, reverse):
    """Byte of code point u in the companion page, or None. Presentation forms (Arabic shapes)
    fall back to their compatibility letter, which the companion page holds."""
    if u in reverse:
        return reverse[u]
    folded = unicodedata.normalize("NFKC", chr(u))
    if len(folded) == 1 and ord(folded) in reverse:
        return reverse[ord(folded)]
    return None


def build_table(iconv, source, companion, one_to_one, ansi):
    kind, charset = source
    if kind == "uconv":
        decoded = uconv_decode_bytes(charset)
    else:
        decoded = iconv.decode_bytes(charset)
    if kind == "iso15":
        decoded = [ISO15_REPLACEMENTS.get(u, u) if u is not None else None for u in decoded]
    if one_to_one:
        # EBCDIC to ISO-8859-1 exactly: every control byte keeps a place of its own
        out = []
        for b, u in enumerate(decoded):
            if u is None or u > 0xFF:
                raise RuntimeError("%s byte %02X has no ISO-8859-1 position" % (charset, b))
            out.append(u)
        if len(set(out)) != 256:
            raise RuntimeError("%s is not one-to-one" % charset)
        return out
    reverse = {}
    for b, u in enumerate(ansi[companion]):
        if u != 0xFFFD and not (0x80 <= u <= 0x9F):
            reverse.setdefault(u, b)
    out = []
    for u in decoded:
        if u is None or 0x80 <= u <= 0x9F:
            out.append(SUB)
        elif u < 0x20 or u == 0x7F:
            out.append(u)
        else:
            c = to_companion(u, reverse)
            out.append(SUB if c is None else c)
    return out


def invert(ebc2asc):
    asc2ebc = [0x3F] * 256
    for b in range(256):
        asc2ebc[ebc2asc[b]] = b
    asc2ebc[SUB] = 0x3F  # the substitute goes back as the host's SUB, as LoadTable does
    return asc2ebc


def byte_rows(values, indent):
    lines = []
    for i in range(0, 256, 16):
        lines.append(indent + ", ".join("0x%02X" % v for v in values[i:i + 16]) + ",")
    return "\n".join(lines)


def unit_rows(values, indent):
    lines = []
    for i in range(0, 256, 8):
        lines.append(indent + ", ".join("0x%04X" % v for v in values[i:i + 8]) + ",")
    return "\n".join(lines)


def generate():
    iconv = Iconv()
    ansi = {cp: ansi_to_unicode(iconv, cp) for cp in ANSI_PAGES}
    tables = []
    absent = []
    for name, source, companion, one_to_one in TABLES:
        if source is ABSENT:
            absent.append(name)
            continue
        tables.append((name, companion, build_table(iconv, source, companion, one_to_one, ansi)))
    default = next(t for n, _, t in tables if n == "CP037/2")

    out = []
    out.append("// Generated by tools/gen_codepages.py from the system's iconv and uconv tables. Do not edit.")
    out.append("// Tables with no public definition here: %s." % ", ".join(absent))
    out.append("")
    out.append('#include "foundation/uQvnTables.h"')
    out.append("")
    out.append("#include <iterator>")
    out.append("")
    out.append("namespace qvn {")
    out.append("namespace tabledata {")
    out.append("")
    out.append("const TCodePageResource kCodePages[] = {")
    for name, companion, table in tables:
        out.append('    {"%s", %d, {{' % (name, companion))
        out.append(byte_rows(table, "        "))
        out.append("    }}},")
    out.append("};")
    out.append("const std::size_t kCodePageCount = std::size(kCodePages);")
    out.append("")
    out.append("const TAnsiCodePage kAnsiCodePages[] = {")
    for cp in ANSI_PAGES:
        out.append("    {%d, {{" % cp)
        out.append(unit_rows(ansi[cp], "        "))
        out.append("    }}},")
    out.append("};")
    out.append("const std::size_t kAnsiCodePageCount = std::size(kAnsiCodePages);")
    out.append("")
    out.append("} // namespace tabledata")
    out.append("")
    out.append("// The process-wide pair holds \"CP037/2\" before any code runs.")
    out.append("constinit TAEATable gEbc2asc = {{")
    out.append(byte_rows(default, "    "))
    out.append("}};")
    out.append("constinit TAEATable gAsc2ebc = {{")
    out.append(byte_rows(invert(default), "    "))
    out.append("}};")
    out.append("")
    out.append("} // namespace qvn")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "foundation", "uQvnTablesData.cpp")
    text = generate()
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
