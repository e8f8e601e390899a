"""All-or-nothing writes over several tables."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Tuple

from . import _tarvex
from .errors import TransactionError
from .table import _values

if TYPE_CHECKING:
    from .index import Index
    from .table import Table

# The engine's limit of packs in one INSERT_XB or UPDATE_XB list.
MAX_PACKS = 256


class Transaction:
    """Rows gathered for one all-or-nothing write, made by
    :func:`tarvex.transaction`.

    Nothing is written until the ``with`` block ends without an exception:
    then every row goes to its table and its keys to the transaction's
    indexes of that table in one engine call (INSERT_XB for appends,
    UPDATE_XB for updates), which undoes everything it did when any part
    fails, and the exception names the row. An exception inside the block
    discards the rows. Memos of the rows are written just before the call
    (the records name them); when it fails they are freed again, and the
    memo file keeps their blocks as free space for later memos.

    One engine call holds at most 256 packs, a pack per index of each row.
    A larger transaction is refused when the row that would pass the limit
    is added (TransactionError, status 8309), not split: two calls could
    not be undone together after a crash. For the same reason a transaction
    holds appends or updates, not both.
    """

    def __init__(self, indexes: Tuple["Index", ...]) -> None:
        if not indexes:
            raise TypeError("a transaction writes through at least one index")
        self._indexes = indexes
        self._appends: List[Tuple["Table", List["Index"], Dict[str, Any]]] = []
        self._updates: Dict[Tuple[int, int], Tuple["Table", List["Index"], int, Dict[str, Any]]] = {}
        self._packs = 0
        self._done = False
        self.recnos: List[int] = []
        """The numbers of the appended records, in order, once committed."""

    def append(self, table: "Table", record: Optional[Mapping[str, Any]] = None,
               **fields: Any) -> None:
        """Adds a record to ``table`` when the transaction commits; its keys
        go to the transaction's indexes of that table."""
        if self._updates:
            self._refuse("a transaction holds appends or updates, not both: they are two engine "
                         "calls, which could not be undone together")
        indexes = self._indexes_of(table)
        self._count(len(indexes))
        self._appends.append((table, indexes, _values(record, fields)))

    def update(self, table: "Table", recno: int, values: Optional[Mapping[str, Any]] = None,
               **fields: Any) -> None:
        """Changes fields of record ``recno`` of ``table`` when the
        transaction commits, moving its keys in the transaction's indexes of
        that table. Updates of one record are merged."""
        if self._appends:
            self._refuse("a transaction holds appends or updates, not both: they are two engine "
                         "calls, which could not be undone together")
        table._check_recno(recno)
        indexes = self._indexes_of(table)
        key = (id(table), recno)
        if key in self._updates:
            self._updates[key][3].update(_values(values, fields))
            return
        self._count(len(indexes))
        self._updates[key] = (table, indexes, recno, _values(values, fields))

    def commit(self) -> None:
        """Writes everything gathered, all or nothing (the end of the
        ``with`` block does this)."""
        if self._done:
            return
        self._done = True
        if self._appends:
            self.recnos = _tarvex.commit_inserts(
                [(t._file, [i._file for i in ix], v) for t, ix, v in self._appends])
        elif self._updates:
            _tarvex.commit_updates(
                [(t._file, [i._file for i in ix], r, v) for t, ix, r, v in self._updates.values()])

    def rollback(self) -> None:
        """Discards everything gathered; nothing was written."""
        self._done = True
        self._appends.clear()
        self._updates.clear()

    def __enter__(self) -> "Transaction":
        return self

    def __exit__(self, exc_type: Optional[type], *exc_info: object) -> None:
        if exc_type is None:
            self.commit()
        else:
            self.rollback()

    def _indexes_of(self, table: "Table") -> List["Index"]:
        if self._done:
            raise TransactionError(None, "TRANSACTION_ENDED", "the transaction has ended",
                                   "adding to a transaction that was committed or rolled back")
        table._check_open()
        indexes = [index for index in self._indexes if index.table is table]
        if not indexes:
            raise ValueError(f"the transaction has no index of {table.path}: a row is written "
                             "through the indexes of its table")
        return indexes

    def _count(self, packs: int) -> None:
        if self._packs + packs > MAX_PACKS:
            raise TransactionError(8309, _tarvex.status_name(8309), _tarvex.status_meaning(8309),
                                   f"a transaction of more than {MAX_PACKS} packs (one per index "
                                   "of each row): the engine commits at most that many in one "
                                   "all-or-nothing call")
        self._packs += packs

    def _refuse(self, why: str) -> None:
        raise TransactionError(None, "TRANSACTION_MIXED", "appends and updates together", why)
