"""The nimbrel module against the command line: bytes, buffers, streams, files,
threads and errors."""

import concurrent.futures
import json
import mmap
import os
import pathlib
import threading

import pytest

import nimbrel
from conftest import RULES_OPTIONS, flags_of, leftovers, run_cli

SALT = "python tests"

FLAG_SETS = [
    {},
    {"providers": True},
    {"keep_acc": True},
    {"providers": True, "keep_acc": True},
    {"all_fields": True},
]


def cli_tree(binary, src, dst, **flags):
    r = run_cli(binary, "-salt", SALT, *flags_of(**flags), "-ext", "*", "-o", dst, src)
    return r.stderr.decode()


@pytest.mark.parametrize("flags", FLAG_SETS, ids=lambda f: ",".join(f) or "default")
def test_process_equals_command_line_on_sample_corpus(binary, sample_dir, sample_files, tmp_path, flags):
    cli_tree(binary, sample_dir, tmp_path, **flags)
    d = nimbrel.Deidentifier(SALT, **flags)
    for f in sample_files:
        expected = tmp_path / f.relative_to(sample_dir)
        if expected.exists():
            assert d.process(f.read_bytes()) == expected.read_bytes(), f
        else:
            with pytest.raises(nimbrel.Error):
                d.process(f.read_bytes())


def test_process_equals_command_line_on_real_corpus(binary, real_corpus, tmp_path):
    log = cli_tree(binary, real_corpus, tmp_path)
    d = nimbrel.Deidentifier(SALT)
    files = [p for p in sorted(real_corpus.rglob("*")) if p.is_file()]
    assert files
    for f in files:
        expected = tmp_path / f.relative_to(real_corpus)
        if expected.exists():
            assert d.process(f.read_bytes()) == expected.read_bytes(), f
        else:
            with pytest.raises(nimbrel.Error) as e:
                d.process(f.read_bytes())
            assert f"ERR {f}: {e.value}" in log


@pytest.fixture(scope="module")
def message(sample_files):
    return b"".join(f.read_bytes() for f in sample_files[:40])


def test_every_buffer_type_gives_the_same_bytes(message, tmp_path):
    d = nimbrel.Deidentifier(SALT)
    expected = d.process(message)
    path = tmp_path / "m.hl7"
    path.write_bytes(message)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mm:
        assert d.process(mm) == expected
    assert d.process(bytearray(message)) == expected
    assert d.process(memoryview(message)) == expected
    # A contiguous slice is read in place from its offset.
    assert d.process(memoryview(b"xx" + message)[2:]) == expected
    assert type(d.process(bytearray(message))) is bytes


def test_salt_as_str_is_its_utf8_bytes(message):
    assert nimbrel.Deidentifier("sälz").process(message) == nimbrel.Deidentifier("sälz".encode()).process(message)
    assert nimbrel.Deidentifier("a").process(message) != nimbrel.Deidentifier("b").process(message)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: nimbrel.Deidentifier(""), nimbrel.SaltError, "no salt: the salt is empty"),
        (lambda: nimbrel.Deidentifier(b""), nimbrel.SaltError, "no salt: the salt is empty"),
        (lambda: nimbrel.Deidentifier(SALT).process(b"no message here\r"), nimbrel.NoMessageError,
         "no HL7 message found, nothing written"),
        (lambda: nimbrel.Deidentifier(SALT).process(b""), nimbrel.NoMessageError,
         "no HL7 message found, nothing written"),
        (lambda: nimbrel.Deidentifier(SALT).stream().finish(), nimbrel.NoMessageError,
         "no HL7 message found, nothing written"),
    ],
)
def test_library_errors_raise_their_classes(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == text
    assert isinstance(e.value, nimbrel.Error)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d: d.process("MSH|^~\\&|a\r"), TypeError),  # text is not bytes
        (lambda d: d.process(memoryview(b"MSH|^~\\&|a\rPID|1\r")[::2]), BufferError),  # not contiguous
        (lambda d: d.process(None), TypeError),
        (lambda d: nimbrel.Deidentifier(42), TypeError),
        (lambda d: nimbrel.Deidentifier(SALT, True), TypeError),  # the options are keywords
    ],
)
def test_wrong_arguments_raise_python_errors(call, error):
    with pytest.raises(error):
        call(nimbrel.Deidentifier(SALT))


def test_error_classes_and_the_salt_stay_hidden():
    assert issubclass(nimbrel.NoMessageError, nimbrel.Error)
    assert issubclass(nimbrel.SaltError, ValueError)
    assert issubclass(nimbrel.OutOfMemoryError, MemoryError)
    assert issubclass(nimbrel.FileError, OSError)
    d = nimbrel.Deidentifier("top secret", providers=True)
    assert "top secret" not in repr(d)
    assert (d.providers, d.keep_acc, d.all_fields) == (True, False, False)
    import pickle

    with pytest.raises(TypeError):
        pickle.dumps(d)


def test_stream_in_pieces_equals_one_call(message):
    d = nimbrel.Deidentifier(SALT, all_fields=True)
    expected = d.process(message)
    s = d.stream()
    for size in range(1, 17):
        got = b"".join(s.feed(message[k:k + size]) for k in range(0, len(message), size)) + s.finish()
        assert got == expected, size  # the same stream, reused input after input


def test_stream_after_an_error_starts_over(message):
    s = nimbrel.Deidentifier(SALT).stream()
    assert s.feed(b"nothing\r") == b""
    with pytest.raises(nimbrel.NoMessageError):
        s.finish()
    assert s.feed(memoryview(message)) + s.finish() == nimbrel.Deidentifier(SALT).process(message)


def test_process_file_writes_what_the_command_line_writes(binary, sample_files, tmp_path):
    d = nimbrel.Deidentifier(SALT)
    src = sample_files[0]
    dst = tmp_path / "out.hl7"
    d.process_file(src, dst)
    assert dst.read_bytes() == run_cli(binary, "-salt", SALT, src).stdout
    assert oct(dst.stat().st_mode & 0o777) == oct(0o644 & ~current_umask())
    # Replacing keeps the permission bits of the file replaced.
    dst.chmod(0o600)
    d.process_file(os.fsencode(src), str(dst))
    assert dst.stat().st_mode & 0o777 == 0o600
    assert leftovers(tmp_path) == []


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize(
    "src_text, error, in_text",
    [
        (None, nimbrel.FileError, "open: No such file or directory"),
        (b"no message\r", nimbrel.NoMessageError, "no HL7 message found, nothing written"),
    ],
)
def test_process_file_failure_leaves_the_destination_alone(tmp_path, src_text, error, in_text):
    src = tmp_path / "in.hl7"
    if src_text is not None:
        src.write_bytes(src_text)
    dst = tmp_path / "out.hl7"
    dst.write_bytes(b"old")
    with pytest.raises(error) as e:
        nimbrel.Deidentifier(SALT).process_file(src, dst)
    assert str(e.value) == f"{src}: {in_text}"
    assert dst.read_bytes() == b"old"
    assert leftovers(tmp_path) == []


def test_process_file_into_a_missing_directory_fails(message, tmp_path):
    src = tmp_path / "in.hl7"
    src.write_bytes(message)
    with pytest.raises(nimbrel.FileError) as e:
        nimbrel.Deidentifier(SALT).process_file(src, tmp_path / "no" / "out.hl7")
    assert str(tmp_path / "no") in str(e.value)


def test_process_file_is_never_seen_half_written(message, tmp_path):
    big = message * max(1, (8 << 20) // len(message))
    src = tmp_path / "big.hl7"
    src.write_bytes(big)
    dst = tmp_path / "out.hl7"
    dst.write_bytes(b"old")
    d = nimbrel.Deidentifier(SALT)
    expected = d.process(big)
    seen = set()
    for _ in range(3):
        writer = threading.Thread(target=d.process_file, args=(src, dst))
        writer.start()
        while writer.is_alive():
            seen.add(dst.read_bytes())
        writer.join()
        seen.add(dst.read_bytes())
    assert seen <= {b"old", expected}
    assert dst.read_bytes() == expected
    assert leftovers(tmp_path) == []


def test_four_threads_on_one_deidentifier_give_the_bytes_of_one(sample_files):
    d = nimbrel.Deidentifier(SALT, providers=True)
    inputs = [f.read_bytes() for f in sample_files] * 4

    def one(data):
        try:
            return d.process(data)
        except nimbrel.NoMessageError as e:
            return str(e)

    expected = [one(x) for x in inputs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for _ in range(3):
            assert list(pool.map(one, inputs)) == expected


def test_version_stubs_and_docstrings():
    assert nimbrel.__version__ == "1.0.0"
    package = pathlib.Path(nimbrel.__file__).parent
    assert (package / "py.typed").is_file()
    stubs = (package / "_nimbrel.pyi").read_text()
    for name in nimbrel.__all__:
        assert name in stubs, name
    for obj in (nimbrel, nimbrel.Deidentifier, nimbrel.Deidentifier.process, nimbrel.Deidentifier.stream,
                nimbrel.Deidentifier.process_file, nimbrel.Stream.feed, nimbrel.Stream.finish, nimbrel.Error):
        assert obj.__doc__ and obj.__doc__.strip(), obj


@pytest.mark.parametrize("kwargs", [
    {"profile": "safe-harbor"},
    {"rules": RULES_OPTIONS["rules"], "rules_name": RULES_OPTIONS["rules_name"]},
    {**RULES_OPTIONS, "providers": True},
], ids=["profile", "rules", "both"])
def test_profile_and_rules_equal_the_command_line(binary, sample_dir, tmp_path, kwargs):
    r = run_cli(binary, "-salt", SALT, *flags_of(**kwargs), "-ext", "*", "-o", tmp_path, sample_dir)
    assert r.returncode in (0, 1), r.stderr
    d = nimbrel.Deidentifier(SALT, **kwargs)
    plain = nimbrel.Deidentifier(SALT)
    changed = 0
    for expected in (p for p in tmp_path.rglob("*") if p.is_file()):
        data = (sample_dir / expected.relative_to(tmp_path)).read_bytes()
        got = d.process(data)
        assert got == expected.read_bytes(), expected
        try:
            changed += got != plain.process(data)
        except nimbrel.NoMessageError:  # a profile's rules may list a segment that makes a message
            changed += 1
    assert changed > 0, "the settings changed nothing: the test shows no difference"


@pytest.mark.parametrize(
    "rules, args",
    [("[fields]\nbogus\n", []), ("[fields]\nPID-3 = \"nonsense\"\n", []), ("", ["-profile", "nope"])],
)
def test_bad_rules_raise_rules_error_with_the_command_lines_text(binary, tmp_path, rules, args):
    path = tmp_path / "site.toml"
    path.write_text(rules)
    cli = run_cli(binary, "-salt", SALT, *(args or ["-rules", path]), "-", input=b"MSH|^~\\&|a\r")
    assert cli.returncode == 2
    kwargs = {"profile": args[1]} if args else {"rules": rules, "rules_name": str(path)}
    with pytest.raises(nimbrel.RulesError) as e:
        nimbrel.Deidentifier(SALT, **kwargs)
    assert isinstance(e.value, nimbrel.Error) and isinstance(e.value, ValueError)
    assert cli.stderr.decode() == f"nimbrel: {e.value}\n"


def library_part(report_text):
    """The library's sections of a -report document (or all of Report.json())."""
    import json

    doc = json.loads(report_text)
    return {k: v for k, v in doc.items() if k not in ("format", "program", "version", "started", "ended",
                                                      "dry_run", "error", "options", "files")}


def test_report_equals_the_command_lines_counts(binary, sample_dir, sample_files, tmp_path):
    cli = run_cli(binary, "-salt", SALT, "-profile", "safe-harbor", "-report", tmp_path / "r.json",
                  "-ext", "*", "-o", tmp_path / "out", sample_dir)
    assert cli.stderr.decode().endswith(f"nimbrel: {len(sample_files) - 2} files ok, 2 errors\n"), cli.stderr
    d = nimbrel.Deidentifier(SALT, profile="safe-harbor")
    whole, a, b = nimbrel.Report(), nimbrel.Report(), nimbrel.Report()
    for k, f in enumerate(sample_files):
        try:
            d.process(f.read_bytes(), report=whole)
        except nimbrel.NoMessageError:
            pass
        s = d.stream(report=a if k % 2 else b)  # a stream adds at finish(), failed or not
        s.feed(f.read_bytes())
        try:
            s.finish()
        except nimbrel.NoMessageError:
            pass
    a.merge(b)
    expected = library_part((tmp_path / "r.json").read_text())
    assert library_part(whole.json()) == expected
    assert library_part(a.json()) == expected
    assert whole.totals["messages"] == expected["messages"] > 0
    with pytest.raises(ValueError):
        a.merge(a)
    with pytest.raises(nimbrel.Error):
        nimbrel.Report().json()  # no rules to show yet
    assert library_part(nimbrel.Report().json(d))["messages"] == 0


def test_salt_of_any_bytes_like_and_no_object_pickles(message):
    import array
    import pickle

    d = nimbrel.Deidentifier(SALT)
    expected = d.process(message)
    for salt in (bytearray(SALT.encode()), memoryview(SALT.encode())):
        assert nimbrel.Deidentifier(salt).process(message) == expected
    assert d.process(array.array("B", message)) == expected
    for obj in (d, d.stream(), nimbrel.Report()):
        with pytest.raises(TypeError, match="holds the salt"):
            pickle.dumps(obj)


def test_process_file_paths_and_file_errors(message, tmp_path):
    d = nimbrel.Deidentifier(SALT)
    src = tmp_path / os.fsdecode(b"lat\xe9.hl7")
    src.write_bytes(message)
    for given in (os.fsencode(src), str(src), src):
        dst = tmp_path / os.fsdecode(b"out\xe9.hl7")
        d.process_file(given, os.fsencode(dst))
        assert dst.read_bytes() == d.process(message)
    with pytest.raises(nimbrel.FileError, match="the destination path is empty"):
        d.process_file(src, "")
    missing = tmp_path / os.fsdecode(b"gone\xe9.hl7")
    with pytest.raises(nimbrel.FileError) as e:
        d.process_file(missing, tmp_path / "out.hl7")
    assert (e.value.errno, e.value.strerror, e.value.filename) == (2, os.strerror(2), str(missing))
    assert str(e.value) == str(os.fsencode(missing))[2:-1] + ": open: No such file or directory"
    with pytest.raises(nimbrel.FileError) as e:
        d.process_file(src, tmp_path / "no" / "out.hl7")
    assert e.value.errno == 2 and e.value.filename == str(tmp_path / "no" / "out.hl7")


def test_process_many_equals_one_call_each(sample_files):
    d = nimbrel.Deidentifier(SALT, providers=True)
    inputs = [f.read_bytes() for f in sample_files[:60] if "edge" not in f.parts]
    expected = [d.process(x) for x in inputs]
    mixed = [bytearray(x) if k % 3 == 0 else memoryview(x) if k % 3 == 1 else x for k, x in enumerate(inputs)]
    one, many = nimbrel.Report(), nimbrel.Report()
    for x in inputs:
        d.process(x, report=one)
    assert d.process_many(iter(mixed), report=many) == expected
    assert many.json() == one.json()
    assert d.process_many([]) == []
    with pytest.raises(nimbrel.NoMessageError, match="^element 2: no HL7 message found"):
        d.process_many(inputs[:2] + [b"nothing"] + inputs[2:4])
    with pytest.raises(TypeError):
        d.process_many(inputs[:2] + ["text"])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        assert list(pool.map(d.process_many, [inputs] * 8)) == [expected] * 8


def test_help_shows_python_signatures_once():
    import pydoc

    text = pydoc.render_doc(nimbrel.Deidentifier, renderer=pydoc.plaintext)
    assert "handle" not in text and "anonymous namespace" not in text and "pybind11::" not in text
    for signature in ("process(data: Buffer, *, report: Report | None = None) -> bytes",
                      "stream(*, report: Report | None = None) -> Stream", "process_many(buffers: Iterable[Buffer]",
                      "Deidentifier(salt: str | bytes, *, providers: bool = False"):
        assert text.count(signature) == 1, signature
    assert "feed(chunk: Buffer) -> bytes" in pydoc.render_doc(nimbrel.Stream, renderer=pydoc.plaintext)


@pytest.mark.parametrize("call", [
    lambda m: nimbrel.Deidentifier("top secret", profile=1),
    lambda m: nimbrel.Deidentifier("top secret", providers="yes"),
    lambda m: nimbrel.Deidentifier("top secret").process(m, report=3),
    lambda m: nimbrel.Deidentifier("top secret").process_many([m], report="r"),
    lambda m: nimbrel.Deidentifier("top secret").stream(report=m),
    lambda m: nimbrel.Deidentifier("top secret").process_many(m.decode()),
    lambda m: nimbrel.Deidentifier("top secret", True),
    lambda m: nimbrel.Deidentifier("top secret", provider=True),
], ids=["profile", "flag", "process", "process_many", "stream", "text", "positional", "unknown"])
def test_a_wrong_argument_names_neither_the_salt_nor_the_message(call):
    m = b"MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\rPID|1||12345^^^H||QUOKKA^ZED\r"
    with pytest.raises(TypeError) as e:
        call(m)
    assert "top secret" not in str(e.value) and "QUOKKA" not in str(e.value), e.value
    assert any(w in str(e.value) for w in ("must be", "bytes-like", "keywords", "no option")), e.value


def test_permuted_identifiers_follow_into_reports_and_counts(binary, tmp_path):
    """[identifiers] mode = "permute" from Python: the command line's bytes, the
    report's mode and counts, and the object's count of small shapes."""
    rules = '[identifiers]\nmode = "permute"\n'
    message = b"MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.5\rPID|1||4455^^^H~44556677^^^H||DOE^JOHN\r"
    d = nimbrel.Deidentifier(SALT, rules=rules)
    report = nimbrel.Report()
    out = d.process(message, report=report)
    path = tmp_path / "permute.toml"
    path.write_text(rules)
    assert out == run_cli(binary, "-salt", SALT, "-rules", path, "-", input=message).stdout
    assert json.loads(report.json(d))["identifiers"] == {"mode": "permute", "permuted": 2, "small_domain": 1}
    assert d.small_shape_identifiers == 1
    assert nimbrel.Deidentifier(SALT).process(message) != out
