"""Indexes: keys kept on disk and in step with writes, looked up and walked
with Python values."""

import pytest

import tarvex
from conftest import file_bytes

NAMES = ["delta", "Alpha", "charlie", "bravo", "echo", "alpha"]


@pytest.fixture
def names(work):
    table = tarvex.create(work / "n.dbf", [("NAME", "C", 10), ("N", "N", 5, 0)])
    for n, name in enumerate(NAMES, 1):
        table.append(NAME=name, N=n)
    yield table
    table.close()


@pytest.mark.parametrize("expression, sort, order", [
    ("NAME", "bytes", sorted(NAMES)),
    ("UPPER(NAME)", "bytes", sorted(NAMES, key=str.upper)),
    ("NAME", "collate", sorted(NAMES, key=str.upper)),
    ("N", "int32", NAMES),
    ("SUBSTR(NAME,2,3)+NAME", "bytes", sorted(NAMES, key=lambda s: (s[1:4], s))),
])
def test_walk_in_key_order_both_ways(names, work, expression, sort, order):
    index = names.create_index(work / "n.ix3", expression, sort=sort)
    assert [r.NAME for r in index] == order
    assert [r.NAME for r in reversed(index)] == order[::-1]
    assert len(index) == len(NAMES) and index.sort == sort


def test_get_range_and_missing_keys(names, work):
    index = names.create_index(work / "n.ix3", "UPPER(NAME)")
    assert index["CHARLIE"].recno == 3
    assert index.get("ZULU") is None and index.get("ZULU", 0) == 0
    with pytest.raises(tarvex.KeyNotFoundError) as raised:
        index["ZULU"]
    assert isinstance(raised.value, KeyError) and raised.value.status == 8501
    assert [r.NAME for r in index.range("B", "D")] == ["bravo", "charlie"]
    assert [r.NAME for r in index.range("CHARLIE", None)] == ["charlie", "delta", "echo"]
    assert [r.NAME for r in index.range(None, "BRAVO", reverse=True)] == [
        "bravo", "alpha", "Alpha"]
    assert "ECHO" in index and "ECH" not in index


def test_duplicates_and_unique_indexes(names, work):
    dupes = names.create_index(work / "d.ix3", "UPPER(NAME)")
    assert [r.recno for r in dupes.range("ALPHA", "ALPHA")] == [2, 6]
    assert dupes["ALPHA"].recno == 2
    names.close()
    with tarvex.open(work / "n.dbf", "r+") as table:
        with pytest.raises(tarvex.DuplicateKeyError):
            table.create_index(work / "u.ix3", "UPPER(NAME)", unique=True)
        unique = table.create_index(work / "u2.ix3", "NAME", unique=True)
        before = file_bytes(work / "n.dbf", work / "u2.ix3")
        with pytest.raises(tarvex.DuplicateKeyError):
            table.append(NAME="echo")
        table.close()
        assert file_bytes(work / "n.dbf", work / "u2.ix3") == before
        assert unique.closed


def test_writes_keep_open_indexes_in_step(names, work):
    by_name = names.create_index(work / "a.ix3", "UPPER(NAME)")
    by_number = names.create_index(work / "b.ix3", "N", sort="int32")
    names.append(NAME="foxtrot", N=0)
    names.update(1, NAME="zulu", N=99)
    assert by_name["ZULU"].recno == 1 and by_name.get("DELTA") is None
    assert [r.N for r in by_number][0] == 0 and [r.N for r in by_number][-1] == 99
    assert by_name.check() == [] and by_number.check() == []


def test_interleaved_walks_and_writes_do_not_disturb_each_other(names, work):
    index = names.create_index(work / "n.ix3", "UPPER(NAME)")
    first, second = iter(index), iter(index)
    seen = [next(first).NAME, next(second).NAME, next(first).NAME]
    index.get("ECHO")
    names.append(NAME="beta", N=7)
    seen.append(next(first).NAME)
    assert seen == ["Alpha", "Alpha", "alpha", "beta"]
    assert [r.NAME for r in second] == ["alpha", "beta", "bravo", "charlie", "delta", "echo"]


def test_multi_field_keys_take_a_tuple(names, work):
    index = names.create_index(work / "m.ix3", "UPPER(NAME)+N", sort="bytes")
    assert index[("ALPHA", "    6")].recno == 6
    with pytest.raises(tarvex.FieldValueError):
        index.get("ALPHA")


def test_index_left_unclean_needs_rebuild_and_check_reports_damage(names, work):
    index = names.create_index(work / "n.ix3", "NAME")
    index.close()
    raw = bytearray(open(work / "n.ix3", "rb").read())
    node = raw[1024:1536]
    first = node.find(b"Alpha")
    raw[1024 + first:1024 + first + 5] = b"zzzzz"
    open(work / "n.ix3", "wb").write(bytes(raw))
    damaged = names.open_index(work / "n.ix3")
    problems = damaged.check()
    assert problems, "a key out of order must be reported"
    damaged.reindex()
    assert damaged.check() == [] and [r.NAME for r in damaged] == sorted(NAMES)
