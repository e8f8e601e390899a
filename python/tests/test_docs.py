"""The guide's first program runs as written."""

import pathlib
import re
import subprocess
import sys

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def test_first_program_runs_as_written(work):
    program = re.search(r"```python\n(.*?)```", GUIDE.read_text(), re.S).group(1)
    output = subprocess.run([sys.executable, "-c", program], cwd=work, check=True,
                            capture_output=True, text=True).stdout.splitlines()
    assert output[0] == "1 Ada 1815 120.50"
    assert output[1] == "2 Grace 1906 95.00"
    assert output[2:4] == ["Found a moth.", "8502 TX_KEY_EXISTS"]
    assert output[4].startswith("2 {'NAME': 'Ada'")
