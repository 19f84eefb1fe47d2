#!/usr/bin/perl
# ZUPSysOdtReport from the command line: exit codes, its reports read by real
# consumers (TAP::Parser and prove, xmllint), and the run mode.
#
# Environment: REPORT_TOOL (the program), LINE_WRITER (a check program),
# WORK (a scratch folder), EMULATOR (runs Windows programs; may be empty),
# PLATFORM (linux or windows).
use strict;
use warnings;
use File::Path qw(make_path);
use TAP::Parser;
use Test::More;

my $tool     = $ENV{REPORT_TOOL} or die "REPORT_TOOL is not set\n";
my $writer   = $ENV{LINE_WRITER} or die "LINE_WRITER is not set\n";
my $work     = $ENV{WORK}        or die "WORK is not set\n";
my $emulator = $ENV{EMULATOR} // '';
my $windows  = ($ENV{PLATFORM} // '') eq 'windows';
make_path($work);

sub slurp {
    my ($path) = @_;
    open my $in, '<:raw', $path or return '';
    local $/;
    return scalar <$in>;
}

sub spew {
    my ($path, $text) = @_;
    open my $out, '>:raw', $path or die "$path: $!\n";
    print {$out} $text;
    close $out;
}

# Runs the tool with a shell-quoted argument string; returns exit code,
# standard output and standard error.
sub report {
    my ($arguments, $input) = @_;
    my $redirect = defined $input ? "< '$input'" : '< /dev/null';
    system("$emulator '$tool' $arguments $redirect > '$work/stdout' 2> '$work/stderr'");
    my $code = $? & 127 ? 128 + ($? & 127) : $? >> 8;
    return ($code, slurp("$work/stdout"), slurp("$work/stderr"));
}

sub result_line {
    my ($message, $ok) = @_;
    my $tag = $ok ? '[ OK ]' : '< FAILED >';
    my $room = 91 - length $tag;
    return substr($message, 0, $room) . ('.' x ($room - length $message)) . $tag . "\n";
}

sub xpath {
    my ($file, $expression) = @_;
    my $value = `xmllint --xpath '$expression' '$file' 2>&1`;
    chomp $value;
    return $value;
}

# Logs to read.
my $passing = result_line('disk has space', 1) . result_line('service answers', 1);
my $failing = "starting\n" . result_line('first', 1) . result_line('second #2', 0)
    . "detail: 5 < 7 & \"x\"\n" . "\n" . result_line('third', 1);
my $awkward = result_line("caf\xC3\xA9 \xFF\x01 <tag> & ]]>", 0) . "bytes \xC0\xAF\x1B[0m\n";
spew("$work/passing.log", $passing);
spew("$work/failing.log", $failing);
spew("$work/awkward.log", $awkward);
spew("$work/empty.log", '');
(my $crlf = $failing) =~ s/\n/\r\n/g;
spew("$work/crlf.log", $crlf);

subtest 'exit codes when reading a log' => sub {
    my @cases = (
        ['no line failed',          "'$work/passing.log'",               0],
        ['a line failed',           "'$work/failing.log'",               1],
        ['no result line',          "'$work/empty.log'",                 0],
        ['from standard input',     "--format tap",                      1, "$work/failing.log"],
        ['Windows line ends',       "--format tap '$work/crlf.log'",     1],
        ['missing log',             "'$work/missing.log'",               2],
        ['unknown option',          "--colour '$work/passing.log'",      2],
        ['unknown format',          "--format xml '$work/passing.log'",  2],
        ['format without value',    "--format",                          2],
        ['two logs',                "'$work/passing.log' '$work/failing.log'", 2],
        ['run without --output',    "-- '$writer' 3",                    2],
        ['unwritable output',       "--output '$work' '$work/passing.log'", 2],
    );
    for my $case (@cases) {
        my ($name, $arguments, $want, $input) = @$case;
        my ($code, $out, $err) = report($arguments, $input);
        is($code, $want, "$name: exit code $want");
        if ($want == 2) {
            like($err, qr/^ZUPSysOdtReport: [^\n]+\n\z/m, "$name: one-line message")
                and unlike($err, qr/^ZUPSysOdtReport:.*\n.*^ZUPSysOdtReport:/ms,
                           "$name: only one message");
        } else {
            is($err, '', "$name: nothing on standard error");
        }
    }
};

subtest 'TAP read by TAP::Parser and prove' => sub {
    # Test::Harness 3.x knows TAP up to version 13 and counts a version 14
    # line as its only parse error; "tap13" writes the same stream as 13.
    for my $case (['tap', 14, ['TAP specified version 14 but we don\'t know about versions later than 13']],
                  ['tap13', 13, []]) {
        my ($format, $version, $errors) = @$case;
        my ($code, $tap) = report("--format $format '$work/failing.log'");
        is($code, 1, "$format: exit code 1");
        like($tap, qr/\ATAP version $version\n/, "$format: version $version");
        my $parser = TAP::Parser->new({ tap => $tap });
        my @results;
        while (my $result = $parser->next) {
            push @results, $result->as_string if $result->is_test;
        }
        ok($parser->is_good_plan, "$format: the plan matches the tests");
        is_deeply([$parser->parse_errors], $errors, "$format: parse errors as expected");
        is_deeply([$parser->passed], [1, 3], "$format: tests 1 and 3 pass");
        is_deeply([$parser->failed], [2], "$format: test 2 fails");
        is($results[1], 'not ok 2 - second \#2', "$format: a \"#\" in a name is escaped");
    }
    my ($code, $tap) = report("--format tap13 '$work/failing.log'");

    spew("$work/failing.tap", $tap);
    my $verdict = `prove --exec cat '$work/failing.tap' 2>&1`;
    isnt($? >> 8, 0, 'prove fails the failing report') or diag($verdict);
    like($verdict, qr/Failed 1\/3 subtests/, 'prove counts one failure of three');

    my (undef, $good) = report("--format tap13 '$work/passing.log'");
    spew("$work/passing.tap", $good);
    $verdict = `prove --exec cat '$work/passing.tap' 2>&1`;
    is($? >> 8, 0, 'prove passes the passing report') or diag($verdict);

    my (undef, $none) = report("--format tap '$work/empty.log'");
    is($none, "TAP version 14\n1..0\n", 'a log without result lines has no test');
};

subtest 'JUnit read by xmllint' => sub {
    my ($code) = report("--output '$work/failing.xml' --suite nightly '$work/failing.log'");
    is($code, 1, 'exit code 1');
    my $file = "$work/failing.xml";
    is(system("xmllint --noout '$file'"), 0, 'well-formed');
    is(xpath($file, 'count(/testsuites/testsuite)'), 2, 'two groups, two suites');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@name)'), 'nightly.1', 'suite name');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@tests)'), 2, 'first suite: 2 tests');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@failures)'), 1, 'first suite: 1 failure');
    is(xpath($file, 'string(//testcase[failure]/@name)'), 'second #2', 'the failed case');
    is(xpath($file, 'string(//testcase[failure]/system-out)'), "detail: 5 < 7 & \"x\"\n",
       'output kept with its case');
    is(xpath($file, 'string(/testsuites/testsuite[1]/system-out)'), "starting\n",
       'output before the first case kept with the suite');

    report("--output '$work/awkward.xml' '$work/awkward.log'");
    is(system("xmllint --noout '$work/awkward.xml'"), 0,
       'bytes XML forbids are replaced: still well-formed');
    is(xpath("$work/awkward.xml", 'string(//testcase/@name)'),
       "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD <tag> & ]]>", 'name with replacements');

    report("--output '$work/empty.xml' '$work/empty.log'");
    is(xpath("$work/empty.xml", 'count(//testcase)'), 0, 'no result line, no case');
};

subtest 'running a program' => sub {
    system("$emulator '$writer' 10 > '$work/direct.out'");
    my $direct = slurp("$work/direct.out");
    my ($code, $out) = report("--format tap --output '$work/run.tap' -- '$writer' 10");
    is($code, 1, "the program's exit code");
    is($out, $direct, 'its output passed through unchanged');
    my $parser = TAP::Parser->new({ tap => slurp("$work/run.tap") });
    1 while $parser->next;
    is(scalar $parser->tests_run, 10, 'ten cases');
    is_deeply([$parser->failed], [5, 10], 'the two failed checks');

    my @endings = (
        ['clean exit', "4", 0, undef],
        ['non-zero exit, no line failed', "4 --exit 3", 3,
         'ended with exit code 3 after 4 checks, none of them failed'],
        ['non-zero exit after a failed line', "6 --exit 1", 1, undef],
    );
    if ($windows) {
        push @endings, ['an exception', "6 --exit 0xC0000005", undef,
                        'ended by exception 0xC0000005 after 6 checks'];
    } else {
        push @endings, ['a signal', "6 --raise 11", 128 + 11,
                        'ended by signal 11 after 6 checks'];
    }
    for my $ending (@endings) {
        my ($name, $arguments, $want, $extra) = @$ending;
        my ($got) = report("--format tap --output '$work/ending.tap' -- '$writer' $arguments");
        is($got, $want, "$name: exit code") if defined $want;
        my $tap = slurp("$work/ending.tap");
        my ($last) = $tap =~ /^((?:not )?ok \d+[^\n]*)\n1\.\.\d+\n\z/m;
        if (defined $extra) {
            like($last, qr/^not ok \d+ - \Q$extra\E$/, "$name: reported as a failed case");
        } else {
            unlike($last // '', qr/ended/, "$name: no case of its own");
        }
    }

    unless ($windows) {
        system("$emulator '$tool' --format tap --output '$work/gone.tap' -- "
               . "'$writer' 20000 | head -c 10 > /dev/null");
        my $parser = TAP::Parser->new({ tap => slurp("$work/gone.tap") });
        1 while $parser->next;
        is(scalar $parser->tests_run, 20000,
           'a reader of the pass-through that goes away costs no case');
    }

    my ($missing, undef, $err) = report("--output '$work/none.xml' -- '$work/no-such-program'");
    is($missing, 2, 'a program that cannot start: exit code 2');
    like($err, qr/^ZUPSysOdtReport: cannot run/, 'and says so');
};

done_testing();
