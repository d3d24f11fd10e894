#!/usr/bin/env bash
# Writes the seeds of the "trust" fuzz target (tests/fuzz/corpus/trust): a security catalog (a
# certificate trust list of two member tags, one as raw hash bytes and one as UTF-16 text, signed
# with a fresh self-signed key by the openssl command) behind byte 0 = 0, and that certificate as
# a PEM trust anchor file behind byte 0 = 1. Run from the repository's root:
#   tests/fuzz/seed-src/trust/make_trust_seeds.sh tests/fuzz/corpus
set -euo pipefail
out="${1:-tests/fuzz/corpus}/trust"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 3650 -subj "/CN=qvt fuzz catalog" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
python3 - "$work/ctl.der" <<'PY'
import sys
def tlv(tag, body):
    n = len(body)
    if n < 0x80: head = bytes([n])
    elif n < 0x100: head = bytes([0x81, n])
    else: head = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + head + body
def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        enc = [p & 0x7F]
        p >>= 7
        while p:
            enc.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(enc)
    return tlv(0x06, body)
raw = bytes(range(20))
text = "".join("%02X" % b for b in range(32)).encode("utf-16-le")
subjects = tlv(0x30, tlv(0x04, raw) + tlv(0x31, b"")) + tlv(0x30, tlv(0x04, text) + tlv(0x31, b""))
ctl = tlv(0x30, tlv(0x30, oid("1.3.6.1.4.1.311.12.1.1")) + tlv(0x04, b"\x11" * 16) +
          tlv(0x17, b"261201000000Z") + tlv(0x30, oid("1.3.6.1.4.1.311.12.1.2") + b"\x05\x00") +
          tlv(0x30, subjects))
open(sys.argv[1], "wb").write(ctl)
PY
openssl cms -sign -binary -nodetach -outform DER -econtent_type 1.3.6.1.4.1.311.10.1 \
  -in "$work/ctl.der" -signer "$work/cert.pem" -inkey "$work/key.pem" -out "$work/cat.der"
{ printf '\x00'; cat "$work/cat.der"; } > "$out/catalog.bin"
{ printf '\x01'; cat "$work/cert.pem"; } > "$out/anchors.bin"
