"""Builds the extension tarvex._tarvex from the engine's, the value layer's
and the package's C++ sources in this repository (the CMake build makes the
same module in build/python for the tests)."""

import glob
import os

import pybind11
from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def sources(pattern):
    # setuptools takes source paths relative to this folder only.
    found = glob.glob(os.path.join(ROOT, pattern), recursive=True)
    return sorted(os.path.relpath(path, HERE) for path in found)


extension = Extension(
    "tarvex._tarvex",
    sources=(sources("python/src/*.cpp") + sources("engine/**/*.cpp") + sources("values/*.cpp")
             + sources("cli/status_names.cpp")),
    include_dirs=[pybind11.get_include(), os.path.join(ROOT, "engine", "include"),
                  os.path.join(ROOT, "engine"), os.path.join(ROOT, "values"),
                  os.path.join(ROOT, "cli"), os.path.join(HERE, "src")],
    extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden"],
    language="c++",
)

setup(ext_modules=[extension])
