"""Other readers and writers of DBF files: what the package writes they
read value for value, and what python3-dbf writes the package reads."""

import datetime
import decimal
import json
import subprocess

import pytest

import tarvex
from conftest import cli_program

ROWS = [
    {"NAME": "Zoë", "PAY": decimal.Decimal("1234.50"), "BORN": datetime.date(1999, 12, 31),
     "OK": True, "NOTE": "first memo, ü"},
    {"NAME": "", "PAY": decimal.Decimal("-0.25"), "BORN": None, "OK": False, "NOTE": "z" * 1000},
    {"NAME": "x" * 20, "PAY": None, "BORN": datetime.date(1900, 1, 1), "OK": None, "NOTE": None},
]
FIELDS = [("NAME", "C", 20), ("PAY", "N", 10, 2), ("BORN", "D"), ("OK", "L"), ("NOTE", "M")]


@pytest.fixture
def written(work):
    path = work / "peers.dbf"
    with tarvex.create(path, FIELDS, encoding="cp1252") as table:
        for row in ROWS:
            table.append(row)
        table.delete(3)
    return path


def test_dbfread_reads_what_the_package_writes(written):
    dbfread = pytest.importorskip("dbfread")
    table = dbfread.DBF(str(written), encoding="cp1252", load=True, char_decode_errors="strict")
    records = table.records + table.deleted
    assert len(records) == len(ROWS)
    for read, row in zip(records, ROWS):
        assert read["NAME"] == row["NAME"]
        assert read["PAY"] == (None if row["PAY"] is None else float(row["PAY"]))
        assert read["BORN"] == row["BORN"] and read["OK"] == row["OK"]
        # dbfread reads a memo's 8-byte block header length as data: the
        # bytes past the memo are the zero padding of its last block.
        assert (read["NOTE"] or "").rstrip("\x00") == (row["NOTE"] or "")


def test_tool_reads_what_the_package_writes(written):
    program = cli_program()
    if program is None:
        pytest.skip("the tarvex tool is not built beside the package")
    dumped = subprocess.run([program, "dump", "--json", str(written)], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    for line, row in zip(dumped, ROWS):
        fields = json.loads(line, parse_float=decimal.Decimal)["fields"]
        born = row["BORN"].isoformat() if row["BORN"] else None
        assert fields == dict(row, BORN=born)
    assert [json.loads(line)["deleted"] for line in dumped] == [False, False, True]


# Each table kind python3-dbf writes, with the field types it offers.
DBF_KINDS = [
    ("db3", "NAME C(20); PAY N(10,2); BORN D; OK L; NOTE M"),
    ("clp", "NAME C(20); PAY N(10,2); BORN D; OK L; NOTE M"),
    ("fp", "NAME C(20); PAY N(10,2); BORN D; OK L; NOTE M; RATE F(8,3)"),
    ("vfp", "NAME C(20); PAY N(10,2); BORN D; OK L; NOTE M; COUNT I; PRICE Y; "
            "WHEN T; REAL B; RATE F(8,3)"),
]


@pytest.mark.parametrize("kind, spec", DBF_KINDS)
def test_package_reads_what_python3_dbf_writes(work, kind, spec):
    dbf = pytest.importorskip("dbf")
    path = work / f"{kind}.dbf"
    table = dbf.Table(str(path), spec, dbf_type=kind, codepage="cp1252")
    table.open(dbf.READ_WRITE)
    values = {"NAME": "Zoë", "PAY": 1234.5, "BORN": datetime.date(2020, 2, 29), "OK": True,
              "NOTE": "a memo ü", "COUNT": -42, "PRICE": decimal.Decimal("12.3456"),
              "WHEN": datetime.datetime(2021, 5, 6, 7, 8, 9), "REAL": 2.25, "RATE": 0.125}
    names = table.field_names
    table.append({name: values[name.upper()] for name in names})
    table.append({"name": "second"})
    table.close()
    with tarvex.open(path) as ours:
        assert len(ours) == 2
        first = ours[1]
        for name in names:
            expected = values[name.upper()]
            got = first[name.upper()]
            if isinstance(got, decimal.Decimal):
                got = type(expected)(got) if not isinstance(expected, decimal.Decimal) else got
            assert got == expected, name
        assert ours[2].NAME == "second"
