"""The Python module's read and write of a b-field file beside numpy's own
fromfile and tofile of the same bytes, into and from arrays of the same
shape: python3 bench/python_io.py FOLDER [POINTS] [RUNS].

The module reads the two columns out of the interleaved points (one move of
each value); fromfile reads the points as they lie, one (N, 2) array. Each
is timed on the same file, warm in the page cache, best of RUNS; writes go
to a new file each run (the old one removed first) and over an existing one.
The module checks every value before it writes any, and writes a file as
the programs write their outputs: to a new file beside the old one, written
out to the storage (fsync of the file, and of its folder after the rename
over the old one). tofile writes in place; it is timed alone and followed by
the same two fsync calls.
"""

import os
import sys
import time

import numpy

import fieldio

HEADER_AND_MARKER = 4 + 24 + 4 + 4  # the header record, the data record's marker


def best(runs, work, before=None):
    times = []
    for _ in range(runs):
        if before is not None:
            before()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def removed(path):
    return lambda: os.path.exists(path) and os.remove(path)


def main():
    folder = sys.argv[1]
    points = int(sys.argv[2]) if len(sys.argv) > 2 else 10**7
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    npts = 100
    nper = (points - 1) // npts
    count = nper * npts + 1
    rng = numpy.random.default_rng(1)
    ampl = 0.8 + 0.01 * rng.standard_normal(count)
    phserr = 0.02 * rng.standard_normal(count)
    interleaved = numpy.empty((count, 2))
    interleaved[:, 0], interleaved[:, 1] = ampl, phserr
    module_file = os.path.join(folder, "module.bin")
    numpy_file = os.path.join(folder, "numpy.bin")
    fieldio.write_bfield(module_file, 3.3, nper, npts, ampl, phserr)

    def read_numpy():
        with open(module_file, "rb") as stream:
            stream.seek(HEADER_AND_MARKER)
            numpy.fromfile(stream, dtype="<f8", count=2 * count).reshape(count, 2)

    def write_numpy():
        with open(numpy_file, "wb") as stream:
            interleaved.tofile(stream)

    def write_numpy_synced():
        with open(numpy_file, "wb") as stream:
            interleaved.tofile(stream)
            stream.flush()
            os.fsync(stream.fileno())
        folder_descriptor = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(folder_descriptor)
        finally:
            os.close(folder_descriptor)

    def write_module():
        fieldio.write_bfield(module_file, 3.3, nper, npts, ampl, phserr)

    rows = [("read", best(runs, lambda: fieldio.read(module_file)), best(runs, read_numpy), None)]
    for label, before_module, before_numpy in (
        ("write, a new file", removed(module_file), removed(numpy_file)),
        ("write, over a file", None, None),
    ):
        rows.append(
            (
                label,
                best(runs, write_module, before_module),
                best(runs, write_numpy, before_numpy),
                best(runs, write_numpy_synced, before_numpy),
            )
        )
    print(
        f"| Python module, {count} points, in {folder} | fieldio (ms) | numpy (ms) | ratio"
        " | numpy + fsync (ms) | ratio |"
    )
    print("|---|---|---|---|---|---|")
    for label, mine, plain, synced in rows:
        synced_columns = "- | -" if synced is None else f"{synced * 1e3:.1f} | {mine / synced:.2f}"
        print(f"| {label} | {mine * 1e3:.1f} | {plain * 1e3:.1f} | {mine / plain:.2f} | {synced_columns} |")
    for path in (module_file, numpy_file):
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
