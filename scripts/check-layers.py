#!/usr/bin/env python3
"""Fails when a file under src/ includes a header from a layer above its own.

Usage: check-layers.py [SRC_DIR [LAYERS_FILE]]
Reads the layer table (see scripts/layers.txt), then every `#include "dir/..."`
of every file below SRC_DIR, and prints FILE:LINE for each include that goes
up, sideways to another folder of the same layer, or to a folder the table
does not know. Exit status 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
SOURCE_SUFFIXES = ('.h', '.cpp', '.cc', '.inc')


def read_table(path):
    """The layer number of each folder, and the allowed (file, folder) pairs."""
    layer_of = {}
    allowed = set()
    problems = []
    with open(path, encoding='utf-8') as table:
        for number, raw in enumerate(table, 1):
            line = raw.split('#', 1)[0].split()
            if not line:
                continue
            if line[0] == 'allow':
                if len(line) != 3:
                    problems.append(f'{path}:{number}: "allow" takes a file and a folder')
                else:
                    allowed.add((line[1], line[2]))
                continue
            level = len(set(layer_of.values()))
            for folder in line:
                if folder in layer_of:
                    problems.append(f'{path}:{number}: {folder} is in two layers')
                layer_of[folder] = level
    return layer_of, allowed, problems


def check(src, table_path):
    layer_of, allowed, problems = read_table(table_path)
    used = set()
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in layer_of:
            problems.append(f'{os.path.basename(os.path.normpath(src))}/{folder}: the folder is in no layer of the table')
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                relative = os.path.relpath(os.path.join(root, name), src)
                path = os.path.join(os.path.basename(os.path.normpath(src)), relative)
                with open(os.path.join(src, relative), encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if target == folder:
                            continue
                        if target not in layer_of:
                            problems.append(f'{path}:{number}: includes from {target}/, which is in no layer')
                        elif layer_of[target] < layer_of[folder]:
                            continue
                        elif (relative, target) in allowed:
                            used.add((relative, target))
                        else:
                            where = 'a higher layer' if layer_of[target] > layer_of[folder] else 'its own layer'
                            problems.append(f'{path}:{number}: {folder}/ includes from {target}/, '
                                            f'a folder of {where}: {line.strip()}')
    for file, target in sorted(allowed - used):
        problems.append(f'layers table: "allow {file} {target}" is no longer needed: remove it')
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'src')
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'layers.txt')
    problems = check(src, table)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} layering fault(s); the order is in {os.path.normpath(table)}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
