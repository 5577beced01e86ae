#!/usr/bin/env python3
"""A proxy on loopback that asks every CONNECT for authentication and grants
none, writing each request's head to a log: it shows what credentials a
client offers. One port per challenge:

--basic PORT      asks for Basic only
--windows PORT    asks for Negotiate, NTLM or Basic
"""
import argparse
import http.server
import socketserver
import threading

CHALLENGES = {
    "basic": ['Basic realm="proxy"'],
    "windows": ["Negotiate", "NTLM", 'Basic realm="proxy"'],
}


def handler_for(challenge, log_path, log_lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def do_CONNECT(self):
            with log_lock, open(log_path, "a") as log:
                log.write("%s\n%s\n" % (self.requestline, self.headers.as_string().rstrip("\n")))
            self.send_response(407)
            for scheme in CHALLENGES[challenge]:
                self.send_header("Proxy-Authenticate", scheme)
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--basic", type=int, required=True)
    parser.add_argument("--windows", type=int, required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    log_lock = threading.Lock()
    servers = [Server(("127.0.0.1", port), handler_for(challenge, args.log, log_lock))
               for challenge, port in (("basic", args.basic), ("windows", args.windows))]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
