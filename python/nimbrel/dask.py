"""De-identification of archives and collections on a Dask cluster.

:func:`deidentify_tree` writes the tree that ``nimbrel -o DST SRC`` writes, byte
for byte, with the same extension filter and the same refusals of clashing
outputs: the files are listed on the client, grouped into tasks of about equal
bytes, and de-identified on the workers, each worker process building its
:class:`nimbrel.Deidentifier` once per salt and options.
:func:`deidentify_bag` maps a ``dask.bag`` of message bytes. Neither lets a
failure raise inside a task: a file or an element that fails is reported by
itself, without its bytes.

The salt is part of every task. To keep it out of logs, the dashboard and the
scheduler's memory, give a :class:`SaltFile`: only its path travels, and each
task reads the file itself (the same file, or a copy of it, on every host), so
a rewritten file holds from the next task on. Dask's workers run the calling
script again when they start: keep the work under ``if __name__ == "__main__"``::

    from distributed import Client
    from nimbrel.dask import SaltFile, deidentify_tree

    if __name__ == "__main__":
        client = Client("tcp://127.0.0.1:8786")
        summary = deidentify_tree("/archive", "/deid", SaltFile("/etc/nimbrel/salt"), client=client)
        print(summary)                  # nimbrel: 100000 files ok, 0 errors
        for path, error in summary.errors:
            print("ERR", path, error)

A salt given as ``str`` or ``bytes`` travels to the workers inside the task data;
its ``repr`` hides it, so task listings and error logs do not show it, but it
is in the pickled tasks on the scheduler and the workers.
"""

from __future__ import annotations

import hashlib
import json
import math
import os
import threading
import time
import warnings
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

from dask.base import compute
from dask.delayed import delayed

from . import _nimbrel
from ._nimbrel import Deidentifier

__all__ = ["DEFAULT_EXT", "DEFAULT_FILES_PER_TASK", "ElementError", "SaltFile", "TreeSummary", "WorkersLostError",
           "deidentify_bag", "deidentify_tree", "failures"]

#: The extensions that ``nimbrel`` takes from directories unless ``-ext`` says otherwise.
DEFAULT_EXT: str = _nimbrel.DEFAULT_EXT
#: Files per task on average; tasks are cut to about equal bytes.
DEFAULT_FILES_PER_TASK: int = 500

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _absolute(path: PathLike) -> bytes:
    """`path` as the system takes it (bytes, os.fsencode), made absolute here on
    the client: a worker resolving a relative path would use its own directory."""
    return os.path.abspath(os.fsencode(path))


class SaltFile:
    """A salt that each worker reads from a file of its own host.

    The file is read as ``nimbrel -salt "$(cat FILE)"`` sees it: trailing line
    feeds removed, nothing else. Each task reads it anew, so a rewritten file
    takes effect at once; a file that group or others may read gives the
    command line's warning in the summary's ``warnings``.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = os.fsdecode(_absolute(path))

    def __repr__(self) -> str:
        return f"SaltFile({self.path!r})"

    def _read(self) -> Tuple[bytes, str]:
        return _nimbrel._read_salt_file(os.fsencode(self.path))


class _SaltValue:
    """A salt carried in the task data; never shown by ``repr``."""

    def __init__(self, value: bytes) -> None:
        self._value = value

    def __repr__(self) -> str:
        return "<nimbrel salt, hidden>"

    def _read(self) -> Tuple[bytes, str]:
        return self._value, ""


class _Settings:
    """What a worker needs to build its Deidentifier: the salt (hidden) and the
    Deidentifier's keyword options."""

    def __init__(self, salt: Union[SaltFile, _SaltValue], options: Dict[str, Any]) -> None:
        self.salt = salt
        self.options = options
        # Graph keys derive from this, not from the salt, so no digest of the
        # salt shows in a key either.
        self._token = os.urandom(16).hex()

    def __repr__(self) -> str:
        shown = ", ".join(f"{k}={v!r}" for k, v in self.options.items() if k != "rules")
        return f"nimbrel settings(salt={self.salt!r}, {shown})"

    def __dask_tokenize__(self) -> str:
        return self._token


def _settings(salt: Any, **options: Any) -> _Settings:
    # Refused options (an unknown profile, bad rules) fail here, on the client,
    # with the library's text; a stand-in salt, since a SaltFile is read by the workers.
    Deidentifier(b"-", **options)
    if isinstance(salt, SaltFile):
        return _Settings(salt, options)
    if isinstance(salt, str):
        salt = salt.encode("utf-8")
    if not isinstance(salt, (bytes, bytearray, memoryview)):
        raise TypeError(f"salt must be str, bytes or nimbrel.dask.SaltFile, not {type(salt).__name__}")
    value = bytes(salt)
    Deidentifier(value)  # an empty salt fails here, on the client, with the library's text
    return _Settings(_SaltValue(value), options)


# One Deidentifier per worker process, salt and options, built on first use.
# Keyed by a digest of the salt as read now (never the salt itself, never the
# file's path), so a salt file rewritten between runs gives the new salt.
_deidentifiers: Dict[Tuple[str, Tuple[Tuple[str, Any], ...]], Deidentifier] = {}
_deidentifiers_lock = threading.Lock()


def _deidentifier(s: _Settings) -> Tuple[Deidentifier, str]:
    """The worker's Deidentifier for `s`, and the salt file's warning or ""."""
    salt, warning = s.salt._read()
    key = (hashlib.sha256(salt).hexdigest(), tuple(sorted(s.options.items())))
    with _deidentifiers_lock:
        d = _deidentifiers.get(key)
        if d is None:
            d = Deidentifier(salt, **s.options)
            _deidentifiers[key] = d
        return d, warning


@dataclass
class TreeSummary:
    """What :func:`deidentify_tree` did.

    ``errors`` holds ``(input path, error text)`` for every file that failed,
    the lines that ``nimbrel`` writes as ``ERR <path>: <error>``; ``bytes`` is
    the size of the files read, ``messages`` the HL7 messages of the files done;
    ``warnings`` the command line's warnings about the directories that could
    not be read and the salt file, once each;
    ``retried`` how many tasks were on a worker that died (each then runs
    again, rewriting its files whole); ``not_done`` the input paths of the
    tasks that distributed gave up on (see :class:`WorkersLostError`), whose
    outputs are each there whole or not at all.
    """

    files_ok: int = 0
    errors: List[Tuple[str, str]] = field(default_factory=list)
    bytes: int = 0
    messages: int = 0
    tasks: int = 0
    warnings: List[str] = field(default_factory=list)
    retried: int = 0
    not_done: List[str] = field(default_factory=list)
    dry_run: bool = False

    @property
    def files_failed(self) -> int:
        return len(self.errors)

    def __str__(self) -> str:
        dry = " (dry run: nothing written)" if self.dry_run else ""
        return f"nimbrel: {self.files_ok} files ok, {self.files_failed} errors{dry}"


class _Files:
    """One task's files, (input, output, fresh, walked), and the output tree's
    root, below which no link is followed, as one opaque argument: Dask walks
    lists and tuples in task arguments, which for a long list costs more than
    the task's scheduling."""

    __slots__ = ("jobs", "root")

    def __init__(self, jobs: List[Tuple[bytes, bytes, bool, bool]], root: bytes) -> None:
        self.jobs = jobs
        self.root = root

    def __getstate__(self) -> Tuple[List[Tuple[bytes, bytes, bool, bool]], bytes]:
        return self.jobs, self.root

    def __setstate__(self, state: Tuple[List[Tuple[bytes, bytes, bool, bool]], bytes]) -> None:
        self.jobs, self.root = state

    def __repr__(self) -> str:
        return f"<{len(self.jobs)} files>"


class _TaskResult(NamedTuple):
    done: int
    errors: List[Tuple[bytes, str]]
    bytes: int
    messages: int
    read: int
    counts: str  # the library's report as JSON text; "" unless the run writes one
    warning: str


def _deidentify_files(s: _Settings, files: _Files, dry_run: bool, counted: bool) -> _TaskResult:
    """One task: its files de-identified in order, each written atomically, so a
    rerun after a lost worker rewrites them and leaves no temporary file."""
    d, warning = _deidentifier(s)
    return _TaskResult(*_nimbrel._run_tree(d, files.jobs, files.root, dry_run, counted), warning)


def _add_counts(total: Dict[str, Any], part: Dict[str, Any]) -> None:
    """Adds the counts of one report's JSON to another's: numbers add up, objects
    merge key by key, and the rest (rules, kinds) is the same in every task."""
    for key, value in part.items():
        if key not in total:
            total[key] = value
        elif isinstance(value, dict):
            _add_counts(total[key], value)
        elif isinstance(value, int) and not isinstance(value, bool):
            total[key] += value


def _group(jobs: Sequence[Tuple[bytes, bytes, bool, bool, int]],
           files_per_task: int) -> List[List[Tuple[bytes, bytes, bool, bool]]]:
    """Cuts the job list, in its order, into runs of about equal bytes, about
    ``len(jobs) / files_per_task`` of them; no run exceeds twice
    ``files_per_task`` files. Runs keep a directory's files together."""
    count = max(1, math.ceil(len(jobs) / files_per_task))
    total = sum(j[4] for j in jobs)
    share = total / count
    groups: List[List[Tuple[bytes, bytes, bool, bool]]] = []
    current: List[Tuple[bytes, bytes, bool, bool]] = []
    seen = 0
    for src, dst, fresh, walked, size in jobs:
        current.append((src, dst, fresh, walked))
        seen += size
        full = seen >= share * (len(groups) + 1) if total > 0 else len(current) >= files_per_task
        if full or len(current) >= 2 * files_per_task:
            groups.append(current)
            current = []
    if current:
        groups.append(current)
    return groups


def deidentify_tree(
    src: Union[PathLike, Sequence[PathLike]],
    dst: PathLike,
    salt: Union[str, bytes, SaltFile],
    *,
    client: Any = None,
    files_per_task: int = DEFAULT_FILES_PER_TASK,
    ext: str = DEFAULT_EXT,
    providers: bool = False,
    keep_acc: bool = False,
    all_fields: bool = False,
    profile: str = "",
    rules: str = "",
    rules_name: str = "rules",
    report: Optional[PathLike] = None,
    dry_run: bool = False,
) -> TreeSummary:
    """De-identifies ``src`` (a directory or file, or several) into ``dst``.

    The result is the tree ``nimbrel -o dst src...`` writes, byte for byte:
    directories are walked with the extension filter ``ext`` (as ``-ext``),
    named files are always taken, and a run whose outputs would clash or
    overwrite an input is refused with :class:`nimbrel.Error` before anything
    is read. Every file is written atomically: it appears complete or not at
    all, also when a worker dies and the scheduler reruns its task.

    ``client``: a ``distributed.Client``; None takes Dask's current scheduler
    (the default client if there is one). Paths are ``str``, ``bytes`` or
    path-like; relative ones are made absolute on the client, and every worker
    must see them under the same paths. Error paths are ``str`` as
    :func:`os.fsdecode` gives them (``os.fsencode`` has the bytes back). ``salt``: see the module text.
    The options are :class:`nimbrel.Deidentifier`'s; bad ``profile`` or
    ``rules`` raise :class:`nimbrel.RulesError` here, before any task runs.

    ``report``: a path to write the document of ``nimbrel -report`` to, the
    counts of every worker added up (the same document as the command line's
    for the same tree but for its times and ``options.jobs``). ``dry_run``:
    read and de-identify everything, write nothing but the report (``-dry-run``).

    A file that cannot be read or written, or holds no HL7 message, does not
    raise: it is in the summary's ``errors``, as in a batch run. When
    distributed gives up on tasks whose workers kept dying, the call raises
    :class:`WorkersLostError` with the summary of what was done.
    """
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    s = _settings(salt, providers=providers, keep_acc=keep_acc, all_fields=all_fields, profile=profile,
                  rules=rules, rules_name=rules_name)
    started = _nimbrel._utc_now()
    sources = [src] if isinstance(src, (str, bytes, os.PathLike)) else list(src)
    args = [_absolute(p) for p in sources]
    report_path = b"" if report is None else _absolute(report)
    jobs, skipped, unreadable, unread = _nimbrel._collect_tree(args, _absolute(dst), ext, report_path, dry_run)
    groups = _group(jobs, files_per_task)
    name = "nimbrel-tree-" + hashlib.sha256(f"{os.getpid()} {time.time_ns()} {s._token}".encode()).hexdigest()[:16]
    files = [_Files(g, _absolute(dst)) for g in groups]
    keys = [f"{name}-{k}" for k in range(len(files))]
    summary = TreeSummary(tasks=len(files), dry_run=dry_run, warnings=[unread] if unread else [])
    counted = report is not None
    if client is not None:
        results = _run_on_cluster(client, s, files, keys, summary, dry_run, counted)
    else:
        task = delayed(_deidentify_files, pure=False)
        results = compute(*[task(s, f, dry_run, counted, dask_key_name=k)  # type: ignore[no-untyped-call]
                            for f, k in zip(files, keys)])
    counts: Dict[str, Any] = {}
    read = 0
    for r in results:
        summary.files_ok += r.done
        summary.errors.extend((os.fsdecode(path), text) for path, text in r.errors)
        summary.bytes += r.bytes
        summary.messages += r.messages
        read += r.read
        if r.counts:
            _add_counts(counts, json.loads(r.counts))
        if r.warning and r.warning not in summary.warnings:
            summary.warnings.append(r.warning)
    lost = WorkersLostError(summary) if summary.not_done else None
    if report is not None:
        if not counts:  # no task ran: the rules alone, with counts of zero
            counts = json.loads(_nimbrel.Report().json(Deidentifier(b"-", **s.options)))
        _nimbrel._write_tree_report(report_path, {
            "output_directory": _absolute(dst), "extensions": ext, "providers": providers, "keep_acc": keep_acc,
            "all_fields": all_fields, "salt_file": os.fsencode(salt.path) if isinstance(salt, SaltFile) else b"",
            "dry_run": dry_run, "arguments": args, "started": started, "error": str(lost or ""),
            "jobs": sum(client.nthreads().values()) if client is not None else 1,
            "read": read, "written": summary.files_ok,
            "failures": [(os.fsencode(p), e) for p, e in summary.errors] + [(os.fsencode(p), "not done") for p in
                                                                          summary.not_done],
            "skipped_by_extension": skipped, "unreadable_directories": unreadable,
            "library": json.dumps(counts)})
    if lost is not None:
        raise lost
    return summary


def _run_on_cluster(client: Any, s: _Settings, files: List[_Files], keys: List[str], summary: TreeSummary,
                    dry_run: bool, counted: bool) -> List[_TaskResult]:
    """The results of the tasks that ran; the files of those that distributed
    gave up on (their workers kept dying: KilledWorker) go to
    ``summary.not_done``, and the reruns after lost workers to ``retried``."""
    from distributed import wait
    from distributed.scheduler import KilledWorker

    n = len(files)
    futures = client.map(_deidentify_files, [s] * n, files, [dry_run] * n, [counted] * n, key=keys, pure=False)
    wait(futures)  # type: ignore[no-untyped-call]  # distributed has no annotations here
    # Asked while the futures hold the tasks, before the scheduler forgets them.
    summary.retried = client.run_on_scheduler(_suspicious, keys)
    results: List[_TaskResult] = []
    for future, task in zip(futures, files):
        if future.status == "finished":
            results.append(future.result())
            continue
        error = future.exception()
        if not isinstance(error, KilledWorker):
            raise error
        summary.not_done.extend(os.fsdecode(src) for src, _, _, _ in task.jobs)
    return results


def _suspicious(keys: List[str], dask_scheduler: Any = None) -> int:
    """On the scheduler: how often the tasks `keys` were running on a worker that died."""
    tasks = dask_scheduler.tasks
    return sum(tasks[k].suspicious for k in keys if k in tasks)


class WorkersLostError(_nimbrel.Error):
    """Distributed gave up on some tasks of :func:`deidentify_tree` after their
    workers died (``distributed.scheduler.allowed-failures``). ``summary`` is
    what the run did: every file written is complete; those in
    ``summary.not_done`` belong to the tasks given up, and may or may not have
    been written; run again to finish them."""

    def __init__(self, summary: TreeSummary) -> None:
        self.summary = summary
        super().__init__(f"{summary}; {len(summary.not_done)} files not done: distributed gave up on their tasks "
                         f"after their workers died ({summary.retried} tasks on lost workers)")


@dataclass(frozen=True)
class ElementError:
    """Stands in the result of :func:`deidentify_bag` for an element that could
    not be de-identified: the class of the error (``"NoMessageError"``) and its
    text, never the element's bytes."""

    error: str
    text: str

    @classmethod
    def of(cls, e: BaseException) -> "ElementError":
        return cls(type(e).__name__, str(e))

    def __str__(self) -> str:
        return f"{self.error}: {self.text}"


def _deidentify_element(d: Deidentifier, item: Any) -> Union[bytes, ElementError]:
    try:
        return d.process(item)
    except Exception as e:  # noqa: BLE001 - a task that raised would log its arguments, the messages
        return ElementError.of(e)


def _deidentify_partition(items: Iterable[Any], s: _Settings) -> List[Union[bytes, ElementError]]:
    """One task of a bag; it never raises, since distributed logs a failed
    task's arguments, which here are patients' messages."""
    try:
        d, _ = _deidentifier(s)
    except Exception as e:  # noqa: BLE001 - an unreadable salt file fails every element, as above
        failure = ElementError.of(e)
        return [failure for _ in items]
    return [_deidentify_element(d, item) for item in items]


def deidentify_bag(
    bag: Any,
    salt: Union[str, bytes, SaltFile],
    *,
    providers: bool = False,
    keep_acc: bool = False,
    all_fields: bool = False,
    profile: str = "",
    rules: str = "",
    rules_name: str = "rules",
) -> Any:
    """Maps a ``dask.bag.Bag`` of message bytes (one or more messages per
    element, any buffer) to their de-identified bytes, one Deidentifier per
    worker process. An element that fails (no HL7 message, not a buffer) fails
    alone: its place in the result holds an :class:`ElementError` saying why,
    and no task raises, so no log of the cluster shows an element's bytes.
    :func:`failures` lists them. A :class:`SaltFile` that group or others may
    read on the client's host gives the command line's warning here (a
    :class:`UserWarning`), since a bag has no summary to carry it."""
    s = _settings(salt, providers=providers, keep_acc=keep_acc, all_fields=all_fields, profile=profile,
                  rules=rules, rules_name=rules_name)
    if isinstance(salt, SaltFile) and os.path.exists(salt.path):
        _, warning = salt._read()
        if warning:
            warnings.warn(warning, stacklevel=2)
    return bag.map_partitions(_deidentify_partition, s)


def failures(results: Iterable[Any]) -> List[Tuple[int, ElementError]]:
    """The elements of a computed :func:`deidentify_bag` that failed, as
    (position, error)."""
    return [(k, r) for k, r in enumerate(results) if isinstance(r, ElementError)]
