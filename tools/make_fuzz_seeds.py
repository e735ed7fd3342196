#!/usr/bin/env python3
"""Writes the seed inputs in fuzz/seeds/. The 3270 stream target gets the host
side of the recorded 3270 sessions: one file per trace, a first byte with the
options (0x04 when the session ran TN3270E) and the records separated by FF EF.
The 5250 stream target gets the host side of the recorded TN5250 flows the same
way (first byte 0x0A: message line, enhanced); the NEW-ENVIRON target gets
hand-made SEND sub-negotiations.
The SOCKS, INI, password, connection-string and trace (image record and
request line) targets get the hand-made inputs below, in the layout each target's comment describes."""
import pathlib
import random
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
traces = root / "tests" / "data" / "x3270-traces"
flows = root / "tests" / "data" / "rte-flows" / "tn5250"
seeds = root / "fuzz" / "seeds"

line_re = re.compile(r"^< 0x[0-9a-f]+\s+([0-9a-f]+)\s*$")

def records(data: bytes):
    """Telnet commands stripped, records cut at IAC EOR."""
    rec, i = bytearray(), 0
    while i < len(data):
        b = data[i]
        if b != 0xFF:
            rec.append(b); i += 1; continue
        nxt = data[i + 1] if i + 1 < len(data) else None
        if nxt == 0xFF:
            rec += b"\xff\xff"; i += 2
        elif nxt == 0xEF:
            yield bytes(rec); rec = bytearray(); i += 2
        elif nxt == 0xFA:
            end = data.find(b"\xff\xf0", i)
            i = len(data) if end < 0 else end + 2
        elif nxt is not None and 0xFB <= nxt <= 0xFE:
            i += 3
        else:
            i += 2


def write(target: str, name: str, data: bytes):
    out = seeds / target
    out.mkdir(parents=True, exist_ok=True)
    (out / name).write_bytes(data[:65536])


def stream3270_seeds():
    for trace in sorted(traces.rglob("*.trc")):
        text = trace.read_text(errors="replace")
        host = bytearray()
        for line in text.splitlines():
            m = line_re.match(line)
            if m:
                host += bytes.fromhex(m.group(1))
        recs = list(records(bytes(host)))
        if not recs:
            continue
        tn3270e = b"\xff\xfd\x28" in host and "TN3270E" in text
        seed = bytes([0x04 if tn3270e else 0x00]) + b"\xff\xef".join(recs)
        write("stream3270_fuzz", trace.parent.name + "_" + trace.stem, seed)


flow_step_re = re.compile(r"^- !server \{(.*)\}\s*$")


def stream5250_seeds():
    for flow in sorted(flows.glob("*.yml")):
        host = bytearray()
        for line in flow.read_text().splitlines():
            m = flow_step_re.match(line.strip())
            if m:
                data = re.search(r"data:\s*([0-9A-Fa-f]*)", m.group(1))
                host += bytes.fromhex(data.group(1)) if data else b""
        recs = [r for r in records(bytes(host)) if r]
        if recs:
            write("stream5250_fuzz", flow.stem, b"\x0a" + b"\xff\xef".join(recs))


def tn5250_environ_seeds():
    """The bytes of a NEW-ENVIRON sub-negotiation after IAC SB, option byte first."""
    h = bytes.fromhex
    cases = {
        "send_all": h("27 01 00 03"),
        "send_seed": h("27 01 03") + b"IBMRSEED" + h("10 11 12 13 14 15 16 17 00 03"),
        "send_seed_value": h("27 01 03") + b"IBMRSEED" + h("01 00 01 02 03 ff 05 06 07"),
        "send_short_seed": h("27 01 03") + b"IBMRSEED" + h("01 02"),
        "send_names": h("27 01 00") + b"USER" + h("03") + b"DEVNAME" + h("03") + b"ibmrseed" + bytes(8),
        "is_not_send": h("27 00 03") + b"IBMRSEED" + bytes(8),
    }
    for name, data in cases.items():
        write("tn5250_environ_fuzz", name, data)


def socks_seeds():
    """Option byte (version 4, 4A, 5; 0x04 user and password; 0x08 IPv4 and
    0x10 IPv6 target), then the proxy's replies."""
    h = bytes.fromhex
    bound4 = h("01 7f000001 0050")
    bound6 = h("04") + bytes(15) + h("01 0050")
    cases = {
        "s4_granted": h("00") + h("00 5a 0050 7f000001"),
        "s4a_rejected": h("01") + h("00 5b 0000 00000000"),
        "s5_bound_name": h("02") + h("05 00") + h("05 00 00 03 05") + b"proxy" + h("0050"),
        "s5_auth_ipv4": h("0e") + h("05 02") + h("01 00") + h("05 00 00") + bound4,
        "s5_auth_refused": h("06") + h("05 02") + h("01 01"),
        "s5_ipv6": h("12") + h("05 00") + h("05 00 00") + bound6,
        "s5_no_method": h("02") + h("05 ff"),
        "s5_refused": h("02") + h("05 00") + h("05 05 00") + bound4,
        "s5_bad_type": h("02") + h("05 00") + h("05 00 00 09"),
    }
    for name, data in cases.items():
        write("socks_fuzz", name, data)


def inifile_seeds():
    text = ("; comment\r\norphan=x\r\n[Main]\r\nKey1 = \" quoted \"\r\nkey1=second\r\n"
            "Single='x'\r\nHalf=\"open\r\nHex=$1F\r\nHexC=0x10\r\n  Spaced =  a b \r\n"
            ";Commented=x\r\n\r\n[ main ]\r\nOther=y\r\n[TN3270]\r\nLogLevel=4\r\n[open\r\n=novalue\r\n")
    write("inifile_fuzz", "crlf", text.encode())
    write("inifile_fuzz", "cr_latin1", text.replace("\r\n", "\r").replace("second", "s\xe9cond").encode("latin-1"))
    write("inifile_fuzz", "utf8_bom", b"\xef\xbb\xbf" + text.replace("second", "s\u00e9cond").encode())
    write("inifile_fuzz", "utf16", b"\xff\xfe" + text.replace("second", "\u0436").encode("utf-16-le"))
    write("inifile_fuzz", "non_ascii_key", "[S]\nK\u00c9Y=1\n".encode())
    # Listing a section's keys once took time quadratic in their number.
    write("inifile_fuzz", "many_keys", b"[s]\n" + b"".join(b"k%04x=\n" % i for i in range(2000)))


def encryption_seeds():
    """Key length, key, then the text: whole enciphered blocks (1025 bytes in
    the 64-character alphabet, 1367 characters), and texts that are not."""
    alphabet = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    rnd = random.Random(1367)
    block = bytes(rnd.randrange(256) for _ in range(1025)) + b"\0"
    text = bytearray()
    for i in range(0, 1026, 3):
        b0, b1, b2 = block[i:i + 3]
        text += bytes(alphabet[v] for v in (b0 >> 2, (b0 & 3) << 4 | b1 >> 4, (b1 & 15) << 2 | b2 >> 6, b2 & 63))
    text = bytes(text[:1367])
    write("encryption_fuzz", "block_builtin_key", b"\0" + text)
    write("encryption_fuzz", "block_short_key", b"\3key" + text)
    write("encryption_fuzz", "block_long_key", b"\xff" + bytes(rnd.randrange(256) for _ in range(255)) + text)
    write("encryption_fuzz", "bad_character", b"\1k" + text[:1366] + b"=")
    write("encryption_fuzz", "password", b"\1kse\xc3\xa7ret\0tail")


def connstring_seeds():
    """Key, LF, value, LF, connection string."""
    cases = {
        "last_wins": b"Port\n24\nmyhost;port=23;PORT=992;",
        "inner_key": b"PORT\n24\nPORT=23;xPORT=1;",
        "unterminated": b"PORT\n\nh;LU=ab;PORT=23",
        "absent": b"LU\nLU01\nh;PORT=23;",
        "no_key": b"\nv\nh;",
    }
    for name, data in cases.items():
        write("connstring_fuzz", name, data)


def value_int(v: int) -> bytes:
    """A tagged integer, in the smallest of its three sizes."""
    if -128 <= v <= 127:
        return b"\x02" + v.to_bytes(1, "little", signed=True)
    if -32768 <= v <= 32767:
        return b"\x03" + v.to_bytes(2, "little", signed=True)
    if -2**31 <= v < 2**31:
        return b"\x04" + v.to_bytes(4, "little", signed=True)
    return b"\x13" + v.to_bytes(8, "little", signed=True)


def value_str(t: str) -> bytes:
    """A tagged text: UTF-8 when shorter than twice its characters, else UTF-16LE."""
    utf8 = t.encode()
    if len(utf8) < 2 * len(t):
        return b"\x14" + len(utf8).to_bytes(4, "little") + utf8
    utf16 = t.encode("utf-16-le")
    return b"\x12" + (len(utf16) // 2).to_bytes(4, "little") + utf16


def field_record(row, col, text, attr=0, version=3):
    rec = b"".join(value_int(v) for v in (row, col, len(text), version, attr, 0)) + value_str(text) + value_int(0)
    if version > 1:
        rec += b"".join(value_int(v) for v in (-1, -1, 0))
    return rec


def screen_image(fields, aid=" ", version=2):
    head = b"".join(value_int(v) for v in (2, 8, 1, 1, 24, 80, version, 42))
    return head + value_str(aid) + b"\x01" + field_record(0, 0, "") + b"".join(fields) + b"\x00"


def trace_record(image: bytes, kind=9) -> bytes:
    """A trace record (ttFieldsReceived by default) carrying a screen image."""
    head = value_int(739955) + value_int(64056000) + value_int(5) + value_str("20261205_174736_01")
    return head + value_int(0x123456789) + value_int(kind) + value_int(0x2011) + image


def traceimage_seeds():
    """Code-page byte (1252, 1251, 1253, 1255, 874 by its value modulo 5), then a
    trace record with a screen image, or the image alone."""
    logon = screen_image([field_record(1, 2, "USERID", 0x20), field_record(1, 10, "alice"),
                          field_record(2, 10, "********", 0x0C)], aid="ENTER")
    cases = {
        "record_logon": b"\x00" + trace_record(logon),
        "record_cyrillic": b"\x01" + trace_record(screen_image([field_record(3, 1, "\u041f\u0420\u0418\u0412\u0415\u0422")])),
        "image_only": b"\x00" + logon,
        "image_version1": b"\x00" + screen_image([field_record(4, 4, "", version=1)], version=1),
        "record_empty_list": b"\x02" + trace_record(screen_image([])),
        "record_wide_field": b"\x00" + trace_record(screen_image([field_record(24, 80, "x" * 300)])),
    }
    for name, data in cases.items():
        write("traceimage_fuzz", name, data)


def tracerequest_seeds():
    """The bytes a trace-server client sends after the listing."""
    cases = {
        "crlf": b"20261205_174736_01\r\n",
        "lf": b"20261205_174736_01\n",
        "no_line_end": b"20261205_174736_01",
        "empty_line": b"\r\n",
        "second_line": b"id\r\nmore\r\n",
        "nul": b"a\0b\r\n",
        "over_cap": b"a" * 300 + b"\r\n",
        "cr_at_cap": b"a" * 255 + b"\r\n",
    }
    for name, data in cases.items():
        write("tracerequest_fuzz", name, data)


def tn3270_options_seeds():
    """A mode byte (odd: TN3270E allowed), then the host's Telnet bytes."""
    iac = lambda *b: bytes([0xFF, *b])
    sb = lambda *body: iac(0xFA) + bytes(body) + iac(0xF0)
    tt = iac(0xFD, 0x18) + sb(0x18, 0x01)
    tn3270 = tt + iac(0xFD, 0x19) + iac(0xFB, 0x19) + iac(0xFD, 0x00) + iac(0xFB, 0x00)
    device = sb(0x28, 0x02, 0x04, *b"IBM-3278-2-E", 0x01, *b"LU01")
    tn3270e = (iac(0xFD, 0x28) + sb(0x28, 0x08, 0x02) + device + sb(0x28, 0x03, 0x07, 0x00, 0x02, 0x04)
               + sb(0x28, 0x03, 0x04, 0x02))
    write_ = bytes([0xF5, 0xC2, 0x11, 0x40, 0x40, 0x1D, 0x60, 0xC8, 0xC9]) + iac(0xEF)
    cases = {
        "tn3270": b"\0" + tn3270 + write_,
        "tn3270e": b"\1" + tn3270e + b"\0\0\0\0\1" + write_,
        "refused": b"\0" + iac(0xFD, 0x28) + iac(0xFE, 0x18) + iac(0xFC, 0x00) + iac(0xFD, 0x63),
        "reject": b"\1" + iac(0xFD, 0x28) + sb(0x28, 0x02, 0x06, 0x05, 0x03),
        "new_environ": b"\1" + iac(0xFD, 0x27) + sb(0x27, 0x01, 0x00, *b"USER") + iac(0xFD, 0x06),
        "timing_mark": b"\0" + iac(0xFD, 0x06) + iac(0xFF) + iac(0xF2) + iac(0xF1),
        "long_sb": b"\1" + iac(0xFA, 0x28) + b"\x02" * 1100 + iac(0xF0) + sb(0x28, 0x08, 0x02),
    }
    for name, data in cases.items():
        write("tn3270_options_fuzz", name, data)


def scs_seeds():
    """An options byte, an SCS stream, and after FF EF TN3270E print records cut at FF EF."""
    formats = bytes.fromhex("2bc204420 33c2bc10450050 0c1c205153 4c403 0c35 02c1c2".replace(" ", ""))
    job = bytes.fromhex("c115") + b"\xff\xef" + bytes.fromhex("0100020001 2bc20210 c115") + b"\xff\xef" + \
        bytes.fromhex("0800000002")
    lu3 = b"\xc1" + b"\xff\xef" + bytes.fromhex("0000000001 f108") + bytes([0xC1] * 132) + \
        bytes.fromhex("15c2c3150c19") + b"\xff\xef" + bytes.fromhex("0800000002")
    for name, data in {"formats": b"\x05" + formats, "job": b"\x04" + job, "lu3": b"\x04" + lu3}.items():
        write("scs_fuzz", name, data)


def kbdmap_seeds():
    """A binary keyboard stream (version, keyboards as a collection of property
    lists, selected index) and a ".kbd" file, as the keyboard map target reads both."""
    def prop(name, value: bytes) -> bytes:
        return value_str(name) + value
    def boolean(v):
        return b"\x09" if v else b"\x08"
    def collection(items) -> bytes:
        return b"\x0e" + b"".join(b"\x01" + item + b"\x00" for item in items) + b"\x00"
    chord = b"".join(prop(n, boolean(n == "LShift")) for n in ("LShift", "RShift", "LControl", "RControl", "LMenu",
                                                                 "RMenu", "NumLock")) + \
        prop("ScanCode", value_int(59)) + prop("ProccessOnKeyUp", boolean(True))
    function = prop("AidKey", value_str("PF13")) + prop("SendToHost", boolean(True)) + \
        prop("KeyMaps", collection([chord]))
    keyboard = prop("ID", value_str("{0}")) + prop("KeyboardName", value_str("Mine")) + \
        prop("Enabled", boolean(True)) + prop("ReadOnly", boolean(False)) + prop("Functions", collection([function]))
    write("kbdmap_fuzz", "stream", value_int(1) + collection([keyboard, keyboard]) + value_int(1))
    write("kbdmap_fuzz", "kbd", b"[Profile]\nid=KBD\nDescription=Mine\n[Functions]\nPF1=PF1\nPgDown=Roll Up\n"
          b"[PF1]\nCount=2\nSendToHost=1\nMap0=0,0,0,0,0,0,0,0,59\nMap1=1,59\n[Roll Up]\nCount=1\nMap0=81\n")


stream3270_seeds()
stream5250_seeds()
tn5250_environ_seeds()
scs_seeds()
socks_seeds()
inifile_seeds()
encryption_seeds()
connstring_seeds()
traceimage_seeds()
tracerequest_seeds()
tn3270_options_seeds()
kbdmap_seeds()
sys.exit(0)
