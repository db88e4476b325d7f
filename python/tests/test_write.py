"""fieldio.write_bfield and write_trajectory: col2rec's bytes, a round trip,
the checks before anything is written, and a failed write that leaves the
old file as it was."""

import errno
import os
import struct
import subprocess
import sys

import numpy
import pytest

import fieldio
from conftest import COL2REC, bfield_bytes, run, same_doubles, trajectory_bytes, undulator


def col2rec_file(tmp_path, period, nper, npts, ampl, phserr):
    """What col2rec writes for the same values, given as their shortest texts."""
    text = tmp_path / "columns.txt"
    with open(text, "w") as stream:
        for i, (a, p) in enumerate(zip(ampl.tolist(), phserr.tolist())):
            stream.write(f"{i * (period / npts)!r} {a!r} {p!r}\n")
    out = tmp_path / "col2rec.bin"
    result = run(COL2REC, "-p", repr(period), "-n", str(nper), "-k", str(npts), text, out)
    assert result.returncode == 0, result.stderr
    return out.read_bytes()


@pytest.mark.parametrize("nper, npts, seed", [(10, 20, 1), (3, 7, 2), (1, 1, 3)])
def test_write_bfield_writes_col2recs_bytes(tmp_path, nper, npts, seed):
    ampl, phserr = undulator(nper, npts, seed, taper=False)
    path = tmp_path / "module.bin"
    fieldio.write_bfield(path, 3.3, nper, npts, ampl, phserr)
    assert path.read_bytes() == col2rec_file(tmp_path, 3.3, nper, npts, ampl, phserr)
    # and the bytes of the format, bmin the smallest ampl
    assert path.read_bytes() == bfield_bytes(3.3, nper, npts, float(ampl.min()), ampl, phserr)


def test_bmin_as_given_and_as_col2rec_keeps_it(tmp_path):
    ampl, phserr = undulator(2, 4, seed=4, taper=False)
    path = tmp_path / "given.bin"
    fieldio.write_bfield(path, 2.0, 2, 4, ampl, phserr, bmin=-3.5)
    assert struct.unpack("<d", path.read_bytes()[20:28]) == (-3.5,)
    # No ampl below 1.0e30: the header keeps 1.0e30.
    fieldio.write_bfield(path, 2.0, 2, 4, numpy.full(9, 2.0e30), phserr)
    assert fieldio.read(path).bmin == 1.0e30


def test_round_trip(tmp_path, field_file, trajectory_file):
    f = fieldio.read(field_file)
    path = tmp_path / "again.bin"
    fieldio.write_bfield(path, f.period_cm, f.nper, f.npts, f.ampl, f.phserr, f.bmin)
    assert path.read_bytes() == field_file.read_bytes()
    g = fieldio.read(path)
    assert same_doubles(g.ampl, f.ampl) and same_doubles(g.phserr, f.phserr)
    t = fieldio.read(trajectory_file)
    fieldio.write_trajectory(
        path, t.period_cm, t.nper, t.npts, t.lorentz_factor, t.undulator_k, t.ct, t.x, t.betax, t.betaz
    )
    assert path.read_bytes() == trajectory_file.read_bytes()
    # Lists and other sequences of numbers are taken as float64.
    fieldio.write_bfield(path, 1.0, 1, 2, [0.5, 1, 2], (0.0, 0.1, 0.2))
    assert path.read_bytes() == bfield_bytes(1.0, 1, 2, 0.5, [0.5, 1.0, 2.0], [0.0, 0.1, 0.2])


def test_trajectory_bytes_are_the_formats(tmp_path):
    count = 2 * 3 + 1
    columns = [numpy.linspace(k, k + 1, count) for k in range(4)]
    path = tmp_path / "t.bin"
    fieldio.write_trajectory(path, 2.5, 2, 3, 90.0, 1.25, *columns)
    assert path.read_bytes() == trajectory_bytes(2.5, 2, 3, 90.0, 1.25, *columns)


GOOD = dict(period_cm=3.0, nper=2, npts=4, ampl=numpy.ones(9), phserr=numpy.zeros(9))
REFUSED = {
    "ampl too short": dict(ampl=numpy.ones(8)),
    "phserr too long": dict(phserr=numpy.zeros(10)),
    "float32": dict(ampl=numpy.ones(9, dtype=numpy.float32)),
    "integers": dict(ampl=numpy.ones(9, dtype=numpy.int64)),
    "two dimensions": dict(ampl=numpy.ones((9, 1))),
    "words": dict(ampl=["a"] * 9),
    "NaN": dict(ampl=numpy.array([1.0] * 8 + [numpy.nan])),
    "infinite phserr": dict(phserr=numpy.array([0.0, numpy.inf] + [0.0] * 7)),
    "period 0": dict(period_cm=0.0),
    "period negative": dict(period_cm=-3.0),
    "period NaN": dict(period_cm=float("nan")),
    "nper 0": dict(nper=0),
    "npts negative": dict(npts=-4),
    "npts a float": dict(npts=4.0),
    "npts too large": dict(npts=2**31),
    "more points than a record holds": dict(nper=2**20, npts=2**10),
    "bmin NaN": dict(bmin=float("nan")),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_refused_before_anything_is_written(tmp_path, case):
    path = tmp_path / "kept.bin"
    path.write_bytes(b"old contents")
    arguments = dict(GOOD, **REFUSED[case])
    with pytest.raises(ValueError):
        fieldio.write_bfield(path, **arguments)
    assert path.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["kept.bin"]


def test_trajectory_refused_before_anything_is_written(tmp_path):
    path = tmp_path / "kept.bin"
    path.write_bytes(b"old contents")
    good = [numpy.zeros(9)] * 4
    for columns, header in (
        ([numpy.zeros(8)] + good[1:], (100.0, 1.0)),
        (good[:3] + [numpy.array([numpy.nan] * 9)], (100.0, 1.0)),
        (good, (float("inf"), 1.0)),
    ):
        with pytest.raises(ValueError):
            fieldio.write_trajectory(path, 3.0, 2, 4, *header, *columns)
    assert path.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["kept.bin"]


def test_system_failures_raise_oserror_with_errno_and_filename(tmp_path):
    rows = tmp_path / "rows.txt"
    rows.write_text("".join(f"{i * 0.75!r} 1.0 0.0\n" for i in range(9)))
    cases = (
        (tmp_path / "no folder" / "out.bin", FileNotFoundError, errno.ENOENT),
        (tmp_path, IsADirectoryError, errno.EISDIR),
    )
    for path, kind, number in cases:
        with pytest.raises(kind) as raised:
            fieldio.write_bfield(path, **GOOD)
        assert raised.value.errno == number and raised.value.filename == os.fspath(path)
        col2rec = run(COL2REC, "-p", "3", "-n", "2", "-k", "4", rows, path)
        assert col2rec.stderr.decode() == f"col2rec: {path}: {raised.value.strerror}\n"


FILE_TOO_LARGE = """
import resource, signal, sys, numpy, fieldio
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
count = 1000 * 100 + 1
try:
    fieldio.write_bfield(sys.argv[1], 3.0, 1000, 100, numpy.ones(count), numpy.zeros(count))
except OSError as error:
    print(error.errno, error.filename)
"""


def test_a_failed_write_leaves_the_old_file_as_it_was(tmp_path):
    path = tmp_path / "kept.bin"
    path.write_bytes(b"old contents")
    result = subprocess.run(
        [sys.executable, "-c", FILE_TOO_LARGE, path], capture_output=True, text=True, env=os.environ
    )
    assert result.stdout == f"{errno.EFBIG} {path}\n", result.stderr
    assert path.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["kept.bin"]
