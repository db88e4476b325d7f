"""b-field and trajectory record files as numpy arrays, with their figures.

A thin layer over the C++ libraries of rec2col and col2rec: every value is
the one the programs read, write or print, bit for bit.

    import fieldio
    f = fieldio.read("field.bin")         # the header record's length tells the kind
    f.kind, f.period_cm, f.nper, f.npts   # "b-field" or "trajectory", the header
    f.z, f.ampl, f.phserr, f.total        # float64 arrays (b-field), z in cm
    fieldio.summary(f)                    # the figures of rec2col --summary
    fieldio.write_bfield("out.bin", 3.3, 10, 20, ampl, phserr)

Failures are exceptions: a damaged or mistaken file raises FieldFileError
(a ValueError) with rec2col's words, a failed fit_measured FieldFileError
with col2rec's, a system failure OSError with errno and filename; a failed
write leaves an existing file as it was.

Thread safety: every call holds one lock around the library, whose units
are process-wide, so that calls from several threads run one after another
and never mix; the lock is released while Python code runs.
"""

import operator
import os

import numpy

from . import _core
from ._core import FieldFileError

__version__ = _core.__version__
__all__ = [
    "FieldFile",
    "BFieldFile",
    "TrajectoryFile",
    "FieldFileError",
    "KINDS",
    "read",
    "write_bfield",
    "write_trajectory",
    "fit_measured",
    "MeasuredFit",
    "summary",
    "poles",
    "plot",
]

#: The kinds of record file, in the order rec2col lists them.
KINDS = _core.KINDS

_INT32_MAX = 2**31 - 1


def _names(path):
    """The name to open (bytes, as given) and the name messages show."""
    name = os.fsencode(path)
    return name, os.fsdecode(name)


class FieldFile:
    """A whole record file: its header's values and its columns.

    period_cm, nper and npts are the header's; points is nper * npts + 1.
    z is the points' z in cm, (i - 1) * period / npts, made when first asked.
    """

    kind = None
    _header_names = ()
    _column_names = ()

    def __init__(self, period_cm, nper, npts, header_values, columns):
        self.period_cm = period_cm
        self.nper = nper
        self.npts = npts
        for name, value in zip(self._header_names, header_values):
            setattr(self, name, value)
        for name, column in zip(self._column_names, columns):
            setattr(self, name, column)
        self._z = None

    @property
    def points(self):
        """The number of points, nper * npts + 1."""
        return len(getattr(self, self._column_names[0]))

    @property
    def z(self):
        """The points' z in cm, as rec2col's first column (made when first read, read-only)."""
        if self._z is None:
            self._z = _core.grid_z(self.period_cm, self.npts, self.points)
            self._z.setflags(write=False)
        return self._z

    def _header_values(self):
        return [float(getattr(self, name)) for name in self._header_names]

    def _columns(self):
        return [_column(name, getattr(self, name), self.points) for name in self._column_names]

    def __repr__(self):
        values = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._header_names)
        return (
            f"<fieldio.{type(self).__name__} {self.kind}: period_cm={self.period_cm!r}, "
            f"nper={self.nper}, npts={self.npts}, {values}, points={self.points}>"
        )


class BFieldFile(FieldFile):
    """A b-field file: bmin (the header's, tesla), ampl (tesla) and phserr (radians)
    per point, and total = ampl * sin(twopi / period * z + phserr), rec2col's
    total column (twopi = 6.2831853, the record format's constant)."""

    kind = KINDS[0]
    _header_names = ("bmin",)
    _column_names = ("ampl", "phserr")

    @property
    def total(self):
        """The field on the axis at each point, tesla, as rec2col's total column."""
        ampl, phserr = self._columns()
        return _core.axis_total(self.period_cm, self.npts, ampl, phserr)


class TrajectoryFile(FieldFile):
    """A trajectory file: the header's lorentz_factor and undulator_k, and ct, x
    (cm), betax and betaz per point."""

    kind = KINDS[1]
    _header_names = ("lorentz_factor", "undulator_k")
    _column_names = ("ct", "x", "betax", "betaz")


class MeasuredFit(BFieldFile):
    """A measured field fitted onto a b-field file's points, as col2rec --measured
    writes them: period_cm, nper, npts, bmin (the smallest ampl), ampl, phserr
    and z, total as any BFieldFile (z from 0, as the written file's columns).

    z_start_cm is the grid's first point in the scan, cm; report is the dict
    of col2rec --report: z_start (in the z unit), points, residual_rms_T,
    residual_share (of the rms field), harmonic_3 and harmonic_5 (the 3rd and
    5th harmonics' mean amplitude as a share of the fundamental's; nan when
    the sampling does not resolve one) and field_rms_T.
    """

    def __init__(self, period_cm, nper, npts, ampl, phserr, z_start_cm, report):
        super().__init__(period_cm, nper, npts, [_core.smallest_ampl(ampl)], [ampl, phserr])
        self.z_start_cm = z_start_cm
        self.report = report

    def write(self, path):
        """Writes the fitted file, the bytes col2rec --measured writes."""
        write_bfield(path, self.period_cm, self.nper, self.npts, self.ampl, self.phserr)


_CLASSES = {cls.kind: cls for cls in (BFieldFile, TrajectoryFile)}


def read(path, kind=None):
    """Reads a whole b-field or trajectory record file.

    kind None: the header record's length tells it, as rec2col finds it;
    "b-field" or "trajectory" forces it (rec2col -t), and a header of the
    other kind's length is then refused. Returns a BFieldFile or a
    TrajectoryFile. A damaged file raises FieldFileError, naming what is
    wrong in rec2col's words; a file that cannot be read raises OSError.
    """
    name, shown = _names(path)
    found, period, nper, npts, header_values, columns = _core.read(name, shown, kind)
    return _CLASSES[found](period, nper, npts, header_values, columns)


def _count(name, value):
    try:
        count = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be a whole number, not {value!r}") from None
    if not 1 <= count <= _INT32_MAX:
        raise ValueError(f"{name} must be a whole number from 1 to {_INT32_MAX}, not {count}")
    return count


def _real(name, value):
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None


def _column(name, values, count=None):
    """values as a C-contiguous 1-D float64 array; an array of another dtype is refused."""
    if isinstance(values, numpy.ndarray):
        if values.dtype != numpy.float64:
            raise ValueError(f"{name} must be an array of float64, not {values.dtype}")
    else:
        try:
            values = numpy.asarray(values, dtype=numpy.float64)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must be a sequence of numbers") from None
    if values.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {values.shape}")
    if count is not None and len(values) != count:
        raise ValueError(f"{name} holds {len(values)} values, not {count}")
    return numpy.ascontiguousarray(values)


def write_bfield(path, period_cm, nper, npts, ampl, phserr, bmin=None):
    """Writes a b-field record file, the bytes col2rec writes for the same values.

    ampl (tesla) and phserr (radians) hold nper * npts + 1 finite float64
    values each. bmin None stores the smallest ampl, as col2rec does. The
    file is written whole or not at all: an existing file is replaced only
    once the new one is complete. Wrong counts, lengths, dtypes or values
    that are not finite raise ValueError before anything is written.
    """
    name, shown = _names(path)
    period = _real("period_cm", period_cm)
    nper = _count("nper", nper)
    npts = _count("npts", npts)
    ampl = _column("ampl", ampl)
    phserr = _column("phserr", phserr)
    if bmin is not None:
        bmin = _real("bmin", bmin)
    _core.write_bfield(name, shown, period, nper, npts, ampl, phserr, bmin)


def write_trajectory(path, period_cm, nper, npts, lorentz_factor, undulator_k, ct, x, betax, betaz):
    """Writes a trajectory record file: the header's five values, then ct, x,
    betax and betaz per point, nper * npts + 1 finite float64 values each.

    Written whole or not at all, as write_bfield; wrong counts, lengths,
    dtypes or values that are not finite raise ValueError before anything
    is written.
    """
    name, shown = _names(path)
    period = _real("period_cm", period_cm)
    nper = _count("nper", nper)
    npts = _count("npts", npts)
    lorentz_factor = _real("lorentz_factor", lorentz_factor)
    undulator_k = _real("undulator_k", undulator_k)
    columns = [
        _column(label, values)
        for label, values in zip(TrajectoryFile._column_names, (ct, x, betax, betaz))
    ]
    _core.write_trajectory(name, shown, period, nper, npts, lorentz_factor, undulator_k, columns)


def fit_measured(z, b, period_cm, nper, npts, z_start=None, z_unit="cm", b_unit="T", threads=None):
    """Fits a measured field B(z) onto a b-field file's points, as col2rec --measured.

    z (in z_unit: mm, cm or m) strictly increasing or decreasing, b (in b_unit:
    T, mT, G or kG) one sample each; z_start the grid's first z in z_unit
    (None: the grid is placed on the field's own phase, within the scan);
    threads the threads the fit runs on (None: the cores the process may run
    on), the result the same for every count. Returns a MeasuredFit.

    Samples that are no scan (lengths that differ, values that are not
    finite, a z that does not keep its direction) raise ValueError. A fit
    that fails raises FieldFileError (a ValueError) whose text is col2rec's
    line for the same samples without "col2rec: FILE: ", its z in z_unit:
    a grid outside the scan, a period with too few samples or samples that
    do not determine the fit (both with their z range), a residual over half
    the rms field, a fitted field beyond the largest double.
    Its hints name col2rec's options: -p is period_cm, -n nper, -k npts,
    --z-start z_start, --columns the columns z and b were taken from.
    """
    z = _column("z", z)
    b = _column("b", b, len(z))
    period = _real("period_cm", period_cm)
    nper = _count("nper", nper)
    npts = _count("npts", npts)
    if z_start is not None:
        z_start = _real("z_start", z_start)
    if threads is not None:
        threads = _count("threads", threads)
    (ampl, phserr, z_start_cm, z_start_shown, residual, share, field_rms, third, fifth) = (
        _core.fit_measured(z, b, period, nper, npts, z_start, z_unit, b_unit, threads)
    )
    report = {
        "z_start": z_start_shown,
        "points": len(ampl),
        "residual_rms_T": residual,
        "residual_share": share,
        "harmonic_3": third,
        "harmonic_5": fifth,
        "field_rms_T": field_rms,
    }
    return MeasuredFit(period, nper, npts, ampl, phserr, z_start_cm, report)


def _field_file(file, kind=None):
    return file if isinstance(file, FieldFile) else read(file, kind)


def summary(file, kind=None):
    """The figures of rec2col --summary --json as a dict, in its order.

    file is a FieldFile or a path (read with kind as read() takes it).
    A figure that cannot be computed is nan (JSON's null), an infinite one inf.
    """
    file = _field_file(file, kind)
    pairs = _core.figures(
        file.kind, file.period_cm, file.nper, file.npts, file._header_values(), file._columns()
    )
    return dict(pairs)


def poles(file, kind=None):
    """The poles of rec2col --poles as a dict of arrays, one entry per pole in order along z.

    number (1, 2, ...), z_cm (where the electron's angle is 0), field (a
    b-field file: B there in tesla; a trajectory: x there in cm), phase_deg
    (the optical phase error, the phase less its least-squares line over the
    interior poles; nan at every pole when fewer than three are interior)
    and interior (bool: period <= z <= length - period). field_name is the
    name rec2col gives the field column (field_T or x_cm).
    file is a FieldFile or a path (read with kind as read() takes it).
    """
    file = _field_file(file, kind)
    field_name, number, z_cm, field, phase_deg, interior = _core.poles(
        file.kind, file.period_cm, file.nper, file.npts, file._header_values(), file._columns()
    )
    return {
        "number": number,
        "z_cm": z_cm,
        "field": field,
        "phase_deg": phase_deg,
        "interior": interior,
        "field_name": field_name,
    }


def plot(file, path=None, kind=None):
    """A matplotlib Figure of the file; saved to path when one is given.

    A b-field file: B(z) on the axis (rec2col's total) above, the optical
    phase error at each pole below (interior poles filled), the rms phase
    error of summary() in the title. A trajectory: x(z) above, its poles'
    phase errors below. file is a FieldFile or a path.
    Needs matplotlib (Debian: python3-matplotlib); without it ImportError.
    """
    from ._plot import plot_file

    return plot_file(_field_file(file, kind), path)
