#!/usr/bin/env python3
"""The reference server for scripts/bench: Python's ThreadingHTTPServer on 127.0.0.1 answering
GET /api/state with a fixed state document and POST /api/action with a fixed reply, HTTP/1.0
and one request per connection like the program. Usage: reference_server.py PORT STATE_FILE"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
with open(sys.argv[2], "rb") as f:
    STATE = f.read()
REPLY = b'{"ok":true,"error":null,"state":' + STATE + b"}"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def _json(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.split("?")[0] == "/api/state":
            self._json(STATE)
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(min(max(length, 0), 1000000))
        self._json(REPLY)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024

    def handle_error(self, request, client_address):
        pass  # a load tool that hangs up early is no news


Server(("127.0.0.1", PORT), Handler).serve_forever()
