#!/usr/bin/env python3
"""Prints the tests of an end-to-end script, one "Class.test_name" a line,
for the build to register each as a test of its own. Reads the script's
text; nothing of it runs.

Usage: list_tests.py SCRIPT
"""
import ast
import sys


def tests_of(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def methods(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return []
        found = [item.name for item in node.body
                 if isinstance(item, ast.FunctionDef) and item.name.startswith("test")]
        for base in node.bases:
            if isinstance(base, ast.Name):
                found += [m for m in methods(base.id, seen + (name,)) if m not in found]
        return found

    for name in classes:
        for method in methods(name):
            yield "%s.%s" % (name, method)


if __name__ == "__main__":
    for test in tests_of(sys.argv[1]):
        print(test)
