import glob
import os
import subprocess

token = os.environ.get("PYPI_TOKEN")
for dist in glob.glob("dist/*"):
    subprocess.run(["twine", "upload", "-u", "__token__", "-p", token, dist])
