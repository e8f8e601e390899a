"""Tables: DBF files opened through the engine."""

from __future__ import annotations

import os
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Mapping,
                    NamedTuple, Optional, Sequence, Tuple, Union)

from . import _tarvex
from .errors import ClosedError, RecordNumberError
from .locks import Lock
from .record import Record, layout

if TYPE_CHECKING:
    import pandas

    from .index import Index

Progress = Optional[Callable[[int], object]]

# Records fetched per call while iterating.
_READ_BATCH = 4096

# Sort orders of create_index and their engine sort ids.
SORT_ORDERS = {"bytes": 1, "collate": 2, "int16": 3, "uint16": 4, "int32": 5, "uint32": 6}


# The value layer's code page sources, in its order.
_ENCODING_SOURCES = ("argument", ".cpg", "byte 29", "default")


class Field(NamedTuple):
    """One field of a table: name, type letter, length in bytes, decimals."""

    name: str
    type: str
    length: int
    decimals: int


class Table:
    """An open DBF table (with its memo file), made by :func:`tarvex.open`
    or :func:`tarvex.create`.

    ``len(table)`` counts its records, ``table[recno]`` reads one (numbers
    start at 1) and iteration yields every record in record order, those
    marked deleted included (see ``Record.deleted``). Writes keep the
    indexes opened on the table in step and take exclusive locks on the
    table and those indexes for their duration, unless the caller holds them
    already (:meth:`lock`).

    Threads: a table may be used from several threads; the engine runs one
    call at a time and the interpreter lock is released while it works.
    Other processes: each write locks what it changes; reads do not lock, so
    to see another process's writes hold ``table.lock(shared=True)``, whose
    start reads the headers again.
    """

    def __init__(self, path: Union[str, os.PathLike], mode: str = "r",
                 encoding: Optional[str] = None, as_float: bool = False) -> None:
        if mode not in ("r", "r+"):
            raise ValueError(f"mode is 'r' or 'r+', not {mode!r}")
        self._path = os.fspath(path)
        self._mode = mode
        self._file = _tarvex.Table(self._path, mode == "r+", encoding or "", as_float)
        self._fields = tuple(Field(*f) for f in self._file.fields)
        self._file.set_layout(layout(f.name for f in self._fields))
        self._indexes: List["Index"] = []
        self._index_handles: List[Any] = []  # theirs, kept for the writes

    # ---- what it is ---------------------------------------------------

    @property
    def path(self) -> str:
        """The file name the table was opened by."""
        return self._path

    @property
    def mode(self) -> str:
        """'r' (read only) or 'r+' (read and write)."""
        return self._mode

    @property
    def fields(self) -> Tuple[Field, ...]:
        """The fields, in record order."""
        return self._fields

    @property
    def encoding(self) -> str:
        """The code page text is read and written in (an iconv name)."""
        return self._file.code_page

    @property
    def encoding_source(self) -> str:
        """Where the code page came from: "argument" (the encoding given to
        open), ".cpg" (a .cpg file beside the table), "byte 29" (the
        language driver id in the header) or "default" (Latin-1)."""
        return _ENCODING_SOURCES[self._file.code_page_source]

    @property
    def indexes(self) -> Tuple["Index", ...]:
        """The indexes opened on this table and not closed yet."""
        return tuple(self._indexes)

    @property
    def closed(self) -> bool:
        """True once the table is closed."""
        return self._file.closed

    # ---- records --------------------------------------------------------

    def __len__(self) -> int:
        """The number of records, those marked deleted included."""
        return self._file.count()

    def __getitem__(self, recno: int) -> Record:
        """Record ``recno`` (from 1); RecordNumberError (an IndexError)
        when there is none."""
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a record is read by its number (int), not {type(recno).__name__}")
        if recno < 1 or recno > 0xFFFFFFFF:
            raise RecordNumberError(8609, "TX_BAD_RECORD_NUMBER", "no record has this number",
                                    f"record {recno} of {self._path} (records start at 1)")
        return self._file.read(recno)

    def __iter__(self) -> Iterator[Record]:
        """Every record in record order, read in runs."""
        file = self._file
        recno = 1

        def next_run() -> List[Record]:
            nonlocal recno
            count = file.count()  # again each run: appends meanwhile are read too
            if recno > count:
                return []
            run = file.read_many(recno, min(_READ_BATCH, count - recno + 1))
            recno += len(run)
            return run

        return _tarvex.Runs(next_run, file.count)

    def append(self, record: Optional[Mapping[str, Any]] = None, **fields: Any) -> int:
        """Adds a record and its keys in every open index of the table, all
        or nothing; returns its number. Fields not given are blank (null).

        Raises FieldValueError (naming the field) for a value that does not
        fit, DuplicateKeyError when a unique index has the key already."""
        if record is not None:
            fields = _values(record, fields)
        return self._file.append(fields, self._index_handles)

    def append_many(self, records: Iterable[Mapping[str, Any]]) -> List[int]:
        """Adds the records (mappings of field names to values) in order,
        with their keys in every open index of the table; returns their
        numbers. The way to load many records: they go to the engine in runs
        of up to 256 index entries (256 records with one index open), each
        run one all-or-nothing call, so a load costs far less than an
        append() per record. Holding :meth:`lock` around the call keeps
        other processes from writing between the runs.

        An error stops the call: the records before the one at fault are
        in, that record and those after it are not. The exception (whatever
        it is, also one raised by ``records`` itself) carries ``appended``,
        the number of records that are in, and a tarvex error names the row
        (from 1)."""
        added: List[int] = []
        try:
            self._file.append_many(records, self._index_files(), added)
        except BaseException as error:
            error.appended = len(added)  # type: ignore[attr-defined]
            raise
        return added

    def update(self, recno: int, values: Optional[Mapping[str, Any]] = None,
               **fields: Any) -> None:
        """Changes the fields given of record ``recno`` and moves its keys
        in every open index of the table, all or nothing."""
        self._check_recno(recno)
        self._file.update(recno, _values(values, fields), self._index_files())

    def delete(self, recno: int) -> None:
        """Marks record ``recno`` deleted; :meth:`pack` removes it. Its keys
        stay in the indexes until then."""
        self._check_recno(recno)
        self._file.set_deleted(recno, True)

    def undelete(self, recno: int) -> None:
        """Clears the deletion mark of record ``recno``."""
        self._check_recno(recno)
        self._file.set_deleted(recno, False)

    def pack(self, progress: Progress = None) -> None:
        """Removes the records marked deleted, then rebuilds every open
        index of the table (record numbers change). ``progress`` is called
        with a percentage as the work goes on (0 at the end of each pass).
        Indexes of the table that are not open are left older than the
        table: opening them says so, and their reindex() repairs them."""
        self._file.pack(progress, self._index_files())

    # ---- indexes ----------------------------------------------------------

    def create_index(self, path: Union[str, os.PathLike], expression: str, unique: bool = False,
                     sort: str = "bytes", node_size: int = 512) -> "Index":
        """Creates an index file over the expression (field names, UPPER(),
        SUBSTR(field,start,count), joined by +), builds it from the records
        and opens it. ``sort``: "bytes" (byte order), "collate" (the code
        page's letters, case-blind), or "int16", "uint16", "int32",
        "uint32" for an expression of one numeric field. ``unique=True``
        refuses a second record with the same key; when the records hold
        one already, DuplicateKeyError is raised and no file is left."""
        from .index import Index

        if sort not in SORT_ORDERS:
            raise ValueError(f"sort is one of {', '.join(SORT_ORDERS)}, not {sort!r}")
        path = os.fspath(path)
        self._check_open()
        _tarvex.Index.create(self._file, path, expression, unique, SORT_ORDERS[sort], node_size)
        index = Index(self, path)
        try:
            index.reindex()
        except BaseException:
            # A half-built index would refuse every write of the table.
            index.close()
            os.remove(path)
            raise
        return index

    def open_index(self, path: Union[str, os.PathLike]) -> "Index":
        """Opens an index file of this table. An index left by a process
        that died, or older than the table's last pack, opens with
        ``needs_rebuild`` true: its reindex() repairs it."""
        from .index import Index

        return Index(self, os.fspath(path))

    # ---- locks -------------------------------------------------------------

    def lock(self, shared: bool = False, wait: float = 0.0,
             records: Optional[Union[Tuple[int, int], range]] = None) -> Lock:
        """A lock on the whole table and its open indexes, or on ``records``
        (``(first, count)`` or a range of record numbers), for a ``with``
        block. Shared locks
        let other processes read; an exclusive lock keeps them out. Waits up
        to ``wait`` seconds for another process's conflicting lock, then
        raises LockConflictError. The first whole-table lock reads the
        table's header again, so what other processes wrote is seen."""
        first, count = 0, 0
        if records is not None:
            if isinstance(records, range):
                if records.step != 1 or len(records) == 0:
                    raise ValueError("a record range is consecutive and not empty")
                first, count = records.start, len(records)
            else:
                first, count = records
            if first < 1 or count < 1:
                raise ValueError("a record range starts at 1 or later and holds a record")
        if records is not None:
            what = f"records {first}..{first + count - 1} of {self._path}"
            return Lock(what, lambda: self._file.try_lock(shared, first, count),
                        lambda: self._file.unlock(first, count), wait)
        # The open indexes are locked with the table, so that the writes
        # inside keep their headers in memory until the release too.
        indexes = self._index_files()
        return Lock(self._path, lambda: self._file.try_lock_with(shared, indexes),
                    lambda: self._file.unlock_with(shared, indexes), wait)

    # ---- pandas -------------------------------------------------------------

    def to_pandas(self, deleted: bool = False) -> "pandas.DataFrame":
        """The records as a pandas DataFrame indexed by record number, one
        typed column per field: text as object (str), integers as Int64,
        decimals as object (Decimal) or float64 (``as_float``), dates and
        date-times as datetime64, logicals as boolean; missing values as
        pandas' NA. Records marked deleted are left out unless ``deleted``."""
        from ._frames import frame_of

        return frame_of(self, deleted)

    # ---- closing ------------------------------------------------------------

    def close(self) -> None:
        """Closes the table's open indexes and the table (writing headers).
        Closing twice does nothing; any use after it raises ClosedError."""
        for index in list(self._indexes):
            index.close()
        self._file.close()

    def __enter__(self) -> "Table":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"mode {self._mode!r}"
        return f"<tarvex.Table {self._path!r} {state}>"

    # ---- for the package ----------------------------------------------------

    def _check_open(self) -> None:
        if self._file.closed:
            raise ClosedError(8306, "TX_BAD_HANDLE", "the handle is not open",
                              f"the table {self._path} is closed")

    def _index_files(self) -> List[Any]:
        return list(self._index_handles)

    def _add_index(self, index: "Index") -> None:
        self._indexes.append(index)
        self._index_handles.append(index._file)

    def _drop_index(self, index: "Index") -> None:
        if index in self._indexes:
            self._indexes.remove(index)
            self._index_handles.remove(index._file)

    def _check_recno(self, recno: int) -> None:
        if not isinstance(recno, int) or isinstance(recno, bool):
            raise TypeError(f"a record number is an int, not {type(recno).__name__}")
        if recno < 1 or recno > 0xFFFFFFFF:
            raise RecordNumberError(8609, "TX_BAD_RECORD_NUMBER", "no record has this number",
                                    f"record {recno} of {self._path} (records start at 1)")


def _values(record: Optional[Mapping[str, Any]], fields: Dict[str, Any]) -> Dict[str, Any]:
    """One mapping of the values given as a mapping and as keywords."""
    if record is None:
        return fields
    if not isinstance(record, Mapping):
        raise TypeError(f"a record is a mapping of field names to values, not "
                        f"{type(record).__name__}")
    merged = dict(record)
    merged.update(fields)
    return merged
