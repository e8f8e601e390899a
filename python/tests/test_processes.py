"""Several processes: locks between them, and a writer killed part-way."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import tarvex


def start(script, *args):
    """A Python child running `script` with the package importable; it
    prints "ready" once it holds what the test waits for."""
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                             stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    assert child.stdout.readline().strip() == "ready"
    return child


HOLD_LOCK = """
    import sys, tarvex
    table = tarvex.open(sys.argv[1], "r+")
    records = None if sys.argv[2] == "all" else (int(sys.argv[2]), 1)
    with table.lock(shared=sys.argv[3] == "shared", records=records):
        print("ready", flush=True)
        sys.stdin.readline()
"""


@pytest.mark.parametrize("held, held_mode, wanted, wanted_mode, conflicts", [
    ("all", "exclusive", None, False, True),
    ("all", "shared", None, True, False),
    ("all", "shared", None, False, True),
    ("2", "exclusive", (2, 1), False, True),
    ("2", "exclusive", (1, 1), False, False),
])
def test_locks_between_processes(people, held, held_mode, wanted, wanted_mode, conflicts):
    child = start(HOLD_LOCK, people.path, held, held_mode)
    try:
        lock = people.lock(shared=wanted_mode, records=wanted)
        if conflicts:
            with pytest.raises(tarvex.LockConflictError) as raised:
                lock.acquire()
            assert raised.value.name in ("EAGAIN", "EACCES")
            if held == "all" and held_mode == "exclusive":
                with pytest.raises(tarvex.LockConflictError):
                    people.append(NAME="Dee")  # a write locks what it changes
        else:
            with lock:
                pass
    finally:
        child.communicate("\n")
    with people.lock(wait=5):
        pass


@pytest.mark.parametrize("with_index", [True, False])
def test_a_write_after_its_own_lock_block_locks_again(people, with_index):
    """Inside this process's exclusive lock a write makes no lock call of
    its own; once the blocks have ended (nested ones counted), it locks
    what it changes again and meets another process's lock."""
    if not with_index:
        people.indexes[0].close()
    with people.lock():
        with people.lock():
            people.append(NAME="Eve")
        people.append(NAME="Fay")
    with people.lock(shared=True):
        pass
    child = start(HOLD_LOCK, people.path, "all", "shared")
    try:
        with pytest.raises(tarvex.LockConflictError):
            people.append(NAME="Gus")
    finally:
        child.communicate("\n")
    people.append(NAME="Gus")
    assert [r.NAME for r in people][-3:] == ["Eve", "Fay", "Gus"]


def test_lock_waits_for_release(people):
    child = start(HOLD_LOCK, people.path, "all", "exclusive")
    with pytest.raises(tarvex.LockConflictError):
        people.lock().acquire()
    release = threading.Timer(0.3, lambda: child.communicate("\n"))
    release.start()
    with people.lock(wait=10):
        assert len(people) == 3
    release.join()


APPEND_FOREVER = """
    import sys, tarvex
    table = tarvex.open(sys.argv[1], "r+")
    index = table.open_index(sys.argv[2])
    print("ready", flush=True)
    n = 0
    while True:
        n += 1
        table.append(NAME=f"row{n}", NOTE="note %d " % n * (n % 7))
        print(n, flush=True)
"""


@pytest.mark.parametrize("rows_before_kill", [1, 25, 60])
def test_rows_acknowledged_before_sigkill_survive_recovery(people, work, rows_before_kill):
    people.close()
    child = start(APPEND_FOREVER, people.path, work / "people.ix3")
    acknowledged = 0
    while acknowledged < rows_before_kill:
        acknowledged = int(child.stdout.readline())
    kill_and_check(child, people, work, "ROW", acknowledged)


def kill_and_check(child, people, work, prefix, acknowledged):
    """Kills the writer; after recovery every row it had acknowledged is
    there, with its note, and the table and index check clean."""
    os.kill(child.pid, signal.SIGKILL)
    child.wait()
    report = tarvex.recover(people.path, [work / "people.ix3"])
    assert report.records >= 3 + acknowledged
    assert tarvex.check(people.path, [work / "people.ix3"]) == []
    with tarvex.open(people.path) as table:
        index = table.open_index(work / "people.ix3")
        for n in range(1, acknowledged + 1):
            assert index[f"{prefix}{n}"].NOTE == ("note %d " % n * (n % 7) or None)


LOAD_FOREVER = """
    import sys, tarvex
    table = tarvex.open(sys.argv[1], "r+")
    index = table.open_index(sys.argv[2])
    print("ready", flush=True)
    n = 0
    while True:
        rows = [dict(NAME=f"load{n + k}", NOTE="note %d " % (n + k) * ((n + k) % 7))
                for k in range(1, 301)]
        n += len(table.append_many(rows))
        print(n, flush=True)
"""


@pytest.mark.parametrize("calls_before_kill", [1, 4])
def test_bulk_loads_acknowledged_before_sigkill_survive_recovery(people, work,
                                                                  calls_before_kill):
    people.close()
    child = start(LOAD_FOREVER, people.path, work / "people.ix3")
    acknowledged = 0
    for _ in range(calls_before_kill):
        acknowledged = int(child.stdout.readline())
    kill_and_check(child, people, work, "LOAD", acknowledged)
