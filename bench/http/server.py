# HTTP benchmark peer: http.server with a thread per connection answering "hello" or fib(20).
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.1 keeps connections alive; the default HTTP/1.0 would close each one.
    protocol_version = "HTTP/1.1"
    fib_mode = False

    def do_GET(self):
        body = ("%d\n" % fib(20) if self.fib_mode else "hello\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class Server(ThreadingHTTPServer):
    # The default backlog of 5 drops connections when wrk opens 64 at once.
    request_queue_size = 1024


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("hello", "fib"):
        sys.exit("usage: server.py hello|fib HOST:PORT")
    Handler.fib_mode = sys.argv[1] == "fib"
    host, _, port = sys.argv[2].rpartition(":")
    Server((host, int(port)), Handler).serve_forever()


if __name__ == "__main__":
    main()
