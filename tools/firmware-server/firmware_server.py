#!/usr/bin/env python3
"""A local HTTPS firmware server for tests and the demo.

Listens on 127.0.0.1 only, with a throwaway CA and server certificate made at
start (with the openssl command). It answers the two firmware endpoints: the
body is a comma-separated list of NAME:value items; a "VERSION" request gets
{"ver": "MAJOR.MINOR"}, a "FIRMWARE" request {"data": "<hex text>"} with the
image for the product, firmware name and type.

Images are hex text: bytes as two upper-case hex digits separated by spaces.
An image is its payload, a 16-byte marker and a 16-byte checksum (every byte
of payload and marker XOR-ed into checksum[i % 16]). The payload starts with
"QVFW", major, minor, which the simulated controller reads as its new version.

The user name chooses the behaviour, so that tests pick a fault per request:
  demo                  the normal catalogue
  fault-404             a 404 page without any quotes
  fault-old-version     "ver" 0.9
  fault-ver-before-data "ver" ahead of "data" in image replies
  fault-lowercase       image text in lower-case hex
  fault-marker          images with a wrong marker
  fault-checksum        images with a wrong checksum
  fault-core-checksum   only the core image has a wrong checksum
  fault-text-20479      an image text of 20479 characters
  fault-text-20480      an image text of 20480 characters
  fault-stall           sends the headers, then nothing for a long time
  fault-redirect-PORT   a redirect to http://127.0.0.1:PORT/ (which a client
                        must not follow)
  hold                  the normal catalogue, but each reply waits until a file
                        named "release" exists in the --dir folder (a slow
                        network that a test lets go when it wants)
Every user needs the password given with --password (or the environment
variable QVCTRL_TEST_SERVER_PASSWORD); a wrong one gets a reply without keys.

On start it prints one line, "READY port=PORT ca=CA_FILE", and serves until
it is stopped (SIGTERM or SIGINT). With --log FILE it appends one JSON line
per request, with the password left out.

With --make-image FILE it serves nothing: it writes one image as the server
hands it out (--kind user or core, --version MAJOR.MINOR) to FILE, for
qvctrl-cli update --image, and ends.
"""

import argparse
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MARKER = b"QVCTRL-IMAGE-END"  # the tool's 16-byte image marker
MAGIC = b"QVFW"
ENDPOINTS = ("/?q=qvfirmware/jsonget_r3", "/?q=newqvfirmware/jsonget_r4")
CURRENT_VERSION = (2, 7)
CORE_VERSION = (3, 1)
NOT_FOUND_PAGE = b"<html><head><title>404 Not Found</title></head>" \
                 b"<body><h1>Not Found</h1><p>No such page here.</p></body></html>"


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # RSA: Wine's Schannel, where the Windows build is tested, now and then
    # refuses the chain of an ECDSA-signed certificate ("CertGetCertificateChain
    # error mask 0x8"); RSA signatures it checks every time.
    key = ["-newkey", "rsa:2048", "-nodes"]
    run("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=qvctrl test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), \
        os.path.join(folder, "server.key")


def checksum(data):
    total = bytearray(16)
    for index, byte in enumerate(data):
        total[index % 16] ^= byte
    return bytes(total)


def payload(version, size, seed):
    body = bytearray(MAGIC + bytes(version))
    value = seed
    while len(body) < size:
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        body.append((value >> 16) & 0xFF)
    return bytes(body)


def image(version, size, seed, marker=MARKER, broken_checksum=False):
    data = payload(version, size, seed) + marker
    tail = checksum(data)
    if broken_checksum:
        tail = bytes([tail[0] ^ 0xFF]) + tail[1:]
    return data + tail


def hex_text(data, lower=False):
    text = " ".join("%02X" % byte for byte in data)
    return text.lower() if lower else text


def text_of_length(length):
    """A valid image whose hex text is exactly `length` characters long."""
    count = (length + 1) // 3
    text = hex_text(image(CURRENT_VERSION, count - 32, 7))
    # Extra spaces between bytes keep the bytes and pad the text.
    missing = length - len(text)
    return text.replace(" ", "  ", missing) if missing > 0 else text


class Catalogue:
    """What the server hands out for the normal user, per firmware type."""

    def version_reply(self, user):
        version = "0.9" if user == "fault-old-version" else "%d.%d" % CURRENT_VERSION
        return {"ver": version}

    def image_reply(self, user, items):
        kind = items.get("TYPE", "user")
        if user == "fault-text-20479":
            return {"data": text_of_length(20479)}
        if user == "fault-text-20480":
            return {"data": text_of_length(20480)}
        version = CORE_VERSION if kind == "core" else CURRENT_VERSION
        seed = 11 if kind == "core" else 5
        marker = b"QVCTRL-IMAGE-BAD" if user == "fault-marker" else MARKER
        broken = user == "fault-checksum" or (user == "fault-core-checksum" and kind == "core")
        data = image(version, 8000 if kind == "user" else 7000, seed, marker, broken)
        text = hex_text(data, lower=user == "fault-lowercase")
        if user == "fault-ver-before-data":
            return {"ver": "%d.%d" % version, "data": text}
        return {"data": text}


class Handler(BaseHTTPRequestHandler):
    server_version = "qvctrl-test-firmware-server"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass  # quiet: requests go to --log

    def reply(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(404, NOT_FOUND_PAGE, "text/html")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(length).decode("latin-1")
        items = {}
        for part in raw.split(","):
            name, _, value = part.partition(":")
            items[name] = value
        user = items.get("USERNAME", "")
        password_ok = items.get("PASSWORD") == self.server.password
        record = {name: value for name, value in items.items() if name != "PASSWORD"}
        record["path"] = self.path
        record["password_ok"] = password_ok
        self.server.record(record)

        if self.path not in ENDPOINTS or user == "fault-404":
            self.reply(404, NOT_FOUND_PAGE, "text/html")
            return
        if user.startswith("fault-redirect-"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%s/" % user[len("fault-redirect-"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if user == "fault-stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            deadline = time.time() + 60
            while time.time() < deadline and not self.server.stopping.is_set():
                time.sleep(0.05)
            return
        if user == "hold":
            release = os.path.join(self.server.folder, "release")
            deadline = time.time() + 60
            while (time.time() < deadline and not os.path.exists(release)
                   and not self.server.stopping.is_set()):
                time.sleep(0.02)
        if not password_ok:
            self.reply(403, json.dumps({"error": "access denied"}).encode())
            return
        if items.get("REQ") == "VERSION":
            answer = self.server.catalogue.version_reply(user)
        elif items.get("REQ") == "FIRMWARE":
            answer = self.server.catalogue.image_reply(user, items)
        else:
            answer = {"error": "unknown request"}
        self.reply(200, json.dumps(answer).encode())


class FirmwareServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, password, log_path, folder):
        super().__init__(("127.0.0.1", port), Handler)
        self.folder = folder
        self.password = password
        self.catalogue = Catalogue()
        self.stopping = threading.Event()
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def record(self, entry):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")


def make_image_file(parser, args):
    """One image as image_reply makes it, in a file of its own."""
    default = CORE_VERSION if args.kind == "core" else CURRENT_VERSION
    try:
        major, minor = (int(part) for part in (args.version or "%d.%d" % default).split("."))
        version = bytes([major, minor])
    except ValueError:
        parser.error("--version takes MAJOR.MINOR, each 0 to 255")
    data = image(version, 8000 if args.kind == "user" else 7000, 5 if args.kind == "user" else 11)
    # Never through a link in its place (O_NOFOLLOW, where the system has it).
    try:
        fd = os.open(args.make_image, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0), 0o644)
    except OSError as error:
        parser.error("%s cannot be written: %s" % (args.make_image, error.strerror))
    with os.fdopen(fd, "w") as out:
        out.write(hex_text(data) + "\n")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--dir", help="where the certificates go (default: a new temporary folder)")
    parser.add_argument("--password", default=os.environ.get("QVCTRL_TEST_SERVER_PASSWORD", ""))
    parser.add_argument("--log", help="append one JSON line per request here")
    parser.add_argument("--make-image", metavar="FILE", help="write an image file and end, serving nothing")
    parser.add_argument("--kind", choices=("user", "core"), default="user", help="with --make-image")
    parser.add_argument("--version", metavar="MAJOR.MINOR", help="with --make-image: the version its payload names")
    args = parser.parse_args()
    if args.make_image:
        return make_image_file(parser, args)
    if not args.password:
        parser.error("a password is needed: --password or QVCTRL_TEST_SERVER_PASSWORD")

    folder = args.dir or tempfile.mkdtemp(prefix="qvctrl-firmware-server-")
    os.makedirs(folder, exist_ok=True)
    ca_file, certificate, key = make_certificates(folder)

    server = FirmwareServer(args.port, args.password, args.log, folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("READY port=%d ca=%s" % (server.server_address[1], ca_file), flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
