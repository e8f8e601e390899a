#!/usr/bin/python3
"""Writes one table with a peer writer, for the peer comparison test.

    make_table.py KIND NAME    writes NAME.dbf (and its memo file or .cpg)

KIND is dbf-83, dbf-f5, dbf-30 (python3-dbf) or shp-utf8, shp-latin1
(pyshp, with a .cpg naming the encoding). Each table holds text with
accents where its code page allows, numbers, dates, logicals, memos and
blank values, and one deleted record.
"""
import datetime
import sys

kind, name = sys.argv[1], sys.argv[2]

if kind.startswith("dbf-"):
    import dbf

    fields = "name C(12); amt N(9,2); born D; ok L; note M"
    vfp = kind == "dbf-30"
    if vfp:
        fields += "; cnt I; cur Y; stamp T; ratio B"
    dbf_type = {"dbf-83": "db3", "dbf-f5": "fp", "dbf-30": "vfp"}[kind]
    table = dbf.Table(name, fields, dbf_type=dbf_type, codepage="cp1252")
    table.open(dbf.READ_WRITE)
    rows = [
        ("Zo\u00eb", 12.5, datetime.date(1999, 12, 31), True, "first memo\r\nline two"),
        ("", 0, None, None, ""),
        ("Gone", -3.75, datetime.date(2024, 2, 29), False, "x" * 700),
    ]
    extra = [
        (-7, 12.5, datetime.datetime(2020, 1, 2, 3, 4, 5), 0.1),
        (-2147483647, -92233720368.5477, datetime.datetime(1900, 1, 1), -1e300),
        (0, 0, datetime.datetime(2038, 1, 19, 3, 14, 7), 1.25),
    ]
    for i, row in enumerate(rows):
        table.append(row + (extra[i] if vfp else ()))
    dbf.delete(table[2])
    table.close()
elif kind.startswith("shp-"):
    import shapefile

    encoding = {"shp-utf8": "utf-8", "shp-latin1": "latin-1"}[kind]
    with open(name + ".dbf", "wb") as out:
        writer = shapefile.Writer(dbf=out, encoding=encoding)
        writer.field("town", "C", 16)
        writer.field("pop", "N", 10, 0)
        writer.field("area", "F", 12, 3)
        writer.field("since", "D")
        writer.field("capital", "L")
        writer.record("Z\u00fcrich", 421878, 87.88, datetime.date(1351, 5, 1), False)
        writer.record("S\u00e3o Tom\u00e9", 71868, 17.0, None, True)
        writer.record("", None, None, None, None)
        writer.close()
    with open(name + ".cpg", "w") as cpg:
        cpg.write({"utf-8": "UTF-8", "latin-1": "ISO-8859-1"}[encoding])
else:
    sys.exit("unknown kind " + kind)
