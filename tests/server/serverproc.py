"""Starting and stopping mivolo-server for the tests: a real process on a
free port of 127.0.0.1, told by its first line of output."""

import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BUILD_DIR = os.environ.get("ORVEL_BUILD_DIR", "")
MODEL_DIR = os.environ.get("ORVEL_NER_MODEL_DIR", "")
CORPUS_DIR = os.environ.get("ORVEL_CORPUS_DIR", "")


def program(name):
    return os.path.join(BUILD_DIR, name)


class Server:
    def __init__(self, *args, models=None):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [program("mivolo-server"), "--port", "0",
             "--models", models if models is not None else MODEL_DIR] + list(args),
            stdout=subprocess.PIPE, stderr=self.stderr)
        # The sanitizer build loads its models slowly.
        ready, _, _ = select.select([self.process.stdout], [], [], 300)
        line = self.process.stdout.readline().decode() if ready else ""
        found = re.match(r"Listening on http://127\.0\.0\.1:(\d+)/$", line.strip())
        if not found:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("mivolo-server did not start: %r %s" % (line, self.log()))
        self.port = int(found.group(1))
        self.url = "http://127.0.0.1:%d" % self.port

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body bytes) of one request."""
        data = body
        if isinstance(body, (dict, list)):
            data = json.dumps(body, ensure_ascii=False).encode()
        elif isinstance(body, str):
            data = body.encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers=headers or {"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def post(self, path, body):
        status, _, data = self.request("POST", path, body)
        return status, json.loads(data)

    def stop(self, sig=signal.SIGTERM):
        """The exit status after `sig`."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=120)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
        return code


def dev_text(standard, sentences):
    """The first sentences of a standard's dev corpus as lines of text."""
    lines, line = [], []
    with open(os.path.join(CORPUS_DIR, standard, "dev.bio"), encoding="utf-8") as f:
        for row in f:
            row = row.rstrip("\n")
            if not row:
                if line:
                    lines.append("".join(line))
                    line = []
                    if len(lines) == sentences:
                        break
                continue
            line.append(row.split(" ")[0])
    if line and len(lines) < sentences:
        lines.append("".join(line))
    return "\n".join(lines) + "\n"


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
