"""A stand-in for the Interplay Assets web service, for the check-in tests.

    interplay_test_server.py RECORD AAF MODE [CERT KEY]

prints its port on a line of its own once it listens (with TLS when CERT and
KEY are given), and for each POST writes RECORD (JSON: what it checked of the
request) and RECORD.xml (the request body), then answers as MODE says:
  ok       a CheckInAAFResponse
  errors   a CheckInAAFResponse that lists an error
  fault    a SOAP fault, HTTP 500
  nobody   an envelope whose body is empty, HTTP 200
  ok400    the CheckInAAFResponse of "ok", HTTP 400
  ok500    the CheckInAAFResponse of "ok", HTTP 500
  http500  HTTP 500 with a text body
  404      HTTP 404
  continue the answer of "ok" after an interim "100 Continue"
  202      HTTP 202 without a body
  huge     a CheckInAAFResponse of 64 MiB; RECORD.sent then says "whole" when
           all of it went out, "cut" when the client hung up first
"""
import base64
import http.server
import json
import os
import ssl
import sys
import xml.etree.ElementTree as ET

record_path, aaf_path, mode = sys.argv[1:4]
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
TYPES = "http://avid.com/interplay/ws/assets/types"
OK_ANSWER = ("<ns3:CheckInAAFResponse><ns3:InterplayURI>interplay://ws/clip</ns3:InterplayURI>"
             "</ns3:CheckInAAFResponse>")
ANSWERS = {
    "ok": (200, OK_ANSWER),
    "errors": (200, "<ns3:CheckInAAFResponse><ns3:Errors><ns3:Error><ns3:Code>42</ns3:Code>"
                    "<ns3:Message>folder is locked</ns3:Message></ns3:Error></ns3:Errors>"
                    "</ns3:CheckInAAFResponse>"),
    "nobody": (200, ""),
    "ok400": (400, OK_ANSWER),
    "ok500": (500, OK_ANSWER),
    "fault": (500, "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                   "<faultstring>check-in refused</faultstring></SOAP-ENV:Fault>"),
}


def text(element, path):
    found = element.find(path)
    return None if found is None else (found.text or "")


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"path": self.path, "version": self.request_version,
                  "soapAction": self.headers.get("SOAPAction"),
                  "contentType": self.headers.get("Content-Type")}
        try:
            root = ET.fromstring(body)
            credentials = root.find(f"{{{ENV}}}Header/{{{TYPES}}}UserCredentials")
            check_in = root.find(f"{{{ENV}}}Body/{{{TYPES}}}CheckInAAF")
            record.update({
                "envelope": root.tag == f"{{{ENV}}}Envelope",
                "mustUnderstand": credentials.get(f"{{{ENV}}}mustUnderstand"),
                "username": text(credentials, f"{{{TYPES}}}Username"),
                "password": text(credentials, f"{{{TYPES}}}Password"),
                "uri": text(check_in, f"{{{TYPES}}}InterplayURI"),
                "aafMatches": base64.b64decode(text(check_in, f"{{{TYPES}}}AAF")) == open(aaf_path, "rb").read(),
                "bodyChildren": [child.tag for child in check_in],
            })
        except Exception as error:  # the record says what could not be read
            record["error"] = repr(error)
        with open(record_path + ".xml", "wb") as out:
            out.write(body)
        with open(record_path + ".part", "w") as out:
            json.dump(record, out)
        os.replace(record_path + ".part", record_path)

        if mode == "continue":
            self.send_response_only(100)
            self.end_headers()
        if mode in ANSWERS or mode == "continue":
            status, inner = ANSWERS["ok" if mode == "continue" else mode]
            payload = (f'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="{ENV}" '
                       f'xmlns:ns3="{TYPES}"><SOAP-ENV:Body>{inner}</SOAP-ENV:Body></SOAP-ENV:Envelope>').encode()
            kind = "text/xml; charset=utf-8"
        elif mode == "202":
            status, payload, kind = 202, b"", "text/plain"
        else:
            status = 500 if mode == "http500" else 404
            payload, kind = b"service broken", "text/plain"
        if mode == "huge":
            status, kind = 200, "text/xml; charset=utf-8"
            payload = (f'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="{ENV}" '
                       f'xmlns:ns3="{TYPES}"><SOAP-ENV:Body><ns3:CheckInAAFResponse><ns3:InterplayURI>'
                       + "A" * (64 << 20) +
                       '</ns3:InterplayURI></ns3:CheckInAAFResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>').encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(payload)
            self.wfile.flush()
            sent = "whole"
        except OSError:
            sent = "cut"
        if mode == "huge":
            with open(record_path + ".sent", "w") as out:
                out.write(sent)


server = http.server.HTTPServer(("127.0.0.1", 0), Service)
if len(sys.argv) > 5:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
