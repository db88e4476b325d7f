"""fieldio.fit_measured: what col2rec --measured writes and --report tells,
and the fit of a plain field against its known amplitude and phase."""

import math
import re

import numpy
import pytest

import fieldio
from conftest import COL2REC, EXAMPLE_SCAN, TWOPI, run, same_doubles


def col2rec_measured(tmp_path, source, *options):
    out = tmp_path / "col2rec.bin"
    result = run(COL2REC, "--measured", "--report", *options, source, out)
    assert result.returncode == 0, result.stderr
    return out.read_bytes(), result.stderr.decode()


def report_numbers(text):
    """The grid's start, its points, the residual, its share, the rms field and
    the two harmonics of --report's line on the grid."""
    found = re.search(
        r": (\d+) points from z = (\S+) to \S+ \S+; rms residual of the fit (\S+) T, (\S+) of the rms field (\S+) T;"
        r" 3rd harmonic (.+), 5th (.+) of the fundamental$",
        text,
        re.M,
    )
    assert found, text
    points, z_start, residual, share, field, third, fifth = found.groups()
    harmonic = lambda shown: math.nan if shown == "not resolved" else float(shown)
    return int(points), float(z_start), float(residual), float(share), float(field), harmonic(third), harmonic(fifth)


def shown_as_col2rec(value):
    return math.nan if math.isnan(value) else float(f"{value:.3g}")


def expect_report(g, text):
    points, z_start, residual, share, field, third, fifth = report_numbers(text)
    assert g.report["points"] == points == g.points
    assert g.report["z_start"] == pytest.approx(z_start, rel=1e-6, abs=1e-6)
    for name, shown in (
        ("residual_rms_T", residual),
        ("residual_share", share),
        ("field_rms_T", field),
        ("harmonic_3", third),
        ("harmonic_5", fifth),
    ):
        found = shown_as_col2rec(g.report[name])
        assert found == shown or (math.isnan(found) and math.isnan(shown)), name


def test_the_shipped_scan_is_col2recs(tmp_path):
    scan = numpy.loadtxt(EXAMPLE_SCAN, delimiter=",", skiprows=1)
    g = fieldio.fit_measured(scan[:, 0], scan[:, 1], 3.3, 10, 20, z_unit="mm", b_unit="G")
    written, line = col2rec_measured(
        tmp_path, EXAMPLE_SCAN, "--skip=1", "--z-unit=mm", "--b-unit=G", "-p", "3.3", "-n", "10", "-k", "20"
    )
    path = tmp_path / "module.bin"
    g.write(path)
    assert path.read_bytes() == written
    expect_report(g, line)
    f = fieldio.read(path)
    assert same_doubles(f.ampl, g.ampl) and f.bmin == g.bmin


def test_a_decreasing_scan_with_a_start_is_col2recs(tmp_path):
    z = numpy.linspace(400.0, -20.0, 2400)  # mm, decreasing
    b = 900.0 * numpy.sin(2 * numpy.pi / 30.0 * z + 0.2) + 10.0 * numpy.cos(0.03 * z)  # mT
    source = tmp_path / "scan.txt"
    source.write_text("".join(f"{zi!r} {bi!r}\n" for zi, bi in zip(z.tolist(), b.tolist())))
    g = fieldio.fit_measured(z, b, 3.0, 12, 16, z_start=5.0, z_unit="mm", b_unit="mT")
    written, line = col2rec_measured(
        tmp_path, source, "--z-unit=mm", "--b-unit=mT", "--z-start=5", "-p", "3", "-n", "12", "-k", "16"
    )
    path = tmp_path / "module.bin"
    g.write(path)
    assert path.read_bytes() == written
    assert g.z_start_cm == 0.5 and g.report["z_start"] == 5.0
    expect_report(g, line)


def test_a_plain_field_gives_its_amplitude_and_phase():
    # B = 0.7 sin(k (z - z0) + 0.1) with the format's wavenumber: ampl 0.7, phserr 0.1 everywhere.
    period, nper, npts, z0 = 2.5, 8, 10, 1.0
    z = numpy.linspace(0.0, 23.0, 4000)
    b = 0.7 * numpy.sin(TWOPI / period * (z - z0) + 0.1)
    g = fieldio.fit_measured(z, b, period, nper, npts, z_start=z0)
    numpy.testing.assert_allclose(g.ampl, 0.7, rtol=1e-9)
    numpy.testing.assert_allclose(g.phserr, 0.1, atol=1e-9)
    assert g.report["residual_rms_T"] < 1e-9


@pytest.mark.parametrize(
    "arguments, words",
    [
        (dict(z=[0.0, 1.0, 1.0], b=[0.0, 0.1, 0.2]), "must increase"),
        (dict(z=[0.0, 1.0, 0.5], b=[0.0, 0.1, 0.2]), "must increase"),
        (dict(z=[0.0, 1.0], b=[0.0]), "holds 1 values, not 2"),
        (dict(z=[0.0, numpy.nan], b=[0.0, 1.0]), "not a finite number"),
        (dict(z_unit="inch"), "z_unit must be mm, cm or m"),
        (dict(b_unit="Oe"), "b_unit must be T, mT, G or kG"),
        (dict(z_start=30.0), "does not lie within the scan"),
        (dict(nper=0), "nper"),
    ],
)
def test_samples_that_cannot_be_fitted_raise_value_error(arguments, words):
    z = numpy.linspace(0.0, 30.0, 3000)
    given = dict(z=z, b=numpy.sin(z), period_cm=3.0, nper=5, npts=10, **{})
    given.update(arguments)
    with pytest.raises(ValueError, match=words):
        fieldio.fit_measured(**given)
