import os

local = os.getenv("LOCALAPPDATA")
paths = {
    "chrome": local + "\\Google\\Chrome\\User Data\\Default",
    "edge": local + "\\Microsoft\\Edge\\User Data\\Default",
}
