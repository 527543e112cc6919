#!/usr/bin/python3
"""Reads a JUnit XML report as CI systems read it, with Python's own XML parser.

    read_junit.py REPORT.xml

Prints the report as one JSON document: the counts of <testsuites> and of its <testsuite>, and
each <testcase> with its outcome (passed, failure, error or skipped), the outcome's type, message
and text, and its <system-err>. Exit status 1, with the parser's message, when the file is not
well-formed XML or not shaped as a JUnit report.
"""
import json
import sys
import xml.etree.ElementTree as ElementTree

COUNTS = ("tests", "failures", "errors", "skipped")


def counts(element):
    return {name: int(element.get(name)) for name in COUNTS}


def case(element):
    outcome = {"name": element.get("name"), "classname": element.get("classname"),
               "outcome": "passed"}
    for child in element:
        if child.tag in ("failure", "error", "skipped"):
            outcome.update(outcome=child.tag, type=child.get("type"),
                           message=child.get("message"), text=child.text)
        elif child.tag == "system-err":
            outcome["systemErr"] = child.text
        else:
            raise ValueError("unexpected element <%s> in a test case" % child.tag)
    return outcome


def main():
    try:
        root = ElementTree.parse(sys.argv[1]).getroot()
        if root.tag != "testsuites" or len(root) != 1 or root[0].tag != "testsuite":
            raise ValueError("not <testsuites> holding one <testsuite>")
        suite = root[0]
        report = {"testsuites": counts(root), "testsuite": counts(suite),
                  "name": suite.get("name"), "cases": [case(c) for c in suite]}
    except (ElementTree.ParseError, ValueError, TypeError) as error:
        print("%s: %s" % (sys.argv[1], error))
        return 1
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
