#!/usr/bin/env python3
"""The bundled login service under load and under attack, on loopback only.

    bench_service.py SERVICE CERTS_DIR

Prints logins per second held by 20 clients in parallel (each from an address of its own in 127.0.0.0/8,
each on one kept-alive connection), and the service's peak resident memory under each attack as a ratio to
the same service idle. A fresh service for each attack; every attack is bounded in bytes and time.
"""

import http.client
import json
import os
import re
import secrets
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

SERVICE, CERTS = sys.argv[1], sys.argv[2]
PATH = "/quarnel/login.php"


def memory(pid):
    fields = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status").read().splitlines() if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


class Service:
    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.password = secrets.token_urlsafe(12)
        users = os.path.join(self.dir, "users")
        subprocess.run([SERVICE, "add-user", "--users", users, "demo"], input=self.password + "\n", text=True,
                       check=True, capture_output=True)
        self.proc = subprocess.Popen([SERVICE, "serve", "--users", users, "--cert", f"{CERTS}/server.pem",
                                      "--key", f"{CERTS}/server.key", "--port", "0"],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(re.search(r":(\d+)$", self.proc.stdout.readline().strip()).group(1))
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def context():
    ctx = ssl.create_default_context(cafile=f"{CERTS}/ca.pem")
    return ctx


def connect(port, source):
    raw = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    return context().wrap_socket(raw, server_hostname="127.0.0.1")


def login_body(password):
    return json.dumps({"username": "demo", "password": password}).encode()


def logins_per_second(service, clients=20, each=50):
    def client(index, done):
        conn = http.client.HTTPSConnection("127.0.0.1", service.port, context=context(),
                                           source_address=(f"127.0.6.{index + 1}", 0), timeout=30)
        for _ in range(each):
            conn.request("POST", PATH, login_body(service.password), {"Content-Type": "application/json"})
            answer = conn.getresponse()
            body = answer.read()
            if answer.status == 200 and b'"OK"' in body:
                done[index] += 1
        conn.close()

    done = [0] * clients
    threads = [threading.Thread(target=client, args=(i, done)) for i in range(clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(done) / (time.monotonic() - start), sum(done)


def send_until_closed(port, source, chunks, seconds=30):
    tls = connect(port, source)
    tls.settimeout(2)
    end = time.monotonic() + seconds
    try:
        for chunk in chunks:
            if time.monotonic() > end:
                break
            tls.sendall(chunk)
    except OSError:
        pass
    tls.close()


def chunked(port):
    for _ in range(3):
        def chunks():
            yield f"POST {PATH} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
            for _ in range(48):
                yield b"100000\r\n" + b"x" * (1 << 20) + b"\r\n"
        send_until_closed(port, "127.0.7.1", chunks())


def header_lines(port):
    def chunks():
        yield f"POST {PATH} HTTP/1.1\r\nHost: x\r\n".encode()
        line = b"X-Fill: " + b"y" * 90 + b"\r\n"
        for _ in range(30_000_000 // (len(line) * 640)):
            yield line * 640
    send_until_closed(port, "127.0.7.2", chunks())


def slow_and_idle(port):
    idle = [socket.create_connection(("127.0.0.1", port), source_address=(f"127.0.8.{1 + i % 250}", 0))
            for i in range(300)]
    slow = [connect(port, f"127.0.9.{1 + i}") for i in range(64)]
    head = f"POST {PATH} HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n".encode()
    for byte in head[:3]:
        for s in slow:
            try:
                s.send(bytes([byte]))
            except OSError:
                pass
        time.sleep(2)
    for s in idle + slow:
        s.close()


def guessing(port):
    for i in range(50):
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=context(),
                                           source_address=("127.0.10.1", 0), timeout=30)
        conn.request("POST", PATH, login_body(f"guess {i}"), {"Content-Type": "application/json"})
        conn.getresponse().read()
        conn.close()


def main():
    service = Service()
    try:
        idle_rss, _ = memory(service.proc.pid)
        rate, count = logins_per_second(service)
        print(f"logins per second, 20 clients in parallel: {rate:.1f} ({count} logins)")
        _, peak = memory(service.proc.pid)
        print(f"peak memory during them: ratio {peak / idle_rss:.2f} to idle ({peak} KiB vs {idle_rss} KiB)")
    finally:
        service.stop()
    for name, attack in [("three chunked bodies of 48 MiB", chunked), ("30 MB of header lines", header_lines),
                         ("64 slow and 300 idle clients", slow_and_idle), ("50 wrong passwords", guessing)]:
        service = Service()
        try:
            idle_rss, _ = memory(service.proc.pid)
            attack(service.port)
            _, peak = memory(service.proc.pid)
            print(f"peak memory under {name}: ratio {peak / idle_rss:.2f} to idle ({peak} KiB vs {idle_rss} KiB)")
        finally:
            service.stop()


if __name__ == "__main__":
    main()
