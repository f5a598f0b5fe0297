#!/usr/bin/env python3
"""Writes src/shift_jis_table.cc: every character code page 932 reads from
one or two bytes, with the bytes that spell it, such that code page 932
reads them back as the same character. Run from the source tree's top:
python3 tools/shift_jis_table.py > src/shift_jis_table.cc"""

pairs = {}
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        try:
            char = bytes([lead, trail]).decode('cp932')
        except UnicodeDecodeError:
            continue
        pairs.setdefault(ord(char), char.encode('cp932'))
for byte in range(0xA1, 0xE0):
    char = bytes([byte]).decode('cp932')
    pairs.setdefault(ord(char), char.encode('cp932'))
# Windows spells the IBM extensions in rows 0xFA to 0xFC, never by their
# NEC-selected twins in 0xED and 0xEE, which Python's codec prefers.
ibm = {}
for lead in range(0xFA, 0xFD):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        try:
            ibm.setdefault(bytes([lead, trail]).decode('cp932'),
                           bytes([lead, trail]))
        except UnicodeDecodeError:
            pass
for code, spelled in list(pairs.items()):
    if spelled[0] in (0xED, 0xEE) and chr(code) in ibm:
        pairs[code] = ibm[chr(code)]
for code, spelled in pairs.items():
    assert spelled.decode('cp932') == chr(code)
    assert code > 0x7F and code <= 0xFFFF

print('// Written by tools/shift_jis_table.py; do not edit.')
print('')
print('#include "shift_jis.h"')
print('')
print('namespace quorv {')
print('')
print('// Sorted by code point: the character, and its bytes (one byte below')
print('// 0x100).')
print('const ShiftJisPair kShiftJisPairs[] = {')
line = ''
for code in sorted(pairs):
    value = int.from_bytes(pairs[code], 'big')
    item = '{0x%04X, 0x%04X},' % (code, value)
    if len(line) + len(item) + 1 > 78:
        print(line)
        line = ''
    line += ('    ' if not line else ' ') + item
print(line)
print('};')
print('')
print('const std::size_t kShiftJisPairCount =')
print('    sizeof kShiftJisPairs / sizeof kShiftJisPairs[0];')
print('')
print('}  // namespace quorv')
