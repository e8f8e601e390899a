"""Tables: creating, opening, reading and writing records with typed values."""

import datetime
import decimal
import operator

import pytest

import tarvex
from conftest import PEOPLE, PEOPLE_FIELDS


def test_values_come_back_typed_as_written(people):
    assert len(people) == len(PEOPLE)
    for recno, expected in enumerate(PEOPLE, 1):
        record = people[recno]
        assert record.recno == recno and not record.deleted
        assert record.to_dict() == expected
    assert [r.NAME for r in people] == [row["NAME"] for row in PEOPLE]
    assert people.fields[2] == tarvex.Field("PAY", "N", 10, 2)


def test_record_reads_as_mapping_and_by_attribute(people):
    record = people[1]
    assert record["NAME"] == record["name"] == record.NAME == record.name == "Ada"
    assert list(record) == [f[0] for f in PEOPLE_FIELDS]
    assert dict(record.items())["PAY"] == decimal.Decimal("120.50")
    assert "BORN" in record and "NOPE" not in record
    with pytest.raises(KeyError):
        record["NOPE"]
    with pytest.raises(AttributeError):
        record.NOPE


# (field, value written, value read back)
ROUND_TRIPS = [
    (("T", "C", 10), "Zürich", "Zürich"),
    (("T", "C", 10), "", ""),
    (("T", "N", 8, 0), 42, 42),
    (("T", "N", 8, 0), -7, -7),
    (("T", "N", 8, 3), decimal.Decimal("-1.250"), decimal.Decimal("-1.250")),
    (("T", "N", 8, 2), 3, decimal.Decimal("3.00")),
    (("T", "N", 8, 2), 2.5, decimal.Decimal("2.50")),
    (("T", "F", 10, 2), decimal.Decimal("0.75"), decimal.Decimal("0.75")),
    (("T", "D"), datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
    (("T", "L"), False, False),
    (("T", "L"), None, None),
    (("T", "M"), "a memo\nof two lines", "a memo\nof two lines"),
    (("T", "M"), "y" * 512, "y" * 512),
    (("T", "N", 5, 0), None, None),
]


@pytest.mark.parametrize("field, written, read", ROUND_TRIPS)
def test_value_round_trip(work, field, written, read):
    with tarvex.create(work / "t.dbf", [field], encoding="cp1252") as table:
        table.append(T=written)
    with tarvex.open(work / "t.dbf") as table:
        value = table[1].T
    assert value == read and type(value) is type(read)


def test_decimals_read_as_float_on_request(people):
    people.close()
    with tarvex.open(people.path, as_float=True) as table:
        assert table[1].PAY == 120.5 and type(table[1].PAY) is float


# (field, value) that does not fit: the error names the field
MISFITS = [
    (("NAME", "C", 3), "four"),
    (("NAME", "C", 10), "€ is not in cp437"),
    (("QTY", "N", 3, 0), 1234),
    (("QTY", "N", 5, 1), decimal.Decimal("1.25")),
    (("QTY", "N", 5, 0), "many"),
    (("DAY", "D"), 20240101),
    (("OK", "L"), "maybe"),
    (("NAME", "C", 10), object()),
]


@pytest.mark.parametrize("field, value", MISFITS)
def test_value_that_does_not_fit_names_the_field(work, field, value):
    with tarvex.create(work / "t.dbf", [field], encoding="cp437") as table:
        with pytest.raises(tarvex.FieldValueError) as raised:
            table.append({field[0]: value})
        assert len(table) == 0
    assert f"field {field[0]}" in str(raised.value) and raised.value.name == "FIELD_VALUE"


def test_iteration_steps_across_runs_and_tells_its_length(people, monkeypatch):
    monkeypatch.setattr(tarvex.table, "_READ_BATCH", 2)
    records = iter(people)
    assert operator.length_hint(records) == 3  # list() sizes itself once
    assert [next(records).NAME, next(records).NAME] == ["Ada", "bob"]
    assert operator.length_hint(records) == 1
    people.append(NAME="Di")  # an append meanwhile is read too
    assert [(r.recno, r.NAME) for r in records] == [(3, "Cy"), (4, "Di")]
    assert operator.length_hint(records) == 0 and list(records) == []
    assert [r.recno for r in people] == [1, 2, 3, 4]
    people.close()
    with pytest.raises(tarvex.ClosedError):
        list(people)


def test_update_delete_undelete_and_pack(people):
    people.update(2, NAME="Bo", OK=True)
    assert (people[2].NAME, people[2].OK, people[2].PAY) == ("Bo", True, decimal.Decimal("3.00"))
    people.update(3, NOTE="short now")
    assert people[3].NOTE == "short now"
    people.delete(1)
    people.delete(2)
    people.undelete(2)
    assert [r.deleted for r in people] == [True, False, False]
    seen = []
    people.pack(progress=seen.append)
    assert [r.NAME for r in people] == ["Bo", "Cy"] and [r.recno for r in people] == [1, 2]
    assert seen and seen[-1] == 0
    index = people.indexes[0]
    assert [r.NAME for r in index] == ["Bo", "Cy"] and index.check() == []


def test_progress_callable_that_raises_stops_nothing_and_is_raised(people):
    people.delete(1)

    def progress(percent):
        raise RuntimeError("from progress")

    with pytest.raises(RuntimeError, match="from progress"):
        people.pack(progress=progress)
    assert len(people) == 2


def test_code_page_from_cpg_and_override(work):
    with tarvex.create(work / "t.dbf", [("T", "C", 4)], encoding="cp866") as table:
        table.append(T="Дом")
        assert (table.encoding, table.encoding_source) == ("CP866", ".cpg")
    raw = open(work / "t.dbf", "rb").read()
    assert "Дом".encode("cp866") in raw
    with tarvex.open(work / "t.dbf", encoding="cp1251") as table:
        assert table[1].T == "Дом".encode("cp866").decode("cp1251")


def test_read_only_table_refuses_writes(people):
    people.close()
    with tarvex.open(people.path) as table:
        with pytest.raises(tarvex.Error):
            table.append(NAME="Dee")
        assert len(table) == 3
