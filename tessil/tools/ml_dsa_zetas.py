#!/usr/bin/env python3
"""Prints the ML-DSA NTT twiddle table: entry i (1..255) is 2^32 * 1753^BitRev8(i) mod q as the
representative nearest zero; entry 0 is 0 (never read). Output: one C++ initialiser, 8 a line."""
Q = 8380417
ROOT = 1753


def bitrev8(i):
    return int(f"{i:08b}"[::-1], 2)


def zetas():
    out = [0]
    for i in range(1, 256):
        v = pow(ROOT, bitrev8(i), Q) * (1 << 32) % Q
        if v > (Q - 1) // 2:
            v -= Q
        out.append(v)
    return out


if __name__ == "__main__":
    z = zetas()
    for row in range(0, 256, 8):
        print("    " + " ".join(f"{v}," for v in z[row:row + 8]))
