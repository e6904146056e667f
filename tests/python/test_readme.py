"""The README's Python examples run as written: each ```python block of the
README, as a script of its own, in a directory holding the files it names
(in.hl7, rules.toml, salt, archive/); the multi-machine one against the
scheduler and worker that its ```sh block starts, on loopback (on a free port
in place of 8786)."""

import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import sys
import time

import pytest

from conftest import RULES_FILE

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCK = re.compile(r"^```([^\n]*)\n(.*?)^```$", re.S | re.M)


def blocks(kind):
    """The README's fenced blocks whose info string is exactly `kind`, in order;
    "```python spark" and the like are patterns, not run."""
    return [body for info, body in BLOCK.findall(README.read_text()) if info == kind]


@pytest.fixture
def workdir(tmp_path, sample_files):
    (tmp_path / "in.hl7").write_bytes(sample_files[0].read_bytes())
    shutil.copyfile(RULES_FILE, tmp_path / "rules.toml")
    (tmp_path / "salt").write_text("readme salt\n")
    (tmp_path / "salt").chmod(0o600)
    for f in sample_files[:30]:
        dst = tmp_path / "archive" / f.parent.name / f.name
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(f, dst)
    return tmp_path


def run_block(code, cwd, name):
    script = cwd / f"{name}.py"
    script.write_text(code)
    r = subprocess.run([sys.executable, str(script)], cwd=cwd, capture_output=True, timeout=180)
    assert r.returncode == 0, f"README block {name} failed:\n{code}\n{r.stderr.decode()[-3000:]}"
    # A worker that re-ran the script's top level would fail to start a cluster of its own.
    assert b"Traceback" not in r.stderr, r.stderr.decode()[-3000:]
    return r.stdout.decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def test_readme_python_blocks_run_as_written(workdir):
    code = blocks("python")
    assert len(code) == 3, "the README's Python blocks changed: say here how each one runs"
    module, cluster, remote = code

    out = run_block(module, workdir, "module")
    assert (workdir / "out.hl7").read_bytes() != (workdir / "in.hl7").read_bytes()
    assert int(out.split()[0]) > 0  # messages counted

    out = run_block(cluster, workdir, "cluster")
    assert re.match(r"nimbrel: \d+ files ok, \d+ errors$", out.splitlines()[0]), out
    assert any((workdir / "deid").rglob("*.hl7"))

    # The multi-machine recipe, its commands as the README gives them but on a
    # port that is free here (another program may hold dask's 8786).
    [recipe] = [b for b in blocks("sh") if b.startswith("dask scheduler")]
    assert "8786" in recipe and "8786" in remote
    port = free_port()
    commands = [shlex.split(line.split("#")[0].replace("8786", str(port))) for line in recipe.splitlines()
                if line.strip()]
    remote = remote.replace("8786", str(port))
    assert [c[:2] for c in commands] == [["dask", "scheduler"], ["dask", "worker"]]
    started = []
    try:
        for c in commands:
            started.append(subprocess.Popen(c, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            if c[1] == "scheduler":
                deadline = time.monotonic() + 60
                while port_free(port):
                    assert time.monotonic() < deadline, "the scheduler did not start"
                    time.sleep(0.1)
        out = run_block(remote, workdir, "remote")
        assert out.startswith("nimbrel: ") and " files ok, " in out
        assert (workdir / "deid2").is_dir()
    finally:
        for p in reversed(started):
            p.terminate()
        for p in started:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    assert os.listdir(workdir / "deid2")
