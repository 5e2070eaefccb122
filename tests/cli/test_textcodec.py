#!/usr/bin/env python3
"""End-to-end tests of textcodec, run as a user runs it: on files and pipes,
through its short forms and by declaration, with its trace, its errors and
its installed layout. Where a format coincides with an independent codec
(coreutils base64, Python's binascii, quopri and urllib.parse) the two must
agree.

The environment names what to run (ctest sets it for each build tree):
TEXTCODEC, TEXTCODEC_PLUGIN, TEXTCODEC_FAKE_PLUGIN, TEXTCODEC_NO_ENTRY_PLUGIN,
and for the install test TEXTCODEC_BUILD_DIR and CMAKE_COMMAND.
TEXTCODEC_TEST_SEED replays the random inputs.
"""

import binascii
import os
import quopri
import random
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time
import tempfile
import unittest
import urllib.parse

PROGRAM = os.environ["TEXTCODEC"]
PLUGIN = os.environ["TEXTCODEC_PLUGIN"]
FAKE_PLUGIN = os.environ["TEXTCODEC_FAKE_PLUGIN"]
NO_ENTRY_PLUGIN = os.environ["TEXTCODEC_NO_ENTRY_PLUGIN"]
SEED = int(os.environ.get("TEXTCODEC_TEST_SEED", "20261222"))
# A sanitized program reserves terabytes of shadow memory at its start: no
# limit on the address space lets it run.
SANITIZED = os.environ.get("TEXTCODEC_SANITIZED", "0") == "1"
needs_address_space_limits = unittest.skipIf(SANITIZED, "a sanitized program cannot run under an address-space limit")
print(f"random seed {SEED} (set TEXTCODEC_TEST_SEED to replay)", file=sys.stderr)

MAX_HOST_STRING = 2**31 - 1

# The exit statuses of docs/cli.md.
USAGE, NOT_LOADABLE, NO_ENTRY, NO_METHOD, UNKNOWN_ENCODING = 2, 3, 4, 5, 6
UNREADABLE, TOO_LONG, NIL_RESULT, WRITE_FAILED, RULES_BROKEN = 7, 8, 9, 10, 11


def run(*args, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([PROGRAM, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE)


def ok(*args, stdin=b""):
    """The program's output; the test fails on a non-zero status."""
    r = run(*args, stdin=stdin)
    if r.returncode != 0:
        raise AssertionError(f"textcodec {' '.join(args)} exited {r.returncode}: {r.stderr.decode()}")
    return r.stdout


def trace_lines(stderr):
    return [line[len("trace: "):] for line in stderr.decode().splitlines() if line.startswith("trace: ")]


def samples():
    """Inputs for every codec: empty, short, every byte value, text with line
    ends and trailing white space, random bytes, and one of the repo's files."""
    rng = random.Random(SEED)
    with open(__file__, "rb") as f:
        own = f.read()
    return [
        b"",
        b"Man",
        bytes(range(256)),
        b"line one  \r\nline two\t\r\nno end \n bare\rCR~+%",
        bytes(rng.randrange(256) for _ in range(5000)),
        own,
    ]


def lines(encoded, separator):
    return [line for line in encoded.split(separator) if line]


class ShortForms(unittest.TestCase):
    """base64, qp and url, against independent tools where they agree."""

    def test_base64_lines_match_coreutils(self):
        for data in samples():
            for wrap in (None, 0, 64):
                with self.subTest(length=len(data), wrap=wrap):
                    flags = [] if wrap is None else ["-w", str(wrap)]
                    ours = ok("base64", *flags, stdin=data)
                    theirs = subprocess.run(["base64", *flags], input=data, capture_output=True, check=True).stdout
                    # Ours ends lines with CR LF and adds no final line end.
                    self.assertNotIn(b"\n", ours.replace(b"\r\n", b""))
                    self.assertEqual(lines(ours, b"\r\n"), lines(theirs, b"\n"))

    def test_base64_decodes_what_coreutils_encodes_and_back(self):
        for data in samples():
            with self.subTest(length=len(data)):
                theirs = subprocess.run(["base64"], input=data, capture_output=True, check=True).stdout
                self.assertEqual(ok("base64", "-d", stdin=theirs), data)
                ours = ok("base64", stdin=data).replace(b"\r", b"")
                decoded = subprocess.run(["base64", "-d"], input=ours, capture_output=True, check=True).stdout
                self.assertEqual(decoded, data)

    def test_base64_wrap_option_forms(self):
        data = bytes(range(200))
        expected = ok("EncodeBase64", "--lineWrap", "64", stdin=data)
        for flags in (["-w", "66"], ["-w66"], ["--wrap", "64"], ["--wrap=64"]):
            with self.subTest(flags=flags):
                self.assertEqual(ok("base64", *flags, stdin=data), expected)

    def test_qp_agrees_with_binascii_and_quopri(self):
        for data in samples():
            with self.subTest(length=len(data)):
                ours = ok("qp", stdin=data)
                self.assertLessEqual(max(len(line) for line in ours.split(b"\r\n")), 76)
                self.assertEqual(quopri.decodestring(ours), data)
                self.assertEqual(binascii.a2b_qp(ours), data)
                # Binary mode: Python escapes line ends too, so both sides
                # mean the same bytes by every character.
                self.assertEqual(ok("qp", "-d", stdin=binascii.b2a_qp(data, istext=False)), data)

    def test_url_agrees_with_urllib(self):
        for data in samples():
            with self.subTest(length=len(data)):
                ours = ok("url", stdin=data)
                self.assertEqual(urllib.parse.unquote_to_bytes(ours), data)
                if b"~" not in data:  # Python leaves "~" as it is; ours escapes it
                    self.assertEqual(ours, urllib.parse.quote_from_bytes(data, safe="").encode())
                self.assertEqual(ok("url", "-d", stdin=urllib.parse.quote_from_bytes(data).encode()), data)
        self.assertEqual(ok("url", stdin=b"~"), b"%7E")
        self.assertEqual(ok("url", "-d", stdin=b"a+b%20c"), b"a+b c")

    def test_file_pipe_and_dash_give_the_same_bytes(self):
        data = samples()[4]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "input")
            with open(path, "wb") as f:
                f.write(data)
            for form in (["base64"], ["qp"], ["url"]):
                with self.subTest(form=form):
                    from_pipe = ok(*form, stdin=data)
                    self.assertEqual(ok(*form, path), from_pipe)
                    self.assertEqual(ok(*form, "-", stdin=data), from_pipe)
                    with open(path, "rb") as redirected:  # standard input that is a regular file
                        r = subprocess.run([PROGRAM, *form], stdin=redirected, capture_output=True, check=True)
                    self.assertEqual(r.stdout, from_pipe)


class ByDeclaration(unittest.TestCase):
    """METHOD --PARAMETER VALUE: what the declarations say, nothing more."""

    def test_list_prints_the_registered_declarations(self):
        self.assertEqual(ok("--list").decode().splitlines(), [
            "EncodeBase64(data As String, lineWrap As Integer = 76) As String",
            "DecodeBase64(data As String, encoding as TextEncoding = nil) As String",
            "EncodeQuotedPrintable(data As String) As String",
            "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String",
            "EncodeURLComponent(data As String) As String",
            "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String",
        ])

    def test_short_forms_are_the_registered_methods(self):
        data = samples()[3]
        for short, encoder, decoder in (("base64", "EncodeBase64", "DecodeBase64"),
                                        ("qp", "EncodeQuotedPrintable", "DecodeQuotedPrintable"),
                                        ("url", "EncodeURLComponent", "DecodeURLComponent")):
            with self.subTest(short=short):
                encoded = ok(encoder, stdin=data)
                self.assertEqual(ok(short, stdin=data), encoded)
                self.assertEqual(ok(decoder, stdin=encoded), data)
                self.assertEqual(ok(short, "--decode", stdin=encoded), data)
                self.assertEqual(ok(decoder, "--encoding", "windows-1252", stdin=encoded), data)

    def test_left_out_integer_takes_the_declared_default(self):
        data = bytes(range(256)) * 2
        default = ok("EncodeBase64", stdin=data)
        self.assertEqual(default, ok("EncodeBase64", "--lineWrap", "76", stdin=data))
        self.assertEqual({len(line) for line in lines(default, b"\r\n")[:-1]}, {76})

    def test_integer_option_forms(self):
        data = b"any carnal pleasure"
        expected = b"YW55IGNh\r\ncm5hbCBw\r\nbGVhc3Vy\r\nZQ=="
        for flags in (["--lineWrap", "8"], ["--lineWrap=8"], ["--linewrap", "9"], ["--lineWrap", "-1", "--lineWrap", "8"]):
            with self.subTest(flags=flags):
                self.assertEqual(ok("EncodeBase64", *flags, stdin=data), expected)
        self.assertEqual(ok("EncodeBase64", "--lineWrap", "-8", stdin=data), b"YW55IGNhcm5hbCBwbGVhc3VyZQ==")

    def test_calls_any_plugin_by_its_declarations(self):
        self.assertIn("Repeat(text As String, times As Integer) As String",
                      ok("--plugin", FAKE_PLUGIN, "--list").decode())
        self.assertEqual(ok("--plugin", FAKE_PLUGIN, "Repeat", "--times", "3", stdin=b"ab"), b"ababab")

    def test_help_and_version(self):
        help_text = ok("--help").decode()
        self.assertTrue(help_text.startswith("usage: textcodec"))
        self.assertIn("--trace", help_text)
        self.assertEqual(ok("base64", "-h"), ok("--help"))
        self.assertRegex(ok("--version").decode(), r"^textcodec \d+\.\d+\.\d+\n$")


class Trace(unittest.TestCase):
    """--trace shows each lookup and host call of one run, in order."""

    def traced(self, *args, stdin):
        r = run("--trace", *args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, ok(*args, stdin=stdin))  # the trace changes nothing
        return trace_lines(r.stderr)

    def test_start_resolves_and_registers(self):
        log = self.traced("EncodeQuotedPrintable", stdin=b"")
        self.assertTrue(log[0].startswith("load "))
        self.assertEqual(log[1:10], [
            "resolve RegisterPluginVersion -> found",
            "RegisterPluginVersion(8)",
            "resolve PluginRegisterMethod -> found",
            "PluginRegisterMethod(EncodeBase64)",
            "PluginRegisterMethod(DecodeBase64)",
            "PluginRegisterMethod(EncodeQuotedPrintable)",
            "PluginRegisterMethod(DecodeQuotedPrintable)",
            "PluginRegisterMethod(EncodeURLComponent)",
            "PluginRegisterMethod(DecodeURLComponent)",
        ])

    def test_one_call_of_each_kind(self):
        encoder_calls = [
            "resolve QOVALockString -> found",
            "QOVALockString(s1) refs=2",
            "resolve QOVABuildString -> found",
            "QOVABuildString(nil, {n}) -> s2",
            "resolve QOVAUnlockString -> found",
            "QOVAUnlockString(s1) refs=1",
            "resolve QOVASetStringEncoding -> found",
            "QOVASetStringEncoding(s2, 0x0600)",
            "result s2 length={n} encoding=0x0600 US-ASCII refs=1",
            "released; live strings 0",
        ]

        def decoder_calls(n, shown, name, code):
            return [
                "resolve QOVALockString -> found",
                "QOVALockString(s1) refs=2",
                "resolve QOVABuildString -> found",
                f"QOVABuildString(nil, {n}) -> s2",
                "resolve QOVAUnlockString -> found",
                "QOVAUnlockString(s1) refs=1",
                "resolve QOVALoadGlobalMethod -> found",
                'QOVALoadGlobalMethod(nil, "DefineEncoding( s as String, enc as TextEncoding ) as String") -> found',
                f"DefineEncoding(s2, {shown}) -> s3",
                "QOVAUnlockString(s2) refs=0",
                f"result s3 length={n} encoding={code} {name} refs=1",
                "released; live strings 0",
            ]

        cases = [
            (["EncodeQuotedPrintable"], b"caf\xe9", "call EncodeQuotedPrintable(s1)",
             [line.format(n=6) for line in encoder_calls]),
            (["EncodeBase64", "--lineWrap", "4"], b"Man!", "call EncodeBase64(s1, 4)",
             [line.format(n=12) for line in encoder_calls]),
            (["DecodeURLComponent", "--encoding", "iso-8859-1"], b"caf%E9", "call DecodeURLComponent(s1, 0x0201 ISO-8859-1)",
             decoder_calls(4, "ISO-8859-1", "ISO-8859-1", "0x0201")),
            (["DecodeBase64"], b"TWFu", "call DecodeBase64(s1, nil)",
             decoder_calls(3, "nil", "none", "0xFFFF")),
        ]
        for args, data, call, after in cases:
            with self.subTest(args=args):
                log = self.traced(*args, stdin=data)
                start = log.index(call)
                self.assertEqual(log[start - 1], f"input s1 length={len(data)} from standard input")
                self.assertEqual(log[start + 1:], after)


class Errors(unittest.TestCase):
    """Every failure: its status, a message on stderr and nothing on stdout."""

    def check(self, args, status, message):
        if status < UNREADABLE:
            # Found before the input is read: standard input is a folder,
            # which a read would turn into an unreadable-input failure.
            folder = os.open(os.path.dirname(__file__), os.O_RDONLY)
            try:
                r = subprocess.run([PROGRAM, *args], stdin=folder, capture_output=True)
            finally:
                os.close(folder)
        else:
            r = run(*args, stdin=b"abc")
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(r.stderr.startswith(b"textcodec: "), r.stderr)
        self.assertIn(message, r.stderr.decode())

    def test_each_failure_has_its_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ([], USAGE, "no method given"),
                (["--bogus", "1", "EncodeBase64"], USAGE, "unrecognized option '--bogus'"),
                (["EncodeBase64", "--lineWrap", "12abc"], USAGE, '--lineWrap: "12abc" is not an integer'),
                (["EncodeBase64", "--lineWrap", "2147483648"], USAGE, "outside an Integer's range"),
                (["EncodeBase64", "--lineWrap"], USAGE, "option '--lineWrap' requires an argument"),
                (["EncodeBase64", "--data", "x"], USAGE, "--data is the input"),
                (["base64", "-d", "-w", "10"], USAGE, "base64 -d takes no -w"),
                (["qp", "-w", "10"], USAGE, "qp takes no -w"),
                (["base64", "-x"], USAGE, "invalid option -- 'x'"),
                (["-d"], USAGE, "no method given; -d belongs to a short form, as in textcodec base64 -d"),
                (["--trace=yes", "base64"], USAGE, "option '--trace' doesn't allow an argument"),
                (["base64", "a", "b"], USAGE, "b is one too many"),
                (["--plugin", FAKE_PLUGIN, "Repeat"], USAGE, "Repeat needs --times (an Integer)"),
                (["--plugin", os.path.join(tmp, "none.so"), "--list"], NOT_LOADABLE, "cannot open shared object file"),
                (["--plugin", __file__, "--list"], NOT_LOADABLE, "invalid ELF header"),
                (["--plugin", NO_ENTRY_PLUGIN, "--list"], NO_ENTRY, "exports no QOVAPluginMain"),
                (["EncodeBase65"], NO_METHOD, "no method EncodeBase65; the plug-in registers EncodeBase64, DecodeBase64,"),
                (["--plugin", FAKE_PLUGIN, "Pair"], NO_METHOD, "cannot call Pair"),
                (["DecodeBase64", "--encoding", "KOI8-R"], UNKNOWN_ENCODING, "unknown encoding KOI8-R; textcodec knows UTF-8,"),
                (["base64", os.path.join(tmp, "missing")], UNREADABLE, "No such file or directory"),
                (["base64", tmp], UNREADABLE, "Is a directory"),
                (["--plugin", FAKE_PLUGIN, "Nothing"], NIL_RESULT, "Nothing returned nil for an input of 3 bytes"),
                (["--plugin", FAKE_PLUGIN, "Scribble"], RULES_BROKEN, "written outside its text"),
                (["base64", "-o", "/dev/full"], WRITE_FAILED, "cannot write /dev/full: No space left on device"),
                (["base64", "-o", os.path.join(tmp, "no", "such", "folder")], WRITE_FAILED, "No such file or directory"),
            ]
            for args, status, message in cases:
                with self.subTest(args=args):
                    self.check(args, status, message)
            self.assertEqual(os.listdir(tmp), [])
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))

    def test_full_standard_output(self):
        with open("/dev/full", "wb") as full:
            r = run("base64", stdin=b"Man", stdout=full)
        self.assertEqual(r.returncode, WRITE_FAILED)
        self.assertIn(b"cannot write standard output: No space left on device", r.stderr)

    def test_input_too_long_for_a_method_without_a_cut_rule(self):
        # A foreign method gets its input in one host string: a file longer
        # than one holds is refused by name before any call.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "sparse")
            with open(path, "wb") as f:
                f.truncate(MAX_HOST_STRING + 1)  # sparse: no disk, no memory
            r = run("--trace", "--plugin", FAKE_PLUGIN, "Repeat", "--times", "1", path)
            self.assertEqual(r.returncode, TOO_LONG)
            self.assertIn(f"{path} holds {MAX_HOST_STRING + 1} bytes; a host string holds at most {MAX_HOST_STRING}",
                          r.stderr.decode())
            self.assertFalse([line for line in trace_lines(r.stderr) if "Lock" in line or line.startswith("call")])

    def test_messages(self):
        with tempfile.TemporaryDirectory() as tmp:
            locked = os.path.join(tmp, "locked")
            os.mkdir(locked, 0o500)
            cases = [
                (["base64", "-w", "abc"], "-w: invalid wrap size: 'abc'"),
                (["base64", "--wrap=-5"], "--wrap: invalid wrap size: '-5'"),
                (["base64", "-w", "8k"], "-w: invalid wrap size: '8k'"),
                (["--plugin=", "base64"], "--plugin needs the path of a plug-in, not an empty one"),
                (["base64", "-o", ""], "-o needs a file name, not an empty one"),
                (["--frobnicate", "base64"], "unrecognized option '--frobnicate'"),
                (["--l", "base64"], "option '--l' is ambiguous"),
                (["-w", "8"], "no method given; -w belongs to a short form, as in textcodec base64 -w"),
                (["EncodeBase64", "-d"], "EncodeBase64 takes no -d: it belongs to the short forms"),
                (["base64", "-o", tmp], "cannot write " + tmp + ": Is a directory"),
            ]
            if os.geteuid() != 0:  # root writes anywhere
                cases.append((["base64", "-o", os.path.join(locked, "out")],
                              "cannot make a new file in the folder " + locked))
            for args, message in cases:
                with self.subTest(args=args):
                    self.check(args, WRITE_FAILED if "cannot write" in message else USAGE, message)
            os.chmod(locked, 0o700)
            self.assertEqual(sorted(os.listdir(tmp)), ["locked"])
            self.assertEqual(os.listdir(locked), [])

    def test_option_habits(self):
        data = bytes(range(256))
        encoded = ok("base64", stdin=data)
        for args in (["-d", "base64"], ["BASE64", "-d"], ["Base64", "--dec"], ["base64", "-d", "-i"],
                     ["base64", "--ignore-garbage", "--decode"]):
            with self.subTest(args=args):
                self.assertEqual(ok(*args, stdin=encoded), data)
        self.assertEqual(ok("base64", "--wr=0", stdin=data), ok("base64", "-w", "0", stdin=data))
        for cols, same_as in (("0007", "4"), ("+8", "8"), (" 8", "8"), ("-0", "0"), ("99999999999999999999", "0")):
            with self.subTest(cols=cols):
                self.assertEqual(ok("base64", "-w", cols, stdin=data), ok("base64", "-w", same_as, stdin=data))


class Output(unittest.TestCase):
    """-o FILE: replaced whole or left alone."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.path = os.path.join(self.tmp, "out")

    def write_old(self, mode):
        with open(self.path, "wb") as f:
            f.write(b"old")
        os.chmod(self.path, mode)

    def read(self, path=None):
        with open(path or self.path, "rb") as f:
            return f.read()

    def test_new_file_gets_the_usual_mode(self):
        mask = os.umask(0o022)
        os.umask(mask)
        ok("base64", "-o", self.path, stdin=b"Man")
        self.assertEqual(self.read(), b"TWFu")
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o666 & ~mask)

    def test_existing_file_is_replaced_keeping_its_mode(self):
        self.write_old(0o640)
        ok("url", "--output", self.path, stdin=b"a b")
        self.assertEqual(self.read(), b"a%20b")
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.tmp), ["out"])

    def test_failed_run_leaves_the_file_alone(self):
        self.write_old(0o644)
        for args in (["--plugin", FAKE_PLUGIN, "Nothing"], ["--plugin", FAKE_PLUGIN, "Scribble"],
                     ["DecodeBase64", "--encoding", "EBCDIC"], ["base64", os.path.join(self.tmp, "missing")]):
            with self.subTest(args=args):
                self.assertNotEqual(run(*args, "-o", self.path, stdin=b"abc").returncode, 0)
                self.assertEqual(self.read(), b"old")
                self.assertEqual(os.listdir(self.tmp), ["out"])

    def test_write_failing_partway_leaves_the_file_alone(self):
        self.write_old(0o644)

        def small_files():  # writes past 1000 bytes fail with EFBIG
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        r = subprocess.run([PROGRAM, "url", "-o", self.path], input=bytes(1000), capture_output=True,
                           preexec_fn=small_files)
        self.assertEqual(r.returncode, WRITE_FAILED, r.stderr)
        self.assertIn(b"File too large", r.stderr)
        self.assertEqual(self.read(), b"old")
        self.assertEqual(os.listdir(self.tmp), ["out"])

    def test_symbolic_link_stays_a_link(self):
        self.write_old(0o644)
        link = os.path.join(self.tmp, "link")
        os.symlink("out", link)
        ok("base64", "-o", link, stdin=b"Man")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(), b"TWFu")

    def test_output_may_be_the_input(self):
        with open(self.path, "wb") as f:
            f.write(b"Man")
        ok("base64", "-o", self.path, self.path)
        self.assertEqual(self.read(), b"TWFu")


class BigInputs(unittest.TestCase):
    """Inputs of many megabytes, and a result too long for a host string."""

    def test_large_file_and_pipe(self):
        rng = random.Random(SEED)
        data = rng.randbytes(24 << 20)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "big")
            with open(path, "wb") as f:
                f.write(data)
            ours = ok("base64", "-w", "0", path)
            theirs = subprocess.run(["base64", "-w", "0", path], capture_output=True, check=True).stdout
            self.assertEqual(ours, theirs)
            self.assertEqual(ok("base64", "-d", stdin=ours), data)
            for form in ("qp", "url"):
                with self.subTest(form=form):
                    encoder = subprocess.Popen([PROGRAM, form, path], stdout=subprocess.PIPE)
                    decoded = subprocess.run([PROGRAM, form, "-d"], stdin=encoder.stdout, capture_output=True)
                    encoder.stdout.close()
                    self.assertEqual(encoder.wait(), 0)
                    self.assertEqual(decoded.returncode, 0, decoded.stderr)
                    self.assertTrue(decoded.stdout == data)

def with_env(**extra):
    env = dict(os.environ)
    env.update({k: str(v) for k, v in extra.items()})
    return env


class Streaming(unittest.TestCase):
    """The input goes through the method in pieces cut by the method's rule:
    the bytes are those of one call on the whole input, whatever the piece
    size (TEXTCODEC_PIECE_BYTES), down to one byte."""

    FORMS = [["base64", "-w", "0"], ["base64", "-w", "8"], ["base64"], ["base64", "-d"],
             ["qp"], ["qp", "-d"], ["url"], ["url", "-d"]]
    PIECES = [1, 2, 3, 4, 5, 7, 13, 64, 1000]

    def inputs(self):
        rng = random.Random(SEED)
        # Bytes the cut rules look at, crowded together: escapes, soft
        # breaks, line ends, white space, padding.
        crowded = bytes(rng.choice(b"=%\r\n \tAf0+/\x00\xff") for _ in range(3000))
        binary = rng.randbytes(3000)
        return [
            b"", crowded, binary,
            ok("base64", "-w", "12", stdin=binary) + b"\r\n", ok("qp", stdin=binary), ok("url", stdin=binary),
            ok("base64", stdin=binary[:1000]) + b"\r\n=\r\nafter the end",
            b"=41=\r\n=3D=\n=XY" * 50 + b"%41%%4%" * 50,
            b"Unix text: = signs,  spaces  \tand bare line ends \n" * 60,  # soft breaks are the cuts
        ]

    def test_pieces_give_the_bytes_of_one_call(self):
        for data in self.inputs():
            for form in self.FORMS:
                whole = ok(*form, stdin=data)
                for piece in self.PIECES:
                    with self.subTest(form=form, length=len(data), piece=piece):
                        r = subprocess.run([PROGRAM, *form], input=data, capture_output=True,
                                           env=with_env(TEXTCODEC_PIECE_BYTES=piece))
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertTrue(r.stdout == whole)

    def test_a_long_input_is_many_calls(self):
        data = random.Random(SEED).randbytes(100000)
        r = subprocess.run([PROGRAM, "--trace", "base64", "-o", "/dev/null"], input=data, capture_output=True,
                           env=with_env(TEXTCODEC_PIECE_BYTES=4096))
        calls = [line for line in trace_lines(r.stderr) if line.startswith("input ")]
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(len(calls), 20)
        self.assertEqual(sum(int(line.split("length=")[1].split()[0]) for line in calls), len(data))


class Faults(unittest.TestCase):
    """Signals, long names and failures in the middle of a stream."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.path = os.path.join(self.tmp, "out")
        with open(self.path, "wb") as f:
            f.write(b"old")

    def read(self, path=None):
        with open(path or self.path, "rb") as f:
            return f.read()

    def test_signal_removes_the_new_file_and_keeps_its_status(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([PROGRAM, "base64", "-o", self.path], stdin=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                p.stdin.write(bytes(5 << 20))  # more than a piece: part of it is written
                p.stdin.flush()
                # Wait for the new file beside FILE to be there and hold data.
                for _ in range(2000):
                    others = [n for n in os.listdir(self.tmp) if n != "out"]
                    if others and os.path.getsize(os.path.join(self.tmp, others[0])) > 0:
                        break
                    time.sleep(0.005)
                self.assertTrue(others, "no new file appeared")
                p.send_signal(sig)
                self.assertEqual(p.wait(), -sig)
                p.stdin.close()
                p.stderr.close()
                self.assertEqual(os.listdir(self.tmp), ["out"])
                self.assertEqual(self.read(), b"old")

    def test_any_name_the_file_system_takes(self):
        for length in (1, 200, 239, 255):
            with self.subTest(length=length):
                path = os.path.join(self.tmp, "n" * length)
                ok("base64", "-o", path, stdin=b"Man")
                self.assertEqual(self.read(path), b"TWFu")
                os.unlink(path)
        r = run("base64", "-o", os.path.join(self.tmp, "n" * 256), stdin=b"Man")
        self.assertEqual(r.returncode, WRITE_FAILED)
        self.assertIn(b"File name too long", r.stderr)
        self.assertEqual(os.listdir(self.tmp), ["out"])

    def test_failure_in_the_middle_of_a_stream(self):
        def small_files():  # writes past 1000 bytes fail with EFBIG
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        env = with_env(TEXTCODEC_PIECE_BYTES=300)  # every zero becomes "%00": the fourth piece fails
        r = subprocess.run([PROGRAM, "url", "-o", self.path], input=bytes(3000), capture_output=True,
                           preexec_fn=small_files, env=env)
        self.assertEqual(r.returncode, WRITE_FAILED, r.stderr)
        self.assertNotIn(b"incomplete", r.stderr)
        self.assertEqual(self.read(), b"old")
        self.assertEqual(os.listdir(self.tmp), ["out"])

        stdout_path = os.path.join(self.tmp, "stdout")
        with open(stdout_path, "wb") as stdout:
            r = subprocess.run([PROGRAM, "url"], input=bytes(3000), stdout=stdout, stderr=subprocess.PIPE,
                               preexec_fn=small_files, env=env)
        self.assertEqual(r.returncode, WRITE_FAILED, r.stderr)
        self.assertIn(b"textcodec: cannot write standard output: File too large\n"
                      b"textcodec: standard output is incomplete: 1000 bytes were written before the failure",
                      r.stderr)
        self.assertEqual(self.read(stdout_path), b"%00" * 333 + b"%")


class SizeLimits(unittest.TestCase):
    """Any size streams in bounded memory; what cannot be done fails clearly."""

    def sparse(self, size, tail=b""):
        path = os.path.join(self.tmp, f"sparse-{size}")
        with open(path, "wb") as f:
            f.truncate(size - len(tail))
            f.seek(size - len(tail))
            f.write(tail)
        return path

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_five_gibibytes_stream_through(self):
        size = 5 << 30  # past every 32-bit offset and length
        path = self.sparse(size)
        r = run("--trace", "base64", "-w", "0", "-o", "/dev/null", path)
        self.assertEqual(r.returncode, 0, r.stderr[-500:])
        log = trace_lines(r.stderr)

        def total(prefix):
            return sum(int(line.split("length=")[1].split()[0]) for line in log if line.startswith(prefix))

        self.assertEqual(total("input "), size)
        self.assertEqual(total("result "), (size + 2) // 3 * 4)

    @needs_address_space_limits
    def test_a_long_pipe_streams_in_a_small_address_space(self):
        # 96 MiB through encoder and decoder, each held to 48 MiB of address
        # space (program, libraries and heap): the old whole-input design
        # needed several times the input.
        def small_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (48 << 20, 48 << 20))

        size = 96 << 20
        zeros_then_random = f"head -c {size - (1 << 20)} /dev/zero; head -c {1 << 20} /dev/urandom"
        text_lines = f"yes 'a line of Unix text = with = signs and  spaces  ' | head -c {size}"
        for source, encoder, decoder in ((zeros_then_random, ["base64"], ["base64", "-d"]),
                                         (zeros_then_random, ["url"], ["url", "-d"]),
                                         (text_lines, ["qp"], ["qp", "-d"])):
            with self.subTest(form=encoder[0]):
                # tee keeps a digest of what went in, beside the pipeline.
                script = (f"(set +o pipefail; {source}) | tee >(sha256sum >&3) | {PROGRAM} {' '.join(encoder)} | "
                          f"{PROGRAM} {' '.join(decoder)} | sha256sum")
                r = subprocess.run(["bash", "-c", f"set -o pipefail; {{ {script}; }} 3>&1"],
                                   capture_output=True, preexec_fn=small_address_space)
                self.assertEqual(r.returncode, 0, r.stderr)
                digests = r.stdout.split(b"\n")
                self.assertEqual(len(set(d.split()[0] for d in digests if d)), 1, r.stdout)

    @needs_address_space_limits
    def test_out_of_memory_is_a_message_and_a_status(self):
        # Under a limit on the address space: an endless /dev/zero streams
        # until the reader stops it, and a piece that holds no cut (spaces
        # give the quoted-printable encoder no line end and no soft break it
        # can cut at) fails by name.
        def small_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (96 << 20, 96 << 20))

        p = subprocess.Popen([PROGRAM, "base64", "/dev/zero"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=small_address_space)
        got = 0
        while got < (200 << 20):
            got += len(p.stdout.read(1 << 20))
        p.stdout.close()
        self.assertEqual(p.wait(), -signal.SIGPIPE, p.stderr.read())
        p.stderr.close()

        out = os.path.join(self.tmp, "out")
        spaces = subprocess.Popen(["bash", "-c", "head -c 256M /dev/zero | tr '\\0' ' '"], stdout=subprocess.PIPE)
        r = subprocess.run([PROGRAM, "qp", "-o", out], stdin=spaces.stdout, capture_output=True,
                           preexec_fn=small_address_space)
        spaces.stdout.close()
        spaces.wait()
        self.assertEqual(r.returncode, TOO_LONG, r.stderr)
        self.assertRegex(r.stderr.decode(), r"^textcodec: no memory to hold \d+ bytes of standard input"
                         " that hold no place to cut them\n$")
        self.assertEqual(os.listdir(self.tmp), [])


class Install(unittest.TestCase):
    """cmake --install: the program finds its plug-in in the installed layout."""

    def test_installed_program_finds_its_plugin(self):
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "prefix")
            subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["TEXTCODEC_BUILD_DIR"],
                            "--prefix", prefix], check=True, capture_output=True)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "textcodecs", "textcodecs.so")))
            moved = os.path.join(tmp, "moved")
            os.rename(prefix, moved)  # the layout, not the prefix, is what counts
            program = os.path.join(moved, "bin", "textcodec")
            r = subprocess.run([program, "--trace", "base64"], input=b"Man", capture_output=True)
            self.assertEqual((r.returncode, r.stdout), (0, b"TWFu"), r.stderr)
            self.assertEqual(trace_lines(r.stderr)[0],
                             f"load {os.path.join(moved, 'bin')}/../lib/textcodecs/textcodecs.so")


if __name__ == "__main__":
    unittest.main()
