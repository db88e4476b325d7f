"""The package as a user meets it: the plot, python3 -m fieldio, threads,
help and version, the module without matplotlib, and the installed tree run
by an ordinary user."""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy
import pytest

import fieldio
from conftest import (
    EXAMPLE_FIELD,
    EXAMPLE_TRAJECTORY,
    REC2COL,
    poles_json,
    run,
    same_doubles,
    summary_json,
    undulator,
)


@pytest.fixture
def matplotlib():
    return pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed")


@pytest.mark.parametrize("path", [EXAMPLE_FIELD, EXAMPLE_TRAJECTORY])
def test_plot_saved_to_png_and_read_back(tmp_path, path, matplotlib):
    import matplotlib.figure
    import matplotlib.image

    out = tmp_path / "plot.png"
    figure = fieldio.plot(path, out)
    assert isinstance(figure, matplotlib.figure.Figure)
    image = matplotlib.image.imread(out)
    width, height = figure.get_size_inches() * figure.dpi
    assert image.shape[:2] == (round(height), round(width)) == (600, 800)
    above, below = figure.axes
    assert below.get_xlabel() == "z (cm)" and "(degrees)" in below.get_ylabel()
    assert above.get_ylabel() in ("B on the axis (T)", "x (cm)")
    rms = fieldio.summary(path)["phase_error_rms_deg"]
    assert f"{rms:.3g}" in figure._suptitle.get_text()
    # the poles below, interior and end poles apart
    found = fieldio.poles(path)
    marked = [line.get_xdata() for line in below.get_lines()[:2]]
    assert same_doubles(marked[0], found["z_cm"][found["interior"]])
    assert same_doubles(marked[1], found["z_cm"][~found["interior"]])


def test_plot_without_path_saves_nothing(tmp_path, matplotlib):
    before = os.listdir(tmp_path)
    fieldio.plot(fieldio.read(EXAMPLE_FIELD))
    assert os.listdir(tmp_path) == before


WITHOUT_MATPLOTLIB = """
import sys
class NoMatplotlib:
    def find_spec(self, name, path=None, target=None):
        if name == "matplotlib" or name.startswith("matplotlib."):
            raise ImportError("no matplotlib here")
sys.meta_path.insert(0, NoMatplotlib())
import fieldio
print(fieldio.summary(sys.argv[1])["kind"])
try:
    fieldio.plot(sys.argv[1])
except ImportError as error:
    print(error)
"""


def test_the_module_imports_without_matplotlib():
    result = subprocess.run(
        [sys.executable, "-c", WITHOUT_MATPLOTLIB, EXAMPLE_FIELD], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
    kind, message = result.stdout.splitlines()
    assert kind == "b-field" and "python3-matplotlib" in message


def module(*arguments, user=None, env=None, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "fieldio", *map(os.fspath, arguments)],
        capture_output=True,
        text=True,
        user=user,
        env=env,
        cwd=cwd,
    )


@pytest.mark.parametrize("path", [EXAMPLE_FIELD, EXAMPLE_TRAJECTORY])
def test_the_command_line(tmp_path, path, matplotlib):
    summary = module("summary", path)
    assert summary.returncode == 0 and summary.stderr == ""
    assert json.loads(summary.stdout) == summary_json(path)
    poles = module("poles", path)
    assert poles.returncode == 0 and json.loads(poles.stdout) == poles_json(path)
    out = tmp_path / "out.png"
    assert module("plot", path, "-o", out).returncode == 0
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_command_line_fails_with_one_line(tmp_path):
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(b"\x18\x00")
    rec2col = run(REC2COL, "--summary", damaged)
    result = module("summary", damaged)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == "fieldio: " + rec2col.stderr.decode()[len("rec2col: ") :]
    missing = module("poles", tmp_path / "missing.bin")
    assert missing.returncode == 1 and "No such file or directory" in missing.stderr
    assert module("plot", EXAMPLE_FIELD).returncode == 2  # -o is needed


def test_threads_never_mix_their_calls(tmp_path):
    files = []
    for n in range(6):
        ampl, phserr = undulator(20 + n, 16, seed=n)
        files.append((tmp_path / f"f{n}.bin", ampl, phserr, 20 + n))
    failures = []

    def work(path, ampl, phserr, nper):
        try:
            for _ in range(15):
                fieldio.write_bfield(path, 2.5, nper, 16, ampl, phserr)
                f = fieldio.read(path)
                assert same_doubles(f.ampl, ampl) and same_doubles(f.phserr, phserr)
                assert f.nper == nper
                fieldio.summary(f)
                with pytest.raises(FileNotFoundError):
                    fieldio.read(tmp_path / "missing" / path.name)
        except Exception as error:  # told by the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=file) for file in files]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for path, ampl, phserr, nper in files:
        assert same_doubles(fieldio.read(path).ampl, ampl)


def test_help_and_version():
    assert fieldio.__version__ == run(REC2COL, "--version").stdout.decode().split()[-1]
    for name in ("read", "write_bfield", "write_trajectory", "summary", "poles", "plot"):
        assert getattr(fieldio, name).__doc__, name
    assert "FieldFileError" in fieldio.__doc__
    assert issubclass(fieldio.FieldFileError, ValueError)


INSTALLED = """
import sys, fieldio
assert fieldio.__file__.startswith(sys.argv[1]), fieldio.__file__
f = fieldio.read(sys.argv[2])
fieldio.write_bfield(sys.argv[3], f.period_cm, f.nper, f.npts, f.ampl, f.phserr)
print(fieldio.summary(sys.argv[3])["points"])
"""


def test_the_installed_tree_as_an_ordinary_user(tmp_path):
    build = os.environ.get("FIELDIO_BUILD_DIR")
    site = os.environ.get("FIELDIO_PYTHON_SITE_DIR")
    cmake = shutil.which("cmake")
    if not build or not site or not cmake:
        pytest.skip("run by ctest: FIELDIO_BUILD_DIR and FIELDIO_PYTHON_SITE_DIR name the build")
    prefix = tempfile.mkdtemp(prefix="fieldio-install-")
    try:
        os.chmod(prefix, 0o755)
        # Every install writes the build folder's install_manifest.txt: one at a time.
        with open(os.path.join(build, "install_test.lock"), "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            installed = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True)
        assert installed.returncode == 0, installed.stderr
        package = os.path.join(prefix, site, "fieldio")
        assert sorted(name for name in os.listdir(package) if not name.startswith("_core")) == [
            "__init__.py",
            "__main__.py",
            "_plot.py",
        ]
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        # The ordinary user may not reach the source tree (a clone in a folder of mode 700).
        readable = os.path.join(work, "example.bin")
        shutil.copyfile(EXAMPLE_FIELD, readable)
        os.chmod(readable, 0o644)
        user = None
        if os.geteuid() == 0:
            user = 65534  # nobody
            os.chown(work, user, -1)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": os.path.join(prefix, site)}
        result = subprocess.run(
            [sys.executable, "-c", INSTALLED, package, readable, os.path.join(work, "copy.bin")],
            capture_output=True,
            text=True,
            user=user,
            env=env,
            cwd=work,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout == "201\n"
        with open(os.path.join(work, "copy.bin"), "rb") as copy, open(EXAMPLE_FIELD, "rb") as example:
            assert copy.read() == example.read()
        summary = module("summary", readable, user=user, env=env, cwd=work)
        assert summary.returncode == 0, summary.stderr
        assert json.loads(summary.stdout) == summary_json(EXAMPLE_FIELD)
    finally:
        shutil.rmtree(prefix)


def test_the_readmes_example_runs(tmp_path, matplotlib):
    from conftest import SOURCE_DIR

    with open(os.path.join(SOURCE_DIR, "README.md")) as readme:
        text = readme.read()
    section = text[text.index("## From Python") :]
    example = section[section.index("```python\n") + len("```python\n") : section.index("```\n", section.index("```python"))]
    os.symlink(os.path.join(SOURCE_DIR, "examples"), tmp_path / "examples")
    result = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "b-field 3.3 10 20 0.212115"
    figures = fieldio.summary(EXAMPLE_FIELD)
    assert lines[1:] == [f"{name} = {value}" for name, value in figures.items()]
    assert (tmp_path / "ampl.png").read_bytes()[:4] == b"\x89PNG"
