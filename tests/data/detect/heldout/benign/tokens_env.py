import os

# Read the API token for the service from the environment.
TOKEN = os.environ.get("EXAMPLE_API_TOKEN")


def headers():
    return {"Authorization": "Bearer " + TOKEN} if TOKEN else {}
