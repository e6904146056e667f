"""The package installed as a user without a package index installs it: pip
from this checkout into a venv that sees Debian's packages, and a wheel from
`python3 -m build` into a fresh venv of its own; each then gives the command
line's bytes. The compiled module is built in the test run's own build tree
(NIMBREL_CMAKE_BUILD_DIR), where it is already up to date."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import run_cli

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = """
import sys, nimbrel
assert nimbrel.__file__.startswith(sys.prefix), (nimbrel.__file__, sys.prefix)
sys.stdout.buffer.write(nimbrel.Deidentifier("pip salt").process(sys.stdin.buffer.read()))
"""


@pytest.fixture(scope="module")
def env():
    build = pathlib.Path(os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]).parent
    if not (build / "CMakeCache.txt").exists():
        pytest.fail("run through ctest: PYTHONPATH must name the build tree's python directory")
    e = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    e.update(NIMBREL_CMAKE_BUILD_DIR=str(build), PIP_NO_CACHE_DIR="1", PIP_NO_INDEX="1",
             PIP_DISABLE_PIP_VERSION_CHECK="1", JOBS="4")
    return e


def run(args, env, cwd):
    r = subprocess.run([str(a) for a in args], env=env, cwd=cwd, capture_output=True, timeout=600)
    assert r.returncode == 0, f"{args}:\n{r.stdout.decode()[-2000:]}\n{r.stderr.decode()[-3000:]}"
    return r.stdout


def check_venv(venv, env, tmp_path, binary, sample_files):
    data = sample_files[0].read_bytes()
    got = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK], input=data, env=env, cwd=tmp_path,
                         capture_output=True, timeout=120)
    assert got.returncode == 0, got.stderr.decode()
    assert got.stdout == run_cli(binary, "-salt", "pip salt", "-", input=data).stdout


def test_pip_install_from_the_checkout_into_a_venv(env, tmp_path, binary, sample_files):
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], env, tmp_path)
    run([venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", ROOT], env, tmp_path)
    check_venv(venv, env, tmp_path, binary, sample_files)


def test_wheel_installs_into_a_fresh_venv(env, tmp_path, binary, sample_files):
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", ROOT], env,
        tmp_path)
    [wheel] = (tmp_path / "dist").glob("nimbrel-*.whl")
    venv = tmp_path / "fresh"
    run([sys.executable, "-m", "venv", venv], env, tmp_path)
    run([venv / "bin" / "pip", "install", "--no-index", wheel], env, tmp_path)
    check_venv(venv, env, tmp_path, binary, sample_files)
    names = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import importlib.metadata as m; print(sorted(str(f) for f in m.files('nimbrel')))"],
                           env=env, capture_output=True, text=True).stdout
    for f in ("nimbrel/_nimbrel.pyi", "nimbrel/py.typed", "nimbrel/dask.py"):
        assert f in names, names
