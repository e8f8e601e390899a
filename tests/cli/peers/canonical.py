#!/usr/bin/python3
"""The canonical form in which the peer comparison test compares a table.

    canonical.py dbfread TABLE.dbf    the records as python3-dbfread reads them
    canonical.py tarvex TABLE.dbf     the records of `tarvex dump --json`
                                      (read from standard input)

One line per record, live records first and deleted ones after, each a JSON
array [deleted, [[name, value], ...]] with the field names as stored and the
values by the field's type:
  C, M       text with trailing NUL characters removed (dbfread keeps the
             padding some writers leave after a memo's text)
  N, F, I, +, Y   the number as a normalised decimal string ("12.5", "0")
  B, O       the double's shortest repr
  D          ISO date; T  ISO date-time to the millisecond
  L          true, false or null
  0          left out: the null flags field (dbfread returns its raw bytes;
             its effect shows as nulls in the other fields)
  anything else   text as given
Absent values are null throughout. dbfread reads no .cpg, so its encoding is
taken from the .cpg beside the table when there is one.
"""
import datetime
import decimal
import json
import os
import sys

import dbfread


def number(value):
    if isinstance(value, str):
        value = value.strip()
        if not value:
            return None
    result = decimal.Decimal(str(value)).normalize()
    if result.is_zero():
        result = decimal.Decimal(0)
    return "{:f}".format(result)


def canonical(field_type, value):
    if value is None:
        return None
    if field_type in "CM":
        return value.rstrip("\0")
    if field_type in "NFI+Y":
        return number(value)
    if field_type in "BO":
        return repr(float(value))
    if field_type == "D":
        if isinstance(value, str):
            value = datetime.date.fromisoformat(value)
        return value.isoformat()
    if field_type == "T":
        if isinstance(value, str):
            value = datetime.datetime.fromisoformat(value)
        return value.isoformat(timespec="milliseconds")
    if field_type == "L":
        return bool(value)
    return value


def encoding_of(table_file):
    cpg = os.path.splitext(table_file)[0] + ".cpg"
    if os.path.exists(cpg):
        with open(cpg) as text:
            return text.read().strip()
    return None


def main():
    source, table_file = sys.argv[1], sys.argv[2]
    table = dbfread.DBF(table_file, encoding=encoding_of(table_file), load=False)
    types = {field.name: field.type for field in table.fields}
    if source == "dbfread":
        rows = [(False, record) for record in table.records]
        rows += [(True, record) for record in table.deleted]
    else:
        parsed = [json.loads(line, parse_float=decimal.Decimal)
                  for line in sys.stdin if line.strip()]
        rows = [(row["deleted"], row["fields"]) for row in parsed]
        rows.sort(key=lambda row: row[0])
    for deleted, record in rows:
        values = [[name, canonical(types[name], value)]
                  for name, value in record.items() if types[name] != "0"]
        print(json.dumps([deleted, values], ensure_ascii=False))


main()
