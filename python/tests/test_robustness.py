"""Bad input and closed objects raise exceptions with a status name; they
never crash the interpreter. Threads share tables as the engine allows."""

import datetime
import decimal
import random
import threading

import pytest

import tarvex


def test_closed_table_and_index_raise(people):
    index = people.indexes[0]
    people.close()
    people.close()
    calls = [lambda: len(people), lambda: people[1], lambda: list(people),
             lambda: people.append(NAME="x"), lambda: people.update(1, NAME="x"),
             lambda: people.delete(1), lambda: people.pack(), lambda: people.lock().acquire(),
             lambda: people.open_index("people.ix3"), lambda: len(index), lambda: index["ADA"],
             lambda: list(index), lambda: index.reindex(), lambda: index.check()]
    for call in calls:
        with pytest.raises(tarvex.ClosedError) as raised:
            call()
        assert raised.value.status == 8306 and raised.value.name == "TX_BAD_HANDLE"


def test_walk_of_a_closed_index_raises(people):
    walk = iter(people.indexes[0])
    next(walk)
    people.close()
    with pytest.raises(tarvex.ClosedError):
        next(walk)


@pytest.mark.parametrize("content", [b"", b"not a table at all" * 10, bytes(range(256)) * 4,
                                     b"\x03\x7e\x0c\x10\xff\xff\xff\x7f\x41\x00\x0b\x00" + bytes(52)])
def test_file_that_is_not_a_table(work, content):
    path = work / "bad.dbf"
    path.write_bytes(content)
    with pytest.raises(tarvex.Error) as raised:
        tarvex.open(path)
    assert raised.value.name and raised.value.status
    assert tarvex.check(path)


def test_missing_file(work):
    with pytest.raises(tarvex.Error) as raised:
        tarvex.open(work / "none.dbf")
    assert raised.value.name == "ENOENT"


ODD_VALUES = [None, True, 0, -1, 2**70, 1.5, float("nan"), float("inf"), decimal.Decimal("NaN"),
              decimal.Decimal("1e30"), "", "x" * 300, "\udcff", "\x00", b"\xff\x00",
              datetime.date.min, datetime.datetime(9999, 12, 31, 23, 59), [], {}, object()]


def test_fuzz_public_calls_with_odd_values(people):
    """Every public call with values of every kind: each call returns or
    raises an ordinary exception, and the files stay sound."""
    rng = random.Random(20260101)
    index = people.indexes[0]
    names = ["NAME", "BORN", "PAY", "NOTE", "OK", "name", "NOPE", ""]
    calls = [
        lambda v: people.append({rng.choice(names): v}),
        lambda v: people.update(rng.choice([1, 2, 3]), {rng.choice(names): v}),
        lambda v: people[v],
        lambda v: people.delete(v),
        lambda v: index.get(v),
        lambda v: index[v],
        lambda v: list(index.range(v, rng.choice(ODD_VALUES))),
        lambda v: people.lock(records=v).acquire(),
        lambda v: tarvex.open(v),
        lambda v: people.create_index(people.path + ".x.ix3", v) if isinstance(v, str) else None,
        lambda v: tarvex.transaction(index).append(people, v),
    ]
    for _ in range(600):
        value = rng.choice(ODD_VALUES)
        try:
            rng.choice(calls)(value)
        except (tarvex.Error, TypeError, ValueError, KeyError, IndexError, OverflowError):
            pass
    assert index.check() == []
    assert tarvex.check(people.path) == []


def test_threads_share_a_table_and_its_index(people):
    index = people.indexes[0]
    errors = []

    def writer(first):
        try:
            for n in range(first, first + 200):
                people.append(NAME=f"T{n:05d}", PAY=n)
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    def reader():
        try:
            for _ in range(20):
                walked = [r.NAME for r in index]  # while the writers add keys
                assert walked == sorted(walked, key=str.upper)
                len(people)
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(k * 1000,)) for k in range(3)]
    threads += [threading.Thread(target=reader) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(people) == 603 and index.check() == []
