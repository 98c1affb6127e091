import sys


def read_records(stream=sys.stdin):
    """Yield records until end of input."""
    while True:
        line = stream.readline()
        if not line:
            break
        yield line.rstrip("\n")
