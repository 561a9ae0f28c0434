#!/usr/bin/env python3
"""A scripted HTTPS peer that speaks HTTP/2 (offered by ALPN), built on the h2 library.

    h2_peer.py --cert server.pem --key server.key --mode MODE [--host 127.0.0.1]

It prints "listening PORT" once it accepts connections, then one line a request as it completes
("request METHOD PATH BODY-HEX") and "bytes N" for the bytes each connection sent after its TLS handshake,
when that connection ends. Modes are the behaviours of PeerScript (peer_script.h) by the same names: ok,
status (a 500), chain (three same-origin 307s, then an answer), loop (a 307 to itself, forever), big (2 MiB of
body), silent (never answers), reset (resets the stream), vhost (as a server with name-based virtual hosts:
answers as ok only a request that names "localhost:PORT" in :authority or Host, and 421 any other; it offers
HTTP/1.1 beside HTTP/2). It runs until its standard input closes.
"""

import argparse
import json
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

MODES = ("ok", "status", "chain", "loop", "big", "silent", "reset", "vhost")
OK_BODY = json.dumps({"status": "x", "message": "ok"}, separators=(",", ":")).encode()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Connection:
    def __init__(self, tls, mode):
        self.tls = tls
        self.mode = mode
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        self.requests = {}
        self.pending = {}  # stream id -> body bytes still to send
        self.received = 0

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.tls.sendall(data)

    def answer(self, stream, status, body=b"", headers=()):
        head = [(":status", str(status)), ("content-type", "application/json"),
                ("content-length", str(len(body)))] + list(headers)
        self.h2.send_headers(stream, head, end_stream=not body)
        if body:
            self.pending[stream] = body
        self.send_pending()

    def send_pending(self):
        for stream in list(self.pending):
            body = self.pending[stream]
            while body:
                window = min(self.h2.local_flow_control_window(stream), self.h2.max_outbound_frame_size)
                if window <= 0:
                    break
                chunk, body = body[:window], body[window:]
                self.h2.send_data(stream, chunk, end_stream=not body)
            if body:
                self.pending[stream] = body
            else:
                del self.pending[stream]

    def handle(self, stream, method, path, body, authority=""):
        say("request %s %s %s" % (method, path, body.hex()))
        if self.mode == "vhost" and authority != "localhost:%d" % self.tls.getsockname()[1]:
            self.answer(stream, 421, b'{"status":"ERROR","message":"misdirected"}')
        elif self.mode == "silent":
            return
        if self.mode == "reset":
            self.h2.reset_stream(stream, h2.errors.ErrorCodes.INTERNAL_ERROR)
        elif self.mode == "status":
            self.answer(stream, 500, b'{"status":"ERROR"}')
        elif self.mode == "big":
            self.answer(stream, 200, b" " * (2 * 1024 * 1024))
        elif self.mode == "loop":
            self.answer(stream, 307, headers=[("location", "/quarnel/login.php")])
        elif self.mode == "chain" and not path.startswith("/hop/3"):
            hop = int(path[5:]) + 1 if path.startswith("/hop/") else 1
            self.answer(stream, 307, headers=[("location", "/hop/%d" % hop)])
        else:
            self.answer(stream, 200, OK_BODY)

    def run(self):
        self.h2.initiate_connection()
        self.flush()
        try:
            while True:
                data = self.tls.recv(65536)
                if not data:
                    break
                self.received += len(data)
                for event in self.h2.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        headers = dict((k.decode() if isinstance(k, bytes) else k,
                                        v.decode() if isinstance(v, bytes) else v) for k, v in event.headers)
                        self.requests[event.stream_id] = [headers[":method"], headers[":path"], b"",
                                                          headers.get(":authority", "")]
                    elif isinstance(event, h2.events.DataReceived):
                        self.requests[event.stream_id][2] += event.data
                        self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                    elif isinstance(event, h2.events.StreamEnded):
                        self.handle(event.stream_id, *self.requests.pop(event.stream_id))
                    elif isinstance(event, h2.events.StreamReset):
                        self.pending.pop(event.stream_id, None)
                self.send_pending()
                self.flush()
        except (OSError, h2.exceptions.ProtocolError):
            pass
        finally:
            say("bytes %d" % self.received)
            self.tls.close()


class Http1Connection(Connection):
    """The same answers over HTTP/1.1, for a client that does not offer h2."""

    def __init__(self, tls, mode):
        super().__init__(tls, mode)
        self.out = []

    def answer(self, stream, status, body=b"", headers=()):
        head = "HTTP/1.1 %d Scripted\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" % (
            status, len(body))
        head += "".join("%s: %s\r\n" % (name, value) for name, value in headers)
        self.tls.sendall(head.encode() + b"\r\n" + body)

    def run(self):
        buffer = b""
        try:
            while True:
                while b"\r\n\r\n" not in buffer:
                    data = self.tls.recv(65536)
                    if not data:
                        return
                    self.received += len(data)
                    buffer += data
                head, _, buffer = buffer.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, path = lines[0].split(" ")[:2]
                fields = dict((name.strip().lower(), value.strip())
                              for name, _, value in (line.partition(":") for line in lines[1:]))
                length = int(fields.get("content-length", "0"))
                while len(buffer) < length:
                    data = self.tls.recv(65536)
                    if not data:
                        return
                    self.received += len(data)
                    buffer += data
                body, buffer = buffer[:length], buffer[length:]
                self.handle(1, method, path, body, fields.get("host", ""))
        except (OSError, ValueError):
            pass
        finally:
            say("bytes %d" % self.received)
            self.tls.close()


def serve(listener, context, mode):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def connection(raw=raw):
            try:
                tls = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                say("bytes 0")  # it ended in its handshake: not one byte of a request came
                raw.close()
                return
            if tls.selected_alpn_protocol() == "h2":
                Connection(tls, mode).run()
            else:
                Http1Connection(tls, mode).run()

        threading.Thread(target=connection, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mode", required=True, choices=MODES)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2", "http/1.1"] if args.mode == "vhost" else ["h2"])
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.create_server((args.host, 0), family=family)
    say("listening %d" % listener.getsockname()[1])
    threading.Thread(target=serve, args=(listener, context, args.mode), daemon=True).start()
    sys.stdin.read()  # the test closes it to stop the peer


if __name__ == "__main__":
    main()
