import os, subprocess
from flask import request

def count():
    n = int(request.args.get("n", "1"))
    subprocess.run(["git", "log", "-n", str(n)])
    os.system("echo done")
