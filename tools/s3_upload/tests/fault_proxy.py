"""An HTTP proxy for the upload tests that passes requests on to a service
and drops one of them.

    fault_proxy.py UPSTREAM_PORT PART RECORD

prints its port once it listens on 127.0.0.1 and forwards every request to
127.0.0.1:UPSTREAM_PORT unchanged (the Host header included), except the
first PUT of part PART of a multipart upload: that one is read whole and its
connection closed without an answer; RECORD is then written.
"""
import http.client
import http.server
import sys
import threading

upstream, part, record = int(sys.argv[1]), sys.argv[2], sys.argv[3]
dropped = threading.Event()
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding"}


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def forward(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if (self.command == "PUT" and f"partNumber={part}&" in self.path and not dropped.is_set()):
            dropped.set()
            with open(record, "w") as out:
                out.write(self.path)
            self.close_connection = True
            self.connection.shutdown(2)
            return
        connection = http.client.HTTPConnection("127.0.0.1", upstream, timeout=60)
        connection.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            if name.lower() not in HOP_BY_HOP:
                connection.putheader(name, value)
        connection.endheaders(body)
        answer = connection.getresponse()
        payload = answer.read()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        connection.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = forward


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
