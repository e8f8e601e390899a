"""The exceptions of tarvex: one hierarchy under :class:`Error`.

Every error carries the engine's status number (``status``), its name as the
engine's header spells it (``name``, e.g. ``"TX_KEY_EXISTS"``), what it means
(``meaning``) and what was being done (``context``). A value that does not
fit its field has no engine status: ``status`` is ``None`` and ``name`` is
``"FIELD_VALUE"``.
"""

from __future__ import annotations

import errno
from typing import Optional


class Error(Exception):
    """A failure reported by the engine or refused by the package."""

    def __init__(self, status: Optional[int], name: str, meaning: str, context: str) -> None:
        super().__init__(status, name, meaning, context)
        self.status = status
        self.name = name
        self.meaning = meaning
        self.context = context

    def __str__(self) -> str:
        code = "" if self.status is None else f"{self.status} "
        return f"{self.context}: {code}{self.name} ({self.meaning})"


class KeyNotFoundError(Error, KeyError):
    """No key in the index equals the one sought (8501)."""


class DuplicateKeyError(Error):
    """The key is already in an index that allows no duplicates (8502)."""


class LockConflictError(Error):
    """Another process holds a lock that conflicts with the one asked for."""


class DamagedFileError(Error):
    """A file is damaged, was left mid-write by a process that died, or is
    not the kind of file expected; tarvex.recover repairs what can be."""


class RecordNumberError(Error, IndexError):
    """No record has this number (8609)."""


class ClosedError(Error, ValueError):
    """The table or index was closed (8306)."""


class FieldValueError(Error, ValueError):
    """A value does not fit its field, or a stored value is not of its
    field's type; the message names the field."""


class TransactionError(Error):
    """A transaction the package refuses before writing anything."""


_DAMAGE = {
    38,  # the file ends before the data it should hold
    8307, 8507, 8508, 8509, 8521, 8522, 8523, 8524, 8525, 8553,
    8564, 8565, 8573, 8574, 8575,
    8602, 8605, 8606, 8611, 8612, 8613,
    8703, 8704, 8705, 8707, 8708, 8709,
}

_BY_STATUS = {
    8501: KeyNotFoundError,
    8502: DuplicateKeyError,
    8609: RecordNumberError,
    8306: ClosedError,
    8309: TransactionError,
    errno.EAGAIN: LockConflictError,
    errno.EACCES: LockConflictError,
}


def error_class(status: Optional[int]) -> type:
    """The exception class for a status (None: a field value)."""
    if status is None:
        return FieldValueError
    if status in _DAMAGE:
        return DamagedFileError
    return _BY_STATUS.get(status, Error)


def make_error(status: Optional[int], name: str, meaning: str, context: str) -> Error:
    """The exception for a status, as the extension module raises it."""
    return error_class(status)(status, name, meaning, context)


def status_error(status: int, context: str) -> Error:
    """The exception for an engine status met by the Python layer itself."""
    from . import _tarvex

    return make_error(status, _tarvex.status_name(status), _tarvex.status_meaning(status), context)
