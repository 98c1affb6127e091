class Client:
    def __init__(self, session):
        self._session = session

    def fetch(self, url):
        return self._session.get(url, timeout=10)
