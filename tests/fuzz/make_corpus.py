#!/usr/bin/env python3
"""Writes the fuzz harness's seed corpus: streams a PulseAudio server sends one playback client."""
import os
import struct
import sys

CMD = 0xFFFFFFFF


def u32(v): return b'L' + struct.pack('>I', v)
def u64(v): return b'R' + struct.pack('>Q', v)
def s64(v): return b'r' + struct.pack('>q', v)
def usec(v): return b'U' + struct.pack('>Q', v)
def boolean(v): return b'1' if v else b'0'
def timeval(s, us): return b'T' + struct.pack('>II', s, us)
def string(s): return b'N' if s is None else b't' + s.encode() + b'\0'


def proplist(props):
    out = b'P'
    for k, v in props:
        data = v.encode() + b'\0'
        out += string(k) + u32(len(data)) + b'x' + struct.pack('>I', len(data)) + data
    return out + b'N'


def frame(body, channel=CMD, offset=0, flags=0):
    return struct.pack('>IIIII', len(body), channel, offset >> 32, offset & 0xFFFFFFFF, flags) + body


def reply(tag, values): return frame(u32(2) + u32(tag) + values)
def error(tag, code): return frame(u32(0) + u32(tag) + u32(code))
def message(command, values): return frame(u32(command) + u32(0xFFFFFFFF) + values)


def create_reply(tag, channel=7):
    return reply(tag, u32(channel) + u32(42) + u32(19200) + u32(0x400000) + u32(19200) + u32(480)
                 + u32(6400) + b'a\x03\x01' + struct.pack('>I', 48000) + b'm\x01\x00' + u32(1)
                 + string('null_sink') + boolean(False) + usec(100000) + b'f' + b'B\x01'
                 + proplist([('format.rate', '48000')]))


def latency_reply(tag, sink, playing, write, read, under, playing_for):
    return reply(tag, usec(sink) + usec(0) + boolean(playing) + timeval(1, 2) + timeval(1, 3)
                 + s64(write) + s64(read) + u64(under) + u64(playing_for))


OPEN = reply(0, u32(35)) + reply(1, u32(3)) + create_reply(2)
SEEDS = {
    'open': OPEN,
    'open_then_latency': OPEN + latency_reply(3, 10000, True, 9600, 0, 0, 9600),
    'run_dry': latency_reply(3, 100000, False, 9600, 9600, 2000, 0),
    'never_played': latency_reply(3, 10000, False, 0, 0, 0xFFFFFFFFFFFFFFFF, 0),
    'messages': message(61, u32(7) + u32(4096)) + message(63, u32(7) + s64(9600))
                + message(86, u32(7)) + message(76, u32(7) + boolean(True))
                + message(78, u32(7) + u32(2) + string('other') + boolean(False) + u32(0x400000)
                          + u32(19200) + u32(480) + u32(6400) + usec(50000))
                + message(94, u32(7) + u32(0x400000) + u32(38400) + u32(480) + u32(6400)
                          + usec(100000))
                + message(64, u32(7)),
    'errors': error(0, 1) + error(2, 5) + error(3, 0),
    'audio_and_release': frame(b'\x01\x02\x03\x04', channel=7, offset=4, flags=1)
                         + frame(b'', channel=7) + reply(4, b''),
    'overflowing_indices': latency_reply(3, 0, True, 0x7FFFFFFFFFFFFFFF, -0x8000000000000000, 0, 0),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus')
os.makedirs(out, exist_ok=True)
for i, (name, stream) in enumerate(sorted(SEEDS.items())):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([i * 5]) + stream)
