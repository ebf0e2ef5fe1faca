#!/usr/bin/env python3
"""The documents that describe the tree match it: every file that
docs/architecture.md names exists, and the README's table of folders lists
every folder of the source and no folder that is gone."""
import glob
import os
import re
import subprocess
import sys

root = sys.argv[1]
faults = []

# architecture.md: in each table cell of places, a bare file name lives in the
# folder of the last path named before it in the same cell
text = open(os.path.join(root, 'docs/architecture.md'), encoding='utf-8').read()
for line in text.splitlines():
    if not line.startswith('|'):
        continue
    cell = line.rstrip('|').split('|')[-1]
    folder = None
    for name in re.findall(r'`([^`]+)`', cell):
        if name.startswith('.') or (not re.search(r'\.(cpp|h|js|html|cmake|txt|py|sh)$', name) and not name.endswith('/')):
            continue
        if '/' in name:
            path = name
            folder = os.path.dirname(name.rstrip('/'))
        elif folder is not None:
            path = os.path.join(folder, name)
        else:
            faults.append(f'architecture.md: {name} with no folder before it')
            continue
        if not glob.glob(os.path.join(root, path)):
            faults.append(f'architecture.md names {path}, which is not in the tree')

# the README's table of folders
readme = open(os.path.join(root, 'README.md'), encoding='utf-8').read()
section = readme.split('## The source', 1)[1].split('\n## ', 1)[0]
listed = set()
for line in section.splitlines():
    if line.startswith('| `'):
        for name in re.findall(r'`([^`]+/)`', line.split('|')[1]):
            listed.add(name.rstrip('/'))
tracked = subprocess.run(['git', '-C', root, 'ls-files'], capture_output=True, text=True, check=True).stdout.split()
folders = {p.split('/')[0] for p in tracked if '/' in p and not p.startswith('.')}
folders |= {'/'.join(p.split('/')[:2]) for p in tracked if p.startswith('platform/') and p.count('/') >= 2}
folders.discard('platform')
for name in sorted(folders - listed):
    faults.append(f"README's table of folders misses {name}/")
for name in sorted(listed - folders):
    faults.append(f"README's table of folders lists {name}/, which is not in the tree")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
