#!/usr/bin/env python3
"""Compiles the help pages in help/ into porvane.chm.

The sources are UTF-8; the help viewer of a Chinese system reads the contents,
the index and the project in code page 936, so every source is written out in
GBK (its charset declaration changed to match) and compiled from there with
chmcmd. A page that links to a file that is not there fails the build.

Usage: make_help.py <chmcmd> <source dir> <work dir> <output .chm>"""

import os
import shutil
import subprocess
import sys

TEXT_SUFFIXES = ('.hhp', '.hhc', '.hhk', '.htm', '.html', '.css')


def convert(source, target):
    with open(source, encoding='utf-8') as f:
        text = f.read()
    text = text.replace('charset=utf-8', 'charset=gb2312')
    with open(target, 'w', encoding='gbk', newline='\r\n') as f:
        f.write(text)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    chmcmd, source_dir, work_dir, output = sys.argv[1:]
    if os.path.isdir(work_dir):
        shutil.rmtree(work_dir)
    os.makedirs(work_dir)
    project = None
    for name in sorted(os.listdir(source_dir)):
        source = os.path.join(source_dir, name)
        target = os.path.join(work_dir, name)
        if name.endswith(TEXT_SUFFIXES):
            convert(source, target)
        else:
            shutil.copyfile(source, target)
        if name.endswith('.hhp'):
            project = name
    if not project:
        sys.exit('no .hhp project in ' + source_dir)

    run = subprocess.run([chmcmd, project], cwd=work_dir, capture_output=True, text=True,
                         encoding='gbk', errors='replace')
    report = run.stdout + run.stderr
    warnings = [line for line in report.splitlines() if line.startswith(('Warning', 'Error'))]
    if run.returncode != 0 or warnings:
        sys.stderr.write(report)
        sys.exit('chmcmd failed on ' + project)

    compiled = os.path.join(work_dir, os.path.splitext(project)[0] + '.chm')
    shutil.copyfile(compiled, output)


if __name__ == '__main__':
    main()
