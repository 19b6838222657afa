"""A stand-in for iconik's REST API and its storage, for the check-in tests.

    iconik_test_server.py RECORD UPLOAD CERT KEY [ANSWERS]

listens with TLS on 127.0.0.1 and prints its port. Every request is appended
to RECORD (a JSON array, rewritten after each request) as {"step", "method",
"path", "version", "headers" ([name, value] pairs in order), "body"}; the
body of the storage PUT is written to UPLOAD instead. ANSWERS (JSON) replaces
the answer of a step: {"<step>": {"status": N, "body": "text",
"headers": {...}, "truncate": bool, "endless": bool, "append_to": "path"}};
"truncate" announces 100 bytes more than it sends, "endless" sends blanks
until the client goes away, "append_to" adds a byte to that file before the
step is answered; "{port}" in a body or header stands for the port. Steps:
login, multidomain, asset, format, file_set, file, start, put, close,
keyframes.
"""
import http.server
import json
import os
import re
import ssl
import sys

record_path, upload_path, cert, key = sys.argv[1:5]
overrides = json.loads(sys.argv[5]) if len(sys.argv) > 5 else {}
ANSWERS = {
    "login": {"body": '{"app_id": "app-1", "token": "token-1"}'},
    "multidomain": {"body": '{"app_id": "app-2", "token": "token-2"}'},
    "asset": {"body": '{"id": "asset-1", "title": "x"}', "status": 201},
    "format": {"body": '{"id": "format-1"}', "status": 201},
    "file_set": {"body": '{"storage_id": "storage-1", "id": "set-1"}', "status": 201},
    "file": {"body": '{"upload_method": "POST", "upload_url": '
                     '"https://127.0.0.1:{port}/upload/session?name=clip", "id": "file-1"}', "status": 201},
    "start": {"body": "", "headers": {"Location": "https://127.0.0.1:{port}/upload/data?upload_id=u-1"}},
    "put": {"body": "{}"},
    "close": {"body": "{}"},
    "keyframes": {"body": "{}", "status": 202},
}
STEPS = [
    ("login", r"/API/auth/v1/auth/simple/login/$"),
    ("multidomain", r"/API/auth/v1/auth/multidomain/login/$"),
    ("asset", r"/API/assets/v1/assets/\?apply_default_acls=true$"),
    ("format", r"/API/files/v1/assets/[^/]+/formats/$"),
    ("file_set", r"/API/files/v1/assets/[^/]+/file_sets/$"),
    ("keyframes", r"/API/files/v1/assets/[^/]+/files/[^/]+/keyframes/$"),
    ("close", r"/API/files/v1/assets/[^/]+/files/[^/]+/$"),
    ("file", r"/API/files/v1/assets/[^/]+/files/$"),
    ("start", r"/upload/session"),
    ("put", r"/upload/data"),
]
records = []


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def handle_any(self):
        step = next((s for s, pattern in STEPS if re.match(pattern, self.path)), "unknown")
        length = int(self.headers.get("Content-Length", "0"))
        entry = {"step": step, "method": self.command, "path": self.path, "version": self.request_version,
                 "headers": [[n, v] for n, v in self.headers.items()]}
        if step == "put":
            with open(upload_path, "wb") as out:
                while length:
                    piece = self.rfile.read(min(length, 1 << 20))
                    if not piece:
                        break
                    out.write(piece)
                    length -= len(piece)
        else:
            entry["body"] = self.rfile.read(length).decode("utf-8", "replace")
        records.append(entry)
        with open(record_path + ".part", "w") as out:
            json.dump(records, out)
        os.replace(record_path + ".part", record_path)

        answer = dict(ANSWERS.get(step, {"status": 404, "body": ""}))
        answer.update(overrides.get(step, {}))
        port = str(self.server.server_address[1])
        if answer.get("append_to"):
            with open(answer["append_to"], "ab") as out:
                out.write(b"x")
        body = answer.get("body", "").replace("{port}", port).encode()
        if answer.get("endless"):
            self.send_response(answer.get("status", 200))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value.replace("{port}", port))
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
        if answer.get("truncate"):
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        self.send_response(answer.get("status", 200))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value.replace("{port}", port))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(record_path, "w") as out:
    json.dump([], out)
print(server.server_address[1], flush=True)
server.serve_forever()
