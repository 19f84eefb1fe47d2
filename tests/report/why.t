#!/usr/bin/perl
# A failed check that says why: a program's standard error in one pipe with
# its standard output, each check's output its own, and what every consumer
# then shows of a failure: the JUnit failure's message (the end of its
# output) and body, each line once (junitparser, xmllint with the Jenkins
# schema), the TAP point's YAML diagnostics (TAP::Parser, prove,
# tap-parser, tappy), and the Markdown summary rendered as a job page
# renders it (marked). The program's output holds what each must escape.
# Environment: see lib/ReportTest.pm, and NODE, NODE_PATH, PYTHON,
# CONSUMERS.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use JSON::PP;
use ReportTest;
use TAP::Parser;
use Test::More;

my ($node, $python, $helpers) = @ENV{qw(NODE PYTHON CONSUMERS)};
die "NODE, PYTHON and CONSUMERS must be set\n" unless $node && $python && $helpers;

# What line_writer --why says on standard error before check $i fails.
sub why { "why line $_[0] fails: a|b <script>x</script> ]]> half\rway" }

# Runs line_writer --why under the tool with the arguments given; returns
# the exit code, the tool's standard output (the pass-through) and its
# standard error.
sub run_why {
    my ($arguments) = @_;
    system("$emulator '$tool' $arguments -- '$writer' 10 --why </dev/null "
           . ">'$work/why.out' 2>'$work/why.err'");
    my $code = $? >> 8;
    my ($out, $err) = (slurp("$work/why.out"), slurp("$work/why.err"));
    if ($windows) {
        s/\r\n/\n/g for $out, $err;
    }
    return ($code, $out, $err);
}

subtest 'JUnit: a failure says why, and shows each line once' => sub {
    unlink "$work/why.md";
    my ($code, $out) = run_why("--output '$work/why.xml' --markdown '$work/why.md'");
    is($code, 1, 'exit code 1: checks failed');
    for my $i (4, 9) {
        my $line = why($i);
        like($out, qr/^output before line $i\n\Q$line\E\n.*line $i\.+< FAILED >$/m,
             "why line $i passed through to standard output in the order written");
    }
    ok(valid_junit("$work/why.xml"), 'valid against the Jenkins JUnit schema');
    my $read = decode_json(`'$python' '$helpers/junitparser_case.py' '$work/why.xml'`);
    my %case = map { $_->{name} => $_ } @{ $read->{cases} };
    is(scalar(keys %case), 10, 'junitparser: ten cases');
    my $failed = $case{'line 4'};
    is($failed->{result}, 'Failure', 'line 4 failed');
    is($failed->{message}, "output before line 4\n" . why(4),
       'its message: the end of its output, both streams');
    is($failed->{text}, "output before line 4\n" . why(4) . "\n",
       'its body: the output before it, in the order written, a lone CR kept');
    is($failed->{system_out}, undef, 'and no system-out that says it again');
    is($failed->{system_err}, undef, 'nor a system-err');
    my $passed = $case{'line 3'};
    is($passed->{result}, 'Passed', 'line 3 passed');
    is($passed->{system_out}, "output before line 3\n", 'its own output, not the next check\'s');

    # The summary for the job's page, rendered.
    my $page = decode_json(`'$node' '$helpers/markdown_table.js' '$work/why.md'`);
    is(scalar(@{ $page->{tables} }), 1, 'Markdown: one table');
    my @rows = @{ $page->{tables}[0] // [] };
    is(scalar(@rows), 3, 'a head and a row for each failed check');
    is(scalar(@{ $_ }), 3, 'three cells in each row, whatever the output holds') for @rows;
    like($rows[1][1] // '', qr/^line 4$/, 'the failed check');
    like($rows[1][2] // '', qr/^output before line 4<br>why line 4 fails: a\|b &lt;script&gt;x&lt;\/script&gt; \]\]&gt; half<br>way$/,
         'its reason, escaped, each line end a line break in its cell');
    is_deeply([grep { !/^(table|thead|tbody|tr|th|td|h3|p|br)$/ } @{ $page->{elements} }], [],
              'no element of the output\'s own') or diag("@{ $page->{elements} }");
};

subtest 'TAP: a failed point says why in YAML every consumer reads' => sub {
    my ($code) = run_why("--format tap --output '$work/why.tap'");
    is($code, 1, 'exit code 1');
    my $tap = slurp("$work/why.tap");
    my $output = "output before line 4\n"
        . "why line 4 fails: a|b <script>x</script> ]]> half\\x0Dway\n";
    my $want = { message => $output, output => $output };

    my $parser = TAP::Parser->new({ tap => $tap });
    my ($yaml, $after);
    while (my $result = $parser->next) {
        $after = $yaml = $result->data if $result->is_yaml && $after;
        $after = $result->is_test && $result->number == 5 ? 1 : undef
            unless $result->is_yaml;
    }
    is_deeply($yaml, $want, 'TAP::Parser: the YAML block of not ok 5');
    is(scalar($parser->parse_errors), 0, 'and no parse error');

    my $prove = `prove -v --exec cat '$work/why.tap' 2>&1`;
    like($prove, qr/^not ok 5 - line 4\n  ---\n  message: \|\n    output before line 4\n    why line 4 fails/m,
         'prove shows it');

    # Into a file: what node writes to a pipe it may not finish before it exits.
    system("'$node' '$ENV{NODE_PATH}/.bin/tap-parser' -j < '$work/why.tap' > '$work/why.json'");
    my $events = decode_json(slurp("$work/why.json"));
    my ($assert) = grep { $_->[0] eq 'assert' && $_->[1]{id} == 5 } @$events;
    is_deeply($assert->[1]{diag}, $want, "tap-parser -j: the point's diag");

    my $tappy = `'$python' -c 'import sys, json
from tap.parser import Parser
for line in Parser().parse_file(sys.argv[1]):
    if line.category == "test" and line.number == 5:
        print(json.dumps(line.yaml_block))' '$work/why.tap'`;
    # tappy leaves out a block's last line end.
    my %tappy = %{ decode_json($tappy) // {} };
    s/\n\z// for values %tappy;
    my %short = %$want;
    s/\n\z// for values %short;
    is_deeply(\%tappy, \%short, 'tappy: its yaml_block');
};

subtest 'TAP: a block holds only what YAML allows' => sub {
    # U+FFFE and U+FFFF, which YAML refuses, in a failed check's output.
    spew("$work/odd.log", "bad \xEF\xBF\xBE and \xEF\xBF\xBF\n"
         . result_line('odd', 0));
    system("$emulator '$tool' --format tap '$work/odd.log' > '$work/odd.tap'");
    my $tappy = `'$python' -c 'import sys, json
from tap.parser import Parser
for line in Parser().parse_file(sys.argv[1]):
    if line.category == "test":
        print(json.dumps(line.yaml_block))' '$work/odd.tap'`;
    my $block = decode_json($tappy);
    is(ref $block, 'HASH', 'tappy reads the block') or diag(slurp("$work/odd.tap"));
    like($block->{message} // '', qr/^bad \\uFFFE and \\uFFFF$/, 'its message, escaped');
};

subtest '--stderr inherit: the program\'s standard error is the tool\'s' => sub {
    my ($code, $out, $err) = run_why("--stderr inherit --output '$work/inherit.xml'");
    is($code, 1, 'exit code 1');
    ok(index($err, why(4) . "\n") >= 0, 'it reached standard error');
    ok(index($out, 'why line') < 0, 'not standard output');
    is(xpath("$work/inherit.xml", 'count(//failure[contains(., "why line")])'), 0,
       'and is not in the report');
};

done_testing();
