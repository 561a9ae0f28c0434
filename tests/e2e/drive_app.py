#!/usr/bin/python3
"""Drives the real app end to end, as a person and a screen reader meet it.

Starts a virtual X server, a private D-Bus session bus and the accessibility bus, a scripted HTTPS peer on
the app's login port and a listener on its probe port, then runs each row against a fresh app process:
reads the accessible tree, types with real key presses (xdotool), and checks what the peer received byte
for byte. Every process it starts is stopped again, on success and on failure.

Run with Debian's python3 (pyatspi comes from python3-pyatspi).
"""

import argparse
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pyatspi
from gi.repository import GLib

PROMPT = "Please keyin username and password to login"
OK_BODY = b'{"status":"OK","user":{"username":"ann","token":"t","isLogin":true}}'


def answer(status, body, content_type=b"application/json; charset=utf-8"):
    return (b"HTTP/1.1 %d Scripted\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s"
            % (status, content_type, len(body), body))


class Peer:
    """A scripted HTTPS server: records every request's raw bytes and answers it with the row's bytes,
    after the row's gate opens (so a row can hold the answer while it looks at the busy state)."""

    def __init__(self, port, certs):
        self.certs = certs
        self.serve_as("server.pem", "server.key")
        self.listener = socket.create_server(("127.0.0.1", port), reuse_port=False)
        self.listener.settimeout(0.2)
        self.requests = []
        self.bytes = 0  # received after TLS handshakes, over every connection
        self.reply = answer(200, OK_BODY)
        self.gate = threading.Event()
        self.gate.set()
        self.held_handshake = 0.0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def serve_as(self, chain, key):
        """Serves this chain (a file of the test certificates) to every connection from now on."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.certs, chain), os.path.join(self.certs, key))
        self.context = context

    def hold_next_handshake(self, seconds):
        """The next connection's TLS handshake waits this long before the peer takes part in it."""
        self.held_handshake = seconds

    def reset(self, reply, hold=False):
        self.requests = []
        self.bytes = 0
        self.reply = reply
        if hold:
            self.gate.clear()
        else:
            self.gate.set()

    def stop(self):
        self.stopping = True
        self.gate.set()
        self.thread.join(5)
        self.listener.close()

    def _serve(self):
        while not self.stopping:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self._connection, args=(raw,), daemon=True).start()

    def _connection(self, raw):
        try:
            raw.settimeout(30)
            held, self.held_handshake = self.held_handshake, 0.0
            time.sleep(held)
            conn = self.context.wrap_socket(raw, server_side=True)
            buffer = b""
            while not self.stopping:
                while b"\r\n\r\n" not in buffer:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    self.bytes += len(chunk)
                    buffer += chunk
                head, _, rest = buffer.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                while len(rest) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    self.bytes += len(chunk)
                    rest += chunk
                self.requests.append((head, rest[:length]))
                buffer = rest[length:]
                self.gate.wait()
                conn.sendall(self.reply)
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()


class Probe:
    """The connectivity probe's target: a listener while 'online', nothing while 'offline'. The port stays
    bound while offline, so that no connection of anyone's takes it as its own port meanwhile: a bound socket
    that does not listen refuses a connect, as no listener does."""

    def __init__(self, port):
        self.port = port
        self.listener = None
        self.reserved = self._bound()

    def _bound(self):
        reserved = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        reserved.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        reserved.bind(("127.0.0.1", self.port))
        return reserved

    def online(self):
        if not self.listener:
            self.reserved.listen()
            self.listener, self.reserved = self.reserved, None

    def offline(self):
        if self.listener:
            self.listener.close()
            self.listener = None
            self.reserved = self._bound()


class Session:
    """Xvfb, a private session bus and the accessibility bus launcher."""

    def __init__(self):
        self.processes = []
        self.dir = tempfile.mkdtemp(prefix="tolvane-e2e-")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + display.decode().strip(), XDG_RUNTIME_DIR=self.dir)
        self.env.pop("QT_QPA_PLATFORM", None)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                "--address=unix:path=" + os.path.join(self.dir, "bus")],
                               stdout=subprocess.PIPE, env=self.env)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.processes.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                               env=self.env, stderr=subprocess.DEVNULL))
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        # An app asks for the accessibility bus once, at its start: it must be there first.
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True).returncode == 0)
        # And its registry, which an app registers with once, at its start: on a busy machine the registry
        # can still be starting when the first app comes, and that app would never appear on the bus.
        wait_for("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0).childCount >= 0)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def pump(seconds=0.0):
    """Lets the bus deliver events for a while."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, check, timeout=20.0):
    end = time.monotonic() + timeout
    while True:
        try:
            value = check()
        except Exception:  # the tree is being rebuilt; ask again
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for %s (last seen: %r)" % (what, value))
        pump(0.05)


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


class App:
    def __init__(self, path, session):
        self.path = path
        self.session = session
        self.process = subprocess.Popen([path], env=dict(session.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.pid = self.process.pid
        self.root = wait_for("the app on the accessibility bus", self._find)
        wait_for("the login screen", lambda: self.by_role("push button"))
        self.window = wait_for("the X window", self._x_window)

    def _find(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def _x_window(self):
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.pid), "--name", "^Tolvane $"],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def nodes(self):
        return list(walk(self.root))

    def by_role(self, role):
        return [n for n in self.nodes() if n.getRoleName() == role and "showing" in states(n)]

    def one(self, role, name=None):
        found = [n for n in self.by_role(role) if name is None or n.name == name]
        assert len(found) == 1, "expected one %s %r, found %d" % (role, name, len(found))
        return found[0]

    def status(self):
        """The status area: the label that is neither the app bar's title nor inside the tool bar."""
        labels = [n for n in self.by_role("label") if n.parent.getRoleName() != "tool bar"]
        busy = self.by_role("progress bar")
        return labels, busy

    def status_text(self):
        labels, busy = self.status()
        if busy:
            return "<busy>"
        return labels[0].name if len(labels) == 1 else None

    def focused_node(self):
        """The innermost focused element: the last one met in a walk from the root, since the page around it
        is focused too."""
        found = [n for n in self.nodes() if "focused" in states(n)]
        return found[-1] if found else None

    def focused(self):
        node = self.focused_node()
        return node.name if node else None

    def keys(self, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def expect_request(peer, body):
    assert len(peer.requests) == 1, "the peer received %d requests" % len(peer.requests)
    head, received = peer.requests[0]
    assert received == body, "body %r" % received
    lines = head.split(b"\r\n")
    assert lines[0] == b"POST /quarnel/login.php HTTP/1.1", lines[0]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    assert headers.get(b"content-type") == b"application/json; charset=utf-8", headers.get(b"content-type")
    assert headers.get(b"content-length") == str(len(body)).encode(), headers.get(b"content-length")


def sign_in_with_the_keyboard(app, peer, probe):
    probe.online()
    peer.reset(answer(200, OK_BODY))
    app.keys("Tab")
    wait_for("focus on the username field", lambda: app.focused() == "Username")
    app.type("ann")
    app.keys("Return")  # moves on to the password field
    wait_for("focus on the password field", lambda: "focused" in states(app.one("password text")))
    said = []

    def on_text(event):
        said.append(str(event.any_data))

    pyatspi.Registry.registerEventListener(on_text, "object:text-changed")
    try:
        app.type("s3cret pw")
        text = app.one("password text").queryText()
        wait_for("the typed characters", lambda: text.characterCount == 9)
        pump(0.3)
    finally:
        pyatspi.Registry.deregisterEventListener(on_text, "object:text-changed")
    exposed = [text.getText(0, -1), text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)[0],
               app.one("password text").name, app.one("password text").description] + said
    assert not any("s3cret" in e or " pw" in e for e in exposed), "the password is exposed: %r" % exposed
    app.keys("Return")
    wait_for("Login Success", lambda: app.status_text() == "Login Success")
    expect_request(peer, b'{"username":"ann","password":"s3cret pw"}')


def a_refusal_shows_the_service_message(app, peer, probe):
    probe.online()
    peer.reset(answer(200, b'{"status":"ERROR","message":"Wrong password"}'))
    app.keys("Tab", "Tab", "Tab", "Tab")
    wait_for("focus on the button", lambda: app.focused() == "Login")
    app.keys("space")
    wait_for("the service's message", lambda: app.status_text() == "Wrong password")
    expect_request(peer, b'{"username":null,"password":null}')


def offline_sends_nothing(app, peer, probe):
    probe.offline()
    peer.reset(answer(200, OK_BODY))
    app.one("push button", "Login").queryAction().doAction(0)
    wait_for("Device is Offline", lambda: app.status_text() == "Device is Offline")
    assert peer.requests == [], "the peer received a request while offline"


def busy_while_the_peer_holds_its_answer(app, peer, probe):
    probe.online()
    peer.reset(answer(200, OK_BODY), hold=True)
    changes = []

    def on_name(event):
        if event.source.getRoleName() == "label":
            changes.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    try:
        button = app.one("push button", "Login")
        actions = button.queryAction()
        assert [actions.getName(i) for i in range(actions.nActions)][0] == "Press", "no press action"
        actions.doAction(0)
        busy = wait_for("the busy element", lambda: app.by_role("progress bar"))
        assert [b.name for b in busy] == ["Signing in"], [b.name for b in busy]
        assert app.status()[0] == [], "the message is still shown while busy"
        peer.gate.set()
        wait_for("Login Success", lambda: app.status_text() == "Login Success")
        wait_for("a name-changed event for the message", lambda: "Login Success" in changes)
    finally:
        pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")


def each_outcome_is_heard_where_the_focus_is(app, peer, probe):
    """A screen reader speaks what changes on the focused control: each outcome reaches it as that control's
    description, once, within 2 s of the press, wherever the focus is; being busy is not told, and no event
    carries the password."""
    heard = []
    payloads = []

    def on_description(event):
        # What a screen reader reads on the event: the source's description now (Qt 6.4's event carries the
        # source, not the text).
        heard.append((time.monotonic(), event.source.description, event.source.getRoleName()))

    def on_event(event):
        payloads.append("%s %s %s" % (event.type, event.any_data, event.source.description))

    kinds = ["object:text-changed", "object:text-caret-moved", "object:property-change", "object:state-changed"]
    pyatspi.Registry.registerEventListener(on_description, "object:property-change:accessible-description")
    for kind in kinds:
        pyatspi.Registry.registerEventListener(on_event, kind)

    def press_and_hear(press, outcome, role):
        pump(0.3)
        del heard[:]
        pressed = time.monotonic()
        press()
        wait_for(outcome, lambda: app.status_text() == outcome)
        wait_for("%s told" % outcome, lambda: any(text == outcome for _, text, _ in heard), timeout=2.0)
        pump(0.5)
        told = [(at - pressed, source) for at, text, source in heard if text == outcome]
        assert len(told) == 1, "%s told %d times: %r" % (outcome, len(told), heard)
        assert told[0][0] < 2.0, "%s told %.2f s after the press" % (outcome, told[0][0])
        assert told[0][1] == role, "%s told through a %s" % (outcome, told[0][1])
        assert not any("Signing in" in text for _, text, _ in heard), "being busy was told: %r" % heard

    try:
        probe.online()
        peer.reset(answer(200, OK_BODY))
        app.keys("Tab")
        wait_for("focus on the username field", lambda: app.focused() == "Username")
        app.type("ann")
        app.keys("Return")
        wait_for("focus on the password field", lambda: "focused" in states(app.one("password text")))
        app.type("s3cret pw")
        press_and_hear(lambda: app.keys("Return"), "Login Success", "password text")
        peer.reset(answer(200, b'{"status":"ERROR","message":"Wrong password"}'))
        press_and_hear(lambda: app.keys("Return"), "Wrong password", "password text")
        probe.offline()
        app.keys("Tab", "Tab")
        wait_for("focus on the button", lambda: app.focused() == "Login")
        press_and_hear(lambda: app.keys("space"), "Device is Offline", "push button")
    finally:
        pyatspi.Registry.deregisterEventListener(on_description, "object:property-change:accessible-description")
        for kind in kinds:
            pyatspi.Registry.deregisterEventListener(on_event, kind)
    leaked = [p for p in payloads if "s3cret" in p or " pw" in p]
    assert not leaked, "events carried the password: %r" % leaked[:3]


def the_tree_is_named_and_without_duplicates(app, peer, probe):
    frames = [n for n in app.root if n is not None]
    assert [f.name for f in frames] == ["Tolvane "], [f.name for f in frames]
    app.one("label", "Tolvane : Login")
    labels, busy = app.status()
    assert [l.name for l in labels] == [PROMPT] and busy == [], ([l.name for l in labels], busy)
    app.one("text", "Username")
    password = app.one("password text", "Password")
    assert "editable" in states(password)
    assert password.name == "Password", password.name
    assert password.description == "password", password.description
    app.one("push button", "Login")
    for node in app.nodes():
        if node.childCount == 0:
            assert node.name, "a nameless %s" % node.getRoleName()
        assert node.getRoleName() != "unknown", "an element of unknown role named %r" % node.name
    order = []
    for _ in range(4):
        before = app.focused_node()
        app.keys("Tab")
        node = wait_for("focus to move", lambda: (lambda n: n if n and n != before else None)(app.focused_node()))
        order.append(node.getRoleName())
    # The show-password control: Qt 6.4's bridge has no toggle-button role, and presents a checkable button
    # as a check box, whose checked state says whether the password is shown.
    assert order == ["text", "password text", "check box", "push button"], order
    assert "checked" not in states(app.one("check box", "Show password"))


def a_filler_sets_both_fields_and_the_bus_hears_no_secret(app, peer, probe):
    """A form filler writes both fields through the bus (set, delete, insert, cut), while a listener hears
    every text, caret and property event: none holds the password."""
    probe.online()
    peer.reset(answer(200, OK_BODY))
    heard = []

    def on_event(event):
        heard.append("%s %s" % (event.type, event.any_data))

    kinds = ["object:text-changed", "object:text-caret-moved", "object:property-change"]
    for kind in kinds:
        pyatspi.Registry.registerEventListener(on_event, kind)
    try:
        app.one("text", "Username").queryEditableText().setTextContents("ann")
        password = app.one("password text", "Password").queryEditableText()
        password.setTextContents("filled pXX")
        password.deleteText(8, 10)
        password.insertText(8, "w", 1)
        password.insertText(9, "ZZ", 2)
        password.cutText(9, 11)
        wait_for("the written characters", lambda: app.one("password text").queryText().characterCount == 9)
        pump(0.5)
    finally:
        for kind in kinds:
            pyatspi.Registry.deregisterEventListener(on_event, kind)
    assert any("text-changed" in h for h in heard), "no text event was heard at all: %r" % heard
    leaked = [h for h in heard if any(s in h for s in ("filled", "pXX", "pw", "ZZ"))]
    assert not leaked, "the password is heard on the bus: %r" % leaked
    assert "filled" not in app.one("password text").queryText().getText(0, -1), "the password is readable"
    app.one("push button", "Login").queryAction().doAction(0)
    wait_for("Login Success", lambda: app.status_text() == "Login Success")
    expect_request(peer, b'{"username":"ann","password":"filled pw"}')


def the_password_is_readable_only_while_shown(app, peer, probe):
    """A listener on the bus, started after the window exists, hears every text, caret and property event
    while the person types a password, shows it with the control, types on, hides it and types again: nothing
    carries the secret while it is hidden; shown, the field reads as typed; hidden again, it is masked again,
    events included. The login then sends the password exactly as typed."""
    probe.online()
    peer.reset(answer(200, OK_BODY))
    heard = []

    def on_event(event):
        heard.append("%s %s" % (event.type, event.any_data))

    kinds = ["object:text-changed", "object:text-caret-moved", "object:property-change", "object:state-changed"]
    for kind in kinds:
        pyatspi.Registry.registerEventListener(on_event, kind)
    try:
        app.keys("Tab")
        wait_for("focus on the username field", lambda: app.focused() == "Username")
        app.type("ann")
        app.keys("Return")
        wait_for("focus on the password field", lambda: app.focused() == "Password")
        app.type("hid1")
        wait_for("the typed characters", lambda: app.one("password text").queryText().characterCount == 4)
        pump(0.5)
        while_hidden = list(heard)
        app.keys("Tab", "space")
        wait_for("the password shown", lambda: app.by_role("text") and len(app.by_role("text")) == 2)
        field = app.one("text", "Password")
        assert field.queryText().getText(0, -1) == "hid1", field.queryText().getText(0, -1)
        toggle = app.one(app.focused_node().getRoleName(), "Show password")
        assert "checked" in states(toggle), states(toggle)
        app.keys("shift+Tab")
        wait_for("focus back in the field", lambda: app.focused() == "Password")
        app.type("SHOW")
        wait_for("the typed characters", lambda: field.queryText().characterCount == 8)
        app.keys("Tab", "space")
        wait_for("the password hidden", lambda: app.by_role("password text"))
        pump(0.5)
        heard.clear()
        app.keys("shift+Tab")
        wait_for("focus back in the field", lambda: app.focused() == "Password")
        app.type("zz9")
        password = app.one("password text", "Password")
        wait_for("the typed characters", lambda: password.queryText().characterCount == 11)
        pump(0.5)
        hidden_again = list(heard)
        read_back = password.queryText().getText(0, -1)
    finally:
        for kind in kinds:
            pyatspi.Registry.deregisterEventListener(on_event, kind)
    leaked = [h for h in while_hidden if "hid" in h or "1" in h.split(" ", 1)[1]]
    assert not leaked, "the hidden password is heard on the bus: %r" % leaked
    leaked = [h for h in hidden_again if any(s in h for s in ("hid", "SHOW", "zz9"))]
    assert not leaked, "the password, hidden again, is heard on the bus: %r" % leaked
    assert any("text-changed" in h for h in hidden_again), "no masked text event: %r" % hidden_again
    assert not any(s in read_back for s in ("hid", "SHOW", "zz")), "readable once hidden: %r" % read_back
    app.keys("Return")
    wait_for("Login Success", lambda: app.status_text() == "Login Success")
    expect_request(peer, b'{"username":"ann","password":"hid1SHOWzz9"}')


def a_failure_leaves_one_line_in_the_log(app, peer, probe):
    """The busy indicator stays, and the log says why, once, without the password."""
    probe.online()
    peer.reset(b"HTTP/1.1 307 Moved\r\nLocation: https://elsewhere.invalid/quarnel/login.php\r\n"
               b"Content-Length: 0\r\n\r\n")
    app.one("password text", "Password").queryEditableText().setTextContents("s3cret pw")
    app.one("push button", "Login").queryAction().doAction(0)
    wait_for("the request", lambda: peer.requests)
    pump(0.5)
    assert app.status_text() == "<busy>", app.status_text()
    app.stop()
    log = app.process.stderr.read().decode("utf-8", "replace")
    lines = [l for l in log.splitlines() if "refused a redirect to another origin" in l]
    assert len(lines) == 1 and "https://elsewhere.invalid" in lines[0], log
    assert "s3cret" not in log, "the password is in the log"


def pinned_login(app, peer, probe):
    """The pinned app as a person uses it: the window shown, a field taken, typing that pauses longer than
    the app waits between two preparations, typing again, then the press."""
    probe.online()
    peer.reset(answer(200, OK_BODY))
    app.keys("Tab")
    wait_for("focus on the username field", lambda: app.focused() == "Username")
    app.type("ann")
    pump(5.5)
    app.keys("Return")
    app.type("pw")
    pump(1.0)
    app.keys("Return")


def pinned_signs_in_at_the_pinned_peer(app, peer, probe):
    pinned_login(app, peer, probe)
    wait_for("Login Success", lambda: app.status_text() == "Login Success")
    expect_request(peer, b'{"username":"ann","password":"pw"}')


def pinned_sends_nothing_to_another_trusted_key(app, peer, probe):
    """Peers the app trusts that hold no pinned key: one with a plain other key, one that appends the
    public pinned certificates to its own chain, one whose CA bears the pinned CA's name. Each is the only
    peer the app ever meets, from its first frame on."""
    for chain in ("second-signed.pem", "appended.pem", "twin-signed.pem"):
        app.stop()
        peer.serve_as(chain, "attacker.key")
        app.__init__(app.path, app.session)
        pinned_login(app, peer, probe)
        wait_for("the busy indicator (%s)" % chain, lambda: app.status_text() == "<busy>")
        pump(3.0)
        assert app.status_text() == "<busy>", "%s: the screen shows %r" % (chain, app.status_text())
        assert not peer.requests and peer.bytes == 0, "%s: the peer received %d bytes" % (chain, peer.bytes)


def pinned_sends_nothing_after_a_handshake_held_past_the_preparation(app, peer, probe):
    """A peer the app trusts that holds no pinned key, and waits: it holds the handshake of the app's first
    prepared connection past the preparation's limit (2 s in this build), then completes it. The person
    then types and presses as always: the busy indicator stays, and not one byte reaches the peer."""
    app.stop()
    peer.serve_as("second-signed.pem", "attacker.key")
    peer.hold_next_handshake(4.0)
    app.__init__(app.path, app.session)
    pump(5.0)
    pinned_login(app, peer, probe)
    wait_for("the busy indicator", lambda: app.status_text() == "<busy>")
    pump(3.0)
    assert app.status_text() == "<busy>", "the screen shows %r" % app.status_text()
    assert not peer.requests and peer.bytes == 0, "the peer received %d bytes" % peer.bytes


PINNED_ROWS = [
    pinned_signs_in_at_the_pinned_peer,
    pinned_sends_nothing_to_another_trusted_key,
    pinned_sends_nothing_after_a_handshake_held_past_the_preparation,
]

ROWS = [
    the_tree_is_named_and_without_duplicates,
    sign_in_with_the_keyboard,
    a_refusal_shows_the_service_message,
    offline_sends_nothing,
    busy_while_the_peer_holds_its_answer,
    a_filler_sets_both_fields_and_the_bus_hears_no_secret,
    the_password_is_readable_only_while_shown,
    a_failure_leaves_one_line_in_the_log,
    each_outcome_is_heard_where_the_focus_is,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--login-port", type=int, required=True)
    parser.add_argument("--probe-port", type=int, required=True)
    parser.add_argument("--pinned-app", help="the app built with key pins, its login host localhost")
    parser.add_argument("--pinned-login-port", type=int)
    args = parser.parse_args()

    session = Session()
    peers = {args.app: Peer(args.login_port, args.certs)}
    rows = [(args.app, row) for row in ROWS]
    if args.pinned_app:
        peers[args.pinned_app] = Peer(args.pinned_login_port, args.certs)
        rows += [(args.pinned_app, row) for row in PINNED_ROWS]
    probe = Probe(args.probe_port)
    passed = failed = 0
    try:
        for path, row in rows:
            app = None
            try:
                peers[path].serve_as("server.pem", "server.key")
                app = App(path, session)
                row(app, peers[path], probe)
                passed += 1
                print("PASS   : " + row.__name__, flush=True)
            except Exception:
                failed += 1
                print("FAIL!  : " + row.__name__, flush=True)
                traceback.print_exc()
            finally:
                if app:
                    app.stop()
                probe.offline()
    finally:
        for peer in peers.values():
            peer.stop()
        session.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
