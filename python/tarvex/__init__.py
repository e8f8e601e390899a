"""tarvex: indexed, locked, all-or-nothing DBF tables.

    import tarvex

    with tarvex.create("people.dbf", [("NAME", "C", 20), ("BORN", "D")]) as people:
        people.append(NAME="Ada", BORN=datetime.date(1815, 12, 10))
        by_name = people.create_index("people.ix3", "UPPER(NAME)")
        print(by_name["ADA"].BORN)

Tables are DBF files (with DBT memo files), indexes the engine's IX3 files,
kept on disk and in step with every write. Writes lock what they change, so
several processes may share the files; a write that returned survives the
process being killed. See docs/python.md.
"""

from __future__ import annotations

import builtins
import os
from typing import Any, Iterable, Optional, Sequence, Tuple, Union

from . import _tarvex
from .errors import (ClosedError, DamagedFileError, DuplicateKeyError, Error, FieldValueError,
                     KeyNotFoundError, LockConflictError, RecordNumberError, TransactionError)
from .index import Index
from .locks import Lock
from .maintenance import IndexRepair, RecoveryReport, check, recover
from .record import Record
from .table import Field, Table
from .transaction import Transaction

__all__ = [
    "open", "create", "transaction", "recover", "check", "read_dataframe",
    "Table", "Index", "Record", "Field", "Transaction", "Lock", "RecoveryReport", "IndexRepair",
    "Error", "KeyNotFoundError", "DuplicateKeyError", "LockConflictError", "DamagedFileError",
    "RecordNumberError", "ClosedError", "FieldValueError", "TransactionError",
]

PathLike = Union[str, os.PathLike]
FieldSpec = Union[Tuple[str, str], Tuple[str, str, int], Tuple[str, str, int, int]]

# Lengths of the field types whose length is fixed.
_FIXED_LENGTHS = {"D": 8, "L": 1, "M": 10, "G": 10, "P": 10, "I": 4, "+": 4, "Y": 8, "T": 8,
                  "@": 8, "O": 8}
_MEMO_TYPES = {"M", "G", "P"}
_PLAIN_VERSION = 0x03
_MEMO_VERSION = 0x8B


def open(path: PathLike, mode: str = "r", encoding: Optional[str] = None,
         as_float: bool = False) -> Table:
    """Opens a table: mode "r" to read, "r+" to read and write.

    ``encoding`` (an iconv name such as "cp1252" or "utf-8") overrides the
    code page the table names (a .cpg file beside it, or header byte 29;
    Latin-1 when neither does). ``as_float`` reads decimal numbers as float
    instead of decimal.Decimal. A table left by a process that died opens
    for writing only: opening it "r+" repairs it (or use :func:`recover`).
    """
    return Table(path, mode, encoding, as_float)


def create(path: PathLike, fields: Sequence[FieldSpec], encoding: Optional[str] = None,
           as_float: bool = False) -> Table:
    """Creates a table (and its memo file when a field is M, G or P) and
    opens it for reading and writing. The file must not exist.

    ``fields``: tuples (name, type, length, decimals); length may be left
    out for the types whose length is fixed (D, L, M, I, T, ...) and
    decimals when 0. ``encoding`` is written to a .cpg file beside the
    table, where readers look for the code page."""
    path = os.fspath(path)
    specs = []
    for spec in fields:
        if isinstance(spec, (str, bytes)) or not 2 <= len(spec) <= 4:
            raise ValueError(f"a field is (name, type, length, decimals), not {spec!r}")
        name, kind = spec[0], str(spec[1]).upper()
        length = spec[2] if len(spec) > 2 else _FIXED_LENGTHS.get(kind)
        if length is None:
            raise ValueError(f"field {name}: type {kind} needs a length")
        decimals = spec[3] if len(spec) > 3 else 0
        specs.append(_tarvex.FieldSpec(name, kind, length, decimals))
    has_memo = any(str(spec[1]).upper() in _MEMO_TYPES for spec in fields)
    _tarvex.Table.create(path, specs, _MEMO_VERSION if has_memo else _PLAIN_VERSION)
    if encoding:
        stem, _ = os.path.splitext(path)
        with builtins.open(stem + ".cpg", "w", encoding="ascii") as cpg:
            cpg.write(encoding.upper() + "\n")
    return Table(path, "r+", None, as_float)


def transaction(*indexes: Index) -> Transaction:
    """An all-or-nothing write through ``indexes`` for a ``with`` block:

        with tarvex.transaction(orders_by_number, lines_by_order) as tx:
            tx.append(orders, NUMBER=7, CUSTOMER="ACME")
            tx.append(lines, ORDER=7, ITEM="bolt")

    Each row's keys go to the given indexes of its table (every table needs
    at least one). See Transaction for the limits."""
    return Transaction(indexes)


def read_dataframe(path: PathLike, encoding: Optional[str] = None, as_float: bool = False,
                   deleted: bool = False) -> Any:
    """A table read into a pandas DataFrame (see Table.to_pandas)."""
    with Table(path, "r", encoding, as_float) as table:
        return table.to_pandas(deleted)
