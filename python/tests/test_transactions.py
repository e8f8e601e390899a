"""All-or-nothing writes over several tables and indexes."""

import pytest

import tarvex
from conftest import file_bytes


@pytest.fixture
def orders(work):
    """Two tables with two unique indexes between them: orders by number,
    lines by order and item."""
    orders = tarvex.create(work / "o.dbf", [("NUMBER", "N", 6, 0), ("WHO", "C", 10),
                                            ("NOTE", "M")])
    lines = tarvex.create(work / "l.dbf", [("ORDER", "N", 6, 0), ("ITEM", "C", 8)])
    by_number = orders.create_index(work / "o.ix3", "NUMBER", unique=True)
    by_line = lines.create_index(work / "l.ix3", "ORDER+ITEM", unique=True)
    with tarvex.transaction(by_number, by_line) as tx:
        tx.append(orders, NUMBER=1, WHO="ann", NOTE="first")
        tx.append(lines, ORDER=1, ITEM="bolt")
    yield orders, lines, by_number, by_line
    orders.close()
    lines.close()


def files(work):
    """The files a failed transaction leaves byte for byte. The memo file
    keeps the memos written for the rows as free space, which the next memo
    takes: the records name the same memos as before."""
    return [work / name for name in ("o.dbf", "o.ix3", "l.dbf", "l.ix3")]


def test_commit_writes_every_row_and_key(orders):
    table, lines, by_number, by_line = orders
    with tarvex.transaction(by_number, by_line) as tx:
        tx.append(table, NUMBER=2, WHO="bo", NOTE="second")
        tx.append(lines, ORDER=2, ITEM="nut")
        tx.append(lines, ORDER=2, ITEM="washer")
    assert tx.recnos == [2, 2, 3]
    assert by_number[2].NOTE == "second"
    assert [r.ITEM for r in by_line.range((2, ""), (2, "~"))] == ["nut", "washer"]


# The n-th row of the transaction repeats a key already stored, so the
# engine fails part-way through its list and must undo the rows before it.
@pytest.mark.parametrize("failing_row", [1, 2, 3, 4])
def test_failure_part_way_leaves_every_file_as_before(orders, work, failing_row):
    for each in orders[:2]:
        each.close()
    before = file_bytes(*files(work))
    with tarvex.open(work / "o.dbf", "r+") as table, tarvex.open(work / "l.dbf", "r+") as lines:
        by_number, by_line = table.open_index(work / "o.ix3"), lines.open_index(work / "l.ix3")
        rows = [(table, dict(NUMBER=5, WHO="cy", NOTE="memo " * 40)),
                (lines, dict(ORDER=5, ITEM="a")),
                (lines, dict(ORDER=5, ITEM="b")),
                (table, dict(NUMBER=6, WHO="di"))]
        clash = {table: dict(NUMBER=1), lines: dict(ORDER=1, ITEM="bolt")}
        target, values = rows[failing_row - 1]
        rows[failing_row - 1] = (target, dict(values, **clash[target]))
        with pytest.raises(tarvex.DuplicateKeyError) as raised:
            with tarvex.transaction(by_number, by_line) as tx:
                for target, values in rows:
                    tx.append(target, values)
        assert f"row {failing_row} " in str(raised.value)
        assert (len(table), len(lines)) == (1, 1) and table[1].NOTE == "first"
        assert by_number.check() == [] and by_line.check() == []
    assert file_bytes(*files(work)) == before


def test_exception_in_block_writes_nothing(orders, work):
    table, lines, by_number, _ = orders
    before = file_bytes(*files(work))
    with pytest.raises(RuntimeError):
        with tarvex.transaction(by_number) as tx:
            tx.append(table, NUMBER=9)
            raise RuntimeError("changed my mind")
    assert file_bytes(*files(work)) == before


def test_updates_move_keys_all_or_nothing(orders):
    table, lines, by_number, by_line = orders
    with tarvex.transaction(by_number, by_line) as tx:
        tx.update(table, 1, NUMBER=10, NOTE="renumbered")
        tx.update(lines, 1, ORDER=10)
    assert by_number[10].NOTE == "renumbered" and by_line[(10, "bolt")].recno == 1
    table.append(NUMBER=11)
    with pytest.raises(tarvex.DuplicateKeyError):
        with tarvex.transaction(by_number, by_line) as tx:
            tx.update(lines, 1, ORDER=20)
            tx.update(table, 1, NUMBER=11)
    assert lines[1].ORDER == 10 and by_line.get((20, "bolt")) is None


def test_refused_transactions(orders):
    table, lines, by_number, by_line = orders
    with tarvex.transaction(by_number) as tx:
        with pytest.raises(tarvex.TransactionError):
            tx.update(table, 1, WHO="x") if tx.append(table, NUMBER=3) is None else None
        with pytest.raises(ValueError):
            tx.append(lines, ORDER=3)
        tx.rollback()
    big = tarvex.transaction(by_number)
    for n in range(256):
        big.append(table, NUMBER=100 + n)
    with pytest.raises(tarvex.TransactionError) as raised:
        big.append(table, NUMBER=999)
    assert raised.value.status == 8309
    big.commit()
    assert len(table) == 257
