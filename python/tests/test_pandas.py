"""Tables as pandas DataFrames with typed columns."""

import datetime
import decimal

import pytest

import tarvex

pandas = pytest.importorskip("pandas")


def test_to_pandas_types_each_column(people):
    people.delete(2)
    frame = people.to_pandas()
    assert list(frame.index) == [1, 3] and frame.index.name == "recno"
    assert list(frame.columns) == ["NAME", "BORN", "PAY", "NOTE", "OK"]
    assert str(frame["BORN"].dtype) == "datetime64[ns]"
    assert str(frame["OK"].dtype) == "boolean"
    assert frame.loc[1, "PAY"] == decimal.Decimal("120.50") and pandas.isna(frame.loc[3, "PAY"])
    assert frame.loc[1, "BORN"] == pandas.Timestamp(1815, 12, 10)
    assert len(people.to_pandas(deleted=True)) == 3


def test_read_dataframe_with_floats_and_integers(work):
    with tarvex.create(work / "n.dbf", [("N", "N", 6, 0), ("X", "N", 8, 3), ("D", "D")]) as table:
        table.append(N=5, X=decimal.Decimal("1.5"), D=datetime.date(2020, 1, 1))
        table.append(N=None, X=None, D=None)
    frame = tarvex.read_dataframe(work / "n.dbf", as_float=True)
    assert str(frame["N"].dtype) == "Int64" and str(frame["X"].dtype) == "float64"
    assert frame["N"].tolist()[0] == 5 and pandas.isna(frame["N"].tolist()[1])
    assert frame["X"].tolist()[0] == 1.5 and pandas.isna(frame["D"].tolist()[1])
