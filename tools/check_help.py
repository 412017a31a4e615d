#!/usr/bin/env python3
"""Reads the compiled help file back with libchm's tools and checks that a user
gets what the sources say: every page and every topic of the contents and the
index is in the file, every link and anchor leads somewhere, and every page
reads back, Chinese included, exactly as written (in code page 936).

Usage: check_help.py <enum_chmLib> <extract_chmLib> <porvane.chm> <source dir>"""

import html.parser
import os
import re
import subprocess
import sys
import tempfile

failures = []


def fail(message):
    failures.append(message)


class Links(html.parser.HTMLParser):
    """The links, anchors and sitemap entries of one page."""

    def __init__(self):
        super().__init__()
        self.hrefs, self.anchors, self.locals = [], set(), []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'a' and 'href' in attrs:
            self.hrefs.append(attrs['href'])
        if tag == 'a' and 'name' in attrs:
            self.anchors.add(attrs['name'])
        if tag == 'param' and attrs.get('name', '').lower() == 'local':
            self.locals.append(attrs['value'])


def parse(text):
    links = Links()
    links.feed(text)
    return links


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    enum_tool, extract_tool, chm, source_dir = sys.argv[1:]
    for tool in (enum_tool, extract_tool):
        if not os.path.isfile(tool):
            sys.exit('missing tool %s (Debian package libchm-bin)' % tool)

    listing = subprocess.run([enum_tool, chm], capture_output=True, check=True).stdout
    stored = set(re.findall(rb'normal file\s+/(\S+)', listing))
    stored = {name.decode('ascii') for name in stored}

    sources = {}
    for name in sorted(os.listdir(source_dir)):
        with open(os.path.join(source_dir, name), encoding='utf-8') as f:
            sources[name] = f.read()
    pages = [name for name in sources if name.endswith('.htm')]
    project = next(name for name in sources if name.endswith('.hhp'))

    for name in pages + [n for n in sources if n.endswith(('.hhc', '.hhk', '.css'))]:
        if name not in stored:
            fail('%s is not in the help file' % name)

    with tempfile.TemporaryDirectory() as out:
        subprocess.run([extract_tool, chm, out], capture_output=True, check=True)
        for name in pages:
            path = os.path.join(out, name)
            if not os.path.isfile(path):
                fail('%s does not extract' % name)
                continue
            with open(path, 'rb') as f:
                raw = f.read()
            try:
                text = raw.decode('gbk').replace('\r\n', '\n')
            except UnicodeDecodeError as error:
                fail('%s is not GBK text: %s' % (name, error))
                continue
            expected = sources[name].replace('charset=utf-8', 'charset=gb2312')
            if text != expected:
                fail('%s reads back different from its source' % name)
            if 'charset=gb2312' not in text:
                fail('%s does not declare its code page' % name)

    anchors = {name: parse(sources[name]).anchors for name in pages}

    def check_target(where, target):
        file, _, anchor = target.partition('#')
        if re.match(r'^[a-z]+:', file):
            fail('%s links outside the help file: %s' % (where, target))
        elif file not in stored:
            fail('%s leads to %s, which is not in the help file' % (where, target))
        elif anchor and anchor not in anchors.get(file, set()):
            fail('%s leads to the missing anchor %s' % (where, target))

    for name in pages:
        for href in parse(sources[name]).hrefs:
            check_target(name, href)
    for name in sources:
        if name.endswith(('.hhc', '.hhk')):
            entries = parse(sources[name]).locals
            if not entries:
                fail('%s has no entries' % name)
            for target in entries:
                check_target(name, target)

    # Every page is a topic of the contents, so the user can reach it from the tree.
    contents = parse(sources[next(n for n in sources if n.endswith('.hhc'))]).locals
    for name in pages:
        if name not in contents:
            fail('%s is not in the contents' % name)

    # The title the viewer shows, stored in code page 936.
    title = re.search(r'^Title=(.*)$', sources[project], re.M).group(1)
    with open(chm, 'rb') as f:
        if title.encode('gbk') not in f.read():
            fail('the title %r is not stored in code page 936' % title)

    for message in failures:
        print('FAIL:', message)
    if failures:
        sys.exit(1)
    print('help file checked: %d pages, %d topics' % (len(pages), len(contents)))


if __name__ == '__main__':
    main()
