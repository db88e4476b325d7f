"""fieldio.read: the values rec2col --format=exact prints, bit for bit, and
every failure with rec2col's words."""

import errno
import os
import struct

import numpy
import pytest

import fieldio
from conftest import (
    EXAMPLE_FIELD,
    EXAMPLE_TRAJECTORY,
    REC2COL,
    TWOPI,
    bfield_bytes,
    exact_columns,
    record,
    run,
    same_doubles,
    trajectory_bytes,
    undulator,
)


@pytest.mark.parametrize("path", [EXAMPLE_FIELD, "field_file"])
def test_bfield_values_are_rec2cols(path, request):
    if path == "field_file":
        path = request.getfixturevalue("field_file")
    f = fieldio.read(path)
    z, ampl, phserr, total = exact_columns(path)
    assert isinstance(f, fieldio.BFieldFile) and f.kind == "b-field"
    assert same_doubles(f.z, z)
    assert same_doubles(f.ampl, ampl)
    assert same_doubles(f.phserr, phserr)
    assert same_doubles(f.total, total)
    assert f.points == len(z) == f.nper * f.npts + 1
    for array in (f.z, f.ampl, f.phserr, f.total):
        assert array.dtype == numpy.float64 and array.ndim == 1


def test_header_values_are_the_files(field_file):
    period, nper, npts, bmin = struct.unpack("<diid", field_file.read_bytes()[4:28])
    f = fieldio.read(field_file)
    assert (f.period_cm, f.nper, f.npts, f.bmin) == (period, nper, npts, bmin)
    header = run(REC2COL, "--header", field_file).stdout.decode()
    assert f"bmin: {f.bmin!r} tesla" in header


def test_trajectory_values_are_rec2cols(trajectory_file):
    for path in (EXAMPLE_TRAJECTORY, trajectory_file):
        f = fieldio.read(path)
        assert isinstance(f, fieldio.TrajectoryFile) and f.kind == "trajectory"
        columns = exact_columns(path)
        for found, expected in zip((f.z, f.ct, f.x, f.betax, f.betaz), columns):
            assert same_doubles(found, expected)
        header = run(REC2COL, "--header", path).stdout.decode()
        assert f"lorentz factor: {f.lorentz_factor!r} (read, not used)" in header
        assert f"undulator K: {f.undulator_k!r} (read, not used)" in header
        assert not hasattr(f, "ampl") and not hasattr(f, "total")


def test_z_and_total_against_numpy(field_file):
    f = fieldio.read(field_file)
    z = numpy.arange(f.points) * (f.period_cm / f.npts)
    assert same_doubles(f.z, z)
    # numpy's sine may differ from the C library's in the last bits.
    total = f.ampl * numpy.sin(TWOPI / f.period_cm * z + f.phserr)
    numpy.testing.assert_allclose(f.total, total, rtol=1e-14, atol=1e-15)


def test_the_data_records_rest_is_passed_over(tmp_path):
    ampl, phserr = undulator(2, 4, seed=3, taper=False)
    longer = numpy.concatenate([ampl, [5.0, 6.0]]), numpy.concatenate([phserr, [7.0, 8.0]])
    path = tmp_path / "longer.bin"
    path.write_bytes(bfield_bytes(1.5, 2, 4, 0.5, *longer))
    f = fieldio.read(path)
    assert same_doubles(f.ampl, ampl) and same_doubles(f.phserr, phserr)
    assert same_doubles(f.ampl, exact_columns(path)[1])


def test_kind_is_forced_as_rec2col_t_forces_it(trajectory_file):
    assert fieldio.read(trajectory_file, kind="trajectory").kind == "trajectory"
    assert fieldio.read(EXAMPLE_FIELD, kind="b-field").kind == "b-field"
    with pytest.raises(ValueError, match="kind must be b-field or trajectory"):
        fieldio.read(EXAMPLE_FIELD, kind="wiggler")


def test_paths_of_every_form(field_file, tmp_path):
    expected = fieldio.read(str(field_file)).ampl
    for path in (field_file, os.fsencode(field_file)):
        assert same_doubles(fieldio.read(path).ampl, expected)
    # A name is used exactly as given, a blank at its end too.
    blank = tmp_path / "field.bin "
    blank.write_bytes(field_file.read_bytes())
    assert same_doubles(fieldio.read(str(blank)).ampl, expected)


def _bfield(period=3.0, nper=2, npts=4, points=None):
    ampl, phserr = undulator(2, 4, seed=5, taper=False)
    if points is not None:
        ampl, phserr = ampl[:points], phserr[:points]
    return bfield_bytes(period, nper, npts, 0.5, ampl, phserr)


def _trajectory():
    count = 9
    values = [numpy.linspace(0, 1, count)] * 4
    return trajectory_bytes(3.0, 2, 4, 100.0, 1.5, *values)


DAMAGED = {
    "empty": (b"", None),
    "text": (b"# z B phi\n0.0 0.5 0.0\n0.15 0.6 0.0\n", None),
    "cut inside the header's marker": (b"\x18\x00", None),
    "cut inside the header": (_bfield()[:20], None),
    "header alone": (_bfield()[:32], None),
    "cut inside the data": (_bfield()[:-10], None),
    "markers differ": (_bfield()[:-4] + struct.pack("<i", 7), None),
    "negative marker": (struct.pack("<i", -24) + bytes(28), None),
    "bytes after the data": (_bfield() + b"\x00\x01\x02", None),
    "fewer points than promised": (_bfield(points=7), None),
    "nper 0": (record(struct.pack("<diid", 3.0, 0, 4, 0.5)) + record(bytes(16)), None),
    "header of no kind": (record(bytes(28)) + record(bytes(16)), None),
    "b-field read as a trajectory": (_bfield(), "trajectory"),
    "trajectory read as a b-field": (_trajectory(), "b-field"),
}


@pytest.mark.parametrize("case", sorted(DAMAGED))
def test_a_damaged_file_raises_rec2cols_words(case, tmp_path):
    content, kind = DAMAGED[case]
    path = tmp_path / "damaged.bin"
    path.write_bytes(content)
    options = [] if kind is None else ["-t", {"b-field": "bfield"}.get(kind, kind)]
    result = run(REC2COL, *options, path, tmp_path / "out.txt")
    assert result.returncode == 1
    line = result.stderr.decode()
    prefix = "rec2col: "
    assert line.startswith(prefix) and line.endswith("\n") and line.count("\n") == 1
    with pytest.raises(fieldio.FieldFileError) as raised:
        fieldio.read(path, kind=kind)
    assert str(raised.value) == line[len(prefix) : -1]
    assert isinstance(raised.value, ValueError)


def _system_failure(path, tmp_path):
    result = run(REC2COL, path, tmp_path / "out.txt")
    assert result.returncode == 1
    with pytest.raises(OSError) as raised:
        fieldio.read(path)
    line = result.stderr.decode()
    assert line == f"rec2col: {path}: {raised.value.strerror}\n"
    assert raised.value.filename == os.fspath(path)
    return raised.value


def test_a_missing_file_raises_file_not_found(tmp_path):
    error = _system_failure(tmp_path / "missing.bin", tmp_path)
    assert isinstance(error, FileNotFoundError) and error.errno == errno.ENOENT


def test_a_folder_raises_is_a_directory(tmp_path):
    error = _system_failure(tmp_path, tmp_path)
    assert isinstance(error, IsADirectoryError) and error.errno == errno.EISDIR


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file of mode 0")
def test_an_unreadable_file_raises_permission_error(field_file, tmp_path):
    field_file.chmod(0)
    error = _system_failure(field_file, tmp_path)
    assert isinstance(error, PermissionError) and error.errno == errno.EACCES


def test_an_empty_name_is_refused(tmp_path):
    with pytest.raises(fieldio.FieldFileError, match="null file name"):
        fieldio.read("")


def test_a_fifo_is_read_as_a_file_of_its_bytes(field_file, tmp_path):
    import subprocess

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The writer comes late: the read waits for it, as rec2col's does.
    writer = subprocess.Popen(["sh", "-c", 'sleep 0.3; cat "$1" > "$2"', "sh", field_file, fifo])
    try:
        f = fieldio.read(fifo)
    finally:
        try:
            writer.wait(timeout=10)
        except subprocess.TimeoutExpired:  # a read that did not wait leaves it blocked
            writer.kill()
            writer.wait()
    assert same_doubles(f.ampl, fieldio.read(field_file).ampl)
    assert same_doubles(f.phserr, exact_columns(field_file)[2])
