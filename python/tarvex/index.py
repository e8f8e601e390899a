"""Indexes: IX3 files of keys kept on disk, bound to their table."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Iterator, List, Optional

from . import _tarvex
from .errors import KeyNotFoundError
from .locks import Lock
from .record import Record

if TYPE_CHECKING:
    from .table import Progress, Table

_SORT_NAMES = {1: "bytes", 2: "collate", 3: "int16", 4: "uint16", 5: "int32", 6: "uint32"}


class Index:
    """An open index of a table, made by :meth:`Table.create_index` or
    :meth:`Table.open_index`.

    Iteration yields the table's records in key order. Keys are given as
    Python values and built the way the key expression builds them: one
    value for an expression over one field (``"SMITH"`` for
    ``UPPER(NAME)``), a tuple of one value per field for an expression over
    several, in the order the fields first appear in it. Text shorter than
    its field matches keys that begin with it only through :meth:`range`;
    :meth:`get` compares the whole key.

    While it is open, the table's writes keep it in step. Threads: as for
    the table; one walk never disturbs another, each finds its place again
    when another walk or a write moved the index's cursor.
    """

    def __init__(self, table: "Table", path: str) -> None:
        table._check_open()
        self._table = table
        self._file = _tarvex.Index(table._file, path, table.mode == "r+")
        table._add_index(self)

    @property
    def table(self) -> "Table":
        """The table the index belongs to."""
        return self._table

    @property
    def path(self) -> str:
        """The file name the index was opened by."""
        return self._file.path

    @property
    def expression(self) -> str:
        """The key expression, as stored in the index."""
        return self._file.expression

    @property
    def unique(self) -> bool:
        """True when the index refuses a second record with the same key."""
        return self._file.unique

    @property
    def sort(self) -> str:
        """The order of the keys (see Table.create_index), or "routine N"
        for a caller's compare routine."""
        sort_id = self._file.sort_id
        return _SORT_NAMES.get(sort_id, f"routine {sort_id}")

    @property
    def needs_rebuild(self) -> bool:
        """True for an index left by a process that died or older than its
        table's last pack: key operations fail until :meth:`reindex`."""
        return self._file.needs_rebuild != 0

    @property
    def closed(self) -> bool:
        """True once the index (or its table) is closed."""
        return self._file.closed or self._table.closed

    def __len__(self) -> int:
        """The number of keys (one per record of the table)."""
        return self._file.count()

    def __iter__(self) -> Iterator[Record]:
        """The table's records in key order."""
        return self._file.walk(None, None, False)

    def __reversed__(self) -> Iterator[Record]:
        """The table's records in reverse key order."""
        return self._file.walk(None, None, True)

    def get(self, key: Any, default: Any = None) -> Any:
        """The first record (in key order) whose key equals the key built
        from ``key``; ``default`` when there is none."""
        record = self._file.get(key)
        return default if record is None else record

    def __getitem__(self, key: Any) -> Record:
        """As get(), raising KeyNotFoundError (a KeyError) when no record
        has the key."""
        record = self._file.get(key)
        if record is None:
            raise KeyNotFoundError(8501, "TX_KEY_NOT_FOUND", "key not found",
                                   f"key {key!r} in {self.path}")
        return record

    def __contains__(self, key: Any) -> bool:
        """True when a record has the key."""
        return self._file.get(key) is not None

    def range(self, lo: Any = None, hi: Any = None, reverse: bool = False) -> Iterator[Record]:
        """The records whose keys lie from ``lo`` to ``hi``, both included
        (None: open), in key order or, with ``reverse``, backwards."""
        return self._file.walk(lo, hi, reverse)

    def key(self, value: Any) -> bytes:
        """The key bytes the index builds from ``value``."""
        return self._file.key(value)

    def reindex(self, progress: "Progress" = None) -> None:
        """Rebuilds the index from its table, under exclusive locks on both;
        ``progress`` is called with a percentage as the work goes on."""
        self._file.reindex(progress)

    def check(self) -> List[str]:
        """What is wrong with the index: its structure (order, counts,
        links), then every key paired with its record. Empty when sound."""
        return self._file.verify(100)

    def lock(self, shared: bool = False, wait: float = 0.0) -> Lock:
        """A lock on the index and its table for a ``with`` block (see
        Table.lock). The first lock reads both headers again."""
        return Lock(f"{self.path} and its table", lambda: self._file.try_lock(shared),
                    self._file.unlock, wait)

    def close(self) -> None:
        """Closes the index; the table's writes no longer keep it in step.
        Closing twice does nothing."""
        self._table._drop_index(self)
        self._file.close()

    def __enter__(self) -> "Index":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<tarvex.Index {self.path!r} on {self.expression!r}>"
