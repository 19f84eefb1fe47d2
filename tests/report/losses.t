#!/usr/bin/perl
# What must never cost a failure or a whole report: slow, large and UTF-16
# logs, line breaks and blanks around tags, a FIFO or a closed standard
# input, a program that uses the terminal, a stalled or non-blocking reader
# of the pass-through, and --output at devices, FIFOs, links and inputs.
# Environment: see lib/ReportTest.pm.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Fcntl;
use POSIX qw(mkfifo :sys_wait_h);
use ReportTest;
use Test::More;

plan skip_all => 'POSIX processes, terminals and FIFOs' if $windows;

# Runs a shell command line with a guard against a hang: a command still
# running after a minute is killed, and that fails the check.
sub guarded {
    my ($command) = @_;
    my $code = system('timeout', '-k', '5', '60', 'sh', '-c', $command);
    return $code & 127 ? 128 + ($code & 127) : $code >> 8;
}

sub tap_points {
    my ($tap) = @_;
    return [grep { /^(?:not )?ok / } split /\n/, $tap];
}

subtest 'a slow log is read to its end' => sub {
    my $ok = result_line('early', 1);
    my $failed = result_line('late', 0);
    my $code = guarded("{ printf '%s' '$ok'; sleep 2; printf '%s' '$failed'; } "
                       . "| '$tool' --format tap > '$work/slow.tap'");
    is($code, 1, 'the late failure fails the log');
    is_deeply(tap_points(slurp("$work/slow.tap")), ['ok 1 - early', 'not ok 2 - late'],
              'both checks are in the report');
};

subtest 'a large log is read whole' => sub {
    my $log = "$work/large.log";
    open my $out, '>:raw', $log or die;
    my ($lines, $failures) = (300000, 0);
    for my $i (1 .. $lines) {
        my $ok = $i % 1000 != 0;
        $failures++ unless $ok;
        print {$out} result_line("check $i", $ok);
    }
    close $out;
    my $code = guarded("'$tool' --format tap < '$log' > '$work/large.tap'");
    is($code, 1, 'exit code 1');
    my $tap = slurp("$work/large.tap");
    my $failed = () = $tap =~ /^not ok /mg;
    is($failed, $failures, "all $failures failures");
    like($tap, qr/\n1\.\.$lines\n\z/, "all $lines checks");
};

subtest 'every failure counts, however the log is laid out' => sub {
    # A message with a line break, as the library writes it.
    my $broken = "value was 5\nexpected 7" . ('.' x 59) . "< FAILED >\n";
    (my $crlf = result_line('first', 1) . result_line('second', 0)) =~ s/\n/\r\n/g;
    my $utf16 = "\xFF\xFE" . join('', map { "$_\0" } split //, $crlf);
    my $bare16 = join('', map { "$_\0" } split //, result_line('bare', 0));
    my @cases = (
        ['a line break in the message', $broken, 0, 1],
        ['results parted by carriage returns',
         join("\r", map { my $l = result_line("r$_", $_ != 2); chomp $l; $l } 1 .. 3) . "\r", 2, 1],
        ['blanks after the tags', result_line('one', 0) =~ s/\n/ \t \n/r . result_line('two', 1), 1, 1],
        ['UTF-16LE with a byte order mark', $utf16, 1, 1],
        ['UTF-16LE without one', $bare16, 0, 1],
    );
    for my $case (@cases) {
        my ($name, $log, $passes, $failures) = @$case;
        spew("$work/layout.log", $log);
        my ($code, $out) = report("--format tap '$work/layout.log'");
        is($code, 1, "$name: exit code 1");
        my $points = tap_points($out);
        is(scalar(grep { /^ok / } @$points), $passes, "$name: $passes passed");
        is(scalar(grep { /^not ok / } @$points), $failures, "$name: $failures failed");
    }
    # Running a program that writes such a line: a failure, not a success.
    spew("$work/broken.log", $broken);
    my $code = guarded("'$tool' --format tap --output '$work/broken.tap' -- cat '$work/broken.log' "
                       . "> /dev/null");
    is($code, 1, 'run mode: exit code 1');
    unlike(slurp("$work/broken.tap"), qr/none of them failed/, 'run mode: the failure counts');
};

subtest 'a FIFO without a writer and a closed standard input' => sub {
    my $fifo = "$work/log.fifo";
    unlink $fifo;
    mkfifo($fifo, 0600) or die "mkfifo: $!";
    my $pid = fork;
    if ($pid == 0) {
        open STDOUT, '>', '/dev/null';
        exec $tool, '--output', "$work/fifo.xml", $fifo;
        exit 127;
    }
    sleep 1;
    kill 'TERM', $pid;
    local $SIG{ALRM} = sub { kill 'KILL', $pid; };
    alarm 30;
    waitpid($pid, 0);
    alarm 0;
    is($? >> 8, 143, 'SIGTERM ends the wait for a writer');
    like(slurp("$work/fifo.xml"), qr/interrupted by signal 15/, 'and the report says so');

    my $code = guarded("'$tool' --format tap <&- > /dev/null 2> '$work/closed.err'");
    is($code, 2, 'closed standard input: exit code 2');
    like(slurp("$work/closed.err"), qr/standard input is closed/, 'with a clear message');
};

subtest 'a program that uses the terminal' => sub {
    # script(1) gives the tool a terminal of its own as standard input.
    for my $use ('stty size', 'read answer') {
        my $code = guarded("script -qec \"'$tool' --output '$work/tty.xml' -- sh -c "
                           . "'$use; exec $writer 2'\" /dev/null < /dev/null > /dev/null");
        is($code, 0, "$use: the run ends well");
        my $xml = slurp("$work/tty.xml");
        like($xml, qr/tests="2" failures="0" errors="0"/, "$use: both checks, no error");
    }
    my $code = guarded("'$tool' --format tap --output '$work/stop.tap' -- sh -c "
                       . "'$writer 1; kill -STOP \$\$' > /dev/null");
    is($code, 128 + 19, 'a program that stops is ended');
    like(slurp("$work/stop.tap"), qr/^not ok 2 - stopped by signal 19 after 1 check/m,
         'and reported');
};

subtest 'a summary, and colour where a person is looking' => sub {
    my $green = qr/\e\[32m\[ OK \]\e\[0m/;
    my $red = qr/\e\[31m< FAILED >\e\[0m/;
    # script(1) makes standard output and standard error a terminal; the
    # terminal writes "\r\n" for each "\n".
    my $at_terminal = sub {
        my ($environment, $arguments) = @_;
        guarded("$environment script -qec \"'$tool' $arguments\" /dev/null "
                . "< /dev/null > '$work/terminal.out'");
        (my $seen = slurp("$work/terminal.out")) =~ s/\r\n/\n/g;
        return $seen;
    };
    system("'$writer' 6 > '$work/direct6.out'");
    my $direct = slurp("$work/direct6.out");

    my $seen = $at_terminal->('', "--output '$work/t.tap' -- '$writer' 6");
    like($seen, $green, 'a terminal: passed tags in green');
    like($seen, $red, 'and failed ones in red');
    like($seen, qr/\e\[32m5 passed\e\[0m, \e\[31m1 failed\e\[0m/,
         'and the counts of the summary');
    (my $plain = $seen) =~ s/\e\[(?:3[12]|0)m//g;
    like($plain, qr/\A\Q$direct\E/, "the program's bytes are as they were, but the tags' colour");
    like($plain, qr/^ZUPSysOdtReport: 6 checks in 3 groups, 5 passed, 1 failed \([\d.]+ s\); report in \Q$work\E\/t\.tap\nfailed checks:\n  line_writer\.2: line 4\n\z/m,
         'a failing run: the summary and its failed check');
    unlike(slurp("$work/t.tap"), qr/\e/, 'the report holds no colour');

    $seen = $at_terminal->('', "--output '$work/t.tap' -- '$writer' 4");
    like($seen, qr/^ZUPSysOdtReport: 4 checks in 2 groups, .*4 passed.*, 0 failed \([\d.]+ s\); report in \S+\n\z/m,
         'a passing run: the summary alone');
    $seen = $at_terminal->('', "--timeout 1 --output '$work/t.tap' -- '$writer' 4 --hang");
    like($seen, qr/^ZUPSysOdtReport: .*timed out after 1 s, after 4 checks/m,
         'a timed-out run: the summary says so');

    for my $case (['NO_COLOR=1', ''], ['', '--color never']) {
        my ($environment, $option) = @$case;
        $seen = $at_terminal->($environment, "$option --output '$work/t.tap' -- '$writer' 6");
        unlike($seen, qr/\e\[/, "$environment$option: no colour on a terminal");
        like($seen, qr/^failed checks:$/m, "$environment$option: the summary still");
    }
    $seen = $at_terminal->('', "--quiet --output '$work/t.tap' -- '$writer' 6");
    unlike($seen, qr/ZUPSysOdtReport:/, '--quiet: no summary');

    guarded("'$tool' --output '$work/t.tap' -- '$writer' 6 > '$work/pipe.out' 2> '$work/pipe.err'");
    is(slurp("$work/pipe.out"), $direct, 'into a file: no colour, the bytes as they were');
    unlike(slurp("$work/pipe.err"), qr/\e/, 'and a summary without colour');
    like(slurp("$work/pipe.err"), qr/^failed checks:\n  line_writer\.2: line 4\n\z/m,
         'that lists the failed check');
    guarded("'$tool' --color always --output '$work/t.tap' -- '$writer' 6 | cat > '$work/pipe.out'");
    like(slurp("$work/pipe.out"), $red, '--color always: colour into a pipe too');
};

# Runs the tool (run execs it) with standard output a pipe whose reader
# takes nothing; returns its exit code and whether the reader was still
# there when the tool ended.
sub beside_a_stalled_reader {
    my ($run) = @_;
    pipe(my $read, my $write) or die;
    my $reader = fork;
    if ($reader == 0) {
        close $write;
        open STDIN, '<&', $read;
        exec 'sleep', '30';
    }
    close $read;
    my $pid = fork;
    if ($pid == 0) {
        open STDOUT, '>&', $write;
        $run->();
        exit 127;
    }
    close $write;
    local $SIG{ALRM} = sub { kill 'KILL', $pid; };
    alarm 50;
    waitpid($pid, 0);
    alarm 0;
    my $code = $? >> 8;
    my $waiting = waitpid($reader, WNOHANG) == 0;
    kill 'KILL', $reader;
    waitpid($reader, 0);
    return ($code, $waiting);
}

subtest 'a stalled or non-blocking reader of the pass-through' => sub {
    # The time-out acts while the reader takes nothing: the tool ends while
    # its reader is still there.
    my ($code, $waiting) = beside_a_stalled_reader(sub {
        exec $tool, '--timeout', '1', '--output', "$work/stalled.xml", '--', $writer,
            '100000', '--hang';
    });
    is($code, 124, 'time-out: exit code 124');
    ok($waiting, 'the tool did not wait for the reader');
    like(slurp("$work/stalled.xml"), qr/timed out after 1 s,/, 'the report says so');

    # The time-out also bounds the pass-through's end: the program has
    # ended, its report is whole, and the reader takes nothing. (Time
    # enough for the program to end first: under ThreadSanitizer it takes
    # more than half a second.)
    ($code, $waiting) = beside_a_stalled_reader(sub {
        open STDERR, '>', "$work/drain.err";
        exec $tool, '--timeout', '4', '--output', "$work/drain.xml", '--', $writer, '5000';
    });
    is($code, 1, 'a stalled reader after the end: the checks\' exit code');
    ok($waiting, 'the time-out ended the wait for the reader');
    like(slurp("$work/drain.err"), qr/time-out came before standard output took/,
         'and says what was dropped');
    is(xpath("$work/drain.xml", 'count(//testcase)'), 5000, 'the report is whole');

    # A reader that starts late gets every byte of a program that has ended,
    # however it ended its output (here by closing it, then sleeping); also
    # under a time-out far off, whose wait in milliseconds, past what an int
    # holds, is clamped (UndefinedBehaviorSanitizer's float-cast-overflow in
    # the sanitizer leg).
    system("'$writer' 5000 > '$work/late-expected'");
    for my $case ([[], ['sh', '-c', 'head -c 500000 /dev/zero; exec >&-; sleep 0.3'], 500000],
                  [[], [$writer, '5000'], -s "$work/late-expected"],
                  [['--timeout', '3000000'], [$writer, '5000'], -s "$work/late-expected"]) {
        my ($options, $program, $want) = @$case;
        pipe(my $read, my $write) or die;
        my $pid = fork;
        if ($pid == 0) {
            close $read;
            open STDOUT, '>&', $write;
            exec $tool, @$options, '--format', 'tap', '--output', "$work/late.tap", '--',
                @$program;
            exit 127;
        }
        close $write;
        sleep 1;
        my ($late, $part) = (0, '');
        $late += length $part while sysread($read, $part, 65536);
        close $read;
        waitpid($pid, 0);
        my $code = $? >> 8;
        is($late, $want, "a late reader, @$options: every byte of @$program[0 .. 1]");
        # A failed check, or (sh) no result line.
        is($code, 1, 'and the run\'s exit code');
    }

    # A non-blocking standard output with a reader a second late.
    pipe(my $read, my $write) or die;
    my $flags = fcntl($write, F_GETFL, 0);
    fcntl($write, F_SETFL, $flags | O_NONBLOCK) or die;
    my $pid = fork;
    if ($pid == 0) {
        close $read;
        open STDOUT, '>&', $write;
        exec $tool, '--output', "$work/nonblocking.xml", '--', $writer, '20000';
        exit 127;
    }
    close $write;
    sleep 1;
    my ($bytes, $chunk) = (0, '');
    $bytes += length $chunk while sysread($read, $chunk, 65536);
    waitpid($pid, 0);
    is($? >> 8, 1, 'non-blocking: the run ends as its checks say');
    # What the program writes on its own, written again each run.
    system("'$writer' 20000 > '$work/nonblocking-expected'");
    is($bytes, -s "$work/nonblocking-expected", 'every byte of the program reached the reader');
};

# A pipe full to its last byte, as a reader that takes nothing leaves it;
# non-blocking where asked (for the writer, whose flags the tool leaves).
sub full_pipe {
    my ($nonblocking) = @_;
    pipe(my $read, my $write) or die;
    my $flags = fcntl($write, F_GETFL, 0);
    fcntl($write, F_SETFL, $flags | O_NONBLOCK) or die;
    1 while syswrite($write, 'f' x 4096);
    1 while syswrite($write, 'f');
    fcntl($write, F_SETFL, $flags) or die unless $nonblocking;
    return ($read, $write);
}

# Starts the tool with its standard error (and its standard output too,
# where both) the write end given; returns its pid.
sub tool_with_stderr {
    my ($write, $both, @arguments) = @_;
    my $pid = fork // die;
    if ($pid == 0) {
        open STDERR, '>&', $write or die;
        if ($both) {
            open STDOUT, '>&', $write or die;
        } else {
            open STDOUT, '>', '/dev/null' or die;
        }
        exec $tool, @arguments;
        exit 127;
    }
    return $pid;
}

sub code_within {
    my ($pid, $seconds) = @_;
    local $SIG{ALRM} = sub { kill 'KILL', $pid; };
    alarm $seconds;
    waitpid($pid, 0);
    alarm 0;
    return $? & 127 ? 128 + ($? & 127) : $? >> 8;
}

subtest 'the tool\'s own standard error never holds it, nor loses its words in silence' => sub {
    my @run = ('--output', "$work/said.xml", '--', $writer, '5');
    # Nobody ever reads it: --timeout bounds the wait for the summary too.
    my ($read, $write) = full_pipe(0);
    my $pid = tool_with_stderr($write, 0, '--timeout', '2', @run);
    close $write;
    is(code_within($pid, 30), 1, 'a stderr nobody reads: the tool ends, with the checks\' status');

    # SIGTERM ends the wait, on standard error and then on standard output,
    # one stalled pipe as a CI runner gives them.
    for my $both (0, 1) {
        ($read, $write) = full_pipe(0);
        $pid = tool_with_stderr($write, $both, @run);
        close $write;
        sleep 1;
        kill 'TERM', $pid;
        is(code_within($pid, 30), 1,
           'SIGTERM while ' . ($both ? 'stdout and stderr, one pipe,' : 'stderr')
           . ' stalls: it ends, with the checks\' status');
        close $read;
    }

    # A non-blocking standard error with a reader a second late gets the
    # whole summary.
    ($read, $write) = full_pipe(1);
    $pid = tool_with_stderr($write, 0, @run);
    close $write;
    sleep 1;
    my ($said, $chunk) = ('', '');
    $said .= $chunk while sysread($read, $chunk, 65536);
    is(code_within($pid, 30), 1, 'a non-blocking stderr: the checks\' status');
    $said =~ s/^f+//;
    like($said, qr/^ZUPSysOdtReport: 5 checks in 2 groups, 4 passed, 1 failed .*\nfailed checks:\n  line_writer\.2: line 4\n\z/,
         'and the whole summary') or diag($said);

    # Standard output and error one file, the program's output ending
    # inside a line: the summary starts a line of its own.
    system("'$tool' --output '$work/open.xml' -- sh -c 'printf \"%s\" \"\$0\"; printf half' "
           . "'" . result_line('one', 1) . "' > '$work/open.out' 2>&1");
    like(slurp("$work/open.out"), qr/\[ OK \]\nhalf\nZUPSysOdtReport: 1 check in 1 group/,
         'the summary starts a line of its own');
};

subtest '--output at what is not a plain file' => sub {
    spew("$work/three.log", result_line('one', 1) . result_line('two', 0));
    my ($code) = report("--output /dev/null '$work/three.log'");
    is($code, 1, '/dev/null: the log is read');
    ok(-c '/dev/null', '/dev/null is still a device');

    my $fifo = "$work/report.fifo";
    unlink $fifo;
    mkfifo($fifo, 0600) or die "mkfifo: $!";
    my $pid = open(my $from, '-|', 'cat', $fifo) // die;
    ($code) = report("--output '$fifo' '$work/three.log'");
    my $through = do { local $/; <$from> };
    close $from;
    is($code, 1, 'a FIFO: the log is read');
    ok(-p $fifo, 'the FIFO is still a FIFO');
    like($through, qr/<testsuites .*tests="2"/, 'the report went through it');

    unlink "$work/link.xml", "$work/target.xml";
    symlink("$work/target.xml", "$work/link.xml") or die;
    report("--output '$work/link.xml' '$work/three.log'");
    ok(-l "$work/link.xml", 'a symbolic link stays a link');
    like(slurp("$work/target.xml"), qr/tests="2"/, 'and what it names holds the report');

    # A report it replaces keeps its mode, as sed -i keeps a file's.
    chmod 0640, "$work/target.xml";
    report("--output '$work/link.xml' '$work/three.log'");
    is((stat "$work/target.xml")[2] & 07777, 0640, 'a replaced report keeps its mode');

    # In a sticky folder anyone may write to (as /tmp), a link that another
    # user planted is not followed, as the system's link protection does
    # not follow it for a program's "> file"; the user's own link is.
    my $sticky = "$work/sticky";
    system('rm', '-rf', $sticky);
    mkdir $sticky;
    chmod 01777, $sticky;
    unlink "$work/planted-target.xml";
    symlink("$work/planted-target.xml", "$sticky/own.xml") or die;
    ($code) = report("--output '$sticky/own.xml' '$work/three.log'");
    is($code, 1, "a sticky folder: the user's own link is followed");
    ok(-s "$work/planted-target.xml", 'and what it names holds the report');
    SKIP: {
        skip 'changing a link\'s owner needs root', 4 if $> != 0;
        my $other = getpwnam('nobody') // 65534;
        unlink "$work/planted-target.xml";
        for my $name ('planted.xml', 'dangling.xml') {
            symlink("$work/planted-target.xml", "$sticky/$name") or die;
            system('chown', '-h', $other, "$sticky/$name") == 0 or die;
        }
        my $err;
        ($code, undef, $err) = report("--output '$sticky/planted.xml' '$work/three.log'");
        is($code, 2, "another user's link: refused");
        like($err, qr/belongs to another user/, 'and says why');
        ($code) = report("--output '$sticky/dangling.xml' '$work/three.log'");
        is($code, 2, "another user's dangling link: refused");
        ok(!-e "$work/planted-target.xml", 'and nothing was created where they point');
    }

    system("cp '$writer' '$work/program'");
    my $before = slurp("$work/program");
    ($code, undef, my $err) = report("--output '$work/program' -- '$work/program' 2");
    is($code, 2, 'the program to run: refused');
    ok(slurp("$work/program") eq $before, 'and the program is untouched');
    ($code, undef, $err) = report("--output '$work/three.log'", "$work/three.log");
    is($code, 2, 'the log on standard input: refused');
    like(slurp("$work/three.log"), qr/\[ OK \]/, 'and the log is untouched');
};

subtest 'the spool and the descriptors the program gets' => sub {
    my $tmpdir = "$work/tmpdir";
    mkdir $tmpdir;
    my $pid = fork;
    if ($pid == 0) {
        # Only the standard descriptors, so that any other the program has
        # is the tool's.
        POSIX::close($_) for 3 .. 1023;
        open STDOUT, '>', '/dev/null';
        $ENV{TMPDIR} = $tmpdir;
        exec $tool, '--output', "$work/fds.xml", '--', 'sh', '-c',
            "ls -l /proc/\$PPID/fd > '$work/parent.fds'; "
            . "ls -l /proc/self/fd > '$work/own.fds'; exec '$writer' 1";
        exit 127;
    }
    waitpid($pid, 0);
    is($? >> 8, 0, 'the run ends well');
    like(slurp("$work/parent.fds"), qr{\Q$tmpdir\E/\.ZUPSysOdtReport\.\S+ \(deleted\)},
         'the spool is in TMPDIR');
    # ls itself has one open, on the folder it lists.
    my @own = map { /^\S+\s+\d+\s+\S+\s+\S+\s+\d+\s+\S+\s+\d+\s+\S+\s+(\d+) -> (.*)$/ ? "$1 $2" : () }
        split /\n/, slurp("$work/own.fds");
    is(scalar(grep { /^[012] / } @own), 3, 'the listing shows its standard descriptors');
    my @extra = grep { !/^[012] / && !m{ /proc/} } @own;
    is_deeply(\@extra, [], 'the program inherits none of the tool\'s descriptors');
};

done_testing();
