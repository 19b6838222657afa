"""An SMTP server for the mail report tests: aiosmtpd on 127.0.0.1 with TLS
from the first byte and the LOGIN authentication.

    smtp_test_server.py CERT KEY RECORD MODE

prints its port on a line of its own once it listens, and writes RECORD (JSON)
for every mail it accepts: the envelope, the commands it saw, the raw message
and what Python's email package reads from it. MODE:
  accept    take every mail
  badlogin  refuse every login (535)
  rcpt550   refuse every recipient (550)
  close     close the connection when the recipient is given
  stall     never answer DATA's end
  data554   refuse the message at DATA's end (554)
  data451   put the message off at DATA's end (451)
  flood     answer the first EHLO with 200 MB of continuation lines first
"""
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

cert, key, record_path, mode = sys.argv[1:5]
seen = {"ehlo": 0, "auth": []}


def authenticator(server, session, envelope, mechanism, auth_data):
    seen["auth"].append(mechanism)
    ok = (mode != "badlogin" and isinstance(auth_data, LoginPassword)
          and auth_data.login == b"reports@example.test" and auth_data.password == b"s\xc3\xa9cret 1")
    return AuthResult(success=ok)


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        seen["ehlo"] += 1
        if mode == "flood" and seen["ehlo"] == 1:
            chunk = "\r\n".join(["250-" + "x" * 1000] * 1000)
            for _ in range(200):
                await server.push(chunk)
        seen["ehloName"] = hostname
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if mode == "rcpt550":
            return "550 no such user"
        if mode == "close":
            server.transport.close()
            return "250 OK"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if mode == "stall":
            await asyncio.sleep(3600)
        if mode == "data554":
            return "554 5.6.0 message refused"
        if mode == "data451":
            return "451 4.3.0 try again later"
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = [p for p in message.walk() if not p.is_multipart()]
        text = parts[0]
        record = {
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "ehlo": seen["ehlo"],
            "ehloName": seen.get("ehloName"),
            "auth": seen["auth"],
            "raw": base64.b64encode(raw).decode(),
            "to": str(message["To"]),
            "from": str(message["From"]),
            "subject": str(message["Subject"]),
            "date": str(message["Date"]) if message["Date"] else None,
            "contentType": message.get_content_type(),
            "boundary": message.get_boundary(),
            "parts": len(parts),
            "textType": text.get_content_type(),
            "charset": text.get_content_charset(),
            "text": text.get_payload(decode=True).decode(text.get_content_charset() or "ascii"),
            "defects": len(message.defects) + sum(len(p.defects) for p in parts),
        }
        with open(record_path + ".part", "w") as out:
            json.dump(record, out)
        os.replace(record_path + ".part", record_path)
        return "250 Message accepted"


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), authenticator=authenticator, auth_require_tls=False,
                     hostname="smtp.test", enable_SMTPUTF8=False),
        "127.0.0.1", 0, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main())
