#!/usr/bin/env python3
"""Makes the shipped example files and the outputs that the demo must give.

    python3 tools/make_examples.py [FOLDER]

FOLDER defaults to examples/ beside this script's folder. It writes:

    undulator-field.txt                 text b-field file, input of col2rec
    undulator-trajectory.bin            trajectory record file, input of rec2col
    undulator-scan.csv                  Hall-probe scan of the field, input of col2rec --measured
    expected/undulator-field.bin        what col2rec makes of the text file
    expected/undulator-field-columns.txt       what rec2col makes of that
    expected/undulator-trajectory-columns.txt  what rec2col makes of the trajectory

Every value is invented here: a planar undulator of 10 periods of 3.3 cm with
a peak field of 0.85 T, tapered over two poles at each end, with small phase
and amplitude errors drawn from a fixed-seed generator (integer arithmetic
only, so the files come out the same on every machine). The expected outputs
are worked out here from the file layouts and the column formats, not by
running the programs, so comparing the programs' outputs with them checks the
programs. The scan is the same undulator as a Hall probe would give it: z in
mm, B in gauss, 32 readings a period at jittered z, from half a period before
the magnet to half a period after it, with the probe's offset and noise.
Standard library only.
"""

import math
import os
import struct
import sys

PERIOD_CM = 3.3
PERIODS = 10
POINTS_PER_PERIOD = 20
POINT_COUNT = PERIODS * POINTS_PER_PERIOD + 1
PEAK_FIELD_T = 0.85
SEED = 1973
# Half-period poles at each end carry a quarter and three quarters of the
# field, so that the beam leaves the magnet close to the axis.
END_TAPER = (0.25, 0.75)
PHASE_ERROR_RAD = 0.04       # largest phase error at a pole boundary
AMPLITUDE_ERROR = 0.004      # largest relative amplitude error
SCAN_SEED = 2024
SCAN_SAMPLES_PER_PERIOD = 32
SCAN_JITTER = 1.0 / 3.0      # largest move of a reading, in sample spacings
SCAN_MARGIN_PERIODS = 0.5    # scanned before and after the magnet
PROBE_OFFSET_T = 4.0e-5      # 0.4 G
PROBE_NOISE_T = 3.0e-5       # up to 0.3 G either way
SCAN_HEADING = "z_mm,B_gauss"
BEAM_ENERGY_GEV = 0.05
ELECTRON_REST_ENERGY_GEV = 0.51099895e-3
SPEED_OF_LIGHT_M_S = 299792458.0

# rec2col's constant: the double nearest to 6.2831853, not 2 pi.
REC2COL_TWOPI = 6.2831853
BFIELD_HEADING = "# Columns: z(cm), ampl(tesla), phserr, total(tesla)"
BFIELD_FORMULA = "# total = ampl * sin ( twopi/period*z + phserr )"
TRAJECTORY_HEADING = "# Columns: z(cm), ct(cm), x(cm), betax(cm), betaz(cm)"


class Uniform:
    """Xorshift64* numbers, uniform in [-1, 1): the same on every machine."""

    def __init__(self, seed):
        self.state = seed or 1

    def next(self):
        x = self.state
        x ^= x >> 12
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 27
        self.state = x
        word = (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF
        return (word >> 11) / float(1 << 52) - 1.0


def pole_knots(uniform):
    """Amplitude factor and phase error at each half-period boundary."""
    boundaries = 2 * PERIODS + 1
    amplitudes, phases = [], []
    for j in range(boundaries):
        if j < len(END_TAPER):
            taper = END_TAPER[j]
        elif boundaries - 1 - j < len(END_TAPER):
            taper = END_TAPER[boundaries - 1 - j]
        else:
            taper = 1.0
        amplitudes.append(taper * (1.0 + AMPLITUDE_ERROR * uniform.next()))
        phases.append(PHASE_ERROR_RAD * uniform.next())
    return amplitudes, phases


def between_knots(knots, i):
    """Linear interpolation at point i (0-based), knots every half period."""
    per_pole = POINTS_PER_PERIOD // 2
    j, rest = divmod(i, per_pole)
    if rest == 0:
        return knots[j]
    t = rest / per_pole
    return knots[j] * (1.0 - t) + knots[j + 1] * t


def field_rows():
    """The text rows (z, B(z), phi(z)) as they stand in the text file."""
    uniform = Uniform(SEED)
    amplitudes, phases = pole_knots(uniform)
    rows = []
    for i in range(POINT_COUNT):
        z = i * PERIOD_CM / POINTS_PER_PERIOD
        b = PEAK_FIELD_T * between_knots(amplitudes, i)
        phi = between_knots(phases, i)
        rows.append(("%.4f" % z, "%.6f" % b, "%.6f" % phi))
    return rows


def field_text(rows):
    lines = [
        "# Undulator field on axis: period 3.3 cm, 10 periods, 20 points per period.",
        "# Invented example made by tools/make_examples.py (seed %d)." % SEED,
        "# Peak field %.2f T, tapered to 1/4 and 3/4 over the two end poles at each end;"
        % PEAK_FIELD_T,
        "# phase errors up to %.2f rad and amplitude errors up to %.1f %%."
        % (PHASE_ERROR_RAD, 100 * AMPLITUDE_ERROR),
        "#",
        "#    z (cm)   B(z) (tesla)  phi(z) (rad)",
    ]
    for z, b, phi in rows:
        lines.append("%10s %14s %13s" % (z, b, phi))
    return "\n".join(lines) + "\n"


def knot_value(knots, z):
    """Linear interpolation at z (cm) between the knots at each half period."""
    position = z / (PERIOD_CM / 2)
    j = min(max(int(math.floor(position)), 0), len(knots) - 2)
    t = position - j
    return knots[j] * (1.0 - t) + knots[j + 1] * t


def scan_field(amplitudes, phases, z):
    """B(z) in tesla: the example's field, falling off to nothing over half a
    period beyond each end of the magnet (the phase held at its end value)."""
    length = PERIODS * PERIOD_CM
    fringe = 1.0
    inside = min(max(z, 0.0), length)
    if z != inside:
        fringe = max(0.0, 1.0 - abs(z - inside) / (PERIOD_CM / 2))
    amplitude = PEAK_FIELD_T * knot_value(amplitudes, inside) * fringe
    return amplitude * math.sin(REC2COL_TWOPI / PERIOD_CM * z + knot_value(phases, inside))


def scan_text():
    """The Hall-probe scan as CSV: a header line, then z (mm), B (gauss)."""
    amplitudes, phases = pole_knots(Uniform(SEED))
    uniform = Uniform(SCAN_SEED)
    spacing = PERIOD_CM / SCAN_SAMPLES_PER_PERIOD
    count = int(round((PERIODS + 2 * SCAN_MARGIN_PERIODS) * SCAN_SAMPLES_PER_PERIOD))
    start = -SCAN_MARGIN_PERIODS * PERIOD_CM
    lines = [SCAN_HEADING]
    for i in range(count + 1):
        z = start + i * spacing
        if 0 < i < count:
            z += SCAN_JITTER * spacing * uniform.next()
        b = scan_field(amplitudes, phases, z) + PROBE_OFFSET_T + PROBE_NOISE_T * uniform.next()
        lines.append("%r,%r" % (z * 10.0, b * 1.0e4))
    return "\n".join(lines) + "\n"


def record(data):
    marker = struct.pack("<i", len(data))
    return marker + data + marker


def bfield_file(period, nper, npts, ampl, phserr):
    bmin = 1.0e30
    for value in ampl:
        if value < bmin:
            bmin = value
    header = struct.pack("<diid", period, nper, npts, bmin)
    data = b"".join(struct.pack("<dd", a, p) for a, p in zip(ampl, phserr))
    return record(header) + record(data)


def trajectory():
    """ct, x, betax, betaz (cm and dimensionless) through the example field."""
    uniform = Uniform(SEED)
    amplitudes, phases = pole_knots(uniform)
    k = 2.0 * math.pi / PERIOD_CM
    step_cm = PERIOD_CM / POINTS_PER_PERIOD
    gamma = BEAM_ENERGY_GEV / ELECTRON_REST_ENERGY_GEV
    # Deflection per tesla and metre of an electron of this energy.
    bend = SPEED_OF_LIGHT_M_S * 1e-9 / BEAM_ENERGY_GEV

    def field(i):
        z = i * step_cm
        return PEAK_FIELD_T * between_knots(amplitudes, i) * math.sin(
            k * z + between_knots(phases, i))

    def through_field(entrance_betax):
        points = []
        ct = x = 0.0
        betax = entrance_betax
        for i in range(POINT_COUNT):
            if i > 0:
                # Trapezoidal steps: field to angle, angle to offset and time.
                previous_betax = betax
                previous_betaz = points[-1][3]
                betax -= bend * 0.5 * (field(i - 1) + field(i)) * step_cm * 1e-2
                x += 0.5 * (previous_betax + betax) * step_cm
                betaz = math.sqrt(1.0 - 1.0 / gamma ** 2 - betax ** 2)
                ct += 0.5 * (1.0 / previous_betaz + 1.0 / betaz) * step_cm
            betaz = math.sqrt(1.0 - 1.0 / gamma ** 2 - betax ** 2)
            points.append((ct, x, betax, betaz))
        return points

    # The beam enters at the small angle that keeps it centred on the axis.
    straight = through_field(0.0)
    mean_betax = sum(point[2] for point in straight) / len(straight)
    points = through_field(-mean_betax)
    undulator_k = 0.933729 * PEAK_FIELD_T * PERIOD_CM
    return gamma, undulator_k, points


def trajectory_file(gamma, undulator_k, points):
    # The fourth and fifth header fields: rec2col reads them and passes over
    # them; this example keeps gamma and the undulator parameter K there.
    header = struct.pack("<diidd", PERIOD_CM, PERIODS, POINTS_PER_PERIOD, gamma, undulator_k)
    data = b"".join(struct.pack("<dddd", *point) for point in points)
    return record(header) + record(data)


def exponent_field(value):
    """An exponent field 15 wide with 5 digits under scale factor 1."""
    assert math.isfinite(value)
    if value == 0.0:
        value = 0.0  # a negative zero counts as zero
    mantissa, exponent = ("%.5E" % abs(value)).split("E")
    power = int(exponent)
    exponent_part = "E%+03d" % power if -99 <= power <= 99 else "%+04d" % power
    return ("-" if value < 0 else "") + mantissa + exponent_part


def list_real(value):
    """A real item of a list write: 9 significant digits, general style."""
    if value == 0.0:
        return "  0."
    text = "%.9G" % abs(value)
    if "." not in text:
        text = text.replace("E", ".E") if "E" in text else text + "."
    return " " + ("-" if value < 0 else " ") + text


def header_line(period, nper, npts):
    single = struct.unpack("<f", struct.pack("<f", period))[0]
    return " # period=" + list_real(single) + "  nper= %d  npts= %d" % (nper, npts)


def bfield_columns(period, nper, npts, ampl, phserr):
    lines = [" " + BFIELD_HEADING, " " + BFIELD_FORMULA, header_line(period, nper, npts)]
    step = period / npts
    factor = REC2COL_TWOPI / period
    for i, (a, p) in enumerate(zip(ampl, phserr)):
        z = i * step
        total = math.sin(factor * z + p) * a
        lines.append(" " + "".join("%15s" % exponent_field(v) for v in (z, a, p, total)))
    return "\n".join(lines) + "\n"


def trajectory_columns(period, nper, npts, points):
    lines = [" " + TRAJECTORY_HEADING, header_line(period, nper, npts)]
    step = period / npts
    for i, point in enumerate(points):
        values = (i * step,) + tuple(point)
        lines.append("".join(" %15s" % exponent_field(v) for v in values))
    return "\n".join(lines) + "\n"


def write(folder, name, content):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(content.encode("ascii") if isinstance(content, str) else content)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples")

    rows = field_rows()
    # The numbers as col2rec reads them from the text: the nearest doubles.
    ampl = [float(b) for _, b, _ in rows]
    phserr = [float(phi) for _, _, phi in rows]
    write(folder, "undulator-field.txt", field_text(rows))
    write(folder, "expected/undulator-field.bin",
          bfield_file(PERIOD_CM, PERIODS, POINTS_PER_PERIOD, ampl, phserr))
    write(folder, "expected/undulator-field-columns.txt",
          bfield_columns(PERIOD_CM, PERIODS, POINTS_PER_PERIOD, ampl, phserr))

    gamma, undulator_k, points = trajectory()
    write(folder, "undulator-trajectory.bin", trajectory_file(gamma, undulator_k, points))
    write(folder, "expected/undulator-trajectory-columns.txt",
          trajectory_columns(PERIOD_CM, PERIODS, POINTS_PER_PERIOD, points))

    write(folder, "undulator-scan.csv", scan_text())


if __name__ == "__main__":
    main()
