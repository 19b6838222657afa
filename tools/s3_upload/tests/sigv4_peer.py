"""Signature V4 of S3 requests as botocore computes it, for the tests.

As a program: reads a JSON array of requests on standard input
({"method", "url", "headers", "body" (latin-1 text), "region", "access",
"secret", "date", "signPayload", "key"}) and prints a JSON array of
{"authorization", "payload", "encodedKey"}.
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials
from botocore.utils import percent_encode


def authorization(method, url, headers, body, region, access, secret, date, sign_payload=True):
    """The Authorization value and the payload hash botocore gives the request.
    headers must not hold x-amz-content-sha256: botocore works it out."""
    request = AWSRequest(method=method, url=url, headers=dict(headers), data=body)
    # The explicit setting, as a client configured with it would sign.
    request.context['client_config'] = Config(s3={'payload_signing_enabled': sign_payload})
    payload = S3SigV4Auth(Credentials(access, secret), 's3', region).payload(request)
    return signed_with_hash(method, url, headers, region, access, secret, date, payload), payload


def signed_with_hash(method, url, headers, region, access, secret, date, payload_hash):
    """The Authorization value of a request that claims the payload hash."""
    request = AWSRequest(method=method, url=url, headers=dict(headers))
    request.headers['X-Amz-Content-SHA256'] = payload_hash
    request.context['timestamp'] = date
    auth = S3SigV4Auth(Credentials(access, secret), 's3', region)
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    signed = auth.signed_headers(auth.headers_to_sign(request))
    return (f"AWS4-HMAC-SHA256 Credential={auth.scope(request)}, SignedHeaders={signed}, "
            f"Signature={signature}")


def main():
    answers = []
    for case in json.load(sys.stdin):
        value, payload = authorization(case["method"], case["url"], case["headers"],
                                       case["body"].encode("latin-1"), case["region"], case["access"],
                                       case["secret"], case["date"], case["signPayload"])
        answers.append({"authorization": value, "payload": payload,
                        "encodedKey": percent_encode(case["key"], safe="/~")})
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
