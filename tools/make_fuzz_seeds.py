#!/usr/bin/env python3
"""Cuts the host side of the recorded 3270 sessions into seed inputs for the
3270 stream fuzz target: one file per trace, a first byte with the options
(0x04 when the session ran TN3270E) and the records separated by FF EF."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
traces = root / "tests" / "data" / "x3270-traces"
out = root / "fuzz" / "seeds" / "stream3270_fuzz"
out.mkdir(parents=True, exist_ok=True)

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
    (out / (trace.parent.name + "_" + trace.stem)).write_bytes(seed[:65536])
sys.exit(0)
