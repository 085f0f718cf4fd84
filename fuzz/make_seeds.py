#!/usr/bin/env python3
"""Writes the seed corpora: small, valid inputs that reach each decoder."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text_at(report, offset, text):
    report[offset:offset + len(text) + 1] = text.encode() + b"\0"


write("config_file", "export", b"".join(
    [b"EDGE_ENHANCE_ENABLE = 1\r\n", b"ERASER_THRESH = 20\r\n", b"CALIBRATE_X1=0\r\n",
     b"PARAM_DEFAULT_THRESAHOLD=30\r\n"]))
write("config_file", "startup", b"customer = ABC \nCORE_VER=2.3\nUSER_VER = 1.5")
write("config_file", "long_line", b"A=1\n" + b"L=" + b"v" * 97 + b"\r\r\nB=2\n")
write("config_file", "odd_lines", b"=x\n\nno equals\nA=B=C\n\t\v\fK \r= \f1\t\n")

write("parameters", "registry_value", bytes([0]) + b"1")
write("parameters", "registry_range", bytes([20]) + b"  -42abc")
write("parameters", "named", bytes([255]) + b"ERASER_AREA=100")
write("parameters", "overflow", bytes([3]) + b"99999999999")

# Controller replies: command, X, Y, kind, then 64-byte replies.
def replies(command, x, y, kind, *reports):
    return bytes([command, x, y, kind]) + b"".join(bytes(r) for r in reports)

status = bytearray(64)
status[3], status[4] = 80, 142
write("controller_replies", "status", replies(0, 80, 142, 0, status))
identity = bytearray(64)
text_at(identity, 0, "QVBR3_ABC")
text_at(identity, 24, "Korvane QV Product")
text_at(identity, 48, "U+C")
text_at(identity, 56, "User")
write("controller_replies", "identity", replies(1, 80, 142, 0, identity))
loader = bytearray(64)
text_at(loader, 0, "QVBR3.12")
text_at(loader, 24, "Korvane QV Product")
text_at(loader, 56, "Loader")
write("controller_replies", "loader_identity", replies(2, 0, 0, 1, loader))
info = bytearray(64)
text_at(info, 1, "Simulated QVBR3 touch controller")
write("controller_replies", "info", replies(3, 0, 0, 0, info))
write("controller_replies", "frame_s", replies(4, 6, 8, 0, bytes(range(64))))
write("controller_replies", "frame_r", replies(5, 6, 8, 0, bytes(range(64)), bytes(64)))
touch = bytearray(64)
touch[0] = 2
touch[1:9] = bytes([0x10, 0x01, 0x20, 0x02, 0xFF, 0x0F, 0xFF, 0x0F])
write("controller_replies", "touches", replies(7, 0, 0, 0, touch))
write("controller_replies", "block", replies(8, 0, 0, 0, bytes(64), bytes(64)))

# Firmware server replies: the first byte picks the chunk size.
write("firmware_replies", "version", b"\x03" + b'{"status": "ok", "ver": "2.07"}')
write("firmware_replies", "data", b"\x05" + b'{"data": "0A 1B x2C 3D", "other": "FF"}')
write("firmware_replies", "not_found", b"\x01" + b"<html><body><h1>404 Not Found</h1></body></html>")
write("firmware_replies", "run_together", b"\x02" + b'{"data": "0A1B 2C  7f"}')

# qvctrl-sim's requests: frames of a code, a big-endian length and a payload.
def frame(code, payload):
    return bytes([code]) + len(payload).to_bytes(2, "big") + payload


def field(text):
    return bytes([len(text)]) + text.encode()


CONFIG = "sim1:qvb-r3:config"
write("sim_service", "list", frame(1, b""))
write("sim_service", "open", frame(2, field(CONFIG)))
write("sim_service", "status", frame(2, field(CONFIG))
      + frame(3, field(CONFIG) + (1).to_bytes(8, "big") + bytes([3, 0x50]) + bytes(62))
      + frame(4, field(CONFIG) + (1).to_bytes(8, "big")))
write("sim_service", "unplug_plug", frame(6, b"\x01") + frame(5, b"\x01"))
write("sim_service", "loader_open", frame(2, field("sim2:loader:config")))

# Recordings: the two in corpus/recordings were made by qvctrl-cli status with
# QVCTRL_RECORD (on the simulator, in firmware and in its loader); these add
# the old format and a listing that fails.
write("recordings", "old_format", b"qvctrl-recording 1\nL 1 @3\nI /dev/hidraw0 1351 12291 65280 1 @2\n"
      b"O /dev/hidraw0 0 @4\nS 64 " + b"0350" + b"00" * 62 + b" @5\nG -1 " + b"03" + b"00" * 63 + b" @1\nC @1\n")
write("recordings", "no_listing", b"qvctrl-recording 2\n# qvctrl 0.1.0 Linux 2026-12-17T00:00:00Z\nL -1 @7\n")
