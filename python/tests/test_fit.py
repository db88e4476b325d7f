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


def col2rec_failure(tmp_path, z, b, period, nper, npts, z_start, z_unit, b_unit):
    """The line col2rec --measured prints for these samples, without its
    "col2rec: scan.txt: "; the run must fail and leave no output."""
    source = tmp_path / "scan.txt"
    source.write_text("".join(f"{zi!r} {bi!r}\n" for zi, bi in zip(z, b)))
    options = ["-p", repr(period), "-n", str(nper), "-k", str(npts)]
    options += [f"--z-unit={z_unit}", f"--b-unit={b_unit}"]
    if z_start is not None:
        options.append(f"--z-start={z_start!r}")
    result = run(COL2REC, "--measured", *options, "scan.txt", "out.bin", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert not (tmp_path / "out.bin").exists()
    prefix = "col2rec: scan.txt: "
    text = result.stderr.decode()
    assert text.startswith(prefix) and text.endswith("\n") and text.count("\n") == 1, text
    return text[len(prefix) : -1]


def sine_scan(first, last, step, period):
    z = [first + i * step for i in range(int(round((last - first) / step)) + 1)]
    return z, [math.sin(2 * math.pi / period * zi) for zi in z]


def eight_a_period_beyond_the_largest_double():
    # Eight samples a period, none at a crest: 1.9e308 T of fundamental is no double.
    z = [3.3 / 8 * i for i in range(89)]
    return z, [1.9 * math.sin(2 * math.pi / 3.3 * zi + math.pi / 8) * 1e308 for zi in z]


def noise_scan():
    rng = numpy.random.default_rng(5)
    z = [0.5 * i for i in range(681)]  # mm
    return z, (100.0 * rng.standard_normal(len(z))).tolist()  # G


# (what, (z, b), (period_cm, nper, npts), z_start, z_unit, b_unit, the line's start)
GRID = (3.3, 10, 20)
FIT_FAILURES = [
    (
        "a grid longer than the scan",
        sine_scan(0, 30, 0.05, 3.3), GRID, 0.0, "cm", "T",
        "the grid from z = 0 to 33 cm does not lie within the scan from z = 0 to 30 cm",
    ),
    # 33 cm centred on 30 cm: ends that are no whole number of steps in m, shown as col2rec
    # shows them.
    (
        "a centred grid longer than the scan in m",
        sine_scan(0, 0.3, 0.0005, 0.033), GRID, None, "m", "T",
        "the grid from z = -0.015 to 0.315 m does not lie within the scan from z = 0 to 0.3 m",
    ),
    (
        "a grid beyond a decreasing scan in mm",
        sine_scan(340, 0, -0.5, 33.0), GRID, 20.0, "mm", "mT",
        "the grid from z = 20 to 350 mm does not lie within the scan from z = 0 to 340 mm",
    ),
    (
        "too few samples in a period",
        sine_scan(0, 34, 0.5, 3.3), GRID, 0.0, "cm", "T",
        "too few samples to fit the period from z = 0 to 3.3 cm",
    ),
    (
        "too few samples in a period in mm",
        sine_scan(0, 340, 5.0, 33.0), GRID, 0.0, "mm", "kG",
        "too few samples to fit the period from z = 0 to 33 mm",
    ),
    # Eight samples, but at two places only: six unknowns cannot be told apart.
    (
        "samples that do not determine the fit",
        ([0.0, 1e-9, 2e-9, 3e-9, 3.299999997, 3.299999998, 3.299999999, 3.3], [0.1] * 4 + [0.2] * 4),
        (3.3, 1, 1), 0.0, "cm", "T",
        "the samples from z = 0 to 3.3 cm do not determine the field's amplitude and phase",
    ),
    (
        "a residual over half the rms field",
        noise_scan(), GRID, 0.0, "mm", "G",
        "the fit leaves an rms residual of ",
    ),
    (
        "a field beyond the largest double",
        eight_a_period_beyond_the_largest_double(), GRID, 0.0, "cm", "T",
        "the fitted amplitude of the field is beyond the largest number a record holds",
    ),
]


@pytest.mark.parametrize(
    "scan, grid, z_start, z_unit, b_unit, start",
    [case[1:] for case in FIT_FAILURES],
    ids=[case[0] for case in FIT_FAILURES],
)
def test_a_failed_fit_raises_col2recs_line(tmp_path, scan, grid, z_start, z_unit, b_unit, start):
    z, b = scan
    line = col2rec_failure(tmp_path, z, b, *grid, z_start, z_unit, b_unit)
    assert line.startswith(start), line
    with pytest.raises(fieldio.FieldFileError) as raised:
        fieldio.fit_measured(
            numpy.array(z), numpy.array(b), *grid, z_start=z_start, z_unit=z_unit, b_unit=b_unit
        )
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == line


def test_every_thread_count_gives_the_same_bits():
    scan = numpy.loadtxt(EXAMPLE_SCAN, delimiter=",", skiprows=1)
    fits = [
        fieldio.fit_measured(scan[:, 0], scan[:, 1], 3.3, 10, 20, z_unit="mm", b_unit="G", threads=threads)
        for threads in (1, 2, 3, 4, 7, None)
    ]
    for g in fits[1:]:
        assert g.ampl.tobytes() == fits[0].ampl.tobytes()
        assert g.phserr.tobytes() == fits[0].phserr.tobytes()
    for wrong in (0, -1, 2.5):
        with pytest.raises(ValueError, match="threads must be a whole number"):
            fieldio.fit_measured(scan[:, 0], scan[:, 1], 3.3, 10, 20, z_unit="mm", b_unit="G", threads=wrong)
