import os

DEBUG = os.environ.get("APP_DEBUG") == "1"
HOME = os.environ.get("HOME", "/")
LANG = os.getenv("LANG", "C")
for k, v in os.environ.items():
    if k.startswith("APP_"):
        print(k, v)
