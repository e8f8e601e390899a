#!/usr/bin/env python3
"""Speed of the tarvex package against python3-dbfread, python3-dbf and
Python's sqlite3 on the same data: a full read into Python objects, point
lookups through an index (a WHERE on an indexed column for sqlite3), and
appends with one index (sqlite3 in one transaction), one call per row and
as one bulk call (append_many; sqlite3's executemany).

    PYTHONPATH=build/python /usr/bin/python3 bench/python/compare_python.py [--rows N]
        [--workloads read,lookups]

Prints a Markdown table of seconds per workload and system. The slow peers
can run on fewer rows (--peer-rows); their times are then scaled to N and
marked so. --workloads runs only the workloads named; the tables the reads
and lookups need are then loaded by the bulk calls, untimed. Work files go
to a temporary directory, removed at the end.
"""

import argparse
import datetime
import decimal
import os
import random
import sqlite3
import sys
import tempfile
import time

import tarvex

FIELDS = [("ID", "N", 8, 0), ("NAME", "C", 20), ("BORN", "D"), ("PAY", "N", 10, 2)]
SQL_SCHEMA = "CREATE TABLE t (id INTEGER, name TEXT, born TEXT, pay NUMERIC)"


def row(n):
    return (n, f"name{n:08d}", datetime.date(1950 + n % 60, 1 + n % 12, 1 + n % 28),
            decimal.Decimal(n % 100000) / 100)


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


# ---- tarvex ----------------------------------------------------------------

def tarvex_append(folder, rows):
    with tarvex.create(os.path.join(folder, "t.dbf"), FIELDS) as table:
        table.create_index(os.path.join(folder, "t.ix3"), "ID", unique=True)
        with table.lock():  # one lock around the run, as sqlite3's one transaction
            for n in range(1, rows + 1):
                i, name, born, pay = row(n)
                table.append(ID=i, NAME=name, BORN=born, PAY=pay)


def tarvex_append_many(folder, rows):
    with tarvex.create(os.path.join(folder, "bulk.dbf"), FIELDS) as table:
        table.create_index(os.path.join(folder, "bulk.ix3"), "ID", unique=True)
        with table.lock():
            table.append_many({"ID": i, "NAME": name, "BORN": born, "PAY": pay}
                              for i, name, born, pay in map(row, range(1, rows + 1)))


def tarvex_read(folder):
    with tarvex.open(os.path.join(folder, "t.dbf")) as table:
        return len(list(table))


def tarvex_lookups(folder, keys):
    with tarvex.open(os.path.join(folder, "t.dbf")) as table:
        index = table.open_index(os.path.join(folder, "t.ix3"))
        return sum(index[key].ID == key for key in keys)


# ---- sqlite3 ------------------------------------------------------------------

def sqlite_append(folder, rows):
    db = sqlite3.connect(os.path.join(folder, "t.sqlite"))
    db.execute(SQL_SCHEMA)
    db.execute("CREATE UNIQUE INDEX t_id ON t (id)")
    with db:
        for n in range(1, rows + 1):
            i, name, born, pay = row(n)
            db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", (i, name, born.isoformat(), str(pay)))
    db.close()


def sqlite_append_many(folder, rows):
    db = sqlite3.connect(os.path.join(folder, "bulk.sqlite"))
    db.execute(SQL_SCHEMA)
    db.execute("CREATE UNIQUE INDEX t_id ON t (id)")
    with db:
        db.executemany("INSERT INTO t VALUES (?, ?, ?, ?)",
                       ((i, name, born.isoformat(), str(pay))
                        for i, name, born, pay in map(row, range(1, rows + 1))))
    db.close()


def sqlite_read(folder):
    db = sqlite3.connect(os.path.join(folder, "t.sqlite"))
    count = len(db.execute("SELECT * FROM t").fetchall())
    db.close()
    return count


def sqlite_lookups(folder, keys):
    db = sqlite3.connect(os.path.join(folder, "t.sqlite"))
    found = sum(db.execute("SELECT * FROM t WHERE id = ?", (key,)).fetchone()[0] == key
                for key in keys)
    db.close()
    return found


# ---- python3-dbf and python3-dbfread ---------------------------------------------

def dbf_append(folder, rows):
    import dbf

    table = dbf.Table(os.path.join(folder, "p.dbf"), "ID N(8,0); NAME C(20); BORN D; PAY N(10,2)",
                      dbf_type="db3")
    table.open(dbf.READ_WRITE)
    index = table.create_index(lambda record: record.id or 0)  # held in memory only
    for n in range(1, rows + 1):
        i, name, born, pay = row(n)
        table.append((i, name, born, float(pay)))
    table.close()
    return index


def dbf_read(folder):
    import dbf

    table = dbf.Table(os.path.join(folder, "t.dbf"))
    table.open(dbf.READ_ONLY)
    count = len([tuple(record) for record in table])
    table.close()
    return count


def dbf_lookups(folder, keys):
    import dbf

    table = dbf.Table(os.path.join(folder, "t.dbf"))
    table.open(dbf.READ_ONLY)
    index = table.create_index(lambda record: record.id)  # built on every open
    found = sum(index.search(match=(key,))[0].id == key for key in keys)
    table.close()
    return found


def dbfread_read(folder):
    import dbfread

    return len(list(dbfread.DBF(os.path.join(folder, "t.dbf"))))


WORKLOADS = ("append", "bulk", "read", "lookups")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--lookups", type=int, default=100_000)
    parser.add_argument("--peer-rows", type=int, default=None,
                        help="rows for python3-dbf and python3-dbfread (default: --rows)")
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help="the workloads to time, of " + ", ".join(WORKLOADS))
    args = parser.parse_args()
    chosen = args.workloads.split(",")
    if not chosen or any(w not in WORKLOADS for w in chosen):
        parser.error(f"--workloads takes names of {', '.join(WORKLOADS)}")
    rows, peer_rows = args.rows, args.peer_rows or args.rows
    keys = [random.Random(7).randint(1, rows) for _ in range(args.lookups)]
    peer_keys = [key % peer_rows + 1 for key in keys]
    results = {}
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as peers:
        os.environ.setdefault("TMP", folder)
        if "append" in chosen:
            results["tarvex", "append"] = timed(lambda: tarvex_append(folder, rows))[0]
            results["sqlite3", "append"] = timed(lambda: sqlite_append(folder, rows))[0]
        if "bulk" in chosen:
            results["tarvex", "bulk"] = timed(lambda: tarvex_append_many(folder, rows))[0]
            results["sqlite3", "bulk"] = timed(lambda: sqlite_append_many(folder, rows))[0]
        elif "append" not in chosen:
            tarvex_append_many(folder, rows)
            sqlite_append_many(folder, rows)
        if "append" not in chosen:
            # The bulk-loaded files stand in for those the appends make.
            for name, copy in (("t.dbf", "bulk.dbf"), ("t.ix3", "bulk.ix3"),
                               ("t.sqlite", "bulk.sqlite")):
                os.replace(os.path.join(folder, copy), os.path.join(folder, name))
        if "read" in chosen:
            results["tarvex", "read"] = timed(lambda: tarvex_read(folder))[0]
            results["sqlite3", "read"] = timed(lambda: sqlite_read(folder))[0]
        if "lookups" in chosen:
            results["tarvex", "lookups"] = timed(lambda: tarvex_lookups(folder, keys))[0]
            results["sqlite3", "lookups"] = timed(lambda: sqlite_lookups(folder, keys))[0]
        if peer_rows != rows:
            tarvex_append_many(peers, peer_rows)
            os.replace(os.path.join(peers, "bulk.dbf"), os.path.join(peers, "t.dbf"))
        peer_folder = peers if peer_rows != rows else folder
        scale = rows / peer_rows
        if "read" in chosen:
            results["dbfread", "read"] = timed(lambda: dbfread_read(peer_folder))[0] * scale
            results["dbf", "read"] = timed(lambda: dbf_read(peer_folder))[0] * scale
        if "lookups" in chosen:
            results["dbf", "lookups"] = timed(lambda: dbf_lookups(peer_folder, peer_keys))[0]
        if "append" in chosen:
            results["dbf", "append"] = timed(lambda: dbf_append(peers, peer_rows))[0] * scale

    systems = ["tarvex", "sqlite3", "dbfread", "dbf"]
    titles = {"read": f"full read of {rows:,} rows into Python objects",
              "lookups": f"{args.lookups:,} point lookups through an index",
              "append": f"{rows:,} appends with one index, a call per row",
              "bulk": f"{rows:,} appends with one index, one bulk call"}
    mark = "" if peer_rows == rows else f" (from {peer_rows:,} rows, scaled)"
    print(f"| workload (seconds) | tarvex | sqlite3 | python3-dbfread{mark} | python3-dbf{mark} |")
    print("|---|---|---|---|---|")
    for workload, title in titles.items():
        if workload not in chosen:
            continue
        cells = [f"{results[s, workload]:.2f}" if (s, workload) in results else "—"
                 for s in systems]
        print(f"| {title} | " + " | ".join(cells) + " |")
    print("\npython3-dbf's lookups include building its index in memory when the table opens "
          "(it keeps none on disk); python3-dbfread has no index. The bulk call is "
          "Table.append_many and sqlite3's executemany.", file=sys.stderr)


if __name__ == "__main__":
    main()
