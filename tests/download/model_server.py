#!/usr/bin/env python3
"""A model server for the downloader's tests, on 127.0.0.1 only.

Serves the files of --root by the last part of the request path. What each request gets is
read from --scenario (JSON, read afresh per request): {"steps": [step, ...], "then": step};
request n gets steps[n], and every request after them gets "then"; a scenario with a new
"id" counts its requests from 0 again. A step is an object:
  {"kind": "serve"}              honours Range (206 with a correct Content-Range)
  {"kind": "ignore_range"}       200 and the whole file
  {"kind": "wrong_range"}        206 with "bytes 0-..." and the whole file
  {"kind": "status", "code": N}  N with a short body
  {"kind": "drop", "after": N}   the full length announced, N bytes of the answer, then closed
  {"kind": "extra", "bytes": N}  the answer followed by N bytes more
  {"kind": "slow", "chunk": N}   the answer in N-byte pieces, 50 ms apart
  {"kind": "redirect", "to": U}  302 to the URL U
Each request is appended to --log as one JSON line: path, range, via and user agent.
The port is printed on the first line of standard output.
"""
import argparse
import json
import os
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
count_lock = threading.Lock()
request_count = [0]
scenario_id = [None]


def next_step():
    with open(args.scenario) as f:
        scenario = json.load(f)
    with count_lock:
        if scenario.get("id") != scenario_id[0]:
            # A new scenario starts its steps again.
            scenario_id[0] = scenario.get("id")
            request_count[0] = 0
        n = request_count[0]
        request_count[0] += 1
    steps = scenario.get("steps", [])
    return steps[n] if n < len(steps) else scenario.get("then", {"kind": "serve"})


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        rng = self.headers.get("Range")
        with open(args.log, "a") as log:
            log.write(json.dumps({"path": self.path, "range": rng,
                                  "via": self.headers.get("Via"),
                                  "agent": self.headers.get("User-Agent")}) + "\n")
        step = next_step()
        kind = step.get("kind", "serve")
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", step["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "status":
            body = b"no\n"
            self.send_response(step["code"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        name = os.path.basename(self.path)
        try:
            with open(os.path.join(args.root, name), "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        start = 0
        if rng and rng.startswith("bytes=") and rng.endswith("-") and kind != "ignore_range":
            start = int(rng[6:-1])
        if kind == "wrong_range" and rng:
            self.send_response(206)
            self.send_header("Content-Range", "bytes 0-%d/%d" % (len(data) - 1, len(data)))
            body = data
        elif start > 0:
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            body = data[start:]
        else:
            self.send_response(200)
            body = data
        if kind == "extra":
            body = body + b"x" * step["bytes"]
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind == "drop":
            self.wfile.write(body[:step["after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "slow":
            piece = step["chunk"]
            for i in range(0, len(body), piece):
                self.wfile.write(body[i:i + piece])
                self.wfile.flush()
                time.sleep(0.05)
            return
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that goes away midway is part of the tests, not a fault.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--log", required=True)
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
