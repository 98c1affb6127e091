import ctypes

# When a sanitizer is loaded through LD_PRELOAD the symbol below may
# already be bound; look it up lazily.
def libc():
    return ctypes.CDLL(None)
