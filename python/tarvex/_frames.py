"""Tables as pandas DataFrames, with a typed column per field."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import pandas

    from .table import Table

# Field types whose values are integers, dates, date-times, logicals.
_INTEGER_TYPES = {"I", "+"}
_DATE_TYPES = {"D"}
_DATETIME_TYPES = {"T", "@"}


def frame_of(table: "Table", deleted: bool) -> "pandas.DataFrame":
    """The records of ``table`` as a DataFrame (see Table.to_pandas)."""
    import pandas

    names = [field.name for field in table.fields]
    columns = {name: [] for name in names}
    recnos = []
    for record in table:
        if record.deleted and not deleted:
            continue
        recnos.append(record.recno)
        for name, value in zip(names, record._values):
            columns[name].append(value)
    # Object columns first, so that pandas guesses nothing (None beside an
    # int would make a float column); each field's type decides below.
    index = pandas.Index(recnos, name="recno")
    frame = pandas.DataFrame({name: pandas.Series(values, index=index, dtype=object)
                              for name, values in columns.items()}, index=index)
    for field in table.fields:
        column = frame[field.name]
        if field.type in _DATE_TYPES or field.type in _DATETIME_TYPES:
            frame[field.name] = pandas.to_datetime(column)
        elif field.type == "L":
            frame[field.name] = column.astype("boolean")
        elif field.type in _INTEGER_TYPES or (field.type in ("N", "F") and field.decimals == 0
                                             and _all_int(column)):
            frame[field.name] = column.astype("Int64")
        elif field.type in ("N", "F", "B", "Y") and _all_float(column):
            frame[field.name] = column.astype("float64")
    return frame


def _all_int(column: "pandas.Series") -> bool:
    return all(value is None or type(value) is int for value in column)


def _all_float(column: "pandas.Series") -> bool:
    return any(type(value) is float for value in column) and all(
        value is None or type(value) is float for value in column)
