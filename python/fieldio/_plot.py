"""fieldio.plot: a file's field or path above, its poles' phase errors below."""

import os

MATPLOTLIB_PACKAGE = "python3-matplotlib"


def _pyplot_figure():
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as error:
        raise ImportError(
            f"fieldio.plot needs matplotlib (Debian: apt-get install {MATPLOTLIB_PACKAGE})"
        ) from error
    del matplotlib
    # A Figure of its own, not pyplot's: no window, no display needed.
    return Figure(figsize=(8.0, 6.0), dpi=100, layout="constrained")


def plot_file(file, path):
    import fieldio

    figure = _pyplot_figure()
    above, below = figure.subplots(2, 1, sharex=True)
    figures = fieldio.summary(file)
    found = fieldio.poles(file)
    if file.kind == fieldio.KINDS[0]:
        above.plot(file.z, file.total, linewidth=0.8)
        above.set_ylabel("B on the axis (T)")
    else:
        above.plot(file.z, file.x, linewidth=0.8)
        above.set_ylabel("x (cm)")
    interior = found["interior"]
    z_cm, phase_deg = found["z_cm"], found["phase_deg"]
    below.plot(z_cm[interior], phase_deg[interior], "o", markersize=3, label="interior pole")
    below.plot(
        z_cm[~interior], phase_deg[~interior], "o", markersize=3, fillstyle="none", label="end pole"
    )
    below.axhline(0.0, color="grey", linewidth=0.5)
    below.set_ylabel("phase error (degrees)")
    below.set_xlabel("z (cm)")
    below.legend(loc="best", fontsize="small")
    rms = figures["phase_error_rms_deg"]
    figure.suptitle(f"{file.kind} file: rms phase error {rms:.3g} degrees")
    if path is not None:
        figure.savefig(os.fspath(path))
    return figure
