"""Builds pelmora and the libtrellan it loads with CMake, for pip:

    pip install --no-build-isolation .

The wheel holds the module and, beside it in pelmora.libs/, libtrellan.so.7,
which the module finds relative to itself. TRELLAN_PIP_BUILD_DIR names the
folder to build in (default build-pip/); a later build there is incremental.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent
BUILD_BASE = Path(os.environ.get("TRELLAN_PIP_BUILD_DIR", SOURCE_DIR / "build-pip")).resolve()
LIBRARY_DIR = "pelmora.libs"


VERSION = re.search(r"project\(trellan VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
# The library's SONAME, the one name under which the module loads it.
LIBRARY = "libtrellan.so." + VERSION.split(".")[0]


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build_dir = BUILD_BASE / "cmake"
        staging = BUILD_BASE / "staging"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(
            ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), *generator,
             "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython3_EXECUTABLE={sys.executable}",
             "-DTRELLAN_BUILD_TESTS=OFF", "-DTRELLAN_BUILD_BENCHMARKS=OFF", "-DTRELLAN_BUILD_EXAMPLES=OFF",
             # The wheel's layout: the module at the top, the library in LIBRARY_DIR.
             "-DTRELLAN_PYTHON_INSTALL_DIR=.", f"-DCMAKE_INSTALL_LIBDIR={LIBRARY_DIR}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "pelmora", "--parallel", jobs], check=True)
        shutil.rmtree(staging, ignore_errors=True)
        for component in ("runtime", "python"):
            subprocess.run(["cmake", "--install", str(build_dir), "--component", component,
                            "--prefix", str(staging), "--strip"], check=True)

        # A wheel keeps no symbolic links: take the library under its SONAME only.
        module = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(module), exist_ok=True)
        shutil.copy(next(staging.glob("pelmora*.so")), module)
        library_dir = Path(module).parent / LIBRARY_DIR
        library_dir.mkdir(exist_ok=True)
        shutil.copy(staging / LIBRARY_DIR / LIBRARY, library_dir / LIBRARY)


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    name="pelmora",
    version=VERSION,
    description="Python client for a remote basecalling service",
    python_requires=">=3.10",
    install_requires=["numpy"],
    ext_modules=[Extension("pelmora", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    zip_safe=False,
)
