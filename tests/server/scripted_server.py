#!/usr/bin/env python3
"""An HTTPS server on loopback that misbehaves on purpose, one path per fault:

/no-length   200 with no Content-Length: the body comes in chunks
/drop        announces 1 MiB, sends 64 KiB and drops the connection
/stall       announces 1 MiB, sends 10 bytes and then sends nothing for a minute
/serve/TOKEN a file of --www, with Range and If-Range, faulty as the query says
             (each TOKEN counts its own requests and logs them to --log-dir):
  file=NAME           the file under files/ (first version)
  then=NAME           the file served from the second body on (second version)
  redirect=URL        every request is sent on to URL with a 302 (the installer's
                      download to a server that fails in its own way)
  status=503,502      the first requests get these statuses and no file
  retry-after=3       those statuses ask for a wait of 3 s; date:3 gives it as an
                      HTTP date 3 s ahead (rounded up to the second)
  silent=2            the first 2 bodies after them send their headers and then
                      nothing, until the client leaves (at most 10 minutes)
  silent-at=1,3       the same for the bodies of these places (0 the first)
  cut=65536,0         the following bodies each send this many bytes and drop
  validator=etag,last-modified  what each version sends (also weak-etag, none)
  ranges=ignore       every body is the whole file with 200
  ranges=nosuffix     a range of the last N bytes gets the whole file with 200
  ranges=misplaced    a 206 that starts at the first byte, whatever was asked
  length=none         no Content-Length, no chunks: the body ends at the close
  length=rest         the same for a 206 only
  length=chunked      no Content-Length: the body comes in chunks
  close=notify        a body without a length ends with a TLS close_notify, and
                      the TCP connection stays open until the client leaves
  pace=MS             a pause of MS milliseconds after every 64 KiB
  rate=MB             the body goes out at MB megabytes (10^6 bytes) a second
  hold=N              the first body sends its first N bytes, logs "held" to
                      TOKEN.held.log, and sends the rest only once a file
                      TOKEN.release is in --log-dir (or the client left: then
                      nothing more), at most 2 minutes later
  reset-handshake=N   after each cut, the next N connections to this server are
                      reset during their TLS handshake (handshake-faults.log:
                      "TOKEN reset at hello")
  close-handshake=N   the same, closed (FIN) instead of reset
  handshake-at=WHEN   the moment of those faults: accept (as soon as the server
                      accepts the connection, before it reads anything), hello
                      (after the client's first message, the default) or
                      middle (after half of the server's first answer)
  refuse-handshake=N  after each cut, the next N connections get a malformed
                      TLS message for an answer, and stay open until the
                      client leaves: a handshake that the client's TLS layer
                      refuses over a connection that is not lost
             Ranges may be "bytes=A-", "bytes=A-B" or "bytes=-N". A request for
             the file's tail alone ("bytes=-N" or "bytes=A-B", honoured where there is a file)
             meets none of the faults and counts for none of the lists above. If-None-Match
             and If-Modified-Since get a 304 when they match. Besides TOKEN.log
             (what was asked), TOKEN.sent.log tells what went out:
             "STATUS BYTES" of body sent, with "cut" or "silent" after it;
             TOKEN.times.log when each body's first and last bytes went
             ("FIRST LAST", seconds of a monotonic clock; tails not).
/download/download/Marlowvane.zip  (through nginx) the installer's download,
             with the query and token=TOKEN in www/download/download/faults
With --then-certificate, every connection after the first presents that
certificate instead: a server that changes its certificate between attempts.
"""
import argparse
import email.utils
import http.server
import itertools
import math
import os
import select
import socket
import ssl
import struct
import threading
import time
import urllib.parse

NO_LENGTH_BODY = os.urandom(300 * 1024)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/serve/"):
            return self.serve(path[len("/serve/"):], urllib.parse.parse_qs(self.path.partition("?")[2]))
        if path == "/download/download/Marlowvane.zip":
            return self.serve_installer_download()
        faults = {"/no-length": self.no_length, "/drop": self.drop, "/stall": self.stall}
        faults.get(path, self.not_found)()

    # The installer's download, through nginx while www/download/download/faults
    # exists; that file holds the query, with the token as token=TOKEN.
    def serve_installer_download(self):
        folder = os.path.join(self.server.www, "download", "download")
        with open(os.path.join(folder, "faults")) as faults:
            query = urllib.parse.parse_qs(faults.read().strip())
        self.serve(query["token"][0], query, os.path.join(folder, "Marlowvane.zip"))

    def serve(self, token, query, first_path=None):
        option = lambda name, default="": query.get(name, [default])[0]
        numbers = lambda name: [int(n) for n in option(name).split(",") if n]
        tail_only = self.asks_for_tail(option("ranges")) and (option("file") or first_path)
        index = self.server.count_request(token, "range=%s if-range=%s" % (
            self.headers.get("Range", "-"), self.headers.get("If-Range", "-")), counted=not tail_only)
        self.sent_log = os.path.basename(token) + ".sent"
        if option("redirect"):
            self.send_response(302)
            self.send_header("Location", option("redirect"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return self.log_sent(302, 0)
        if tail_only:
            # The version of the file that the next body would be.
            index = max(index - len(numbers("status")), 0)
            query = {name: values for name, values in query.items() if name in ("file", "then", "validator")}
        statuses = numbers("status")
        if index < len(statuses):
            return self.send_status(statuses[index], option("retry-after"))
        index -= len(statuses)
        version = 2 if option("then") and index >= 1 else 1
        name = option("then") if version == 2 else option("file")
        path = os.path.join(self.server.www, "files", os.path.basename(name))
        if version == 1 and first_path:
            path = first_path
        validators = self.validators(token, version, option("validator", "etag,last-modified").split(","))
        if self.not_modified(validators):
            self.send_response(304)
            for header, value in validators:
                self.send_header(header, value)
            self.end_headers()
            return self.log_sent(304, 0)
        size = os.path.getsize(path)
        start, end = self.range_asked(validators, option("ranges"), size)
        cuts = numbers("cut")
        cut = cuts[index] if index < len(cuts) else None
        partial = (start, end) != (0, size - 1) or self.range_honoured
        self.send_response(206 if partial else 200)
        if option("ranges") == "misplaced":
            start = 0
        chunked = option("length") == "chunked"
        without_length = option("length") == "none" or (option("length") == "rest" and partial)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif without_length:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(end + 1 - start))
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        for header, value in validators:
            self.send_header(header, value)
        self.end_headers()
        if index < int(option("silent", "0")) or index in numbers("silent-at"):
            self.wfile.flush()
            self.close_connection = True
            self.wait_for_client_to_leave()
            return self.log_sent(206 if partial else 200, 0, "silent")
        count = end + 1 - start if cut is None else min(cut, end + 1 - start)
        held = min(int(option("hold", "-1")), count) if index == 0 and not tail_only else -1
        if held >= 0:
            self.send_file(path, start, held, int(option("pace", "0")), chunked=chunked, last=False)
            self.server.log(os.path.basename(token) + ".held", "held")
            if not self.wait_for_release(token):
                self.close_connection = True
                return self.log_sent(206 if partial else 200, held, "held")
        sent = count
        if held >= 0:
            start, count = start + held, count - held
        first, last = self.send_file(path, start, count, int(option("pace", "0")), float(option("rate", "0")), chunked)
        if not tail_only:
            self.server.log(os.path.basename(token) + ".times", "%.6f %.6f" % (first, last))
        self.log_sent(206 if partial else 200, sent, "" if cut is None else "cut")
        if without_length and option("close") == "notify":
            self.close_connection = True
            self.connection = self.connection.unwrap()
            return self.wait_for_client_to_leave()
        if cut is not None:
            moment, name = option("handshake-at", "hello"), os.path.basename(token)
            self.server.arm_handshake_faults((name, "reset", moment), int(option("reset-handshake", "0")))
            self.server.arm_handshake_faults((name, "close", moment), int(option("close-handshake", "0")))
            self.server.arm_handshake_faults((name, "refuse", "hello"), int(option("refuse-handshake", "0")))
            self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = cut is not None or without_length

    def log_sent(self, status, count, how=""):
        self.server.log(self.sent_log, ("%d %d %s" % (status, count, how)).strip())

    def not_modified(self, validators):
        values = dict(validators)
        if "If-None-Match" in self.headers:
            return self.headers["If-None-Match"] == values.get("ETag")
        return "If-Modified-Since" in self.headers and self.headers["If-Modified-Since"] == values.get("Last-Modified")

    def wait_for_client_to_leave(self):
        wait_for_peer_to_leave(self.connection)

    # True once TOKEN.release exists; False when the client left first.
    def wait_for_release(self, token):
        release = os.path.join(self.server.log_dir, os.path.basename(token) + ".release")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not os.path.exists(release):
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            try:
                if readable and not self.connection.recv(1024):
                    return False
            except (OSError, ssl.SSLError):
                return False
        return os.path.exists(release)

    def validators(self, token, version, kinds):
        values = {"etag": ("ETag", '"%s-v%d"' % (token, version)),
                  "weak-etag": ("ETag", 'W/"%s-v%d"' % (token, version)),
                  "last-modified": ("Last-Modified", "Mon, 0%d Jan 2024 10:00:00 GMT" % version)}
        return [values[kind] for kind in kinds if kind in values]

    # The first and last offsets a Range asks for (a 206 follows, also for
    # all of the file); all of the file when it asks for none, a condition
    # fails, or ranges are ignored.
    # A tail is asked as the last N bytes, or from an offset to the last byte.
    def asks_for_tail(self, ranges):
        asked = self.headers.get("Range", "")
        if ranges == "ignore" or not asked.startswith("bytes="):
            return False
        first, _, last = asked[len("bytes="):].partition("-")
        return bool(last) and (not first or ranges != "nosuffix")

    def range_asked(self, validators, ranges, size):
        whole = (0, size - 1)
        asked = self.headers.get("Range", "")
        condition = self.headers.get("If-Range")
        self.range_honoured = False
        if ranges == "ignore" or not asked.startswith("bytes=") or "," in asked:
            return whole
        if ranges == "nosuffix" and asked.startswith("bytes=-"):
            return whole
        if condition is not None and condition not in [value for _, value in validators]:
            return whole
        self.range_honoured = True
        first, _, last = asked[len("bytes="):].partition("-")
        if not first:
            return (max(size - int(last), 0), size - 1)
        return (int(first), min(int(last), size - 1) if last else size - 1)

    # The times of the first and the last byte sent.
    # The last chunk of a chunked body goes only with the whole file (last).
    def send_file(self, path, start, count, pace, rate=0, chunked=False, last=True):
        piece = 64 * 1024 if pace or rate else 1024 * 1024
        first = time.monotonic()
        sent = 0
        with open(path, "rb") as source:
            source.seek(start)
            while count > 0:
                chunk = source.read(min(count, piece))
                if not chunk:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                self.wfile.flush()
                count -= len(chunk)
                sent += len(chunk)
                time.sleep(pace / 1000)
                if rate:
                    time.sleep(max(first + sent / (rate * 1e6) - time.monotonic(), 0))
        if chunked and last and count == 0:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        return first, time.monotonic()

    def send_status(self, status, retry_after=""):
        body = b"try again later"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        if retry_after.startswith("date:"):
            self.send_header("Retry-After", email.utils.formatdate(
                math.ceil(time.time() + int(retry_after[len("date:"):])), usegmt=True))
        elif retry_after:
            self.send_header("Retry-After", retry_after)
        self.end_headers()
        self.wfile.write(body)
        self.log_sent(status, len(body))

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def no_length(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for start in range(0, len(NO_LENGTH_BODY), 16384):
            chunk = NO_LENGTH_BODY[start:start + 16384]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def drop(self):
        self.send_response(200)
        self.send_header("Content-Length", str(1024 * 1024))
        self.end_headers()
        self.wfile.write(os.urandom(64 * 1024))
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def stall(self):
        self.send_response(200)
        self.send_header("Content-Length", str(1024 * 1024))
        self.end_headers()
        self.wfile.write(b"0123456789")
        self.wfile.flush()
        time.sleep(60)
        self.close_connection = True


# Until the other end closes the connection, at most 10 minutes.
def wait_for_peer_to_leave(connection):
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        readable, _, _ = select.select([connection], [], [], 0.5)
        try:
            if readable and not connection.recv(1024):
                return
        except (OSError, ssl.SSLError):
            return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, www, log_dir, context):
        super().__init__(("127.0.0.1", port), Handler)
        self.www, self.log_dir, self.context = www, log_dir, context
        self.lock = threading.Lock()
        self.requests = {}
        self.handshake_faults = []
        self.faults = {}  # the fault of each connection that gets one, from its accept on

    def arm_handshake_faults(self, kind, count):
        with self.lock:
            self.handshake_faults += [kind] * count

    def take_handshake_fault(self):
        with self.lock:
            return self.handshake_faults.pop(0) if self.handshake_faults else None

    # Right after accept, before the connection has a thread of its own: a
    # fault of that moment ends it here, as early as the server can.
    def verify_request(self, request, client_address):
        fault = self.take_handshake_fault()
        if fault:
            self.faults[request] = fault
        if fault and fault[2] == "accept":
            self.finish_request(request, client_address)
            return False
        return True

    # The TLS handshake happens here, on the connection's own thread: every
    # connection whose handshake completed is in connections.log. One that is
    # to fail ends at its moment with a TCP reset or close, or is refused.
    def finish_request(self, request, client_address):
        fault = self.faults.pop(request, None)
        if fault:
            token, kind, moment = fault
            self.break_handshake(request, kind, moment)
            self.log("handshake-faults", "%s %s at %s" % fault)
            return
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        self.log("connections", "connection")
        super().finish_request(connection, client_address)
        self.shutdown_request(connection)

    def break_handshake(self, request, kind, moment):
        if moment != "accept":
            hello = request.recv(16384)
        if moment == "middle":
            answer = self.first_answer(hello)
            request.sendall(answer[:len(answer) // 2])
        if kind == "refuse":
            # A handshake record of a message type that TLS does not have.
            request.sendall(bytes([0x16, 0x03, 0x03, 0x00, 0x04, 0xFF, 0x00, 0x00, 0x00]))
            return wait_for_peer_to_leave(request)
        if kind == "reset":
            request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        request.close()

    # What the server would send first in a handshake with this ClientHello:
    # its hello, its certificates and the rest of its first flight.
    def first_answer(self, hello):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        handshake = self.context.wrap_bio(incoming, outgoing, server_side=True)
        incoming.write(hello)
        try:
            handshake.do_handshake()
        except ssl.SSLWantReadError:
            pass
        return outgoing.read()

    # The number of earlier requests for TOKEN that counted; logs this one.
    def count_request(self, token, line, counted=True):
        with self.lock:
            index = self.requests.get(token, 0)
            self.requests[token] = index + counted
        self.log(os.path.basename(token), line)
        return index

    def log(self, name, line):
        with self.lock, open(os.path.join(self.log_dir, name + ".log"), "a") as log:
            log.write(line + "\n")


# Called at each handshake, with or without a server name from the client;
# from the second handshake on, the connection gets the other certificate.
def later_connections_use(certificate, key):
    later = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    later.load_cert_chain(certificate, key)
    handshakes = itertools.count()

    def choose(connection, server_name, first):
        if next(handshakes) > 0:
            connection.context = later
    return choose


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--www", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--then-certificate", help="the certificate of every connection after the first")
    parser.add_argument("--then-key")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.certificate, args.key)
    if args.then_certificate:
        context.sni_callback = later_connections_use(args.then_certificate, args.then_key)
    os.makedirs(args.log_dir, exist_ok=True)
    server = Server(args.port, args.www, args.log_dir, context)
    server.serve_forever()


if __name__ == "__main__":
    main()
