"""A loopback HTTPS server for the updater tests.

Serves the files of a folder; "/status/NNN" answers with that status and no body. Every request
is logged as "path<TAB>Accept header" to requests.log in the folder. Prints its port, then serves
until it is killed.
"""
import http.server
import os
import ssl
import sys


def main():
    folder, certificate, key = sys.argv[1:4]
    log_path = os.path.join(folder, "requests.log")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log_path, "a") as log:
                log.write(f"{self.path}\t{self.headers.get('Accept', '')}\n")
            if self.path.startswith("/status/"):
                self.send_response(int(self.path.split("/")[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            file = os.path.join(folder, self.path.lstrip("/"))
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
    server.serve_forever()


main()
