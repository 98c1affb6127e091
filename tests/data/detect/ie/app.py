from flask import Flask, request
import subprocess

app = Flask(__name__)

@app.route("/ping")
def ping():
    host = request.args.get("host")
    target = host
    line = "ping -c 1 " + target
    return subprocess.check_output(line, shell=True)
