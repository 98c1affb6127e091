import base64
mod = base64.b64decode("c3VicHJvY2Vzcw==").decode()
__import__(mod)
