#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few valid inputs and a few
broken ones of each kind, small enough to read by eye with a hex dump.
Run from anywhere; it rewrites tests/fuzz/corpus/<target>/seed-*."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PRESET_IDS = [i for i in range(85) if not 26 <= i <= 30]


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def preset(name=b"A", entries=None, version=1, magic=b"ORVPREST", fix_crc=True):
    if entries is None:
        entries = [(i, (i % 10) / 10.0) for i in PRESET_IDS]
    body = magic + struct.pack("<III", version, len(name), len(entries)) + name
    for pid, value in entries:
        body += struct.pack("<Id", pid, value)
    crc = zlib.crc32(body) if fix_crc else zlib.crc32(body) ^ 1
    return body + struct.pack("<I", crc)


def processor_state(values, version=1, magic=0x4F52564E, count=None):
    count = len(values) if count is None else count
    return struct.pack("<III", magic, version, count) + b"".join(struct.pack("<d", v) for v in values)


def controller_state(payload, version=1, magic=0x4F525643, length=None):
    length = len(payload) if length is None else length
    return struct.pack("<III", magic, version, length) + payload


def editor_memory(width=1040, height=780, tab=4, magic=0x4556524F, page=None):
    """What follows a controller state's payload: the editor's size, tab and page
    (1: the SEQUENCER page; None: left out, as the build before wrote it)."""
    memory = struct.pack("<Iiii", magic, width, height, tab)
    return memory if page is None else memory + struct.pack("<i", page)


def midi_file(tracks, division=480, fmt=1, header_extra=b""):
    out = b"MThd" + struct.pack(">IHHH", 6 + len(header_extra), fmt, len(tracks), division) + header_extra
    for t in tracks:
        out += b"MTrk" + struct.pack(">I", len(t)) + t
    return out


# --- user preset record
put("preset_decode", "valid-a", preset())
put("preset_decode", "valid-one-entry", preset(b"Cutoff up", [(3, 1.0)]))
put("preset_decode", "valid-utf8-name", preset("Säure é".encode()))
put("preset_decode", "bad-crc", preset(fix_crc=False))
put("preset_decode", "version-2", preset(version=2))
put("preset_decode", "duplicate-id", preset(b"D", [(3, 0.5), (3, 0.25)]))
put("preset_decode", "bypass-id", preset(b"B", [(30, 1.0)]))
put("preset_decode", "value-above-one", preset(b"V", [(4, 1.0000000000000002)]))
put("preset_decode", "truncated", preset()[:100])
put("preset_decode", "empty-name", preset(b""))

# --- processor state
put("processor_state", "valid-85", processor_state([(i % 7) / 7.0 for i in range(85)]))
put("processor_state", "count-0", processor_state([]))
put("processor_state", "count-40", processor_state([0.25] * 40))
put("processor_state", "count-86", processor_state([0.5] * 86))
put("processor_state", "nan", processor_state([0.5, float("nan"), 0.5]))
put("processor_state", "out-of-range", processor_state([1.5, -0.25, float("inf")]))
put("processor_state", "truncated", processor_state([0.5] * 85)[:300])
put("processor_state", "version-2", processor_state([0.5] * 3, version=2))

# --- controller state (its payload is a user preset record)
put("controller_state", "empty", b"")
put("controller_state", "no-preset", controller_state(b""))
put("controller_state", "with-preset", controller_state(preset(b"Mine")))
put("controller_state", "five-bytes", controller_state(b"")[:5])
put("controller_state", "version-2", controller_state(b"", version=2))
put("controller_state", "too-long", controller_state(b"", length=65537))
put("controller_state", "short-payload", controller_state(preset(b"Mine"))[:400])
put("controller_state", "bad-payload", controller_state(preset(b"Mine", fix_crc=False)))
put("controller_state", "editor-memory", controller_state(b"") + editor_memory(1560, 1170, 2))
put("controller_state", "preset-and-editor-memory", controller_state(preset(b"Mine")) + editor_memory(520, 390, 7))
put("controller_state", "editor-memory-out-of-range", controller_state(b"") + editor_memory(-1, 40000, 8))
put("controller_state", "editor-memory-short", (controller_state(b"") + editor_memory())[:20])
put("controller_state", "editor-memory-sequencer", controller_state(b"") + editor_memory(1040, 780, 3, page=1))
put("controller_state", "preset-and-editor-memory-sequencer",
    controller_state(preset(b"Mine")) + editor_memory(520, 390, 7, page=1))
put("controller_state", "editor-memory-unknown-page", controller_state(b"") + editor_memory(page=-7))

# --- parameter text: first byte the id, the rest UTF-16LE text
def text(pid, s):
    return bytes([pid]) + s.encode("utf-16-le")

put("param_text", "cutoff-hz", text(3, "1200 Hz"))
put("param_text", "cutoff-khz", text(3, "1.2 kHz"))
put("param_text", "waveform", text(0, "SQUARE"))
put("param_text", "percent", text(21, "35 %"))
put("param_text", "db", text(25, "-6.0 dB"))
put("param_text", "ratio", text(75, "4:1"))
put("param_text", "garbage", text(3, "1e999x"))
put("param_text", "bad-id", text(200, "0.5"))
put("param_text", "empty", text(4, ""))

# --- standard MIDI files
notes = (b"\x00\xff\x51\x03\x07\xa1\x20"          # tempo 120
         b"\x00\x90\x24\x64" b"\x83\x60\x80\x24\x00"  # note 36, a quarter
         b"\x00\x90\x30\x7f" b"\x81\x70\x30\x00"      # running status off
         b"\x00\xb0\x4a\x40"                          # controller 74
         b"\x00\xe0\x00\x50"                          # pitch bend
         b"\x00\xf0\x03\x01\x02\xf7"                  # sysex
         b"\x00\xff\x2f\x00")
put("midi_file", "format0", midi_file([notes], fmt=0))
put("midi_file", "format1", midi_file([b"\x00\xff\x03\x04Bass\x00\xff\x2f\x00", notes]))
put("midi_file", "smpte-division", midi_file([notes], division=0xE728))
put("midi_file", "truncated-track", midi_file([notes])[:30])
put("midi_file", "long-length", b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", 0x7FFFFFFF) + notes)
put("midi_file", "bad-vlq", midi_file([b"\xff\xff\xff\xff\xff\x90\x24\x64\x00\xff\x2f\x00"]))
put("midi_file", "no-header", notes)
# What players accept: a longer header, stray bytes at the end, running status over a meta event.
put("midi_file", "long-header", midi_file([notes], header_extra=b"\x00\x01"))
put("midi_file", "stray-bytes", midi_file([notes]) + b"\x00\x00\x0a")
put("midi_file", "running-status-over-meta",
    midi_file([b"\x00\x90\x24\x64\x60\xff\x01\x01x\x00\x24\x00\x00\xff\x2f\x00"]))

# --- the sequencer's block in the processor state: "ORVS", version, length,
# settings and 16 patterns, CRC-32 of the payload
def seq_block(patterns=None, settings=(0.5, 0.2, 0.0, 0.4, 0.5), version=1, fix_crc=True, length=None):
    if patterns is None:
        patterns = [bytes([16]) + bytes([(i % 13), 2, i % 3, i % 4]) * 16 for i in range(16)]
    payload = b"".join(struct.pack("<d", v) for v in settings) + b"".join(patterns)
    crc = zlib.crc32(payload) if fix_crc else zlib.crc32(payload) ^ 1
    length = len(payload) if length is None else length
    return struct.pack("<III", 0x5356524F, version, length) + payload + struct.pack("<I", crc)

put("seq_block", "valid", seq_block())
put("seq_block", "bad-crc", seq_block(fix_crc=False))
put("seq_block", "version-2", seq_block(version=2))
put("seq_block", "short-length", seq_block(length=100))
put("seq_block", "bad-step", seq_block(patterns=[bytes([16]) + bytes([13, 2, 0, 0]) * 16] * 16))
put("seq_block", "not-ours", b"RIFF" + bytes(40))
