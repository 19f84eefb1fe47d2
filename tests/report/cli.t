#!/usr/bin/perl
# ZUPSysOdtReport from the command line: exit codes, its reports read by
# TAP::Parser, prove and xmllint with the Jenkins JUnit schema, and the run
# mode. Environment: see lib/ReportTest.pm.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use ReportTest;
use POSIX ();
use TAP::Parser;
use Test::More;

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
spew("$work/progress.log", result_line('copy', 1) . "copying 50%\rcopying 100%\r"
     . result_line('copied', 0) . result_line('verified', 1));
spew("$work/crcr.log", result_line('first', 1) . substr(result_line('second', 0), 0, -1)
     . "\r\r\n");

# What a usage error says after its reason, as coreutils do.
my $try = "Try 'ZUPSysOdtReport --help' for more information.";

subtest 'help and version, wherever they stand' => sub {
    my $usage = do { local (@ARGV, $/) = $ENV{USAGE}; <> };
    for my $arguments ('--help', '-h', '--format tap --help', "'$work/passing.log' --help") {
        my ($code, $out, $err) = report($arguments);
        $out =~ s/\r\n/\n/g;
        is($code, 0, "$arguments: exit code 0");
        is($out, $usage, "$arguments: the usage text");
    }
    my ($code, $out) = report('--format junit --version');
    $out =~ s/\r\n/\n/g;
    is($code, 0, '--version: exit code 0');
    is($out, "ZUPSysOdtReport $ENV{VERSION}\n", '--version: the project version');

    # Every option of the manual has a line of its own in --help.
    my $manual = do { local (@ARGV, $/) = $ENV{MANUAL}; <> };
    my ($options) = $manual =~ /^\.SH OPTIONS\n(.*?)^\.SH /ms;
    my @options = ($options // '') =~ /^\.BI? \\-\\-([\w\\-]+)/mg;
    s/\\-/-/g for @options;
    ok(@options >= 8, 'the manual lists the options') or diag("@options");
    like($usage, qr/^  --\Q$_\E\b/m, "--help describes --$_") for @options;

    # A usage error gives its reason, then where to look, not the usage.
    for my $case (['--colour', "unknown option '--colour'"],
                  ['--format', '--format needs a value'],
                  ["'$work/passing.log' '$work/failing.log'", 'more than one log given']) {
        my ($arguments, $reason) = @$case;
        my ($code, undef, $err) = report($arguments);
        $err =~ s/\r\n/\n/g;
        is($code, 2, "$arguments: exit code 2");
        is($err, "ZUPSysOdtReport: $reason\n$try\n", "$arguments: the reason, then --help");
    }
    my (undef, undef, $err) = report("'$work/missing.log'");
    unlike($err, qr/Try/, 'input that cannot be read is no usage error');
};

subtest 'the formats: the parser\'s table, the usage text and the manual name the same' => sub {
    my ($code, undef, $err) = report("--format xml '$work/passing.log'");
    is($code, 2, 'an unknown format: exit code 2');
    my ($table) = $err =~ /unknown format 'xml' \(([^)]*)\)/;
    ok(defined $table, 'the error lists the formats') or diag($err);
    my @table = split /, | or /, $table // '';
    my $usage = do { local (@ARGV, $/) = $ENV{USAGE}; <> };
    my @usages = $usage =~ /--format ([\w|]+)/g;
    is_deeply([split /\|/, $_], \@table, "usage: --format $_") for @usages;
    my $manual = do { local (@ARGV, $/) = $ENV{MANUAL}; <> };
    my ($section) = $manual =~ /^\.BI \\-\\-format .*?\n(.*?)^\.TP/ms;
    is_deeply([($section // '') =~ /^\.B (\S+)/mg], \@table, 'the manual');
    for my $format (@table) {
        my ($code, $out, $err) = report("--format $format '$work/passing.log'");
        is($code, 0, "--format $format: a report") or diag("$err\n$out");
    }
};

subtest 'exit codes when reading a log' => sub {
    my @cases = (
        ['no line failed',          "'$work/passing.log'",               0],
        ['a line failed',           "'$work/failing.log'",               1],
        ['no result line',          "'$work/empty.log'",                 1],
        ['no result line, allowed', "--no-checks=ignore '$work/empty.log'", 0],
        ['--no-checks unknown',     "--no-checks=maybe '$work/empty.log'", 2],
        ['--output twice',          "--output '$work/a.xml' --output '$work/b.xml' '$work/passing.log'", 2],
        ['from standard input',     "--format tap",                      1, "$work/failing.log"],
        ['Windows line ends',       "--format tap '$work/crlf.log'",     1],
        ['missing log',             "'$work/missing.log'",               2],
        ['unknown option',          "--colour '$work/passing.log'",      2],
        ['unknown format',          "--format xml '$work/passing.log'",  2],
        ['format without value',    "--format",                          2],
        ['two logs',                "'$work/passing.log' '$work/failing.log'", 2],
        ['run without --output',    "-- '$writer' 3",                    2],
        ['unwritable output',       "--output '$work' '$work/passing.log'", 2],
        ['a directory as the log',  "--output '$work/dir.xml' '$work'",  2],
        ['--timeout reading a log', "--timeout 5 '$work/passing.log'",   2],
        ['--timeout not a number',  "--timeout soon --output '$work/t.xml' -- '$writer' 1", 2],
        ['--timeout in hex',        "--timeout 0x10 --output '$work/t.xml' -- '$writer' 1", 2],
        ['--timeout with a blank',  "--timeout ' 5' --output '$work/t.xml' -- '$writer' 1", 2],
        ['--timeout with a sign',   "--timeout +5 --output '$work/t.xml' -- '$writer' 1", 2],
        ['--timeout as an exponent', "--timeout 1e3 --output '$work/t.xml' -- '$writer' 1", 2],
        ['--output - with a program', "--output - -- '$writer' 1",       2],
        ['progress display before a failure', "'$work/progress.log'",    1],
        ['result line ending in \r\r\n', "'$work/crcr.log'",            1],
    );
    for my $case (@cases) {
        my ($name, $arguments, $want, $input) = @$case;
        my ($code, $out, $err) = report($arguments, $input);
        is($code, $want, "$name: exit code $want");
        if ($want == 2) {
            like($err, qr/^ZUPSysOdtReport: [^\n]+\n(?:\Q$try\E\r?\n)?\z/m,
                 "$name: one-line message")
                and unlike($err, qr/^ZUPSysOdtReport:.*\n.*^ZUPSysOdtReport:/ms,
                           "$name: only one message");
        } else {
            is($err, '', "$name: nothing on standard error");
        }
    }
    ok(!-e "$work/dir.xml", 'no report for a log that cannot be read');

    # "--output -" is standard output, not a file of that name.
    my ($dash, $tap) = report("--format tap --output - '$work/failing.log'");
    is($dash, 1, '--output -: the log\'s exit code');
    like($tap, qr/^TAP version 13\n.*^not ok /ms, '--output -: the report on standard output');
    ok(!-e '-' && !-e "$work/-", '--output -: no file named -');

    unless ($windows) {
        # Standard output that cannot take the report says why, whether its
        # flush fails at the end or a write on the way.
        my $big = result_line('check', 1) x 200000;
        spew("$work/big.log", $big);
        local $SIG{PIPE} = 'IGNORE';
        for my $case (['a full device', "'$work/passing.log'", '> /dev/full',
                       'No space left on device'],
                      ['a reader that has gone', "'$work/big.log'",
                       '| head -c 1 > /dev/null', 'Broken pipe']) {
            my ($name, $log, $to, $why) = @$case;
            system("{ $emulator '$tool' --format tap $log 2> '$work/stderr'; "
                   . "echo \$? > '$work/code'; } $to");
            is(slurp("$work/code"), "2\n", "$name: exit code 2");
            is(slurp("$work/stderr"),
               "ZUPSysOdtReport: cannot write the report to standard output: $why\n",
               "$name: says why");
        }
    }

    my $log = slurp("$work/failing.log");
    my ($code, undef, $err) = report("--output '$work/failing.log' '$work/failing.log'");
    is($code, 2, '--output naming the log itself: exit code 2');
    like($err, qr/names the log itself/, 'and says so');
    is(slurp("$work/failing.log"), $log, 'the log is untouched');
};

subtest 'TAP read by TAP::Parser and prove' => sub {
    # Test::Harness 3.x knows TAP up to version 13 and counts a version 14
    # line as its only parse error: tap (and tap13) write 13, tap14 the
    # same stream as 14.
    for my $case (['tap', 13, []], ['tap13', 13, []],
                  ['tap14', 14, ['TAP specified version 14 but we don\'t know about versions later than 13']]) {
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
        is($results[1], "not ok 2 - second \xEF\xBC\x832",
           "$format: a \"#\" in a name cannot start a directive");
    }
    my ($code, $tap) = report("--format tap '$work/failing.log'");

    spew("$work/failing.tap", $tap);
    my $verdict = `prove --exec cat '$work/failing.tap' 2>&1`;
    isnt($? >> 8, 0, 'prove fails the failing report') or diag($verdict);
    like($verdict, qr/Failed 1\/3 subtests/, 'prove counts one failure of three');

    my (undef, $good) = report("--format tap '$work/passing.log'");
    spew("$work/passing.tap", $good);
    $verdict = `prove --exec cat '$work/passing.tap' 2>&1`;
    is($? >> 8, 0, 'prove passes the passing report') or diag($verdict);

    my (undef, $none) = report("--format tap '$work/empty.log'");
    is($none, "TAP version 13\nnot ok 1 - the log holds no result line\n"
       . "  ---\n  message: |\n    the log holds no result line\n  ...\n1..1\n",
       'a log without result lines is an error');
    (undef, $none) = report("--format tap --no-checks ignore '$work/empty.log'");
    is($none, "TAP version 13\n1..0\n", 'allowed, it has no test');

    my (undef, $progress) = report("--format tap '$work/progress.log'");
    like($progress, qr/^# copying 50%\\x0Dcopying 100%\nnot ok 2 - copied\n/m,
         'a progress display before a result line is kept as output');
};

subtest 'JUnit read by xmllint' => sub {
    my ($code) = report("--output '$work/failing.xml' --suite nightly '$work/failing.log'");
    is($code, 1, 'exit code 1');
    my $file = "$work/failing.xml";
    ok(valid_junit($file), 'valid against the JUnit schema');
    is(xpath($file, 'count(/testsuites/testsuite)'), 2, 'two groups, two suites');
    is(xpath($file, 'string(/testsuites/@tests)'), 3, 'root: 3 tests');
    is(xpath($file, 'string(/testsuites/@failures)'), 1, 'root: 1 failure');
    is(xpath($file, 'string(/testsuites/@errors)'), 0, 'root: no error');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@name)'), 'nightly.1', 'suite name');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@tests)'), 2, 'first suite: 2 tests');
    is(xpath($file, 'string(/testsuites/testsuite[1]/@failures)'), 1, 'first suite: 1 failure');
    is(xpath($file, 'string(//testcase[failure]/@name)'), 'second #2', 'the failed case');
    is(xpath($file, 'string(//testcase[@name="first"]/system-out)'), "starting\n",
       'the output before a case is its own');
    is(xpath($file, 'count(//testcase[failure]/system-out)'), 0,
       'a case with no output before it has none');
    is(xpath($file, 'string(/testsuites/testsuite[1]/system-out)'), "detail: 5 < 7 & \"x\"\n",
       'the output after a group\'s last case is its suite\'s');

    report("--output '$work/awkward.xml' '$work/awkward.log'");
    ok(valid_junit("$work/awkward.xml"), 'bytes XML forbids are replaced: still valid');
    is(xpath("$work/awkward.xml", 'string(//testcase/@name)'),
       "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD <tag> & ]]>", 'name with replacements');

    report("--output '$work/empty.xml' '$work/empty.log'");
    ok(valid_junit("$work/empty.xml"), 'an empty log: valid');
    is(xpath("$work/empty.xml", 'count(/testsuites/testsuite)'), 1, 'an empty log: one suite');
    is(xpath("$work/empty.xml", 'count(//testcase/error)'), 1,
       'no result line: an error case');

    report("--output '$work/progress.xml' '$work/progress.log'");
    is(xpath("$work/progress.xml", 'string(//testcase[failure]/@name)'), 'copied',
       'the failure after a progress display');
};

subtest 'running a program' => sub {
    # The program alone, as the reference; run again where Wine did not
    # start it (its exit code is then not the checks' 1).
    for (1 .. 3) {
        system("$emulator '$writer' 10 > '$work/direct.out'");
        last if $? >> 8 == 1;
    }
    my $direct = slurp("$work/direct.out");
    my ($code, $out) = report("--format tap --output '$work/run.tap' -- '$writer' 10");
    is($code, 1, "the program's exit code");
    is($out, $direct, 'its output passed through unchanged');
    my $parser = TAP::Parser->new({ tap => slurp("$work/run.tap") });
    1 while $parser->next;
    is(scalar $parser->tests_run, 10, 'ten cases');
    is_deeply([$parser->failed], [5, 10], 'the two failed checks');

    my ($timed) = report("--output '$work/run.xml' -- '$writer' 10");
    ok(valid_junit("$work/run.xml"), 'the JUnit of a run: valid');
    like(xpath("$work/run.xml", 'string(/testsuites/@time)'), qr/^\d+\.\d{3}$/, 'timed');
    is(xpath("$work/run.xml", 'count(//testcase[not(@time)])'), 0, 'every case timed');
    like(xpath("$work/run.xml", 'string(//testsuite[1]/@timestamp)'),
         qr/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/, 'suites have a timestamp');

    my @endings = (
        ['clean exit', "4", 0, undef],
        ['non-zero exit, no line failed', "4 --exit 3", 3,
         'ended with exit code 3 after 4 checks, none of them failed'],
        ['non-zero exit after a failed line', "6 --exit 1", 1, undef],
        ['failed lines but exit code 0', "6 --exit 0", 1, undef],
        ['a progress display before a failure', "6 --progress", 1, undef],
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
        my $tap = without_yaml(slurp("$work/ending.tap"));
        like($tap, qr/^not ok 5 - line 4$/m, "$name: the failed check is reported")
            if $arguments =~ /^6/;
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

    unless ($windows) {
        # A script without "#!" runs under /bin/sh, as execvp runs it; its
        # arguments stay arguments.
        my $line = result_line('script', 0);
        chomp $line;
        spew("$work/no-shebang", "printf '%s\\n' \"\$1\" '$line'\n");
        chmod 0755, "$work/no-shebang";
        my ($script, $out) = report("--format tap --output '$work/script.tap' -- "
                                    . "'$work/no-shebang' '\$(echo injected)'");
        is($script, 1, 'a script without #!: it ran, and its failure counts');
        is($out, '$(echo injected)' . "\n" . result_line('script', 0),
           'its argument reached it as it was');
    }

    if ($windows) {
        # A batch file runs through cmd.exe, which reads its own syntax in
        # the command line: what it would act on is refused, the rest quoted.
        my $line = result_line('batch', 0);
        chomp $line;
        $line =~ s/([<>])/^$1/g;
        spew("$work/chk.bat", "\@echo off\r\necho arg=[%1]\r\necho $line\r\n");
        my $bat = windows_path("$work/chk.bat");
        my ($code, $out, $err) = report("--format tap --output '$work/bat.tap' -- "
                                        . "'$bat' 'x\"&echo INJECTED \"y'");
        is($code, 126, 'a batch file and an argument cmd.exe would act on: refused, 126');
        like($err, qr/cannot be given a quote/, 'and says why');
        unlike($out, qr/INJECTED/, 'nothing of it ran');
        ($code, $out) = report("--format tap --output '$work/bat.tap' -- '$bat' 'a b&c'");
        is($code, 1, 'a batch file: its failure counts');
        like($out, qr/^arg=\["a b&c"\]\r?$/m, 'its argument reached it whole');

        # What runs is decided on the file Windows opens: a name it rewrites
        # (trailing dots and blanks) still runs the batch file through
        # cmd.exe's quoting, so nothing in an argument runs.
        spew("$work/chk.cmd", slurp("$work/chk.bat"));
        (my $cmd = $bat) =~ s/\.bat$/.cmd/;
        for my $name ("$bat.", "$bat ", "$cmd..", "$bat. .") {
            my ($code, $out) = report("--format tap --output '$work/bat.tap' -- "
                                      . "'$name' 'x&echo.INJECTED'");
            is($code, 1, "'$name': the batch file ran, and its failure counts");
            like($out, qr/^arg=\["x&echo\.INJECTED"\]\r?$/m, "'$name': its argument whole");
            unlike($out, qr/^INJECTED/m, "'$name': nothing of the argument ran");
        }

        # --output is refused where it names the file that would run.
        system('cp', $writer, "$work/victim.exe");
        my $size = -s "$work/victim.exe";
        my $victim = windows_path("$work/victim");
        for my $pair (["$work/victim.exe", $victim], ["$work/VICTIM.EXE", $victim]) {
            my ($output, $program) = @$pair;
            my ($code, undef, $err) = report("--output '$output' -- '$program' 3");
            is($code, 2, "--output $output -- $program: refused");
            like($err, qr/names the program to run/, 'and says why');
        }
        is(-s "$work/victim.exe", $size, 'the program is untouched');

        # A command line longer than Windows takes is refused, not cut:
        # CreateProcess takes 32,767 characters with the terminating NUL,
        # cmd.exe 8,191. Each at the boundary and one below.
        my $quotes = join(' ', ("'\"'") x 9801);
        my ($long, undef, $longErr) =
            report("--format tap --output '$work/long.tap' -- '$writer' 3 $quotes");
        is($long, 126, 'a command line past 32,767 characters: refused, 126');
        like($longErr, qr/more than the 32766 that Windows takes/, 'and says why');
        my $program = $writer =~ /[ \t]/ ? qq("$writer") : $writer;
        my $batch = qq(cmd.exe /d /e:on /v:off /s /c ""$bat" ");
        # The tool's own command line holds the program's: each '"' is two
        # characters there and four in the program's ("\""), which so grows
        # past the tool's.
        my $marks = join(' ', ("'\"'") x 100);
        # Each case: the limit, the characters around the last argument, the
        # command, and how many characters of that argument arrived.
        my @cases = (
            [32767, length("$program 3 --sizes ") + 100 * 5, "'$writer' 3 --sizes $marks",
             sub { $_[0] =~ /^argument 101: (\d+) characters\r?$/m ? $1 : -1 }, 'Windows'],
            [8191, length($batch), "'$bat'",
             sub { $_[0] =~ /^arg=\[(x*)\]\r?$/m ? length $1 : -1 },
             'cmd.exe, which runs batch files,']);
        for my $case (@cases) {
            my ($limit, $around, $command, $arrived, $who) = @$case;
            for my $characters ($limit, $limit - 1) {
                my $argument = 'x' x ($characters - $around);
                my ($code, $out, $err) = report("--format tap --output '$work/limit.tap' "
                                                . "-- $command $argument");
                if ($characters == $limit) {
                    is($code, 126, "$who: a command line of $characters characters is refused");
                    like($err, qr/\Qwould be $characters characters long, more than the \E
                                  \Q@{[$limit - 1]} that $who takes\E/x, 'and says why');
                } else {
                    is($arrived->($out), length($argument),
                       "$who: one of $characters characters runs, its last argument whole");
                }
            }
        }

        # A report and a log past MAX_PATH's 260 characters.
        my $deep = $work . ('/' . 'd' x 60) x 5;
        system('mkdir', '-p', $deep);
        system('cp', "$work/failing.log", "$deep/failing.log");
        my ($deepCode) = report("--format tap --output '$deep/report.tap' '$deep/failing.log'");
        is($deepCode, 1, 'a log and a report ' . length("$deep/report.tap") . ' characters deep');
        like(slurp("$deep/report.tap"), qr/^not ok 2 - second /m, "the report is there");

        # A system message's inserts are filled.
        spew("$work/junk.exe", "MZ junk");
        my ($junkCode, undef, $junk) = report("--output '$work/junk.xml' -- '$work/junk.exe'");
        is($junkCode, 126, 'a program that is not one: exit code 126');
        like($junk, qr/^ZUPSysOdtReport: cannot run .*junk\.exe: /m, 'and says why');
        unlike($junk, qr/%\d/, 'its message without placeholders');

        # Status codes by their severity bits.
        for my $status (['0x80000003', 'ended by exception 0x80000003 after 2 checks'],
                        ['0xFFFFFFFF', 'ended with exit code -1 after 2 checks, none of them failed']) {
            my ($code, $value) = @$status;
            report("--format tap --output '$work/status.tap' -- '$writer' 2 --exit $code");
            like(slurp("$work/status.tap"), qr/^not ok 3 - \Q$value\E$/m, "exit status $code");
        }

        # Names outside the ANSI code page.
        system('cp', "$work/failing.log", "$work/\xE3\x83\xAD\xE3\x82\xB0.log");
        ($code) = report("--format tap --output '$work/\xE6\x97\xA5\xE6\x9C\xAC.tap' "
                         . "'$work/\xE3\x83\xAD\xE3\x82\xB0.log'");
        is($code, 1, 'a log and a report named in Japanese');
        like(slurp("$work/\xE6\x97\xA5\xE6\x9C\xAC.tap"), qr/^not ok /m,
             'the report is where its name says');
    }

    my ($missing, undef, $err) = report("--output '$work/none.xml' -- '$work/no-such-program'");
    is($missing, 127, 'a program that is not there: exit code 127');
    like($err, qr/^ZUPSysOdtReport: cannot run/, 'and says so');
    unless ($windows) { # there junk.exe above
        spew("$work/not-a-program", "MZ junk");
        chmod 0644, "$work/not-a-program";
        my ($refused) = report("--output '$work/refused.xml' -- '$work/not-a-program'");
        is($refused, 126, 'a file that is not executable: exit code 126');
        like(xpath("$work/refused.xml", 'string(//testcase/error/@message)'),
             qr/^could not be started/, 'and its error case');
    }
    ok(valid_junit("$work/none.xml"), 'its report is valid');
    like(xpath("$work/none.xml", 'string(//testcase/error/@message)'), qr/^could not be started/,
         'and records it as an error');
};

subtest '--markdown appends, and never to what the run reads, runs or writes' => sub {
    unlink "$work/summary.md";
    for (1 .. 2) {
        my ($code) = report("--markdown '$work/summary.md' --output '$work/md.xml' '$work/failing.log'");
        is($code, 1, 'exit code 1, as its checks say');
    }
    my @headings = slurp("$work/summary.md") =~ /^### failing: failed$/mg;
    is(scalar(@headings), 2, 'two runs, two summaries in one file');
    my $size = -s "$work/failing.log";
    for my $case (["'$work/failing.log'", "'$work/md.xml'", 'names the log itself'],
                  ["'$work/md2.xml'", "'$work/md2.xml'", "names the report's own file"]) {
        my ($markdown, $output, $why) = @$case;
        spew("$work/md2.xml", '');
        my ($code, undef, $err) =
            report("--markdown $markdown --output $output '$work/failing.log'");
        is($code, 2, "--markdown $markdown: refused");
        like($err, qr/\Q$why\E/, 'and says why');
    }
    is(-s "$work/failing.log", $size, 'the log is untouched');
};

subtest '--markdown: one write, whole beside other runs; never held by a FIFO' => sub {
    # 100 failed checks with long output: a summary of over 16 KB, which
    # stdio would write in pieces.
    my $log = '';
    $log .= ('why ' x 120) . "$_\n" . result_line("check $_", 0) for 1 .. 100;
    spew("$work/long.log", $log);
    unlink "$work/one.md", "$work/many.md";
    report("--markdown '$work/one.md' --output '$work/one.xml' '$work/long.log'");
    my $one = slurp("$work/one.md");
    ok(length($one) > 16384, 'a summary of ' . length($one) . ' bytes');
    # Five rounds of eight runs at once, as ctest -j runs them.
    my %codes;
    for my $round (1 .. 5) {
        my @runs;
        for my $run (1 .. 8) {
            my $pid = fork // die;
            if ($pid == 0) {
                exec('sh', '-c', "exec $emulator '$tool' --markdown '$work/many.md' "
                     . "--output '$work/many$run.xml' '$work/long.log' 2>/dev/null");
                exit 127;
            }
            push @runs, $pid;
        }
        for (@runs) {
            waitpid($_, 0);
            $codes{$? >> 8}++;
        }
    }
    is_deeply(\%codes, {1 => 40}, 'each run ended as its checks say, its summary appended');
    my $many = slurp("$work/many.md");
    my $whole = () = $many =~ /\Q$one\E/g;
    is($whole, 40, 'forty runs, eight at a time: forty whole summaries');
    is(length($many), 40 * length($one), 'and nothing else');

    SKIP: {
        skip 'FIFOs are POSIX', 2 if $windows;
        my $fifo = "$work/nobody.fifo";
        unlink $fifo;
        POSIX::mkfifo($fifo, 0600) or die "mkfifo: $!";
        for my $option ('--markdown', '--output') {
            local $SIG{ALRM} = sub { die "held\n" };
            alarm 20;
            my ($code, undef, $err) = eval {
                report("$option '$fifo' " . ($option eq '--output' ? '' : "--output '$work/f.xml' ")
                       . "'$work/failing.log'");
            };
            alarm 0;
            like($err // $@, qr/No such device or address/,
                 "$option at a FIFO without a reader: refused at once, and why");
        }
    }
};

done_testing();
