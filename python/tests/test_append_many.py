"""Loading many records with Table.append_many: runs of one engine call
each, and exactly the rows before a failure left in."""

import decimal

import pytest

import tarvex

FIELDS = [("ID", "N", 6, 0), ("CODE", "C", 8), ("PAY", "N", 9, 2), ("NOTE", "M")]


def row(n):
    # Some rows carry a memo, so that runs that fail free theirs.
    return {"ID": n, "CODE": f"c{n % 7}", "PAY": decimal.Decimal(n) / 4,
            "NOTE": f"memo {n}" if n % 50 == 0 else None}


def loaded(table):
    return [(r.ID, r.CODE, r.PAY, r.NOTE) for r in table]


def expected(ns):
    return [(n, f"c{n % 7}", decimal.Decimal(n) / 4, f"memo {n}" if n % 50 == 0 else None)
            for n in ns]


@pytest.fixture
def ledger(work):
    """A table holding row 1, with a unique index on ID and, for the cases
    that ask, a second index (halving the rows per engine call)."""
    table = tarvex.create(work / "l.dbf", FIELDS)
    table.append(row(1))
    table.create_index(work / "id.ix3", "ID", unique=True)
    yield table
    table.close()


@pytest.mark.parametrize("indexes", [0, 1, 2])
def test_records_and_keys_go_in_runs(work, indexes):
    table = tarvex.create(work / "t.dbf", FIELDS)
    opened = [table.create_index(work / f"{k}.ix3", ["ID", "CODE+ID"][k], unique=k == 0)
              for k in range(indexes)]
    # 600 rows: three runs with one index, five with two.
    assert table.append_many(row(n) for n in range(1, 601)) == list(range(1, 601))
    assert loaded(table) == expected(range(1, 601))
    for index in opened:
        assert index.check() == []
    if opened:
        assert [r.ID for r in opened[0].range(298, 302)] == [298, 299, 300, 301, 302]
    assert tarvex.check(table.path, [i.path for i in opened]) == []
    table.close()


def raising_after(good, error):
    yield from good
    raise error


# Where the load stops: a key the index has (row 1), a value that does not
# fit its field, or the iterable raising; at the first row, at the end of
# the first run of 256, at the start of the second, inside the third.
@pytest.mark.parametrize("failing_row", [1, 256, 257, 600])
@pytest.mark.parametrize("fault", ["duplicate key", "bad value", "iterable raises"])
def test_failure_leaves_exactly_the_rows_before_it(ledger, work, failing_row, fault):
    good = [row(n) for n in range(2, failing_row + 1)]
    if fault == "iterable raises":
        records = raising_after(good, LookupError("source ran dry"))
        wanted = LookupError
    else:
        bad = row(1) if fault == "duplicate key" else dict(row(9999), PAY="lots")
        records = good + [bad] + [row(n) for n in range(5000, 5300)]
        wanted = tarvex.DuplicateKeyError if fault == "duplicate key" else tarvex.FieldValueError
    with pytest.raises(wanted) as raised:
        ledger.append_many(records)
    assert raised.value.appended == failing_row - 1
    if fault != "iterable raises":
        assert f"row {failing_row} of the rows given" in str(raised.value)
    assert loaded(ledger) == expected(range(1, failing_row + 1))
    assert ledger.indexes[0].check() == []
    ledger.close()
    assert tarvex.check(work / "l.dbf", [work / "id.ix3"]) == []


def test_refuses_what_is_not_rows(ledger):
    with pytest.raises(TypeError) as raised:
        ledger.append_many(5)
    assert raised.value.appended == 0
    with pytest.raises(tarvex.FieldValueError):
        ledger.append_many([row(2), "not a mapping"])
    assert ledger.append_many([]) == []
    assert loaded(ledger) == expected([1, 2])
