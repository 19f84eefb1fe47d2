#!/usr/bin/perl
# Logs with hostile names and output, converted and read back by the
# consumers the reports go to: TAP by Perl's TAP::Parser, tap-parser (npm),
# tappy (Python) and meson; JUnit by xmllint with the Jenkins schema. Each
# must count the log's passes and failures, no more, no fewer, and nothing
# as a directive. Environment: see lib/ReportTest.pm, and NODE, NODE_PATH,
# PYTHON, MESON, CONSUMERS (the folder of the helper scripts).
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use File::Path qw(make_path remove_tree);
use ReportTest;
use TAP::Parser;
use Test::More;

my ($node, $python, $meson, $helpers) = @ENV{qw(NODE PYTHON MESON CONSUMERS)};
die "NODE, PYTHON, MESON and CONSUMERS must be set\n"
    unless $node && $python && $meson && $helpers;

# name => [log text, passes, failures]
my @cases = (
    ['carriage return in a name',
     result_line("half\rway", 1) . result_line("done\r", 0), 1, 1],
    ['carriage return in output',
     result_line('first', 1) . "progress\rdone\n" . result_line('second', 0), 1, 1],
    ['line and paragraph separators',
     result_line("sep\xE2\x80\xA8arated", 0) . "out\xE2\x80\xA9put \xC2\x85 nel\n"
         . result_line('after', 1), 1, 1],
    ['control characters',
     result_line("\e[31mred\e[0m \a\x0B\x0C", 0) . "\e[1mbold\e[0m\x08\x7F\n"
         . result_line('after', 1), 1, 1],
    ['a directive in a failing name',
     result_line('release build # TODO: check signing', 0)
         . result_line('optional # SKIP not here', 1)
         . result_line('escaped \# TODO too', 0), 1, 2],
    ['bytes that are not UTF-8',
     result_line("bad \xFF\xFE bytes", 0) . "out \xC0\xAF \xED\xA0\x80\n"
         . result_line('after', 1), 1, 1],
    ['zero bytes',
     result_line("nul\0inside", 0) . "out\0put\n" . result_line('after', 1), 1, 1],
    ['backslashes',
     result_line('C:\\new\\#1 \\', 1) . result_line('trailing \\', 0), 1, 1],
    ['output that looks like TAP',
     result_line('first', 1) . "not ok 99 - fake\nok 100\n1..2\nBail out! no\n"
         . "TAP version 14\n  ---\npragma +strict\n" . result_line('second', 0), 1, 1],
    ['names that look like numbers or plans',
     result_line('42 is the answer', 1) . result_line('1..1', 0), 1, 1],
    ['a progress display before a failure',
     result_line('copy', 1) . "copying 100%\r" . result_line('copied', 0), 1, 1],
);

# tap-parser and tappy: "count pass fail todo skip plan errors".
sub helper_counts {
    my ($command) = @_;
    my $line = `$command 2>/dev/null`;
    chomp $line;
    return [split / /, $line];
}

my $meson_dir = "$work/meson";
remove_tree($meson_dir);
make_path($meson_dir);
my @meson_tests;
my $index = 0;
for my $case (@cases) {
    my ($name, $log, $passes, $failures) = @$case;
    ++$index;
    spew("$work/case$index.log", $log);
    subtest $name => sub {
        my $total = $passes + $failures;
        my ($code) = report("--format tap --output '$work/case$index.tap' '$work/case$index.log'");
        is($code, 1, 'exit code 1');
        my $tap = slurp("$work/case$index.tap");
        ok(utf8::decode(my $copy = $tap), 'the stream is valid UTF-8');
        unlike($tap, qr/[\x00-\x09\x0B-\x1F\x7F]/, 'no control character but newlines');
        unlike($tap, qr/\xE2\x80[\xA8\xA9]|\xC2[\x80-\x9F]/, 'no Unicode line break');

        my $parser = TAP::Parser->new({ tap => $tap });
        1 while $parser->next;
        is_deeply([scalar $parser->passed, scalar $parser->failed, scalar $parser->todo,
                   scalar $parser->skipped, scalar $parser->parse_errors],
                  [$passes, $failures, 0, 0, 0], 'TAP::Parser: passes, failures, no directive');

        my $counts = helper_counts("'$node' '$helpers/tap_parser_counts.js' '$work/case$index.tap'");
        is_deeply($counts, [$total, $passes, $failures, 0, 0, $total, 0],
                  'tap-parser: count, passes, failures, no directive, plan, no error');

        $counts = helper_counts("'$python' '$helpers/tappy_counts.py' '$work/case$index.tap'");
        is_deeply($counts, [$total, $passes, $failures, 0, 0, $total, 0],
                  'tappy: count, passes, failures, no directive, plan, no unknown line');

        ($code) = report("--output '$work/case$index.xml' '$work/case$index.log'");
        my $xml = "$work/case$index.xml";
        ok(valid_junit($xml), 'JUnit: valid against the schema');
        is_deeply([map { xpath($xml, $_) } 'string(/testsuites/@tests)',
                   'string(/testsuites/@failures)', 'count(//testcase)', 'count(//failure)'],
                  [$total, $failures, $total, $failures], 'JUnit: totals and cases');
    };
    push @meson_tests, "test('case$index', cat, args: ['$work/case$index.tap'], protocol: 'tap')";
}

# meson reads each report as the result of a test: every one has a failure.
spew("$meson_dir/meson.build",
     "project('reports')\ncat = find_program('cat')\n" . join("\n", @meson_tests) . "\n");
system("'$meson' setup '$meson_dir/build' '$meson_dir' > '$work/meson.log' 2>&1") == 0
    or BAIL_OUT('meson setup failed: ' . slurp("$work/meson.log"));
system("'$meson' test -C '$meson_dir/build' >> '$work/meson.log' 2>&1");
my %results = slurp("$meson_dir/build/meson-logs/testlog.json") =~ /"name": "(case\d+)".*?"result": "(\w+)"/g;
$index = 0;
for my $case (@cases) {
    ++$index;
    is($results{"case$index"}, 'FAIL', "meson: $case->[0] fails");
}

# And a report without failure passes in all of them.
spew("$work/passing.log", result_line("fine # SKIP me", 1) . result_line("also\rfine", 1));
report("--format tap --output '$work/passing.tap' '$work/passing.log'");
is_deeply(helper_counts("'$node' '$helpers/tap_parser_counts.js' '$work/passing.tap'"),
          [2, 2, 0, 0, 0, 2, 0], 'tap-parser: a passing report passes');
is_deeply(helper_counts("'$python' '$helpers/tappy_counts.py' '$work/passing.tap'"),
          [2, 2, 0, 0, 0, 2, 0], 'tappy: a passing report passes');
my $verdict = `prove --exec cat '$work/passing.tap' 2>&1`;
is($? >> 8, 0, 'prove: a passing report passes') or diag($verdict);

# A suite name with a newline cannot add test points.
spew("$work/groups.log", result_line('one', 1) . "\n" . result_line('two', 1));
report("--format tap --suite 'night\nnot ok 9 - injected' --output '$work/suite.tap' '$work/groups.log'");
my $parser = TAP::Parser->new({ tap => slurp("$work/suite.tap") });
1 while $parser->next;
is_deeply([scalar $parser->tests_run, scalar $parser->failed], [2, 0],
          'a newline in --suite adds no test point');

done_testing();
