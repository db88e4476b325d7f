"""fieldio.summary and fieldio.poles: rec2col --summary --json and --poles
--json to the bit, and the figures of plain definitions against numpy."""

import math

import numpy
import pytest

import fieldio
from conftest import EXAMPLE_FIELD, EXAMPLE_TRAJECTORY, TWOPI, poles_json, summary_json


def same_figure(found, expected):
    """As rec2col's JSON tells it: null for a real that is not finite."""
    if expected is None:
        return isinstance(found, float) and not math.isfinite(found)
    if isinstance(found, float):  # JSON writes a whole real as 33
        return isinstance(expected, (int, float)) and found == float(expected)
    return type(found) is type(expected) and found == expected


@pytest.fixture(params=["example field", "example trajectory", "field_file", "trajectory_file"])
def any_file(request):
    return {
        "example field": EXAMPLE_FIELD,
        "example trajectory": EXAMPLE_TRAJECTORY,
    }.get(request.param) or request.getfixturevalue(request.param)


def test_summary_is_rec2cols(any_file):
    expected = summary_json(any_file)
    for found in (fieldio.summary(any_file), fieldio.summary(fieldio.read(any_file))):
        assert list(found) == list(expected)
        for name, value in expected.items():
            assert same_figure(found[name], value), name


def test_poles_are_rec2cols(any_file):
    expected = poles_json(any_file)
    found = fieldio.poles(any_file)
    assert len(expected) > 3
    value_name = next(name for name in expected[0] if name not in ("pole", "z_cm", "phase_deg", "interior"))
    assert found["field_name"] == value_name
    columns = {"number": "pole", "z_cm": "z_cm", "field": value_name, "phase_deg": "phase_deg", "interior": "interior"}
    for name, shown in columns.items():
        assert len(found[name]) == len(expected)
        for value, row in zip(found[name].tolist(), expected):
            if name == "interior":
                assert value is bool(row[shown])
            else:
                assert same_figure(value, row[shown]), (name, row)
    assert found["number"].dtype == numpy.int64 and found["interior"].dtype == numpy.bool_


def test_a_trivial_count_is_nan_as_in_json(tmp_path):
    # One period: fewer than three poles, so no rms phase error.
    ampl = numpy.full(1 * 8 + 1, 0.5)
    path = tmp_path / "short.bin"
    fieldio.write_bfield(path, 2.0, 1, 8, ampl, numpy.zeros_like(ampl))
    expected = summary_json(path)
    assert expected["phase_error_rms_deg"] is None
    assert math.isnan(fieldio.summary(path)["phase_error_rms_deg"])


def interior_points(f):
    """Points npts + 1 ... (nper - 1) npts + 1, counted from 1; all when nper < 3."""
    if f.nper < 3:
        return numpy.ones(f.points, dtype=bool)
    index = numpy.arange(f.points)
    return (index >= f.npts) & (index <= (f.nper - 1) * f.npts)


def test_bfield_figures_against_numpy(field_file):
    f = fieldio.read(field_file)
    found = fieldio.summary(f)
    z = numpy.arange(f.points) * (f.period_cm / f.npts)
    field = f.ampl * numpy.sin(TWOPI / f.period_cm * z + f.phserr)
    inside = interior_points(f)
    assert (found["points"], found["nper"], found["npts"]) == (f.points, f.nper, f.npts)
    assert found["length_cm"] == f.nper * f.period_cm
    assert found["bmin_T"] == f.bmin
    assert found["peak_field_T"] == pytest.approx(numpy.abs(field).max(), rel=1e-14)
    b0 = f.ampl[inside].mean()
    assert found["b0_T"] == pytest.approx(b0, rel=1e-14)
    assert found["k"] == pytest.approx(0.93372904 * b0 * f.period_cm, rel=1e-14)
    assert found["phserr_rms_rad"] == pytest.approx(f.phserr[inside].std(), rel=1e-12)


def test_trajectory_figures_against_numpy(trajectory_file):
    f = fieldio.read(trajectory_file)
    found = fieldio.summary(f)
    gamma, k = f.lorentz_factor, f.undulator_k
    assert (found["lorentz_factor"], found["undulator_k"]) == (gamma, k)
    assert found["wavelength_nm"] == pytest.approx(
        f.period_cm * 1e7 * (1 + k * k / 2) / (2 * gamma * gamma), rel=1e-15
    )
    assert (found["x_exit_cm"], found["betax_exit"]) == (f.x[-1], f.betax[-1])
    assert found["x_max_cm"] == numpy.abs(f.x).max()


def test_trajectory_poles_against_numpy(trajectory_file):
    # betax is linear between points: its zeros are found in closed form here.
    f = fieldio.read(trajectory_file)
    z = f.z
    b = f.betax
    crossing = (numpy.sign(b[:-1]) * numpy.sign(b[1:]) < 0).nonzero()[0]
    assert not numpy.any(b == 0)
    zeros = z[crossing] - b[crossing] * (z[crossing + 1] - z[crossing]) / (b[crossing + 1] - b[crossing])
    found = fieldio.poles(f)
    numpy.testing.assert_allclose(found["z_cm"], zeros, rtol=1e-12, atol=1e-12)
    assert found["number"].tolist() == list(range(1, len(zeros) + 1))
    length = f.nper * f.period_cm
    inside = (zeros >= f.period_cm) & (zeros <= length - f.period_cm)
    assert found["interior"].tolist() == inside.tolist()


def test_the_rms_phase_error_is_that_of_the_interior_poles(any_file):
    found = fieldio.poles(any_file)
    inside = found["phase_deg"][found["interior"]]
    rms = numpy.sqrt(numpy.mean(inside**2))
    assert fieldio.summary(any_file)["phase_error_rms_deg"] == pytest.approx(rms, rel=1e-12)
    # The phase less its least-squares line over the interior: no slope nor offset left there.
    z = found["z_cm"][found["interior"]]
    slope, offset = numpy.polyfit(z, inside, 1)
    assert abs(offset) + abs(slope) * z.max() < 1e-9 * max(1.0, rms)


def test_a_modified_file_gives_the_figures_of_its_new_values(field_file, tmp_path):
    f = fieldio.read(field_file)
    f.ampl *= 1.5
    path = tmp_path / "scaled.bin"
    fieldio.write_bfield(path, f.period_cm, f.nper, f.npts, f.ampl, f.phserr, f.bmin)
    expected = summary_json(path)
    found = fieldio.summary(f)
    for name, value in expected.items():
        assert same_figure(found[name], value), name
