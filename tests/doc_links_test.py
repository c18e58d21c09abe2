#!/usr/bin/env python3
"""Checks that every relative link in README.md, CONTRIBUTING.md and docs/*.md names a file or
folder that exists, and, where it names a heading of a Markdown file (#...), a heading that
exists there, so that a moved file or a renamed section cannot leave the documentation pointing
nowhere. Links with a scheme (https:, mailto:) are left alone; so is anything in code, where a
path is an example, not a link.

usage: doc_links_test.py REPOSITORY_ROOT
"""

import pathlib
import re
import sys
import urllib.parse

# [text](target), ![alt](target), with an optional "title"; <target> for targets with spaces.
INLINE = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+"[^"]*")?\s*\)')
# [label]: target, but not a footnote's text ([^1]: ...)
REFERENCE = re.compile(r'^\s{0,3}\[(?!\^)[^\]]+\]:\s*(<[^>]*>|\S+)')
FENCE = re.compile(r'^\s{0,3}(```|~~~)')
CODE_SPAN = re.compile(r'(`+)(?:(?!\1).)+?\1')
HEADING = re.compile(r'^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$')


def documents(root):
    found = [root / 'README.md', root / 'CONTRIBUTING.md']
    found += sorted((root / 'docs').glob('**/*.md'))
    return found


def prose(text):
    """(line number, line) for each line outside fenced code."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1) == fence:
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        yield number, line


def anchors(text):
    """The anchors a Markdown renderer gives the headings: lower case, punctuation dropped,
    spaces as hyphens, a repeated one numbered."""
    seen = {}
    for _, line in prose(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        title = re.sub(r'[`*_]|\[([^\]]*)\]\([^)]*\)', lambda m: m.group(1) or '', heading.group(1))
        slug = re.sub(r'[^\w\- ]', '', title.lower()).replace(' ', '-')
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f'{slug}-{count}'


def links(text):
    """(line number, target) for each link outside code."""
    for number, line in prose(text):
        line = CODE_SPAN.sub('', line)
        for match in INLINE.finditer(line):
            yield number, match.group(1)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)


def broken(document, root):
    """The relative links in `document` whose file or heading is missing, as lines to print."""
    problems = []
    for number, target in links(document.read_text(encoding='utf-8')):
        target = target.strip('<>')
        parts = urllib.parse.urlsplit(target)
        if parts.scheme or parts.netloc:
            continue
        where = f'{document.relative_to(root)}:{number}'
        path = (document.parent / urllib.parse.unquote(parts.path)).resolve() if parts.path \
            else document.resolve()
        if not path.exists():
            problems.append(f'{where}: no such file: {target}')
        elif root.resolve() not in path.parents and path != root.resolve():
            problems.append(f'{where}: outside the repository: {target}')
        elif parts.fragment and path.suffix == '.md' and parts.fragment not in set(
                anchors(path.read_text(encoding='utf-8'))):
            problems.append(f'{where}: no such heading: {target}')
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    problems = []
    checked = 0
    found = 0
    for document in documents(root):
        if not document.exists():
            problems.append(f'{document.relative_to(root)}: missing')
            continue
        checked += 1
        found += sum(1 for _ in links(document.read_text(encoding='utf-8')))
        problems += broken(document, root)
    for problem in problems:
        print(problem)
    print(f'{checked} documents, {found} links, {len(problems)} broken')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
