"""Shared fixtures: the command line, the in-repository sample corpus written out
as files, and the public corpus of real files when it is there."""

import os
import pathlib
import subprocess

import pytest


def _env_path(name):
    value = os.environ.get(name, "")
    if not value:
        pytest.fail(f"{name} is not set; run these tests through ctest (the `python` test)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def binary():
    return _env_path("NIMBREL_BINARY")


@pytest.fixture(scope="session")
def sample_dir(tmp_path_factory):
    """The sample corpus of tests/support/sample_corpus.cpp, as <series>/<n>.hl7."""
    root = tmp_path_factory.mktemp("sample")
    subprocess.run([str(_env_path("NIMBREL_WRITE_SAMPLE_CORPUS")), str(root)], check=True)
    return root


@pytest.fixture(scope="session")
def sample_files(sample_dir):
    files = sorted(p for p in sample_dir.rglob("*") if p.is_file())
    assert files, "the sample corpus is empty"
    return files


@pytest.fixture(scope="session")
def real_corpus():
    """The public corpus: $NIMBREL_CORPUS_DIR, the build's setting, or
    ../shared/corpus/real beside the source tree; a named one must exist."""
    named = os.environ.get("NIMBREL_CORPUS_DIR") or os.environ.get("NIMBREL_BUILD_CORPUS_DIR")
    if named:
        # Cleaned as the command line cleans the paths it prints (CI names it
        # as "<clone>/../shared/..."), so its ERR lines can be compared.
        path = pathlib.Path(os.path.normpath(named))
        if not path.is_dir():
            pytest.fail(f"NIMBREL_CORPUS_DIR names {path}, which is not a directory")
        return path
    path = pathlib.Path(os.environ.get("NIMBREL_SOURCE_DIR", ".")).resolve().parent / "shared" / "corpus" / "real"
    if not path.is_dir():
        pytest.skip(f"skipped: needs the public sample corpus, not found at {path}; "
                    "set NIMBREL_CORPUS_DIR to its directory to run it")
    return path


def flags_of(providers=False, keep_acc=False, all_fields=False, profile="", rules="", rules_name=""):
    """The command line's arguments for Deidentifier's options; `rules` is read
    from the file `rules_name`."""
    return (["-providers"] if providers else []) + (["-keep-acc"] if keep_acc else []) + \
        (["-all-fields"] if all_fields else []) + (["-profile", profile] if profile else []) + \
        (["-rules", rules_name] if rules else [])


RULES_FILE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "rules" / "patient-shift.toml"
#: The options of a profile and a site rules file together.
RULES_OPTIONS = {"profile": "safe-harbor", "rules": RULES_FILE.read_text(), "rules_name": str(RULES_FILE)}


def run_cli(binary, *args, input=None):
    return subprocess.run([str(binary), *map(str, args)], input=input, capture_output=True)


def tree_bytes(root):
    """Every file below `root` by relative path, with its bytes; directories too."""
    root = pathlib.Path(root)
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        out[rel] = None if p.is_dir() else p.read_bytes()
    return out


def leftovers(root):
    return sorted(str(p) for p in pathlib.Path(root).rglob("*") if ".nimbrel-tmp-" in p.name)
