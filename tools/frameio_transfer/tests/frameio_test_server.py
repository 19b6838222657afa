"""A stand-in for Frame.io's API (v2) and its upload and media storage, for
the transfer tests.

    frameio_test_server.py RECORD STORE CERT KEY ROUTES

listens with TLS on two ports of 127.0.0.1, the API's and the storage's, and
prints "API_PORT STORAGE_PORT". ROUTES is a JSON file: {"METHOD /path":
{"status": N, "body": "text", "truncate": bool, "endless": bool, "chunked":
bool}} ("truncate" announces 100 bytes more than it sends, or with
"chunked" leaves out the last chunk; "endless" sends blanks until the
client goes away; "chunked" sends the body as one chunk); "{storage}" in a body
stands for https://127.0.0.1:STORAGE_PORT and "{api}" for the API's address.
Storage answers every "PUT /upload/<n>" by writing the body to STORE/<n>,
and "GET /media/<name>" with the bytes of STORE/media/<name>, unless ROUTES
names that request; a PUT route with "discard": true reads the body and
keeps nothing. A route with "grow": PATH appends one byte to the file at
PATH before it answers (a source written to while it is sent). Every request is appended to RECORD (JSON array) as
{"host": "api" | "storage", "method", "path", "headers" (pairs), "body"}.
"""
import http.server
import json
import os
import shutil
import ssl
import sys
import threading

record_path, store, cert, key, routes_path = sys.argv[1:6]
with open(routes_path) as f:
    routes = json.load(f)
records = []
lock = threading.Lock()
ports = {}


def make_handler(role):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def __getattr__(self, name):
            if name.startswith("do_"):
                return self.handle_any
            raise AttributeError(name)

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            entry = {"host": role, "method": self.command, "path": self.path,
                     "headers": [[n, v] for n, v in self.headers.items()]}
            route = routes.get(self.command + " " + self.path)
            media = None
            if role == "storage" and self.command == "PUT" and (route is None or route.get("discard")):
                keep = route is None
                out = open(os.path.join(store, self.path.rsplit("/", 1)[1]), "wb") if keep else None
                left = length
                while left:
                    piece = self.rfile.read(min(left, 1 << 20))
                    if not piece:
                        break
                    if out:
                        out.write(piece)
                    left -= len(piece)
                if out:
                    out.close()
                entry["body"] = str(length - left)
                route = {"status": 200, "body": ""}
            else:
                entry["body"] = (self.rfile.read(length) if length else b"").decode("utf-8", "replace")
            if role == "storage" and self.command == "GET" and route is None:
                media = os.path.join(store, "media", self.path.rsplit("/", 1)[1])
            with lock:
                records.append(entry)
                with open(record_path + ".part", "w") as out:
                    json.dump(records, out)
                os.replace(record_path + ".part", record_path)
            if media:
                self.send_response(200)
                self.send_header("Content-Length", str(os.path.getsize(media)))
                self.end_headers()
                with open(media, "rb") as f:
                    shutil.copyfileobj(f, self.wfile, 1 << 20)
                return
            if route is None:
                route = {"status": 404, "body": "{}"}
            if route.get("grow"):
                with open(route["grow"], "ab") as grown:
                    grown.write(b"+")
            payload = (route.get("body", "").replace("{storage}", f"https://127.0.0.1:{ports['storage']}")
                       .replace("{api}", f"https://127.0.0.1:{ports['api']}").encode())
            if route.get("endless"):
                self.send_response(route.get("status", 200))
                self.send_header("Content-Length", str(1 << 40))
                self.end_headers()
                block = b" " * (1 << 16)
                try:
                    while True:
                        self.wfile.write(block)
                except OSError:
                    pass
                self.close_connection = True
                return
            if route.get("chunked"):
                self.send_response(route.get("status", 200))
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"%x\r\n" % len(payload) + payload + b"\r\n")
                if route.get("truncate"):
                    self.close_connection = True
                else:
                    self.wfile.write(b"0\r\n\r\n")
                return
            self.send_response(route.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload) + (100 if route.get("truncate") else 0)))
            self.end_headers()
            self.wfile.write(payload)
            if route.get("truncate"):
                self.close_connection = True
    return Handler


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
servers = []
for role in ("api", "storage"):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(role))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    ports[role] = server.server_address[1]
    servers.append(server)
with open(record_path, "w") as out:
    json.dump([], out)
for server in servers[1:]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
print(ports["api"], ports["storage"], flush=True)
servers[0].serve_forever()
