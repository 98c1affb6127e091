import base64, zlib
payload = "eJzLSM3JyVcozy/KSQEAGgQEXQ=="
exec(zlib.decompress(base64.b64decode(payload)))
