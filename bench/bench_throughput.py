#!/usr/bin/env python3
"""The bundled service's right-password logins a second, each figure against a baseline measured side by
side in the same run (A B A B ...), on loopback only.

    bench_throughput.py SERVICE BARE_ARGON2 CERTS_DIR POSTGRES_SCRIPT WORK_DIR [PAIRS]

- Hashing: the service's logins a second over TLS (48 kept connections, each from an address of its own,
  every answer a sign-in, in a process of their own on the other cores) against
  bare Argon2id checks a second (bench_argon2: password_hash::matches in a loop) at the same parameters on
  the same number of threads, the two pinned to the same cores (wrk on the others), on 2 threads and on
  every core.
- The shared store: three instances on one PostgreSQL database against one, at the default cost (what an
  instance adds on one machine); and at the least hash cost (where the store is what a login costs) one
  instance on PostgreSQL against one on SQLite, as logins a second and as each login's time alone.

Prints one line per figure: `<figure>: ratio <median> (goal >= <goal>)`, or without a goal.
"""

import os
import re
import secrets
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVICE, BARE, CERTS, POSTGRES, WORK = sys.argv[1:6]
PAIRS = int(sys.argv[6]) if len(sys.argv) > 6 else 3
SECONDS = 5
CORES = os.cpu_count()


def pinned(cores):
    return ["taskset", "-c", ",".join(str(c) for c in cores)]


class Service:
    """One instance, on its own users file with one user, pinned to cores, its store given."""

    def __init__(self, cores, threads, attempts=None, cost="19"):
        self.dir = tempfile.mkdtemp(dir=WORK)
        self.password = secrets.token_urlsafe(12)
        users = os.path.join(self.dir, "users")
        subprocess.run([SERVICE, "add-user", "--users", users, "--hash-cost", cost] +
                       (["--attempts", attempts] if attempts else []) + ["demo"],
                       input=self.password + "\n", text=True, check=True, capture_output=True)
        self.proc = subprocess.Popen(
            pinned(cores) + [SERVICE, "serve", "--users", users, "--cert", f"{CERTS}/server.pem",
                             "--key", f"{CERTS}/server.key", "--port", "0", "--hash-cost", cost,
                             "--hash-threads", str(threads), "--hash-queue", "1000"] +
            (["--attempts", attempts] if attempts else []),
            stdout=subprocess.PIPE, text=True)
        for line in self.proc.stdout:
            if m := re.search(r"listening on https://\S+:(\d+)", line):
                self.port = int(m.group(1))
                break
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def load(services, seconds, connections_each):
    """Kept connections, each from a loopback address of its own, posting right passwords for seconds: the
    signed-in answers a second, in all. asyncio on one thread, which takes a fraction of a core at these
    rates."""
    import asyncio, json, ssl

    ctx = ssl.create_default_context(cafile=f"{CERTS}/ca.pem")

    async def client(service, source, deadline, counted):
        body = json.dumps({"username": "demo", "password": service.password}).encode()
        request = (b"POST /quarnel/login.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json"
                   b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        loop = asyncio.get_running_loop()
        while loop.time() < deadline:
            reader, writer = await asyncio.open_connection("localhost", service.port, ssl=ctx,
                                                           local_addr=(source, 0))
            try:
                while loop.time() < deadline:
                    writer.write(request)
                    head = await reader.readuntil(b"\r\n\r\n")
                    length = int(re.search(rb"(?i)content-length: (\d+)", head).group(1))
                    answer = await reader.readexactly(length)
                    if head.startswith(b"HTTP/1.1 200") and b'"OK"' in answer:
                        counted[0] += 1
                    if b"onnection: close" in head:
                        break  # its requests a connection are used up: a new one
            except (asyncio.IncompleteReadError, ConnectionError):
                pass
            finally:
                writer.close()

    async def run():
        counted = [0]
        loop = asyncio.get_running_loop()
        deadline = loop.time() + seconds
        await asyncio.gather(*(client(s, f"127.0.{80 + i}.{j + 1}", deadline, counted)
                               for i, s in enumerate(services) for j in range(connections_each)))
        return counted[0]

    return asyncio.run(run()) / seconds


import inspect
LOAD_SOURCE = inspect.getsource(load)


def logins_per_second(services, client_cores, seconds=SECONDS):
    """Every service loaded at once, the load on client_cores (its own process): signed-in logins a second."""
    import json
    spec = json.dumps([[s.port, s.password] for s in services])
    code = (f"import sys, re, os, json\nCERTS = {CERTS!r}\n"
            f"class S:\n  def __init__(self, port, password): self.port, self.password = port, password\n"
            f"{LOAD_SOURCE}\n"
            f"print(load([S(p, w) for p, w in json.loads({spec!r})], {seconds}, 48))\n")
    out = subprocess.run((pinned(client_cores) if client_cores else []) + [sys.executable, "-c", code],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def bare_checks(cores, threads):
    out = subprocess.run(pinned(cores) + [BARE, str(threads), str(SECONDS)], check=True, capture_output=True,
                         text=True).stdout
    return float(re.search(r"checks_per_second ([0-9.]+)", out).group(1))


def login_time(service, logins=200):
    """Each login's time alone, on one kept connection, in ms."""
    import http.client, ssl, json
    ctx = ssl.create_default_context(cafile=f"{CERTS}/ca.pem")
    conn = http.client.HTTPSConnection("localhost", service.port, context=ctx, timeout=30)
    body = json.dumps({"username": "demo", "password": service.password})
    times = []
    for _ in range(logins):
        started = time.perf_counter()
        conn.request("POST", "/quarnel/login.php", body, {"Content-Type": "application/json"})
        answer = conn.getresponse()
        answer.read()
        assert answer.status == 200
        times.append((time.perf_counter() - started) * 1000)
    conn.close()
    return statistics.median(times)


def ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


figures, rows = [], []

# Hashing on every core: the service against bare checks, same threads, same cores.
for threads in sorted({min(2, CORES), CORES}):
    cores = list(range(threads))
    clients = list(range(threads, CORES)) or None
    service_rate, bare_rate = [], []
    for _ in range(PAIRS):
        bare_rate.append(bare_checks(cores, threads))
        service = Service(cores, threads)
        logins_per_second([service], clients, seconds=1)  # its threads, pools and caches warm
        service_rate.append(logins_per_second([service], clients))
        service.stop()
    rows += [(f"logins a second, {threads} hashing threads", statistics.median(service_rate)),
             (f"bare Argon2id checks a second, {threads} threads", statistics.median(bare_rate)),
             (f"  logins a second per core, {threads} threads", statistics.median(service_rate) / threads)]
    figures.append((f"service logins vs bare Argon2id checks, {threads} threads",
                    ratio(service_rate, bare_rate), ">= 0.85"))

# The shared store.
postgres_dir = os.path.join(WORK, "postgres")
subprocess.run(["sh", POSTGRES, "start", postgres_dir], check=True)
uri = open(os.path.join(postgres_dir, "uri")).read().strip()
try:
    everything = list(range(CORES))
    one, three = [], []
    for _ in range(PAIRS):
        s = Service(everything, CORES, uri)
        logins_per_second([s], None, seconds=1)
        one.append(logins_per_second([s], None))
        s.stop()
        trio = [Service(everything, CORES, uri) for _ in range(3)]
        three.append(logins_per_second(trio, None))
        for s in trio:
            s.stop()
    rows += [("logins a second, one instance on PostgreSQL", statistics.median(one)),
             ("logins a second, three instances on one PostgreSQL", statistics.median(three))]
    figures.append(("three instances vs one, one machine, default cost", ratio(three, one), None))

    sqlite_rate, postgres_rate, sqlite_ms, postgres_ms, three_cheap = [], [], [], [], []
    for _ in range(PAIRS):
        s = Service(everything, CORES, None, cost="1")
        sqlite_ms.append(login_time(s))
        sqlite_rate.append(logins_per_second([s], None))
        s.stop()
        p = Service(everything, CORES, uri, cost="1")
        postgres_ms.append(login_time(p))
        postgres_rate.append(logins_per_second([p], None))
        p.stop()
        trio = [Service(everything, CORES, uri, cost="1") for _ in range(3)]
        three_cheap.append(logins_per_second(trio, None))
        for s in trio:
            s.stop()
    rows += [("least cost: logins a second, SQLite", statistics.median(sqlite_rate)),
             ("least cost: logins a second, PostgreSQL", statistics.median(postgres_rate)),
             ("least cost: logins a second, three instances on PostgreSQL", statistics.median(three_cheap)),
             ("least cost: a login alone, SQLite (ms)", statistics.median(sqlite_ms)),
             ("least cost: a login alone, PostgreSQL (ms)", statistics.median(postgres_ms))]
    figures.append(("a login's time, PostgreSQL vs SQLite, least cost", ratio(postgres_ms, sqlite_ms), None))
    figures.append(("logins a second, PostgreSQL vs SQLite, least cost", ratio(postgres_rate, sqlite_rate), None))
    figures.append(("three instances vs one, PostgreSQL, least cost", ratio(three_cheap, postgres_rate), None))
finally:
    subprocess.run(["sh", POSTGRES, "stop", postgres_dir])

print(f"\n{'service throughput (median of ' + str(PAIRS) + ')':<64} {'value':>10}")
for name, v in rows:
    print(f"{name:<64} {v:>10.2f}")
print()
for name, r, goal in figures:
    print(f"{name}: ratio {r:.2f}" + (f" (goal {goal})" if goal else ""))
