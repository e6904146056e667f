"""The build of the Python package for pip and `python3 -m build` (see
pyproject.toml): the pure-Python files as they are, and the compiled module
nimbrel._nimbrel built by CMake for the interpreter running this.

NIMBREL_CMAKE_BUILD_DIR names a configured build tree to build the module in
(a developer's build/release); without it, a fresh one under setuptools'
temporary directory, configured without tests."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    """The project's version, from CMakeLists.txt: one home for it."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(nimbrel VERSION (\S+)", text).group(1)


class cmake_build_ext(build_ext):
    """Builds each extension as the CMake target of its last name."""

    def build_extension(self, ext):
        given = os.environ.get("NIMBREL_CMAKE_BUILD_DIR")
        build = pathlib.Path(given) if given else pathlib.Path(self.build_temp).resolve() / "cmake"
        if not (build / "CMakeCache.txt").exists():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
                            "-DNIMBREL_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        target = ext.name.rsplit(".", 1)[-1]
        jobs = os.environ.get("JOBS", str(min(4, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build), "--target", target, "-j", jobs], check=True)
        built = list((build / "python" / "nimbrel").glob(f"{target}.*.so")) + \
            list((build / "python" / "nimbrel").glob(f"{target}.so"))
        if len(built) != 1:
            raise SystemExit(f"setup.py: expected one {target} module in {build}/python/nimbrel, found {built}")
        dest = pathlib.Path(self.get_ext_fullpath(ext.name))
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], dest)


setup(
    version=version(),
    ext_modules=[Extension("nimbrel._nimbrel", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
)
