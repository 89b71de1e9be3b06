"""A loopback HTTPS server for the updater tests.

Serves the files of a folder; "/status/NNN" answers with that status and no body;
"/gather/N/PATH" holds each request until N of them have come, then serves PATH, so that a test
can make N requests overlap for certain. Every request is logged as "path<TAB>Accept header" to
requests.log in the folder. Prints its port, then serves until it is killed, its standard input
closes (the test that started it has ended) or ten minutes have passed.
"""
import http.server
import os
import ssl
import sys
import threading

LIFETIME_SECONDS = 600
GATHER_PATIENCE_SECONDS = 60


def stop_by_itself():
    def when_input_closes():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=when_input_closes, daemon=True).start()
    timer = threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0))
    timer.daemon = True
    timer.start()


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

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    stop_by_itself()
    server.serve_forever()


main()
