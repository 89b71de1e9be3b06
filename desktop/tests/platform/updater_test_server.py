"""A loopback HTTPS server for the updater tests.

Serves the files of a folder; "/status/NNN" answers with that status and no body;
"/gather/N/PATH" holds each request until N of them have come, then serves PATH, so that a test
can make N requests overlap for certain. Every request
is logged as "path<TAB>Accept header" to requests.log in the folder. Answers that never end well:

  /trickle        announces 1,000,000 bytes and sends 2 bytes every half second
  /announce-huge  announces 8 GiB and sends zeros
  /endless        announces no length and sends zeros

Each sends at most a bounded amount, stops when the client goes away, and then prints
"sent <path> <bytes>". Prints its port first. Stops by itself when its standard input ends (the
test is gone) or after ten minutes.
"""
import http.server
import os
import select
import ssl
import sys
import threading
import time

LIFETIME_SECONDS = 600
TRICKLE_ANNOUNCED = 1_000_000
TRICKLE_WRITES = 120
HUGE_ANNOUNCED = 8 << 30
ZEROS_BOUND = 256 << 20
CHUNK = 64 << 10
GATHER_PATIENCE_SECONDS = 60

print_lock = threading.Lock()


def say(text):
    with print_lock:
        print(text, flush=True)


def main():
    folder, certificate, key = sys.argv[1:4]
    log_path = os.path.join(folder, "requests.log")
    barriers = {}
    barriers_lock = threading.Lock()

    def gather(count):
        with barriers_lock:
            barrier = barriers.setdefault(count, threading.Barrier(count))
        barrier.wait(GATHER_PATIENCE_SECONDS)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log_path, "a") as log:
                log.write(f"{self.path}\t{self.headers.get('Accept', '')}\n")
            if self.path.startswith("/status/"):
                self.send_response(int(self.path.split("/")[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            streams = {
                "/trickle": (TRICKLE_ANNOUNCED, self.trickle),
                "/announce-huge": (HUGE_ANNOUNCED, self.zeros),
                "/endless": (None, self.zeros),
            }
            if self.path in streams:
                announced, send = streams[self.path]
                self.stream(announced, send)
                return
            path = self.path
            if path.startswith("/gather/"):
                _, _, count, rest = path.split("/", 3)
                try:
                    gather(int(count))
                except threading.BrokenBarrierError:
                    self.send_error(503)
                    return
                path = "/" + rest
            file = os.path.join(folder, path.lstrip("/"))
            if not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as source:
                body = source.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def stream(self, announced, send):
            self.send_response(200)
            if announced is not None:
                self.send_header("Content-Length", str(announced))
            self.end_headers()
            sent = 0
            try:
                for chunk in send():
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    sent += len(chunk)
            except (OSError, ssl.SSLError):
                pass  # the client went away
            self.close_connection = True
            say(f"sent {self.path} {sent}")

        def trickle(self):
            for _ in range(TRICKLE_WRITES):
                yield b"ab"
                time.sleep(0.5)

        def zeros(self):
            block = bytes(CHUNK)
            for _ in range(ZEROS_BOUND // CHUNK):
                yield block

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(server.server_address[1])

    deadline = time.monotonic() + LIFETIME_SECONDS
    while (left := deadline - time.monotonic()) > 0:
        readable, _, _ = select.select([sys.stdin], [], [], left)
        if readable and not sys.stdin.buffer.read1(4096):
            break


main()
