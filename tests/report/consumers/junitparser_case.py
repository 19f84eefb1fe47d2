# Reads a JUnit file with junitparser (python3-junitparser), as CI tools
# built on it do, and prints each case as JSON: its name, how it went, its
# result's message and text (the failure's body), its system-out and
# system-err; then the suites' own system-out and system-err.
import json
import sys

from junitparser import JUnitXml

cases = []
suites = []
def text(element, name):
    child = element._elem.find(name)
    return None if child is None else child.text


for suite in JUnitXml.fromfile(sys.argv[1]):
    suites.append({"name": suite.name, "system_out": text(suite, "system-out"),
                   "system_err": text(suite, "system-err")})
    for case in suite:
        result = case.result[0] if case.result else None
        cases.append({
            "name": case.name,
            "result": type(result).__name__ if result is not None else "Passed",
            "message": result.message if result is not None else None,
            "text": result.text if result is not None else None,
            "system_out": case.system_out,
            "system_err": case.system_err,
        })
print(json.dumps({"cases": cases, "suites": suites}))
