import getpass
import os
import platform


def default_user():
    """The user name a connection uses when none is given."""
    return os.environ.get("PGUSER") or getpass.getuser()


def config_dir():
    if platform.system() == "Windows":
        return os.path.join(os.environ.get("APPDATA", ""), "tool")
    return os.path.join(os.path.expanduser("~"), ".config", "tool")
