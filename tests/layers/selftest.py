#!/usr/bin/env python3
"""The layer check fails on a tree that breaks its table, naming every fault,
and passes once the faults are gone."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, '..', '..', 'scripts', 'check-layers.py')

EXPECTED = [
    'src/left/left.cpp:3: left/ includes from right/, a folder of its own layer',
    'src/right/right.cpp:2: right/ includes from top/, a folder of a higher layer',
    'src/stray: the folder is in no layer of the table',
    'src/top/odd.cpp:2: includes from nowhere/, which is in no layer',
    'layers table: "allow top/gone.cpp base" is no longer needed',
]


def run(tree):
    return subprocess.run([sys.executable, CHECKER, os.path.join(tree, 'src'), os.path.join(tree, 'layers.txt')],
                          capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, 'tree')
        shutil.copytree(os.path.join(HERE, 'fixture'), tree)

        result = run(tree)
        lines = result.stdout.splitlines()
        if result.returncode != 1:
            failures.append(f'the broken tree gave exit status {result.returncode}, not 1')
        for expected in EXPECTED:
            if not any(line.startswith(expected) for line in lines):
                failures.append(f'not reported: {expected}')
        if any('allowed.cpp' in line for line in lines):
            failures.append('an include named by "allow" was reported')
        if len(lines) != len(EXPECTED) + 1:
            failures.append(f'{len(lines) - 1} faults reported, {len(EXPECTED)} expected')

        # Mend every fault: the same tree then passes.
        os.remove(os.path.join(tree, 'src', 'left', 'left.cpp'))
        os.remove(os.path.join(tree, 'src', 'right', 'right.cpp'))
        os.remove(os.path.join(tree, 'src', 'top', 'odd.cpp'))
        shutil.rmtree(os.path.join(tree, 'src', 'stray'))
        table = os.path.join(tree, 'layers.txt')
        with open(table) as f:
            kept = [line for line in f if 'gone.cpp' not in line]
        with open(table, 'w') as f:
            f.writelines(kept)
        mended = run(tree)
        if mended.returncode != 0:
            failures.append(f'the mended tree failed:\n{mended.stdout}')

    if failures:
        print('\n'.join(failures))
        print('checker output on the broken tree:\n' + result.stdout)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
