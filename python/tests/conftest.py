"""Shared fixtures: a work folder per test (also the engine's TMP, where
REINDEX_XB keeps its work file) and a small table with an index."""

import datetime
import decimal
import os

import pytest

import tarvex

PEOPLE = [
    {"NAME": "Ada", "BORN": datetime.date(1815, 12, 10), "PAY": decimal.Decimal("120.50"),
     "NOTE": "counts", "OK": True},
    {"NAME": "bob", "BORN": None, "PAY": decimal.Decimal("3.00"), "NOTE": None, "OK": False},
    {"NAME": "Cy", "BORN": datetime.date(2001, 2, 3), "PAY": None, "NOTE": "x" * 700, "OK": None},
]
PEOPLE_FIELDS = [("NAME", "C", 20), ("BORN", "D"), ("PAY", "N", 10, 2), ("NOTE", "M"),
                 ("OK", "L")]


@pytest.fixture
def work(tmp_path, monkeypatch):
    monkeypatch.setenv("TMP", str(tmp_path))
    yield tmp_path
    forget_write_ahead_objects(tmp_path)


def forget_write_ahead_objects(folder):
    """A writer a test killed leaves its file's write-ahead object in
    /dev/shm for the next open to replay. The folder goes with the test
    (not through the engine's DELETE_FILE_XB, which would remove the
    object), so its objects go too."""
    for path in folder.rglob("*"):
        try:
            info = path.stat()
        except OSError:
            continue
        try:
            os.unlink(f"/dev/shm/tarvex-wa-{info.st_dev:x}-{info.st_ino:x}")
        except OSError:
            pass


@pytest.fixture
def people(work):
    """A table of PEOPLE with an index on UPPER(NAME), open for writing."""
    table = tarvex.create(work / "people.dbf", PEOPLE_FIELDS)
    for row in PEOPLE:
        table.append(row)
    table.create_index(work / "people.ix3", "UPPER(NAME)", unique=True)
    yield table
    table.close()


def file_bytes(*paths):
    """The bytes of each file, to compare before and after."""
    return [open(path, "rb").read() for path in paths]


def cli_program():
    """The tarvex tool built beside the package, or None."""
    program = os.environ.get("TARVEX_CLI_PROGRAM")
    return program if program and os.path.exists(program) else None
