#!/usr/bin/env python3
"""Differential test: the plug-in's six methods against Python's binascii,
base64, quopri and urllib.parse, on structured and random inputs.

Python decodes every encoder's output back to the input; the plug-in's
decoders decode Python's encodings of the same data back to it; and where
both sides define the same output byte for byte, the outputs are equal.

Usage: differential.py PATH_TO_textcodecs_pipe
The random inputs come from a fixed seed, printed; TEXTCODECS_SEED sets
another one to replay a failure.
"""

import base64
import binascii
import os
import quopri
import random
import re
import struct
import subprocess
import sys
import urllib.parse

ENCODE_BASE64, DECODE_BASE64, ENCODE_QP, DECODE_QP, ENCODE_URL, DECODE_URL = range(6)
NAMES = ["EncodeBase64", "DecodeBase64", "EncodeQuotedPrintable", "DecodeQuotedPrintable",
         "EncodeURLComponent", "DecodeURLComponent"]


class Plugin:
    """The plug-in behind textcodecs_pipe, one call per request."""

    def __init__(self, pipe):
        self.process = subprocess.Popen([pipe], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def call(self, method, data, line_wrap=76):
        self.process.stdin.write(struct.pack("<BiI", method, line_wrap, len(data)) + data)
        self.process.stdin.flush()
        present = self.process.stdout.read(1)
        if not present:
            sys.exit("the pipe ended (status %s) during %s of %r" % (self.process.wait(), NAMES[method], data))
        if present == b"\0":
            return None
        (length,) = struct.unpack("<I", self.process.stdout.read(4))
        return self.process.stdout.read(length)

    def close(self):
        self.process.stdin.close()
        return self.process.wait()


class Checker:
    def __init__(self, seed):
        self.seed = seed
        self.failures = []
        self.checks = 0

    def equal(self, what, data, got, expected):
        self.checks += 1
        if got != expected and len(self.failures) < 20:
            self.failures.append("%s\n  input    %r\n  got      %r\n  expected %r" % (what, data, got, expected))


def structured_inputs():
    yield b""
    for b in range(256):
        yield bytes([b])
        yield b"x" + bytes([b]) + b"y"
    yield bytes(range(256))
    yield bytes(range(255, -1, -1)) * 3
    for n in (57, 58, 74, 75, 76, 77, 114, 150, 151, 300):
        yield b"A" * n
        yield b"\x80" * n
        yield b"A" * n + b"\r\n" + b"B" * n
    for ws in (b" ", b"\t", b"  \t ", b" " * 80):
        for end in (b"", b"\r", b"\n", b"\r\n", b"x", b"=", b"\r\nx"):
            yield b"line" + ws + end
            yield ws + end + b"next"
    for stray in (b"=", b"%", b"\r", b"\n", b"==", b"%%", b"=\r\n", b"= \r\n", b"%4", b"=4"):
        yield stray
        yield b"a" + stray
        yield stray + b"b"
        yield b"a" + stray + b"b"
    printable = bytes(b for b in range(0x21, 0x7F) if b != ord("="))
    line_rng = random.Random(7)
    for n in list(range(70, 82)) + [149, 150, 151, 152, 225, 226, 400]:
        yield bytes(line_rng.choice(printable) for _ in range(n)).lstrip(b".") or b"x"
    yield "Grüße, ça va? ü€𝄞".encode("utf-8")
    yield b"Subject: a long header line that keeps going and going past the seventy-six column limit of mail"


def random_input(rng):
    length = rng.randrange(0, 300)
    kind = rng.randrange(4)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(length))
    if kind == 1:
        alphabet = b"= %\t\r\n+/-_.~A0a\x80\xff"
        return bytes(rng.choice(alphabet) for _ in range(length))
    if kind == 2:
        out = b""
        while len(out) < length:
            out += rng.choice([b"A", b" ", b"\xe9", b"\t"]) * rng.randrange(90) + rng.choice([b"\r\n", b"\n", b" ", b"\r"])
        return out
    words = [b"Hello", b"world", b"=", b"%", b"~", b".", b"foo bar", b"\t", b"caf\xc3\xa9"]
    return b"".join(rng.choice(words) for _ in range(length // 4))


def check_base64(plugin, check, data, rng):
    plain = plugin.call(ENCODE_BASE64, data, 0)
    check.equal("EncodeBase64(lineWrap 0) = base64.b64encode", data, plain, base64.b64encode(data))
    wrapped = plugin.call(ENCODE_BASE64, data, 76)
    as_lines = wrapped.replace(b"\r\n", b"\n")
    if data and not wrapped.endswith(b"\r\n"):
        as_lines += b"\n"
    check.equal("EncodeBase64(lineWrap 76) = base64.encodebytes, CR LF for LF", data, as_lines,
                base64.encodebytes(data))
    for line_wrap in (rng.choice([-5, 3, 4, 7, 8, 64, 77, 1000]),):
        encoded = plugin.call(ENCODE_BASE64, data, line_wrap)
        check.equal("binascii.a2b_base64(EncodeBase64(lineWrap %d))" % line_wrap, data,
                    binascii.a2b_base64(encoded), data)
    ours = lambda text: plugin.call(DECODE_BASE64, text)
    check.equal("DecodeBase64(base64.b64encode)", data, ours(base64.b64encode(data)), data)
    check.equal("DecodeBase64(base64.encodebytes)", data, ours(base64.encodebytes(data)), data)
    check.equal("DecodeBase64(base64.b64encode without padding)", data,
                ours(base64.b64encode(data).rstrip(b"=")), data)
    junked = bytearray(base64.b64encode(data))
    for _ in range(rng.randrange(1, 6)):
        junked.insert(rng.randrange(len(junked) + 1), rng.choice(b" \t\r\n*-_.:\x00\x80\xff"))
    junked = bytes(junked)
    check.equal("DecodeBase64 = binascii.a2b_base64 on text with stray bytes", junked, ours(junked),
                binascii.a2b_base64(junked))
    # The raw bytes too; without "=" and without a lone last character both
    # decoders skip the same bytes and agree (Python wants the padding).
    raw = ours(data)
    symbols = len(re.findall(rb"[A-Za-z0-9+/]", data))
    if b"=" not in data and symbols % 4 != 1:
        check.equal("DecodeBase64 = binascii.a2b_base64 on the raw bytes, padded", data, raw,
                    binascii.a2b_base64(data + b"=" * (-symbols % 4)))


def check_quoted_printable(plugin, check, data):
    encoded = plugin.call(ENCODE_QP, data)
    plugin.call(DECODE_QP, data)  # stray "=", CR and LF: the pipe stops on any fault
    check.equal("binascii.a2b_qp(EncodeQuotedPrintable)", data, binascii.a2b_qp(encoded), data)
    check.equal("quopri.decodestring(EncodeQuotedPrintable)", data, quopri.decodestring(encoded), data)
    # Python's encodings, wherever Python itself decodes them back.
    for name, theirs in (("b2a_qp binary", binascii.b2a_qp(data, istext=False)),
                         ("b2a_qp binary quotetabs", binascii.b2a_qp(data, quotetabs=True, istext=False)),
                         ("quopri.encodestring", quopri.encodestring(data)),
                         ("b2a_qp text", binascii.b2a_qp(data))):
        # Python's text mode leaves white space before a lone CR as it is,
        # which a decoder of the format may strip (the plug-in's does).
        if binascii.a2b_qp(theirs) == data and not re.search(rb"[ \t][\r\n]", theirs):
            check.equal("DecodeQuotedPrintable(%s)" % name, data, plugin.call(DECODE_QP, theirs), data)
    # One short line without line ends, trailing white space or a lone "."
    # at its start: both sides write it the same way.
    python = binascii.b2a_qp(data, istext=False)
    if (b"\r" not in data and b"\n" not in data and not data.startswith(b".")
            and len(encoded) <= 70 and len(python) <= 70):
        check.equal("EncodeQuotedPrintable = binascii.b2a_qp on one short line", data, encoded, python)
    # Text of literals alone, however long: both sides break it after every
    # 75 characters (Python ends its soft breaks with LF alone), except that
    # Python lets a last line of exactly 76 stand.
    if (data and all(0x21 <= b <= 0x7E and b != ord("=") for b in data) and not data.startswith(b".")
            and len(data) % 75 != 1):
        check.equal("EncodeQuotedPrintable = binascii.b2a_qp on literals, soft breaks with CR LF", data,
                    encoded, python.replace(b"=\n", b"=\r\n"))


def check_url(plugin, check, data, rng):
    encoded = plugin.call(ENCODE_URL, data)
    check.equal("urllib.parse.unquote_to_bytes(EncodeURLComponent)", data,
                urllib.parse.unquote_to_bytes(encoded), data)
    theirs = urllib.parse.quote_from_bytes(data, safe="").encode("ascii")
    if b"~" not in data:  # Python leaves "~" as it is, the plug-in escapes it
        check.equal("EncodeURLComponent = urllib.parse.quote(safe='')", data, encoded, theirs)
    ours = lambda text: plugin.call(DECODE_URL, text)
    check.equal("DecodeURLComponent(quote)", data, ours(theirs), data)
    check.equal("DecodeURLComponent(quote, lower-case digits)", data, ours(theirs.lower()),
                urllib.parse.unquote_to_bytes(theirs.lower()))
    loose = urllib.parse.quote_from_bytes(data, safe="/:@!$&'()*+,;=~").encode("ascii")
    check.equal("DecodeURLComponent(quote with a wide safe set)", data, ours(loose), data)
    # Text whose every "%" starts a well-formed escape: both decoders agree.
    mixed = bytearray()
    for b in data:
        if b == ord("%"):
            mixed += b"%25"
        elif rng.random() < 0.3:
            mixed += ("%" + rng.choice(["%02x", "%02X"]) % b).encode("ascii")
        else:
            mixed.append(b)
    mixed = bytes(mixed)
    check.equal("DecodeURLComponent = urllib.parse.unquote_to_bytes", mixed, ours(mixed),
                urllib.parse.unquote_to_bytes(mixed))
    # The raw bytes too: stray "%" and cut-short escapes must not upset the
    # decoder (the pipe stops on any fault), and where every "%" is followed
    # by two digits both decoders agree.
    raw = ours(data)
    if not re.search(rb"%(?![0-9A-Fa-f]{2})", data):
        check.equal("DecodeURLComponent = urllib.parse.unquote_to_bytes on the raw bytes", data, raw,
                    urllib.parse.unquote_to_bytes(data))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    seed = int(os.environ.get("TEXTCODECS_SEED") or 20261222)
    print("TEXTCODECS_SEED=%d" % seed)
    rng = random.Random(seed)
    plugin = Plugin(sys.argv[1])
    check = Checker(seed)
    inputs = list(structured_inputs()) + [random_input(rng) for _ in range(1500)]
    for data in inputs:
        check_base64(plugin, check, data, rng)
        check_quoted_printable(plugin, check, data)
        check_url(plugin, check, data, rng)
    status = plugin.close()
    print("%d checks on %d inputs" % (check.checks, len(inputs)))
    if status != 0:
        sys.exit("the pipe ended with status %d" % status)
    if check.failures:
        print("\n".join(check.failures))
        sys.exit("%d or more differences (TEXTCODECS_SEED=%d)" % (len(check.failures), seed))


if __name__ == "__main__":
    main()
