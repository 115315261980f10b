"""pip wheel from a checkout, the wheel installed into a fresh virtual
environment with no package index, and `pip install .` into another: in
each, orvel imports from another folder, trains, tags and reports the
library's version.

Run by CTest as python_wheel, apart from the rest of the suite: it builds
the module once more, from a copy of the source tree (pip and setuptools
write their build files into the tree they build)."""

import glob
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_DIR = os.environ.get("ORVEL_BUILD_DIR", "")

SCRIPT = r'''
import importlib.metadata, os, sys, tempfile
import orvel

scratch = tempfile.TemporaryDirectory()
folder = scratch.name
with open(os.path.join(folder, "template"), "w") as f:
    f.write("U00:%x[0,0]\nU01:%x[-1,0]\nB\n")
data = [[("He", "B-NP"), ("runs", "B-VP")], [("She", "B-NP"), ("sees", "B-VP")]] * 3
orvel.train(os.path.join(folder, "template"), data, os.path.join(folder, "model"),
            quiet=True)
print(orvel.Tagger(os.path.join(folder, "model")).tag(["She", "runs"]))
crf = orvel.CRF(max_iterations=30).fit([[{"w": w} for w, _ in s] for s in data],
                                       [[c for _, c in s] for s in data])
print(crf.predict_single([{"w": "He"}, {"w": "sees"}]))
print(orvel.__version__, importlib.metadata.version("orvel"))
print(os.path.dirname(orvel.__file__))
'''


def run(args, **kw):
    out = subprocess.run(args, capture_output=True, text=True, check=False, **kw)
    assert out.returncode == 0, "%s\n%s\n%s" % (args, out.stdout[-3000:], out.stderr[-3000:])
    return out.stdout


def library_version():
    learn = os.path.join(BUILD_DIR, "orvel-learn")
    if not os.access(learn, os.X_OK):
        pytest.fail("orvel-learn not built (ORVEL_BUILD_DIR=%r)" % BUILD_DIR)
    # "1 of 0.50"
    text = subprocess.run([learn, "--version"], capture_output=True, text=True).stdout
    return text.strip().rpartition(" of ")[2]


def test_a_wheel_installs_into_a_fresh_venv_and_runs_from_anywhere(tmp_path):
    source = tmp_path / "src"
    shutil.copytree(ROOT, source, symlinks=True, ignore=shutil.ignore_patterns(
        ".git", "build*", "models", "*.egg-info", "__pycache__", "dist"))
    # No index, no cache, no build isolation: what an offline user runs. The
    # build tree's package stays out of sight.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_PRELOAD", "PIP_INDEX_URL")}
    env.update(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1",
               CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    dist = tmp_path / "dist"
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
         "-w", str(dist), str(source)], env=env, cwd=tmp_path)
    wheels = glob.glob(str(dist / "orvel-*.whl"))
    assert len(wheels) == 1
    assert os.path.basename(wheels[0]).startswith("orvel-%s-" % library_version())

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    # The wheel, and `pip install .` as the README has it (it reuses the
    # wheel's build folder in the checkout).
    for name, target in (("wheel", wheels[0]), ("checkout", ".")):
        venv = tmp_path / ("venv-" + name)
        run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env)
        python = str(venv / "bin" / "python")
        run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", target],
            env=env, cwd=source)
        lines = run([python, "-c", SCRIPT], env=env, cwd=elsewhere).splitlines()
        assert lines[0] == "['B-NP', 'B-VP']"
        assert lines[1] == "['B-NP', 'B-VP']"
        assert lines[2] == "%s %s" % (library_version(), library_version())
        assert lines[3].startswith(str(venv))
