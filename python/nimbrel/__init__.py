"""De-identification of HL7 version 2 messages.

    import nimbrel
    d = nimbrel.Deidentifier(salt)          # once per process
    out = d.process(message_bytes)          # what `nimbrel -salt SALT -` writes

A Deidentifier is immutable and may be shared by any number of threads; each
call releases the GIL, so threads de-identify in parallel (for many small
messages, give them as one list to ``d.process_many``). For input in pieces
use ``d.stream()``; for files ``d.process_file(src, dst)``; for counts
``nimbrel.Report``; for archives on a Dask cluster see :mod:`nimbrel.dask`.
Failures raise subclasses of :class:`nimbrel.Error` with the command line's text.
"""

from ._nimbrel import (
    Deidentifier,
    Error,
    FileError,
    NoMessageError,
    OutOfMemoryError,
    Report,
    RulesError,
    SaltError,
    Stream,
    __version__,
)

__all__ = [
    "Deidentifier",
    "Error",
    "FileError",
    "NoMessageError",
    "OutOfMemoryError",
    "Report",
    "RulesError",
    "SaltError",
    "Stream",
    "__version__",
]
