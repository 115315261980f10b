"""The Python example of docs/python.md runs as it stands."""

import os
import re
import subprocess
import sys

from conftest import BUILD_DIR

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
MODELS = os.environ.get("ORVEL_NER_MODEL_DIR", "")


def test_readme_example(tmp_path):
    readme = open(os.path.join(ROOT, "docs", "python.md"), encoding="utf-8").read()
    # The estimator's section has an example of its own (test_sklearn).
    readme = readme.split("\n## orvel.CRF", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert len(blocks) == 1
    os.symlink(MODELS, tmp_path / "models")
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD_DIR, "python"))
    out = subprocess.run([sys.executable, "-c", blocks[0]], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=False)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert "('B-NP', 'B-PP', 'B-VP', 'I-NP') 2" in lines
    assert "['B-NP', 'B-VP', 'B-NP', 'I-NP']" in lines
    assert any("x is small" in line for line in lines)
    assert (tmp_path / "chunk.model").exists()
