"""Shared helpers of the module's tests: the built programs, record files
written here byte by byte (struct and numpy, not the module), and the
programs' own output read back."""

import json
import os
import struct
import subprocess

import numpy
import pytest

import fieldio

REC2COL = os.environ.get("FIELDIO_REC2COL", "rec2col")
COL2REC = os.environ.get("FIELDIO_COL2REC", "col2rec")
SOURCE_DIR = os.environ.get("FIELDIO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE_FIELD = os.path.join(SOURCE_DIR, "examples", "expected", "undulator-field.bin")
EXAMPLE_TRAJECTORY = os.path.join(SOURCE_DIR, "examples", "undulator-trajectory.bin")
EXAMPLE_SCAN = os.path.join(SOURCE_DIR, "examples", "undulator-scan.csv")

# The record format's phase constant of the field on the axis.
TWOPI = 6.2831853


def run(program, *arguments, cwd=None):
    return subprocess.run([program, *map(os.fspath, arguments)], capture_output=True, cwd=cwd)


def record(payload):
    """One record: its bytes between two 4-byte little-endian length markers."""
    marker = struct.pack("<i", len(payload))
    return marker + payload + marker


def bfield_bytes(period, nper, npts, bmin, ampl, phserr):
    points = numpy.empty((len(ampl), 2), dtype="<f8")
    points[:, 0], points[:, 1] = ampl, phserr
    return record(struct.pack("<diid", period, nper, npts, bmin)) + record(
        points.tobytes()
    )


def trajectory_bytes(period, nper, npts, gamma, undulator_k, ct, x, betax, betaz):
    points = numpy.empty((len(ct), 4), dtype="<f8")
    for column, values in enumerate((ct, x, betax, betaz)):
        points[:, column] = values
    header = struct.pack("<diidd", period, nper, npts, gamma, undulator_k)
    return record(header) + record(points.tobytes())


def exact_columns(path, *options):
    """rec2col --format=exact's columns as arrays: every value the text's double."""
    result = run(REC2COL, "--format=exact", *options, path)
    assert result.returncode == 0, result.stderr
    rows = [
        [float(text) for text in line.split()]
        for line in result.stdout.decode().splitlines()
        if not line.lstrip().startswith("#")
    ]
    return numpy.array(rows).T


def summary_json(path, *options):
    result = run(REC2COL, "--summary", "--json", *options, path)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def poles_json(path, *options):
    result = run(REC2COL, "--poles", "--json", *options, path)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def same_doubles(found, expected):
    """Bit for bit (negative zero told from zero)."""
    found = numpy.asarray(found, dtype=numpy.float64)
    expected = numpy.asarray(expected, dtype=numpy.float64)
    return found.shape == expected.shape and found.tobytes() == expected.tobytes()


def undulator(nper, npts, seed, taper=True):
    """An undulator's ampl and phserr with errors, for nper * npts + 1 points."""
    rng = numpy.random.default_rng(seed)
    count = nper * npts + 1
    ampl = 0.8 + 0.01 * rng.standard_normal(count)
    if taper:
        ampl[:npts] *= numpy.linspace(0.25, 1.0, npts)
        ampl[-npts:] *= numpy.linspace(1.0, 0.25, npts)
    phserr = 0.02 * rng.standard_normal(count)
    return ampl, phserr


@pytest.fixture
def field_file(tmp_path):
    """A b-field file of 12 periods, 16 points each, written here."""
    ampl, phserr = undulator(12, 16, seed=7)
    path = tmp_path / "field.bin"
    path.write_bytes(bfield_bytes(2.8, 12, 16, float(ampl.min()), ampl, phserr))
    return path


@pytest.fixture
def trajectory_file(tmp_path):
    """A trajectory of 9 periods, 24 points each: betax a sine with a drift."""
    nper, npts, period = 9, 24, 3.5
    count = nper * npts + 1
    z = numpy.arange(count) * (period / npts)
    rng = numpy.random.default_rng(11)
    betax = 0.01 * numpy.sin(2 * numpy.pi * z / period + 0.3) + 1e-4 * rng.standard_normal(count)
    x = numpy.cumsum(betax) * (period / npts)
    ct = z * 1.00001 + 1e-5 * rng.standard_normal(count)
    betaz = numpy.sqrt(1 - betax**2)
    path = tmp_path / "trajectory.bin"
    path.write_bytes(trajectory_bytes(period, nper, npts, 120.5, 1.7, ct, x, betax, betaz))
    return path
