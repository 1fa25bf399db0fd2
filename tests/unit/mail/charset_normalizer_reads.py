#!/usr/bin/env python3
"""How often an outside detector, charset-normalizer, reads each row of unlabelled texts right.

Reads lines "row<TAB>bytes in hex<TAB>expected text in hex (UTF-8, NFC, trimmed)" on standard
input and writes "row<TAB>right<TAB>total" for each row, in the order rows first came. A row
whose bytes the detector cannot place at all counts as read wrong."""
import sys
import unicodedata

try:
    from charset_normalizer import from_bytes
except ImportError:
    sys.exit(3)


def reading(data):
    best = from_bytes(data).best()
    if best is None:
        return None
    return unicodedata.normalize("NFC", str(best)).strip(" \t\r\n")


def main():
    order, right, total = [], {}, {}
    for line in sys.stdin:
        row, data, expected = line.rstrip("\n").split("\t")
        if row not in total:
            order.append(row)
            right[row] = total[row] = 0
        total[row] += 1
        if reading(bytes.fromhex(data)) == bytes.fromhex(expected).decode("utf-8"):
            right[row] += 1
    for row in order:
        print(f"{row}\t{right[row]}\t{total[row]}")


if __name__ == "__main__":
    main()
