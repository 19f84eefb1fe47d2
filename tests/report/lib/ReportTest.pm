# Helpers of the report tool's command-line tests.
#
# Environment: REPORT_TOOL (the program), LINE_WRITER (a check program),
# WORK (a scratch folder), EMULATOR (runs Windows programs; may be empty),
# PLATFORM (linux or windows), JUNIT_SCHEMA (the Jenkins JUnit schema),
# USAGE and MANUAL (the usage text and the manual page's source).
package ReportTest;
use strict;
use warnings;
use Exporter 'import';
use File::Path qw(make_path);

our @EXPORT = qw($tool $writer $work $emulator $windows $schema
                 slurp spew report result_line xpath valid_junit windows_path
                 without_yaml);

our $tool     = $ENV{REPORT_TOOL} or die "REPORT_TOOL is not set\n";
our $writer   = $ENV{LINE_WRITER} or die "LINE_WRITER is not set\n";
our $work     = $ENV{WORK}        or die "WORK is not set\n";
# Shell-quoted, for command lines: its path may hold a space.
our $emulator = length($ENV{EMULATOR} // '') ? "'$ENV{EMULATOR}'" : '';
our $windows  = ($ENV{PLATFORM} // '') eq 'windows';
our $schema   = $ENV{JUNIT_SCHEMA} or die "JUNIT_SCHEMA is not set\n";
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

# The Windows name of a file, from Wine's winepath under the project's Wine
# settings (run bare, it would make a prefix of its own in ~/.wine).
sub windows_path {
    my ($path) = @_;
    my $name = `$emulator winepath.exe -w '$path'`;
    $name =~ s/\r?\n\z//;
    return $name;
}

# TAP without the YAML blocks of its failed points, for the tests of what
# else it says.
sub without_yaml {
    my ($tap) = @_;
    $tap =~ s/^  ---\n.*?^  \.\.\.\n//msg;
    return $tap;
}

# A result line as the library writes it, with its newline.
sub result_line {
    my ($message, $ok) = @_;
    my $tag = $ok ? $ENV{PASSED_TAG} : $ENV{FAILED_TAG};
    my $room = $ENV{LINE_CHARACTERS} - length $tag;
    return substr($message, 0, $room) . ('.' x ($room - length $message)) . $tag . "\n";
}

sub xpath {
    my ($file, $expression) = @_;
    my $value = `xmllint --xpath '$expression' '$file' 2>&1`;
    chomp $value;
    return $value;
}

# Whether a JUnit file is valid against the Jenkins schema; prints why not.
sub valid_junit {
    my ($file) = @_;
    my $verdict = `xmllint --noout --schema '$schema' '$file' 2>&1`;
    return 1 if $? == 0;
    print STDERR $verdict;
    return 0;
}

1;
