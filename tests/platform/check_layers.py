#!/usr/bin/env python3
"""The platform's layers point down: DOS and the emulated PC's hardware know
nothing of the PC that programs share with the device, nor of the device;
the shared PC knows nothing of the device; and the players' code reaches the
platform only through its small headers, never the shared block or the device."""
import os
import re
import sys

root = sys.argv[1]

# folder -> the folders whose headers no file in it may include
FORBIDDEN = {
    'platform/dos': ('platform/pc', 'platform/shared', 'platform/display'),
    'platform/pc': ('platform/shared', 'platform/display'),
    'platform/shared': ('platform/display',),
    'player': ('platform/shared', 'platform/display'),
}

include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
faults = []
for folder, below in FORBIDDEN.items():
    sources = []
    for parent, _, names in os.walk(os.path.join(root, folder)):
        sources += [os.path.join(parent, n) for n in names if n.endswith(('.h', '.cpp'))]
    if not sources:
        faults.append(f'{folder}: no sources found (moved? update this check)')
    for path in sorted(sources):
        text = open(path, encoding='utf-8').read()
        for name in include.findall(text):
            if any(name.startswith(f + '/') for f in below):
                faults.append(f'{os.path.relpath(path, root)} includes {name}')

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
