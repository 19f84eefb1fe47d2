#!/usr/bin/perl
# ZUPSysOdtReport when a run does not end well: the tool interrupted by
# SIGTERM, SIGINT or SIGHUP, alone or with its whole process group; the tool
# killed; a program that hangs (--timeout); a grandchild that keeps the
# program's output open. The report must be whole, valid and say what
# happened, and no process of the run may be left behind.
# Environment: see lib/ReportTest.pm.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use POSIX qw(:sys_wait_h setpgid);
use Time::HiRes qw(sleep);
use ReportTest;
use Test::More;

# A test that hangs fails instead.
alarm 240;

# The report's own words for the end of a run.
sub error_case {
    my ($file) = @_;
    return xpath($file, 'string(//testcase/error/@message)');
}

# On POSIX the writer runs under a name of this test's own, so that the
# processes of tests running beside it are not taken for this one's.
unless ($windows) {
    my $own = "$work/interruptions_writer";
    unlink $own;
    symlink($writer, $own) or die "symlink $own: $!\n";
    $writer = $own;
}

# Processes still running the writer with these arguments (not zombies),
# once those the run ended have had up to 10 s to go: a SIGKILL is not
# acted on at once, and the tool does not wait for its grandchildren.
sub writers_left {
    my ($arguments) = @_;
    my @left;
    for (1 .. 200) {
        @left = ();
        for my $dir (glob '/proc/[0-9]*') {
            my $line = slurp("$dir/cmdline");
            $line =~ tr/\0/ /;
            next unless index($line, "$writer $arguments") >= 0;
            my ($state) = slurp("$dir/stat") =~ /\) (\S)/;
            push @left, $dir if defined $state && $state ne 'Z';
        }
        last unless @left;
        sleep 0.05;
    }
    return scalar @left;
}

# Starts the tool on a program that hangs after its lines, in a process
# group of its own, its standard output /dev/null or the handle given;
# waits until the report has every check.
sub start_hanging_run {
    my ($file, $checks, $output) = @_;
    unlink $file;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        setpgid(0, 0);
        if ($output) {
            open STDOUT, '>&', $output or die "stdout: $!";
        } else {
            open STDOUT, '>', '/dev/null';
        }
        exec $tool, '--output', $file, '--', $writer, $checks, '--hang';
        exit 127;
    }
    for (1 .. 400) {
        last if slurp($file) =~ /after $checks checks/;
        sleep 0.05;
    }
    return $pid;
}

sub wait_code {
    my ($pid) = @_;
    waitpid($pid, 0);
    return $? & 127 ? 128 + ($? & 127) : $? >> 8;
}

unless ($windows) {
    # As nohup(1) runs it: SIGHUP that came in ignored stays ignored, for
    # the tool and for the program, which says what it found.
    subtest 'SIGHUP ignored on entry stays ignored' => sub {
        my $file = "$work/nohup.tap";
        my $told = "$work/nohup.started";
        unlink $file, $told;
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            $SIG{HUP} = 'IGNORE';
            open STDOUT, '>', '/dev/null';
            exec $tool, '--format', 'tap', '--output', $file, '--', 'perl', '-e',
                'open my $f, ">", $ARGV[0]; close $f; sleep 1; '
                . 'print "HUP: ", ($SIG{HUP} // "DEFAULT"), "\n", $ARGV[1]',
                $told, result_line('after the hang-up', 1);
            exit 127;
        }
        for (1 .. 400) {
            last if -e $told;
            sleep 0.05;
        }
        kill 'HUP', $pid;
        is(wait_code($pid), 0, 'the run went on to its end: exit code 0');
        my $tap = slurp($file);
        like($tap, qr/^# HUP: IGNORE\nok 1 - after the hang-up\n1\.\.1\n/m,
             'the program found SIGHUP ignored, and reported its check') or diag($tap);
    };

    for my $case (['TERM', 15, 'tool'], ['INT', 2, 'tool'], ['HUP', 1, 'tool'],
                  ['TERM', 15, 'group'], ['INT', 2, 'group']) {
        my ($signal, $number, $target) = @$case;
        subtest "SIG$signal to the $target" => sub {
            my $file = "$work/$signal-$target.xml";
            my $pid = start_hanging_run($file, 7);
            like(slurp($file), qr/report incomplete: the run was still going on after 7 checks/,
                 'while it runs, the report says it is incomplete');
            kill $signal, $target eq 'group' ? -$pid : $pid;
            is(wait_code($pid), 128 + $number, "exit code 128 + $number");
            ok(valid_junit($file), 'the report is valid');
            is(error_case($file), "interrupted by signal $number after 7 checks",
               'and says why it ended');
            is(xpath($file, 'count(//testcase)'), 8, 'every check, and the interruption');
            is(xpath($file, 'string(/testsuites/@failures)'), 1, 'the failed check');
            is(xpath($file, 'string(/testsuites/@errors)'), 1, 'the interruption as an error');
            is(writers_left('7 --hang'), 0, 'no process of the run left');
        };
    }

    subtest 'SIGTERM while reading a log from a pipe' => sub {
        my $file = "$work/piped.xml";
        unlink $file;
        pipe(my $reader, my $feeder) or die "pipe: $!";
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            close $feeder;
            open STDIN, '<&', $reader or die "stdin: $!";
            exec $tool, '--output', $file;
            exit 127;
        }
        close $reader;
        binmode $feeder;
        $feeder->autoflush(1);
        print {$feeder} result_line('first', 1), result_line('second', 0), "\n",
            result_line('third', 1), "\n";
        for (1 .. 400) {
            last if slurp($file) =~ /after 3 checks/;
            sleep 0.05;
        }
        kill 'TERM', $pid;
        is(wait_code($pid), 143, 'exit code 143');
        close $feeder;
        ok(valid_junit($file), 'the report is valid');
        is(error_case($file), 'interrupted by signal 15 after 3 checks', 'and says why it ended');
        is(xpath($file, 'count(//testcase)'), 4, 'every check, and the interruption');
    };

    subtest 'SIGTERM while the reader of standard output stalls' => sub {
        # Its reader takes nothing: the tool, told to end, waits for none.
        my $file = "$work/stalled.xml";
        pipe(my $stalled, my $output) or die "pipe: $!";
        my $pid = start_hanging_run($file, 3000, $output);
        close $output;
        kill 'TERM', $pid;
        is(wait_code($pid), 143, 'it ends: exit code 143');
        close $stalled;
        is(error_case($file), 'interrupted by signal 15 after 3000 checks',
           'and the report says why');
        is(writers_left('3000 --hang'), 0, 'no process of the run left');
    };

    subtest 'SIGKILL of the tool leaves the groups already finished' => sub {
        my $file = "$work/killed.tap";
        unlink $file;
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            open STDOUT, '>', '/dev/null';
            # The program records its pid, so that its orphan can be ended.
            exec $tool, '--format', 'tap', '--output', $file, '--', 'sh', '-c',
                'echo $$ > "$0"; exec "$1" 5 --hang', "$work/orphan.pid", $writer;
            exit 127;
        }
        for (1 .. 400) {
            last if slurp($file) =~ /after 5 checks/;
            sleep 0.05;
        }
        kill 'KILL', $pid;
        waitpid($pid, 0);
        my $tap = without_yaml(slurp($file));
        like($tap, qr/^ok 1 - line 0\n.*^not ok 5 - line 4\n/ms, 'every check so far');
        like($tap, qr/^not ok 6 - report incomplete: the run was still going on after 5 checks\n1\.\.6\n\z/m,
             'a whole stream that says it is incomplete');
        # The orphan is this test's to end.
        my ($orphan) = slurp("$work/orphan.pid") =~ /^(\d+)/;
        ok(defined $orphan && kill('KILL', $orphan), 'its orphan ended by its pid');
    };
}

subtest 'a program that hangs, under --timeout' => sub {
    my ($code) = report("--timeout 1 --output '$work/hang.xml' -- '$writer' 4 --hang");
    is($code, 124, 'exit code 124');
    ok(valid_junit("$work/hang.xml"), 'the report is valid');
    is(error_case("$work/hang.xml"), 'timed out after 1 s, after 4 checks', 'and says so');
    is(xpath("$work/hang.xml", 'count(//testcase)'), 5, 'every check, and the time-out');
    is(writers_left('4 --hang'), 0, 'no process of the run left') unless $windows;
};

subtest 'a grandchild that keeps the output open' => sub {
    my ($code) = report("--format tap --output '$work/held.tap' -- '$writer' 4 --leave-holder");
    is($code, 1, 'exit code 1: the report is not whole');
    my $tap = without_yaml(slurp("$work/held.tap"));
    like($tap, qr/^ok 4 - line 3\nnot ok 5 - its output was still held open by another process 1 s after the program ended; reading stopped after 4 checks\n1\.\.5\n\z/m,
         'the checks, and why reading stopped');
    is(writers_left('0 --hang'), 0, 'the grandchild stopped too') unless $windows;
};

done_testing();
