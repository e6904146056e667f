"""nimbrel.dask on a real distributed.LocalCluster of worker processes, against
`nimbrel -o` on the same tree."""

import logging
import os
import pathlib
import re
import shutil
import signal
import threading
import time

import dask
import pytest

distributed = pytest.importorskip("distributed")
dask_bag = pytest.importorskip("dask.bag")

import nimbrel  # noqa: E402
from nimbrel.dask import (  # noqa: E402
    ElementError, SaltFile, TreeSummary, deidentify_bag, deidentify_tree, failures)
from conftest import RULES_OPTIONS, flags_of, leftovers, run_cli, tree_bytes  # noqa: E402

SALT = "dask tests"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as c:
        yield c


def make_tree(sample_files, sample_dir, root, copies=1):
    """The sample corpus under several directories and extensions, with files
    that no default extension takes and a file without any message."""
    for k in range(copies):
        for n, f in enumerate(sample_files):
            rel = f.relative_to(sample_dir)
            ext = [".hl7", ".TXT", ".msg", ".xml"][n % 4]
            dst = root / f"c{k}" / rel.parent / (rel.stem + ext)
            dst.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(f, dst)
    (root / "notes.hl7").write_bytes(b"no message in here\n")
    return root


def cli_run(binary, src, dst, *extra):
    args = ["-salt", SALT] if "-salt-file" not in extra else []
    r = run_cli(binary, *args, *extra, "-o", dst, *([src] if isinstance(src, (str, os.PathLike)) else src))
    return r.returncode, os.fsdecode(r.stderr)


def err_lines(log):
    return sorted(line for line in log.splitlines() if line.startswith("ERR "))


@pytest.mark.parametrize(
    "flags, ext, files_per_task",
    [({}, None, 3), ({"providers": True, "keep_acc": True}, "*", 1), ({"all_fields": True}, ".xml, .TXT", 1000),
     (RULES_OPTIONS, None, 7)],
)
def test_tree_equals_the_command_line(client, binary, sample_files, sample_dir, tmp_path, flags, ext, files_per_task):
    src = make_tree(sample_files, sample_dir, tmp_path / "src")
    extra = flags_of(**flags) + (["-ext", ext] if ext else [])
    status, log = cli_run(binary, src, tmp_path / "cli", *extra)
    summary = deidentify_tree(src, tmp_path / "dask", SALT, client=client, files_per_task=files_per_task,
                              **({"ext": ext} if ext else {}), **flags)
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")
    assert f"{summary}" == log.splitlines()[-1]
    assert [f"ERR {p}: {e}" for p, e in sorted(summary.errors)] == err_lines(log)
    assert summary.bytes > 0 and summary.messages > 0
    assert leftovers(tmp_path) == []


def test_summary_names_unreadable_and_message_less_files(client, binary, sample_files, tmp_path):
    src = tmp_path / "src"
    (src / "a").mkdir(parents=True)
    shutil.copyfile(sample_files[0], src / "a" / "good.hl7")
    (src / "a" / "empty.hl7").write_bytes(b"")
    (src / "a" / "text.hl7").write_bytes(b"just a note\r\n")
    os.symlink(src / "missing.hl7", src / "a" / "dangling.hl7")
    status, log = cli_run(binary, src / "a", tmp_path / "cli")
    summary = deidentify_tree(src / "a", tmp_path / "dask", SALT, client=client)
    assert status == 1
    assert summary.files_ok == 1 and summary.files_failed == 3
    assert [f"ERR {p}: {e}" for p, e in sorted(summary.errors)] == err_lines(log)
    assert dict(summary.errors)[str(src / "a" / "dangling.hl7")] == "not a regular file"
    assert dict(summary.errors)[str(src / "a" / "text.hl7")] == "no HL7 message found, nothing written"
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")


def test_links_planted_in_the_output_tree_and_pipes_in_the_input_are_the_command_lines(client, binary, sample_files,
                                                                                        tmp_path):
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    (src / "linked").mkdir()
    shutil.copyfile(sample_files[0], src / "sub" / "a.hl7")
    shutil.copyfile(sample_files[0], src / "linked" / "b.hl7")
    os.mkfifo(src / "pipe.hl7")
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"victim")
    (tmp_path / "elsewhere").mkdir()
    for out in ("cli", "dask"):
        (tmp_path / out / "sub").mkdir(parents=True)
        os.symlink(victim, tmp_path / out / "sub" / "a.hl7")
        os.symlink(tmp_path / "elsewhere", tmp_path / out / "linked")
    status, log = cli_run(binary, src, tmp_path / "cli")
    summary = deidentify_tree(src, tmp_path / "dask", SALT, client=client)
    assert status == 1
    assert [f"ERR {p}: {e}" for p, e in sorted(summary.errors)] == err_lines(
        log.replace(str(tmp_path / "cli"), str(tmp_path / "dask")))
    assert dict(summary.errors)[str(src / "pipe.hl7")] == "not a regular file"
    assert victim.read_bytes() == b"victim" and os.listdir(tmp_path / "elsewhere") == []
    assert not (tmp_path / "dask" / "sub" / "a.hl7").is_symlink()
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")


def test_a_directory_that_cannot_be_opened_is_the_command_lines_warning(client, binary, sample_files, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    shutil.copyfile(sample_files[0], src / "a.hl7")
    fd = os.open(src, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(18):  # a path longer than the platform allows, made one directory at a time
        os.mkdir("d" * 250, dir_fd=fd)
        deeper = os.open("d" * 250, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    os.close(os.open("deep.hl7", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
    status, log = cli_run(binary, src, tmp_path / "cli")
    summary = deidentify_tree(src, tmp_path / "dask", SALT, client=client)
    assert status == 0
    [warning] = [line for line in log.splitlines() if line.startswith("nimbrel: warning: ")]
    assert summary.warnings == [warning[len("nimbrel: warning: "):]]
    assert "1 directory could not be read and was skipped" in warning
    assert str(summary) == log.splitlines()[-1]


@pytest.mark.parametrize("case", ["two inputs, one output", "output over an input", "nothing to take", "missing"])
def test_refusals_are_the_command_lines(client, binary, sample_files, tmp_path, case):
    for side in ("x", "y"):
        (tmp_path / side / "d").mkdir(parents=True)
        shutil.copyfile(sample_files[0], tmp_path / side / "d" / "m.hl7")
    src, dst = {
        "two inputs, one output": ([tmp_path / "x" / "d", tmp_path / "y" / "d"], tmp_path / "out"),
        "output over an input": (tmp_path / "x", tmp_path / "x"),
        "nothing to take": (tmp_path / "x", tmp_path / "out"),
        "missing": (tmp_path / "nowhere", tmp_path / "out"),
    }[case]
    extra = ["-ext", ".none"] if case == "nothing to take" else []
    status, log = cli_run(binary, src, dst, *extra)
    assert status == 1
    with pytest.raises(nimbrel.Error) as e:
        deidentify_tree(src, dst, SALT, client=client, **({"ext": ".none"} if extra else {}))
    assert log == f"nimbrel: {e.value}\n"
    assert not (tmp_path / "out").exists()


def test_salt_from_a_file_read_by_each_worker(client, binary, sample_files, sample_dir, tmp_path):
    salt_file = tmp_path / "salt"
    salt_file.write_text(SALT + "\n\n")
    salt_file.chmod(0o600)
    src = make_tree(sample_files, sample_dir, tmp_path / "src")
    by_file = deidentify_tree(src, tmp_path / "a", SaltFile(salt_file), client=client)
    by_value = deidentify_tree(src, tmp_path / "b", SALT.encode(), client=client)
    assert tree_bytes(tmp_path / "a") == tree_bytes(tmp_path / "b")
    assert str(by_file) == str(by_value) and by_file.warnings == []
    assert "dask tests" not in repr(SaltFile(salt_file)) and SALT not in repr(nimbrel.dask._settings(SALT))

    # The same path with a new salt, on the same running workers: the new salt
    # holds, and a file others may read is the caller's to hear about.
    salt_file.write_text("another salt\n")
    salt_file.chmod(0o644)
    rewritten = deidentify_tree(src, tmp_path / "c", SaltFile(salt_file), client=client)
    deidentify_tree(src, tmp_path / "d", "another salt", client=client)
    assert tree_bytes(tmp_path / "c") == tree_bytes(tmp_path / "d") != tree_bytes(tmp_path / "a")
    cli = run_cli(binary, "-salt-file", salt_file, "-", input=sample_files[0].read_bytes())
    assert len(rewritten.warnings) == 1 and f"nimbrel: warning: {rewritten.warnings[0]}\n" in cli.stderr.decode()
    assert "0644" in rewritten.warnings[0]


def test_one_deidentifier_per_worker_process(client, sample_files, sample_dir, tmp_path):
    src = make_tree(sample_files, sample_dir, tmp_path / "src", copies=3)
    client.run(lambda: nimbrel.dask._deidentifiers.clear())
    summary = deidentify_tree(src, tmp_path / "out", SALT, client=client, files_per_task=2)
    assert summary.tasks > 10
    built = client.run(lambda: len(nimbrel.dask._deidentifiers))
    assert all(n == 1 for n in built.values()), built


def test_refused_settings_raise_on_the_client(tmp_path):
    with pytest.raises(nimbrel.SaltError):
        deidentify_tree(tmp_path, tmp_path / "out", "")
    with pytest.raises(nimbrel.RulesError, match="^site.toml:1: "):
        deidentify_tree(tmp_path, tmp_path / "out", SaltFile(tmp_path / "none"), rules="[x", rules_name="site.toml")
    with pytest.raises(nimbrel.RulesError):
        deidentify_bag(dask_bag.from_sequence([b""]), SALT, profile="nope")


def test_default_scheduler_without_a_client(binary, sample_files, sample_dir, tmp_path):
    import dask

    src = make_tree(sample_files, sample_dir, tmp_path / "src")
    cli_run(binary, src, tmp_path / "cli")
    with dask.config.set(scheduler="threads"):
        summary = deidentify_tree(src, tmp_path / "dask", SALT, files_per_task=4)
    assert isinstance(summary, TreeSummary)
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")


def test_bag_of_messages(client, sample_files):
    data = [f.read_bytes() for f in sample_files[:60]]
    d = nimbrel.Deidentifier(SALT, keep_acc=True)
    bag = dask_bag.from_sequence(data, npartitions=7)
    assert deidentify_bag(bag, SALT, keep_acc=True).compute() == [d.process(x) for x in data]
    # A bad element fails alone, in its place; the others come out as they would.
    mixed = data[:3] + [b"nothing", "text, not bytes"] + data[3:6]
    got = deidentify_bag(dask_bag.from_sequence(mixed, npartitions=2), SALT, keep_acc=True).compute()
    assert [k for k, _ in failures(got)] == [3, 4]
    assert got[3] == ElementError("NoMessageError", "no HL7 message found, nothing written")
    assert got[4].error == "TypeError"
    assert [x for x in got if not isinstance(x, ElementError)] == [d.process(x) for x in data[:6]]
    # A salt file no worker can read fails every element, and raises nowhere.
    unreadable = deidentify_bag(dask_bag.from_sequence(data[:4]), SaltFile("/nonexistent/salt")).compute()
    assert [k for k, _ in failures(unreadable)] == [0, 1, 2, 3] and unreadable[0].error == "FileError"


def test_bag_warns_of_a_salt_file_others_may_read(client, sample_files, tmp_path):
    salt_file = tmp_path / "salt"
    salt_file.write_text(SALT)
    salt_file.chmod(0o640)
    data = [sample_files[0].read_bytes()]
    with pytest.warns(UserWarning, match="can be read by others \\(mode 0640\\)"):
        bag = deidentify_bag(dask_bag.from_sequence(data), SaltFile(salt_file))
    assert bag.compute() == [nimbrel.Deidentifier(SALT).process(data[0])]


def test_failing_bag_leaves_no_message_in_the_cluster_logs(sample_files):
    """The scheduler's and workers' logs, at their usual level, after a bag
    whose elements fail: none holds a byte string of the input."""
    marker = b"QUOKKA-" + os.urandom(6).hex().encode()
    data = [b"note about " + marker + b" without any segment", b"MSH|^~\\&|" + marker + b"\rPID|1\r"]
    data += [f.read_bytes() for f in sample_files[:10]]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=logging.INFO) as cluster, distributed.Client(cluster) as c:
        results = deidentify_bag(dask_bag.from_sequence(data * 3, npartitions=5), SALT).compute()
        assert len(failures(results)) == 3
        logs = [text for _, text in c.get_scheduler_logs()]
        for worker_logs in c.get_worker_logs().values():
            logs += [text for _, text in worker_logs]
        for nanny_logs in c.get_worker_logs(nanny=True).values():
            logs += [text for _, text in nanny_logs]
    assert logs, "no log lines captured: the check would see nothing"
    for text in logs:
        assert marker.decode() not in text and "QUOKKA" not in text, text


def fifo_reader(pids, fifo):
    """The worker process that holds `fifo` open, or None."""
    for pid in pids:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except FileNotFoundError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == str(fifo):
                    return pid
            except OSError:
                pass
    return None


def waiting_to_read(me):
    """Whether a thread of another process waits in open() for a writer to a
    named pipe (no other test here uses one). Where the kernel hides wait
    channels, a thread inside openat() counts."""
    for pid in (p for p in os.listdir("/proc") if p.isdigit() and int(p) != me):
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                    wchan = f.read()
                if wchan == "wait_for_partner":
                    return True
                if wchan in ("", "0"):
                    with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                        if f.read().startswith("257 "):
                            return True
        except OSError:
            pass
    return False


def open_writer(fifo, deadline):
    """Opens `fifo` for writing once a reader is waiting on it."""
    while time.monotonic() < deadline:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: nobody reads it yet
            time.sleep(0.01)
    pytest.fail(f"no worker opened {fifo}")


def kill_worker_reading(client, fifo, deadline):
    """Kills, with SIGKILL, the worker process that opens `fifo` to read it."""
    pids = set(client.run(os.getpid).values())
    fd = open_writer(fifo, deadline)
    while (pid := fifo_reader(pids, fifo)) is None:
        assert time.monotonic() < deadline, "no worker holds the pipe open"
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.close(fd)


def test_worker_killed_mid_run_leaves_the_tree_complete(client, binary, sample_files, sample_dir, tmp_path):
    """A task blocks on a named pipe among its files (named, so read as a
    stream: a walk takes regular files only); its worker process is killed
    there, the scheduler reruns the task elsewhere, and the tree still comes
    out as one `nimbrel -o` run writes it."""
    src = make_tree(sample_files, sample_dir, tmp_path / "src", copies=2)
    files = sorted(p for p in src.rglob("*.hl7"))
    content = files[len(files) // 2].read_bytes()
    victim = tmp_path / "feed.hl7"
    os.mkfifo(victim)
    # The command line reads the same bytes from a plain file of the same name.
    (tmp_path / "plain").mkdir()
    (tmp_path / "plain" / "feed.hl7").write_bytes(content)
    _, log = cli_run(binary, [victim.parent / "plain" / "feed.hl7", src], tmp_path / "cli")

    result = {}
    run = threading.Thread(target=lambda: result.update(summary=deidentify_tree(
        [victim, src], tmp_path / "dask", SALT, client=client, files_per_task=5)))
    run.start()
    deadline = time.monotonic() + 120
    kill_worker_reading(client, victim, deadline)
    # The rerun opens the pipe again, on another worker: once it waits there
    # (the dead reader may not have let go of the pipe yet), it is fed.
    while not waiting_to_read(os.getpid()):
        assert time.monotonic() < deadline, "the task was not run again"
        time.sleep(0.01)
    fd = os.open(victim, os.O_WRONLY)
    os.write(fd, content)
    os.close(fd)
    run.join(timeout=120)
    assert not run.is_alive()
    summary = result["summary"]
    assert str(summary) == log.splitlines()[-1]
    assert summary.retried >= 1 and summary.not_done == []
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")
    assert leftovers(tmp_path) == []


def test_tasks_given_up_raise_with_what_was_done(binary, sample_files, sample_dir, tmp_path):
    """With no failure allowed, the task whose worker is killed is given up:
    the call raises, naming the files not done; the rest is written whole."""
    src = make_tree(sample_files, sample_dir, tmp_path / "src")
    files = sorted(p for p in src.rglob("*.hl7"))
    (tmp_path / "plain").mkdir()
    shutil.copyfile(files[len(files) // 2], tmp_path / "plain" / "feed.hl7")
    _, log = cli_run(binary, [tmp_path / "plain" / "feed.hl7", src], tmp_path / "cli")
    victim = tmp_path / "feed.hl7"  # named, so read as a stream
    os.mkfifo(victim)
    raised = {}

    def run(c):
        try:
            deidentify_tree([victim, src], tmp_path / "dask", SALT, client=c, files_per_task=5)
        except nimbrel.dask.WorkersLostError as e:
            raised["error"] = e

    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                     silence_logs=logging.CRITICAL) as cluster, distributed.Client(cluster) as c:
        thread = threading.Thread(target=run, args=(c,))
        thread.start()
        kill_worker_reading(c, victim, time.monotonic() + 120)
        thread.join(timeout=120)
    assert not thread.is_alive()
    error = raised["error"]
    assert isinstance(error, nimbrel.Error)
    summary = error.summary
    assert str(victim) in summary.not_done and summary.retried >= 1
    ok, failed = map(int, re.fullmatch(r"nimbrel: (\d+) files ok, (\d+) errors", log.splitlines()[-1]).groups())
    assert summary.files_ok + summary.files_failed + len(summary.not_done) == ok + failed
    assert f"{len(summary.not_done)} files" in str(error)
    # What was written is the command line's, whole; every file outside the
    # tasks given up was written (those inside them may have been, before the kill).
    cli, got = tree_bytes(tmp_path / "cli"), tree_bytes(tmp_path / "dask")
    assert got and all(cli[rel] == data for rel, data in got.items())
    written = {str(tmp_path / rel) for rel, data in got.items() if data is not None}
    expected = {str(tmp_path / rel) for rel, data in cli.items() if data is not None}
    assert expected - set(summary.not_done) <= written
    assert leftovers(tmp_path) == []


def test_tasks_carry_about_equal_bytes_in_list_order():
    from nimbrel.dask import _group

    sizes = [1000 if k % 10 == 0 else 10 for k in range(1000)] + [50_000] + [10] * 200
    jobs = [(f"in/{k:05}", f"out/{k:05}", True, True, size) for k, size in enumerate(sizes)]
    groups = _group(jobs, 100)
    assert [j for g in groups for j in g] == [j[:4] for j in jobs]  # every file once, in order
    assert 10 <= len(groups) <= 14
    share = sum(sizes) / 12
    by_bytes = [sum(sizes[int(src[3:])] for src, _, _, _ in g) for g in groups]
    assert all(b <= share + 50_000 for b in by_bytes)
    assert all(len(g) <= 200 for g in groups)
    assert _group([(f"{k}", f"o{k}", True, False, 0) for k in range(250)], 100) == [
        [(f"{k}", f"o{k}", True, False) for k in range(a, min(a + 100, 250))] for a in (0, 100, 200)]


def test_paths_as_the_command_line_takes_them(client, binary, sample_files, tmp_path, monkeypatch):
    """A name that is not UTF-8, paths given as bytes, and relative paths from
    a client whose directory is not the workers'."""
    src = tmp_path / "src"
    odd = os.fsdecode(b"d\xff")
    (src / odd).mkdir(parents=True)
    for k, f in enumerate(sample_files[:6]):
        name = os.fsdecode(b"lat\xe9%d.hl7" % k) if k % 2 else f"plain{k}.hl7"
        shutil.copyfile(f, src / odd / name)
    (src / odd / os.fsdecode(b"bad\xe9.hl7")).write_bytes(b"no message\r")
    status, log = cli_run(binary, src, tmp_path / "cli")
    assert status == 1

    monkeypatch.chdir(tmp_path)  # the client's directory; the workers stay where they started
    summary = deidentify_tree(os.fsencode("src"), "dask", SALT, client=client, files_per_task=2)
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")
    assert str(summary) == log.splitlines()[-1]
    [(path, error)] = summary.errors
    r = run_cli(binary, "-salt", SALT, "-o", tmp_path / "again", src)
    # The summary holds the path as the system gives it; a log line shows the
    # bytes that are no UTF-8 escaped, so no name can break a line.
    shown = os.fsencode(path).replace(b"\xff", b"\\xff").replace(b"\xe9", b"\\xe9")
    assert b"ERR " + shown + b": " + error.encode() + b"\n" in r.stderr


@pytest.mark.parametrize("dry_run", [True, False], ids=["dry run", "written"])
def test_report_is_the_command_lines(client, binary, sample_files, sample_dir, tmp_path, dry_run):
    import json

    import jsonschema

    src = make_tree(sample_files, sample_dir, tmp_path / "src")
    salt_file = tmp_path / "salt"
    salt_file.write_text(SALT + "\n")
    salt_file.chmod(0o600)
    extra = ["-dry-run"] if dry_run else []
    threads = sum(client.nthreads().values())
    status, log = cli_run(binary, src, tmp_path / "cli", "-salt-file", salt_file, "-profile", "safe-harbor",
                          "-report", tmp_path / "cli.json", "-j", threads, *extra)
    summary = deidentify_tree(src, tmp_path / "dask", SaltFile(salt_file), client=client, profile="safe-harbor",
                              files_per_task=7, report=tmp_path / "dask.json", dry_run=dry_run)
    assert str(summary) == log.splitlines()[-1]
    assert tree_bytes(tmp_path / "dask") == tree_bytes(tmp_path / "cli")  # {} in a dry run: nothing written
    expected, got = (json.loads((tmp_path / name).read_text()) for name in ("cli.json", "dask.json"))
    schema = pathlib.Path(__file__).parents[2] / "doc" / "report.schema.json"
    jsonschema.validate(got, json.loads(schema.read_text()))
    for doc in (expected, got):  # the times and the paths of each run's own
        del doc["started"], doc["ended"], doc["options"]["report"], doc["options"]["output_directory"]
    assert got == expected
    assert got["messages"] > 0 and got["files"]["written"] == summary.files_ok
