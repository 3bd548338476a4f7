#!/usr/bin/perl
# The names docs/ and the README quote, checked against the code: every
# backquoted setting (ZORVANE_...), function, type or variable name
# (a word with an underscore or a capitalised compound), source path and
# test name must still be in the tree. Names a page quotes on purpose that
# the code does not hold are rows of the exceptions table, with why.
#
#   perl tests/docs/docs_names.pl ROOT [EXCEPTIONS]   exit 1 naming each stale name
#   perl tests/docs/docs_names.pl --list ROOT          print the table: page, kind, name
use strict;
use warnings;

my $list = @ARGV && $ARGV[0] eq '--list' ? shift @ARGV : '';
my $root = shift @ARGV or die "usage: docs_names.pl [--list] ROOT [EXCEPTIONS]\n";
my $exceptions = shift @ARGV // "$root/tests/docs/docs_names_absent.tsv";

sub slurp {
  my ($p) = @_;
  open(my $f, '<', $p) or return undef;
  local $/;
  my $t = <$f>;
  close $f;
  return $t;
}

# The pages: README and every page under docs/.
opendir(my $d, "$root/docs") or die "no docs/ under $root\n";
my @pages = ('README.md', map { "docs/$_" } sort grep { /\.md$/ } readdir $d);
closedir $d;

# A path is the tree's when it starts with one of its folders (others name
# the archive's files or a build's).
my $tree = '(?:engine|game|platform|tools|tests|scripts|cmake|bench|fuzz|shaders|docs)';

# The table: [page, kind, name] for each name a page quotes.
my @table;
for my $page (@pages) {
  my $text = slurp("$root/$page") // die "cannot read $page\n";
  # Indented code blocks and fenced blocks hold runs' lines, not quotes.
  $text =~ s/^```.*?^```//msg;
  $text =~ s/^(?: {4}|\t).*$//mg;
  while ($text =~ /`([^`]+)`/g) {
    my $span = $1;
    $span =~ s/\s+/ /g;
    next if $span =~ /^zorvane: /;  # a run's line
    my %seen;
    for my $s ($span =~ /\b(ZORVANE_[A-Z0-9_]*[A-Z0-9])\b/g) {
      push @table, [$page, 'setting', $s] unless $seen{$s}++;
    }
    next if %seen;
    (my $name = $span) =~ s/\((?:[^()]*)\)$//;  # a call's arguments
    if ($name =~ m{^[A-Za-z][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*$}) {
      next if $name =~ /^std::/;
      $name =~ s/.*:://;
      my $code = $name =~ /_/ && $name =~ /[a-z]/ || $name =~ /^[A-Z][a-z0-9]+[A-Z][a-z]/ || $name =~ /^[a-z][a-z0-9]*[A-Z]/;
      push @table, [$page, 'name', $name] if $code;
    } elsif ($name =~ m{^$tree/(?:[A-Za-z0-9_.-]+/)*[A-Za-z0-9_.-]*$} && $name !~ /\*/) {
      push @table, [$page, 'path', $name];
    } elsif ($name =~ m{^[A-Za-z0-9_-]+\.(?:cpp|h|c|sh|py|desc|manifest|tsv|cmake)$}) {
      push @table, [$page, 'file', $name];
    } elsif ($name =~ /^([A-Z][A-Za-z0-9]+)\.([A-Z][A-Za-z0-9_]+)(?:\.[A-Za-z0-9_]+)?$/) {
      push @table, [$page, 'test', $2];
    }
  }
}

if ($list) {
  print join("\t", @$_), "\n" for @table;
  exit 0;
}

my %absent;
if (defined(my $t = slurp($exceptions))) {
  for (split /\n/, $t) {
    next if /^\s*(#|$)/;
    my ($name) = split /\t/;
    $absent{$name} = 0;
  }
}

# The code's words and file names.
my (%want, %files);
$want{$_->[2]} = 0 for grep { $_->[1] ne 'path' } @table;
my @dirs = grep { -d "$root/$_" } qw(engine game platform tools tests scripts cmake bench fuzz shaders .ci);
my @todo = map { "$root/$_" } @dirs;
push @todo, "$root/CMakeLists.txt";
while (@todo) {
  my $p = shift @todo;
  if (-d $p) {
    next if $p eq "$root/tests/docs/fixture";  # the check's own small tree
    (my $base = $p) =~ s{.*/}{};
    $want{$base} = 1 if exists $want{$base};  # a folder's name: a fuzz target's, a library's
    opendir(my $h, $p) or next;
    push @todo, map { "$p/$_" } grep { !/^\./ || $_ eq '.ci' } sort readdir $h;
    closedir $h;
    next;
  }
  next unless -f $p;
  # The documented runs' table and the exceptions quote the pages.
  next if $p eq "$root/tests/fixtures/docruns.tsv" || $p eq $exceptions;
  (my $base = $p) =~ s{.*/}{};
  $files{$base} = 1;
  next if -s $p > 4 << 20 || $base =~ /\.(?:png|wav|sav|bin|wad)$/;
  my $t = slurp($p) // next;
  while ($t =~ /([A-Za-z_][A-Za-z0-9_]*)/g) {
    $want{$1} = 1 if exists $want{$1};
  }
}

my @stale;
for my $row (@table) {
  my ($page, $kind, $name) = @$row;
  next if exists $absent{$name} && ++$absent{$name};
  # A path without its extension names a source's pair (x.h, x.cpp).
  my $ok = $kind eq 'path' ? (grep { -e "$root/$name$_" } ('', '.h', '.cpp')) : $kind eq 'file' ? $files{$name}
                                                                                 : $want{$name};
  push @stale, "$page: `$name` ($kind) is not in the code" unless $ok;
}
for my $name (sort grep { !$absent{$_} } keys %absent) {
  push @stale, "$exceptions: `$name` is quoted by no page (remove its row)";
}
print "$_\n" for @stale;
printf "docs names: %d quoted by %d pages, %d checked against the code, %d stale\n", scalar @table, scalar @pages,
  scalar @table - scalar(grep { exists $absent{$_->[2]} } @table), scalar @stale;
exit(@stale ? 1 : 0);
