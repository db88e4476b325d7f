#!/usr/bin/env python3
"""Writes the table of powers of ten that the exponent fields scale by.

    python3 tools/make_pow10_table.py [OUTPUT]

OUTPUT defaults to lib/fieldio/src/text_output/pow10_table.h beside this script's folder.

For each decimal exponent q in the table's range the entry is the 128-bit
integer floor(10^q * 2^-s), where s = floor(q * log2(10)) - 127 is chosen so
that 2^127 <= entry < 2^128. For 0 <= q <= 55 the entry is 10^q exactly; for
other exponents it is 10^q truncated, below it by less than one unit of the
entry's last bit. Each entry is two uint64_t words, the high one first.

The range covers every scaling that fields of 1 to 17 significant digits of a
double need: q = (significant - 1) - E for decimal exponents E from -324
(below the smallest subnormal, 4.9e-324) to 308 (the largest double, 1.8e308).

Exact integer arithmetic only; standard library only.
"""

import os
import sys

MIN_EXPONENT = -308
MAX_EXPONENT = 340


def entry_and_shift(q):
    """The entry for 10^q and its binary shift s: entry * 2^s ~ 10^q."""
    if q >= 0:
        power = 10**q
        shift = power.bit_length() - 128
        entry = power >> shift if shift >= 0 else power << -shift
    else:
        divisor = 10**-q
        shift = -(divisor.bit_length() + 127)
        entry = (1 << -shift) // divisor
    assert 1 << 127 <= entry < 1 << 128, q
    return entry, shift


def check_entry(q, entry, shift):
    """entry <= 10^q * 2^-shift < entry + 1, in integers only."""
    numerator = 10 ** max(q, 0) << max(-shift, 0)
    denominator = 10 ** max(-q, 0) << max(shift, 0)
    assert entry * denominator <= numerator < (entry + 1) * denominator, q


def floor_log2_of_pow10(q):
    """floor(q * log2(10)), exactly: the bit length of 10^|q| tells it."""
    if q >= 0:
        return (10**q).bit_length() - 1
    return -(10**-q).bit_length()


def header_text():
    lines = [
        "/* Powers of ten for the exponent fields: entry [q - FIELDIO_POW10_MIN_EXPONENT]",
        " * is floor(10^q * 2^-s) with s = floor(q * log2(10)) - 127, so that",
        " * 2^127 <= entry < 2^128; word [0] is the high one, [1] the low one.",
        " * Written by tools/make_pow10_table.py: edit that, not this. */",
        "#ifndef FIELDIO_POW10_TABLE_H",
        "#define FIELDIO_POW10_TABLE_H",
        "",
        "#include <stdint.h>",
        "",
        "#define FIELDIO_POW10_MIN_EXPONENT (%d)" % MIN_EXPONENT,
        "#define FIELDIO_POW10_MAX_EXPONENT %d" % MAX_EXPONENT,
        "#define FIELDIO_POW10_COUNT %d" % (MAX_EXPONENT - MIN_EXPONENT + 1),
        "",
        "static const uint64_t fieldio_pow10_table[FIELDIO_POW10_COUNT][2] = {",
    ]
    mask = (1 << 64) - 1
    for q in range(MIN_EXPONENT, MAX_EXPONENT + 1):
        entry, shift = entry_and_shift(q)
        check_entry(q, entry, shift)
        assert shift == floor_log2_of_pow10(q) - 127, q
        lines.append("    {UINT64_C(0x%016x), UINT64_C(0x%016x)}, /* 1e%d */" % (entry >> 64, entry & mask, q))
    lines += ["};", "", "#endif", ""]
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "lib", "fieldio", "src", "text_output", "pow10_table.h")
    with open(output, "w", newline="\n") as file:
        file.write(header_text())


if __name__ == "__main__":
    main()
