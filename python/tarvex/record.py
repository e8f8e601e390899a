"""Records: the values of one row, read as a mapping and by attribute."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Dict, Iterable, Tuple

from . import _tarvex


class Record(_tarvex.RecordBase, Mapping):
    """One record of a table.

    A read-only mapping from field names to values (``record["NAME"]``,
    also ``record["name"]``), with attribute access (``record.NAME``, or
    ``record.name`` where that does not shadow a method), plus ``recno``
    (its number, from 1) and ``deleted`` (marked for removal by the next
    pack). A record is a snapshot: it does not change when the table does.
    """

    __slots__ = ()

    def to_dict(self) -> Dict[str, Any]:
        """The values as a plain dict, by field name in field order."""
        return dict(zip(self, self._values))

    def __repr__(self) -> str:
        values = ", ".join(f"{name}={value!r}" for name, value in zip(self, self._values))
        flag = ", deleted=True" if self.deleted else ""
        return f"Record(recno={self.recno}{flag}, {values})"


_tarvex.set_record_class(Record)


def layout(names: Iterable[str]) -> Tuple[Tuple[str, ...], Dict[str, int]]:
    """The layout records of a table share: the field names, and every
    spelling a field may be asked for by (as stored, upper and lower case,
    the lower case only where no attribute of Record has that name)."""
    names = tuple(names)
    reserved = set(dir(Record))
    lookup: Dict[str, int] = {}
    for position, name in enumerate(names):
        for spelling in (name, name.upper(), name.lower()):
            if spelling in lookup or (spelling != name and spelling in reserved):
                continue
            lookup[spelling] = position
    return names, lookup
