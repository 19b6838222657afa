"""A stand-in S3 service for the upload tests that checks every request
and keeps what it is told to.

    s3_sink.py RECORD MODE [STORE]

prints its port once it listens on 127.0.0.1. Every request's Signature V4
is recomputed with botocore (keys "AKTEST" / "sink secret", any region),
every PUT's Content-MD5 and, when signed, its payload hash are checked
against the body; a request that fails a check is answered 400 and counted
in RECORD's "errors". MODE:
  ok        answer as S3 does
  drop:N    the first PUT of part N is read and then its connection closed unanswered
  fail:N    every PUT of part N is answered 500
  fail-abort:N  as fail:N, and the first abort is answered 503
  bad-etag  every part is answered with an ETag that is not its MD5
  hostile:WHAT  one answer is malformed: "no-upload-id", "no-etag" (to PUTs),
            "complete-error" (200 with an <Error> body), "complete-cut" (the
            completion's answer broken off after its ETag), "complete-chunk-cut"
            (the same in chunks, the last chunk never sent), "huge" (a 2 MiB
            answer to the upload start), "control-id" (an id with a line feed)
  close-after-start  the connection that started a multipart upload is closed after its
            answer, which kept it alive, as a service closes an idle connection
  rewrite-source:PATH   the file PATH is written over (same size) when part 1 or a whole object arrives
  truncate-source:PATH  the file PATH is cut to half its size when part 1 or a whole object arrives
STORE, when given, is a folder: objects are written there under their key
(part files while an upload is open); without it bodies are discarded.
RECORD (JSON, rewritten after every request): "uploads" (ids still open),
"objects" ({key: size}), "parts" (parts accepted), "errors", "requests"
(method and query of each).
"""
import base64
import hashlib
import http.server
import json
import os
import re
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sigv4_peer import signed_with_hash  # noqa: E402

record_path, mode = sys.argv[1:3]
store = sys.argv[3] if len(sys.argv) > 3 else None
ACCESS, SECRET = "AKTEST", "sink secret"
lock = threading.RLock()
state = {"uploads": {}, "objects": {}, "parts": 0, "errors": [], "requests": []}
dropped = set()


def save():
    public = dict(state, uploads=sorted(state["uploads"]))
    with open(record_path + ".part", "w") as out:
        json.dump(public, out)
    os.replace(record_path + ".part", record_path)


def change_source():
    """The source written to as the modes "rewrite-source" and "truncate-source" say."""
    if not mode.startswith(("rewrite-source:", "truncate-source:")):
        return
    kind, source = mode.split(":", 1)
    with open(source, "r+b") as out:
        if kind == "rewrite-source":
            out.write(b"\0" * min(1 << 20, os.path.getsize(source)))
        else:
            out.truncate(os.path.getsize(source) // 2)


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", etag=None):
        self.send_response(status)
        if etag:
            self.send_header("ETag", etag)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, text):
        with lock:
            state["errors"].append(text)
            save()
        self.answer(400, f"<Error><Code>Refused</Code><Message>{text}</Message></Error>".encode())

    def body(self):
        """Reads the body in pieces: its MD5, SHA-256, size, and the bytes when kept."""
        left = int(self.headers.get("Content-Length", "0"))
        md5, sha, size, kept = hashlib.md5(), hashlib.sha256(), left, []
        while left:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                raise ConnectionError("body cut short")
            md5.update(piece)
            sha.update(piece)
            if store is not None or self.command != "PUT":
                kept.append(piece)
            left -= len(piece)
        return md5.digest(), sha.hexdigest(), size, b"".join(kept)

    def check_signature(self, payload_hash):
        given = self.headers.get("Authorization", "")
        found = re.match(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, "
                         r"SignedHeaders=([a-z0-9;-]+), Signature=[0-9a-f]{64}$", given)
        if not found or found.group(1) != ACCESS:
            return "no Signature V4 of the test key"
        names = found.group(4).split(";")
        headers = {n: self.headers.get(n, "") for n in names if n != "x-amz-content-sha256"}
        if "x-amz-content-sha256" not in names or "host" not in names or "x-amz-date" not in names:
            return "host, date or payload hash not signed"
        claimed = self.headers.get("x-amz-content-sha256")
        if claimed != "UNSIGNED-PAYLOAD" and claimed != payload_hash:
            return "payload hash does not match the body"
        url = "http://" + self.headers["host"] + self.path
        expected = signed_with_hash(self.command, url, headers, found.group(3), ACCESS, SECRET,
                                    self.headers["x-amz-date"], claimed)
        return None if expected == given else "signature does not match"

    def handle_any(self):
        split = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        key = urllib.parse.unquote(split.path.lstrip("/"))
        try:
            md5, sha, size, data = self.body()
        except ConnectionError:
            return
        with lock:
            state["requests"].append(self.command + " " + split.query)
        problem = self.check_signature(sha)
        if problem:
            return self.refuse(problem)
        handler = getattr(self, "on_" + self.command.lower(), None)
        handler(key, query, md5, size, data)

    do_PUT = do_POST = do_DELETE = do_GET = handle_any

    def on_put(self, key, query, md5, size, data):
        sent = self.headers.get("Content-MD5")
        if sent is None or base64.b64decode(sent) != md5:
            return self.refuse("Content-MD5 does not match the body")
        etag = '"' + md5.hex() + '"'
        if mode == "hostile:no-etag":
            return self.answer(200)
        if "uploadId" not in query:
            change_source()
            with lock:
                state["objects"][key] = size
                save()
            if store is not None:
                path = os.path.join(store, key)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(data)
            return self.answer(200, etag=etag)
        upload, part = query["uploadId"], int(query["partNumber"])
        if part == 1:
            change_source()
        if mode in (f"fail:{part}", f"fail-abort:{part}"):
            return self.answer(500, b"<Error><Code>InternalError</Code></Error>")
        if mode == f"drop:{part}" and part not in dropped:
            dropped.add(part)
            self.close_connection = True
            self.connection.shutdown(2)
            return
        with lock:
            if upload not in state["uploads"]:
                return self.refuse("no such upload")
            state["uploads"][upload][part] = (etag, size)
            state["parts"] += 1
            save()
        if store is not None:
            with open(os.path.join(store, upload + "." + str(part)), "wb") as out:
                out.write(data)
        self.answer(200, etag='"' + "0" * 32 + '"' if mode == "bad-etag" else etag)

    def on_post(self, key, query, md5, size, data):
        if "uploads" in query:
            if mode == "hostile:no-upload-id":
                return self.answer(200, b"<InitiateMultipartUploadResult></InitiateMultipartUploadResult>")
            if mode == "hostile:huge":
                return self.answer(200, b"<UploadId>" + b"x" * (2 << 20) + b"</UploadId>")
            if mode == "hostile:control-id":
                return self.answer(200, b"<UploadId>a&#10;b</UploadId>")
            upload = uuid.uuid4().hex
            with lock:
                state["uploads"][upload] = {}
                save()
            if mode == "close-after-start":
                self.close_connection = True
            return self.answer(200, f"<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                                    f"<UploadId>{upload}</UploadId></InitiateMultipartUploadResult>".encode())
        upload = query.get("uploadId")
        if mode == "hostile:complete-error":
            return self.answer(200, b"<Error><Code>InternalError</Code><Message>try again</Message></Error>")
        if mode == "hostile:complete-chunk-cut":
            body = b"<CompleteMultipartUploadResult><ETag>&quot;" + b"1" * 32 + b"-3&quot;</ETag>"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if mode == "hostile:complete-cut":
            body = b"<CompleteMultipartUploadResult><ETag>&quot;" + b"1" * 32 + b"-3&quot;</ETag>"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 40))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        listed = [(int(n), t.replace("&quot;", '"')) for n, t in
                  re.findall(r"<Part><PartNumber>(\d+)</PartNumber><ETag>([^<]*)</ETag></Part>", data.decode()
                             if data else "")]
        with lock:
            parts = state["uploads"].get(upload)
            if parts is None:
                return self.refuse("no such upload")
            numbers = [n for n, _ in listed]
            if numbers != list(range(1, len(parts) + 1)) or any(parts[n][0] != t for n, t in listed):
                return self.refuse("the part list is not the parts sent")
            sizes = [parts[n][1] for n in numbers]
            if any(s < 5 << 20 for s in sizes[:-1]):
                return self.refuse("a part other than the last is below 5 MiB")
            del state["uploads"][upload]
            state["objects"][key] = sum(sizes)
            save()
        if store is not None:
            path = os.path.join(store, key)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                for n in numbers:
                    piece = os.path.join(store, upload + "." + str(n))
                    with open(piece, "rb") as part:
                        out.write(part.read())
                    os.remove(piece)
        if mode.startswith("slow-complete:"):
            time.sleep(int(mode.split(":")[1]) / 1000)
        self.answer(200, b"<CompleteMultipartUploadResult><ETag>&quot;" + b"1" * 32 +
                    f"-{len(numbers)}&quot;</ETag></CompleteMultipartUploadResult>".encode())

    def on_delete(self, key, query, md5, size, data):
        if mode.startswith("fail-abort:") and "abort refused" not in dropped:
            dropped.add("abort refused")
            return self.answer(503, b"<Error><Code>SlowDown</Code></Error>")
        with lock:
            state["uploads"].pop(query.get("uploadId"), None)
            save()
        self.answer(204)

    def on_get(self, key, query, md5, size, data):
        self.answer(405)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
server.daemon_threads = True
save()
print(server.server_address[1], flush=True)
server.serve_forever()
