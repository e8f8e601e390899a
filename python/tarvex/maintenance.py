"""Repair after a process died while writing, and checks of files."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Union

from .errors import Error
from .table import Table

PathLike = Union[str, os.PathLike]

# Header byte 14 of a table: 0 when its last writer closed it.
_WRITER_MARK_OFFSET = 14


@dataclass
class IndexRepair:
    """What recover() found in one index and did to it."""

    path: str
    needed_rebuild: bool
    """True when the index had been left by a process that died, or was
    older than its table's last pack."""
    keys: int
    """Keys after the rebuild."""


@dataclass
class RecoveryReport:
    """What recover() found and did."""

    path: str
    was_closed_cleanly: bool
    """False when a process died while writing the table."""
    records: int
    """Records after the repair."""
    indexes: List[IndexRepair] = field(default_factory=list)


def _writer_mark(path: str) -> int:
    with open(path, "rb") as file:
        header = file.read(_WRITER_MARK_OFFSET + 1)
    return header[_WRITER_MARK_OFFSET] if len(header) > _WRITER_MARK_OFFSET else 0


def recover(path: PathLike, indexes: Sequence[PathLike] = (),
            encoding: Optional[str] = None) -> RecoveryReport:
    """Repairs a table after a process died while writing it, and rebuilds
    the indexes named.

    Opening the table for writing makes the engine finish or undo what the
    dead process left (records past the old count, an interrupted pack, the
    memo file's free space); each index is then rebuilt from the table under
    exclusive locks. A table that another live process is writing is left
    alone (the open fails with a LockConflictError or the table's status).
    """
    path = os.fspath(path)
    clean = _writer_mark(path) == 0
    with Table(path, "r+", encoding) as table:
        report = RecoveryReport(path, clean, len(table))
        for index_path in indexes:
            index = table.open_index(index_path)
            needed = index.needs_rebuild
            index.reindex()
            report.indexes.append(IndexRepair(index.path, needed, len(index)))
            index.close()
        report.records = len(table)
    return report


def check(path: PathLike, indexes: Sequence[PathLike] = (), encoding: Optional[str] = None,
          limit: int = 100) -> List[str]:
    """The problems found in a table and the indexes named, read only; an
    empty list when there are none.

    Looks at every record (each value must be of its field's type, each memo
    readable) and at each index (its structure, then every key against the
    key its record builds). At most ``limit`` problems are listed."""
    path = os.fspath(path)
    try:
        table = Table(path, "r", encoding)
    except Error as error:
        return [str(error)]
    problems: List[str] = []
    with table:
        problems.extend(table._file.problems(limit))
        for index_path in indexes:
            if len(problems) >= limit:
                break
            try:
                index = table.open_index(index_path)
            except Error as error:
                problems.append(str(error))
                continue
            with index:
                if index.needs_rebuild:
                    problems.append(f"{index.path}: needs a rebuild (left by a process that died, "
                                    "or older than the table's last pack): tarvex.recover does it")
                    continue
                problems.extend(index._file.verify(limit - len(problems)))
    return problems[:limit]
