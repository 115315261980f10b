"""Builds the orvel Python package: the pure-Python layer from python/orvel
and the compiled module _orvel, made by the project's own CMake build (the
_orvel target) and copied into the package.

    pip install --no-build-isolation .
    pip wheel --no-build-isolation --no-deps -w dist .

The version is the library's own, read from the one place it is kept (the
text `orvel-learn --version` prints), so the package and the library never
disagree.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
VERSION_SOURCE = os.path.join("support", "param.cpp")


def library_version():
    with open(os.path.join(ROOT, VERSION_SOURCE), encoding="utf-8") as f:
        found = re.search(r'\bkVersion\[\]\s*=\s*"([^"]+)"', f.read())
    if not found:
        raise RuntimeError("no version string (kVersion) in " + VERSION_SOURCE)
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds each extension as a CMake target of this project."""

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        config = "Debug" if self.debug else "Release"
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=" + config,
            "-DORVEL_TESTS=OFF", "-DORVEL_BENCH=OFF",
            "-DORVEL_PYTHON_REQUIRED=ON",
            # The module must be built for the interpreter that runs pip
            # (a venv's python is that of the system it was made from).
            "-DPython_EXECUTABLE=" + sys.executable,
        ]
        try:
            # A pybind11 from the package index (a build with isolation)
            # brings its own CMake files; Debian's are found without help.
            import pybind11
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass
        # Further CMake options, e.g. -DCMAKE_CXX_COMPILER=clang++.
        configure += shlex.split(os.environ.get("ORVEL_CMAKE_ARGS", ""))
        target = ext.name.rpartition(".")[2]
        build = ["cmake", "--build", build_dir, "--target", target,
                 "--config", config]
        # CMAKE_BUILD_PARALLEL_LEVEL, when set, is cmake's own choice.
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            jobs = self.parallel
            if not jobs or jobs is True:
                jobs = os.cpu_count() or 1
            build += ["--parallel", str(jobs)]
        for command in (configure, build):
            self.announce(" ".join(command), level=2)
            try:
                subprocess.run(command, check=True)
            except FileNotFoundError:
                raise RuntimeError(
                    "cmake not found: the orvel package is built with CMake "
                    "(apt install cmake)") from None
            except subprocess.CalledProcessError as e:
                raise RuntimeError("building %s failed: %s exited with %d"
                                   % (ext.name, " ".join(command[0:2]),
                                      e.returncode)) from None
        built = os.path.join(build_dir, "python", "orvel",
                             os.path.basename(self.get_ext_filename(ext.name)))
        if not os.path.isfile(built):
            raise RuntimeError("the CMake build made no " + built)
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(built, destination)
        shutil.copymode(built, destination)


# Out of the CMake build folder `build/` a developer keeps; egg_info wants
# its folder made.
BUILD_BASE = "build-pip"
os.makedirs(os.path.join(ROOT, BUILD_BASE), exist_ok=True)

setup(
    name="orvel",
    version=library_version(),
    description="Linear-chain CRF tagging and training, and the Chinese "
                "named-entity recogniser mivolo",
    long_description=open(os.path.join(ROOT, "docs", "python.md"),
                          encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    python_requires=">=3.8",
    packages=["orvel"],
    package_dir={"": "python"},
    package_data={"orvel": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("orvel._orvel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    extras_require={"sklearn": ["scikit-learn"]},
    options={"build": {"build_base": BUILD_BASE},
             "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
