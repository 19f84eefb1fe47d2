# Reads a TAP file with tappy (Python's tap.parser) and prints what it
# counted: count pass fail todo skip plan unknown-lines
import contextlib
import io
import sys

from tap.parser import Parser

count = passed = failed = todo = skip = unknown = 0
plan = -1
# tappy warns on standard output that it cannot read YAML blocks.
with contextlib.redirect_stdout(io.StringIO()):
    lines = list(Parser().parse_file(sys.argv[1]))
for line in lines:
    if line.category == "test":
        count += 1
        if line.todo:
            todo += 1
        elif line.skip:
            skip += 1
        elif line.ok:
            passed += 1
        else:
            failed += 1
    elif line.category == "plan":
        plan = line.expected_tests
    elif line.category == "unknown":
        unknown += 1
print(count, passed, failed, todo, skip, plan, unknown)
