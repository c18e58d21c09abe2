#!/usr/bin/env python3
"""The link check itself, on small document trees: what it must report and what it must leave
alone, so that a passing `doc_links` means the links are good, not that the check saw none."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import doc_links_test  # noqa: E402

# Each case: the text of docs/a.md, and the problems expected (their text after the line number).
CASES = [
    ('a file that exists', '[b](b.md) ![shot](shot.png) [up](../README.md)', []),
    ('a missing file', 'see [c](c.md)', ['no such file: c.md']),
    ('a missing image', '![shot](missing.png)', ['no such file: missing.png']),
    ('a heading that exists', '[b](b.md#the-windows-size) [here](#top-heading)', []),
    ('a missing heading', '[b](b.md#no-such-part)', ['no such heading: b.md#no-such-part']),
    ('a missing heading here', '[here](#elsewhere)', ['no such heading: #elsewhere']),
    ('a reference link', '[c]: c.md', ['no such file: c.md']),
    ('a footnote is no link', '[^1]: openbox keeps its button', []),
    ('a web address', '[x](https://example.org/none.md) [m](mailto:a@b.c)', []),
    ('code is no link', '`[c](c.md)`\n\n```\n[c](c.md)\n```', []),
    ('outside the repository', '[x](../../outside.md)', ['outside the repository']),
    ('a title after the target', '[b](b.md "B") [c](c.md "C")', ['no such file: c.md']),
]


class LinkCheck(unittest.TestCase):
    def test_cases(self):
        for name, text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as temp:
                top = pathlib.Path(temp) / 'top'
                (top / 'docs').mkdir(parents=True)
                (pathlib.Path(temp) / 'outside.md').write_text('# Outside\n')
                (top / 'README.md').write_text('# Velmora\n')
                (top / 'docs' / 'b.md').write_text("# B\n\n## The window's size\n")
                (top / 'docs' / 'shot.png').write_bytes(b'')
                document = top / 'docs' / 'a.md'
                document.write_text(f'# Top heading\n\n{text}\n')
                found = doc_links_test.broken(document, top)
                self.assertEqual(len(found), len(expected), found)
                for line, problem in zip(found, expected):
                    self.assertIn(problem, line)


if __name__ == '__main__':
    unittest.main()
