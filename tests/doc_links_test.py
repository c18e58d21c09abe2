#!/usr/bin/env python3
"""Checks that every relative link in README.md, CONTRIBUTING.md and docs/*.md names a file or
folder that exists, so that a moved or renamed file cannot leave the documentation pointing
nowhere. Links with a scheme (https:, mailto:) and links within the same page (#...) are left
alone; so is anything in code, where a path is an example, not a link.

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


def documents(root):
    found = [root / 'README.md', root / 'CONTRIBUTING.md']
    found += sorted((root / 'docs').glob('**/*.md'))
    return found


def links(text):
    """(line number, target) for each link outside code."""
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
        line = CODE_SPAN.sub('', line)
        for match in INLINE.finditer(line):
            yield number, match.group(1)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)


def broken(document, root):
    """The relative links in `document` whose file is missing, as lines to print."""
    problems = []
    for number, target in links(document.read_text(encoding='utf-8')):
        target = target.strip('<>')
        parts = urllib.parse.urlsplit(target)
        if parts.scheme or parts.netloc or not parts.path:
            continue
        path = (document.parent / urllib.parse.unquote(parts.path)).resolve()
        if not path.exists():
            problems.append(f'{document.relative_to(root)}:{number}: no such file: {target}')
        elif root.resolve() not in path.parents and path != root.resolve():
            problems.append(f'{document.relative_to(root)}:{number}: outside the repository: '
                            f'{target}')
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    problems = []
    checked = 0
    for document in documents(root):
        if not document.exists():
            problems.append(f'{document.relative_to(root)}: missing')
            continue
        checked += 1
        problems += broken(document, root)
    for problem in problems:
        print(problem)
    print(f'{checked} documents, {len(problems)} broken links')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
