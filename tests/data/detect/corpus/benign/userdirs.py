import os


def documents_dir():
    """The user's documents folder, e.g. ~/Documents."""
    return os.path.expanduser("~/Documents")


def desktop_dir():
    return os.path.join(os.path.expanduser("~"), "Desktop")
