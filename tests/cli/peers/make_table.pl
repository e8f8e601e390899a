#!/usr/bin/perl
# Writes one table with the Perl XBase module, for the peer comparison test.
#
#   make_table.pl VERSION NAME   writes NAME.dbf and NAME.dbt
#
# VERSION 3 makes a 0x83 table, 4 a 0x84 one, each with text, numbers, dates,
# logicals, memos, blank values and one deleted record.
use strict;
use warnings;
use XBase;

my ($version, $name) = @ARGV;
my $table = XBase->create(
  name           => "$name.dbf",
  version        => $version,
  field_names    => [qw(NAME AMT BORN OK NOTE)],
  field_types    => [qw(C N D L M)],
  field_lengths  => [12, 9, 8, 1, 10],
  field_decimals => [0, 2, 0, 0, 0]) or die XBase->errstr;
my @rows = (
  ["Ann", 3.25, "20010203", 1, "perl memo\nsecond line"],
  ["Bob", -1, "", 0, ""],
  ["", undef, undef, undef, "y" x 1500],
  ["Gone", 5, "19991231", 0, "x" x 600]);
for my $i (0 .. $#rows) {
  $table->set_record($i, @{$rows[$i]}) or die $table->errstr;
}
$table->delete_record(3) or die $table->errstr;
$table->close;
