#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the update checker's tests.

update_server.py CERT KEY: serves the answers of CASES by path over HTTPS
(and over plain HTTP on a second port, for the redirect case), prints
"PORT <n>" once it listens and "REQ <path>" for every request, and exits
when its standard input closes (the test ends).
"""
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

PLAIN_PORT = [0]
NEWER = {"version": "0.9.3", "download": "https://example.org/get"}
CASES = {
    "/newer": (200, json.dumps(NEWER)),
    "/equal": (200, json.dumps({"version": "0.9.2"})),
    "/v0.9.2.0": (200, json.dumps({"version": "0.9.2.0"})),
    "/v0.9.10": (200, json.dumps({"version": "0.9.10", "download": "https://example.org/get"})),
    "/v0.10": (200, json.dumps({"version": "0.10", "download": "https://example.org/get"})),
    "/v0.9": (200, json.dumps({"version": "0.9"})),
    "/beta": (200, json.dumps({"version": "1.0-beta", "download": "https://example.org/get"})),
    "/letter": (200, json.dumps({"version": "v1.0"})),
    "/error-newer": (503, json.dumps(NEWER)),
    "/nonjson": (200, "<html>maintenance</html>"),
    "/array": (200, json.dumps(["0.9.3"])),
    "/no-version": (200, json.dumps({"download": "https://example.org/get"})),
    "/empty-version": (200, json.dumps({"version": ""})),
    "/no-download": (200, json.dumps({"version": "1.0"})),
    "/file-download": (200, json.dumps({"version": "1.0", "download": "file:///etc/passwd"})),
    "/ftp-download": (200, json.dumps({"version": "1.0", "download": "ftp://example.org/get"})),
    "/hostless-download": (200, json.dumps({"version": "1.0", "download": "https:get"})),
    "/big": (200, json.dumps({"version": "1.0", "pad": "x" * 300000})),
    "/empty-body": (200, ""),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        print("REQ", self.path, self.headers.get("User-Agent", ""), flush=True)
        port = self.server.server_address[1]
        plain_port = PLAIN_PORT[0]
        if self.path == "/hang":
            time.sleep(60)
            return
        if self.path in ("/redirect-https", "/redirect-http"):
            # The plain one leads to a real plain-HTTP server with the same
            # answers, so only the client's refusal keeps it from being read.
            target = f"https://127.0.0.1:{port}" if self.path.endswith("https") else f"http://127.0.0.1:{plain_port}"
            self.send_response(302)
            self.send_header("Location", f"{target}/newer")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status, body = CASES.get(self.path, (404, ""))
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    plain = Server(("127.0.0.1", 0), Handler)
    PLAIN_PORT[0] = plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
