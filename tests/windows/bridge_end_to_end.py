#!/usr/bin/env python3
"""The whole job of a bridge, end to end, against the reference practice backend: configured,
started, paired through its command line, a PVS record dropped into its inbound directory
becomes one pending session that opens with the practice key, the completed session comes back
as three 6310 files byte for byte like the Linux bridge's, and a hard kill in the middle of an
import loses nothing and files nothing twice.

The bridge under test is velantrix-bridge.exe under Wine (EMULATOR names the Wine command; the
same directories are given to it as Z:\\… paths) or, with no EMULATOR, a native bridge — the
Linux one, so this scenario also runs in the Linux test tree.

Usage: bridge_end_to_end.py LINUX_BRIDGE BRIDGE PRACTICE_BACKEND SOURCE_DIR WORK_DIR [EMULATOR...]
Exits 77 (skipped) when a native program it needs is missing. The Linux bridge keeps its practice
key in the Secret Service: run it inside a D-Bus session with an unlocked keyring
(scripts/with-session.sh)."""
import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

SKIP = 77

# How the bridge under test is started and the line that says it runs. Under Wine the bridge may
# later start the default way (tray icon); then this becomes [] and its own start line.
# The native bridge runs headless; the Windows bridge as it starts from the Start menu, with its
# tray icon (the prefix's display is Xvfb's).
START_ARGUMENTS = ["--headless"]
WINDOWS_START_ARGUMENTS = []
STARTED_LINE = "läuft ohne Fenster"

# The practice key: the backend keeps it for the practice and hands it to the bridge in its
# pairing answer; the test names it, as the cloud product's practice would know it.
PRACTICE_KEY = "e2e-practice-key-7b31d0"
SAMPLE_PATIENT = {"id": "4711", "lastName": "Müller-Lüdenscheidt", "firstName": "Jürgen"}
EXPORT_NAME = re.compile(r"velantrix_export_([0-9]+)_([0-9]+)_([A-Z]+)\.gdt")
EXPORT_CODES = ["ANA", "BEF", "BEU"]


class Failure(Exception):
    """A step whose outcome is wrong; the message says which and what was seen."""


def fail_unless(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, seconds, interval=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def is_wine(emulator):
    return any(os.path.basename(part) in ("wine", "wine64") for part in emulator)


class Output:
    """Keeps every line a child process writes to one pipe, read on a thread of its own so a busy
    child never stalls on a full pipe."""

    def __init__(self, stream):
        self.lines = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._changed.notify_all()
        stream.close()

    def wait_for(self, text, seconds, start=0):
        """The index of the first line from `start` on that contains `text`, or None at the
        deadline or when the pipe has closed without it."""
        deadline = time.monotonic() + seconds
        with self._changed:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                start = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or not self._thread.is_alive():
                    return None
                self._changed.wait(min(left, 0.5))

    def tail(self, n=40):
        with self._changed:
            return "\n".join(self.lines[-n:])


class Backend:
    """The reference practice backend on a free loopback port, with its own database."""

    def __init__(self, program, directory):
        os.makedirs(directory, exist_ok=True)
        self.process = subprocess.Popen([program, "--port", "0", "--db", os.path.join(directory, "backend.db")],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out, self.err = Output(self.process.stdout), Output(self.process.stderr)
        first = self.out.wait_for("Praxis-Backend bereit: ", 30)
        if first is None:
            self.stop()
            raise Failure(f"the practice backend did not start: {self.err.tail()}")
        self.url = self.out.lines[first].split("Praxis-Backend bereit: ", 1)[1].strip()

    def admin(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as e:
            raise Failure(f"the backend refused {method} {path}: {e.code} {e.read()!r}")

    def sessions(self, practice_id, status=None):
        path = f"/admin/sessions?practiceId={practice_id}" + (f"&status={status}" if status else "")
        return self.admin("GET", path)["sessions"]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class UploadHold(http.server.ThreadingHTTPServer):
    """A pass-through proxy in front of the backend that, once armed, holds the next session upload
    (POST /api/pvs/session) without forwarding it: the bridge is then caught inside an import, its
    record read and sealed, the backend's answer not yet there. Released, the held upload is
    dropped unanswered, as a connection cut by the bridge's end would leave it."""

    daemon_threads = True

    def __init__(self, backend_url):
        self.backend = backend_url.split("://", 1)[1]
        self.armed = False
        self.held = threading.Event()
        self.release = threading.Event()
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def arm(self):
        self.held.clear()
        self.release.clear()
        self.armed = True

    def disarm(self):
        self.armed = False
        self.release.set()

    def handle_error(self, request, client_address):
        pass  # a connection the killed bridge left: nothing to report

    def stop(self):
        self.disarm()
        self.shutdown()
        self.server_close()


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "proxy-connection", "te",
                  "upgrade", "trailer"}

    def log_message(self, *args):
        pass

    def _forward(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
        server = self.server
        if server.armed and self.command == "POST" and self.path.startswith("/api/pvs/session"):
            server.armed = False
            server.held.set()
            server.release.wait(120)
            self.close_connection = True
            return
        connection = http.client.HTTPConnection(server.backend, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in self.HOP_BY_HOP}
        connection.request(self.command, self.path, body=body, headers=headers)
        answer = connection.getresponse()
        payload = answer.read()
        self.send_response(answer.status, answer.reason)
        for k, v in answer.getheaders():
            if k.lower() not in self.HOP_BY_HOP:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        connection.close()

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = _forward


def paste_into_edit_control(side):
    """A Windows program of the bridge's user with a focused edit field asks the loopback endpoint
    to paste a text (tests/support/windows/paste_target.cpp); the field must then hold exactly it."""
    text = "Befund: Grüße € 42 ÄÖÜ"
    try:
        done = subprocess.run(side.emulator + [os.environ["VX_PASTE_TARGET"], side.env["VELANTRIX_LOOPBACK_PORT"], text],
                              env=side.env, capture_output=True, timeout=90)
    except subprocess.TimeoutExpired:
        raise Failure("the paste target did not end within 90 s")
    field = done.stdout.decode("utf-8", "replace").rstrip("\r\n")
    fail_unless(done.returncode == 0, f"the paste did not arrive (exit code {done.returncode}): {field!r}")
    fail_unless(field == text, f"the edit field holds {field!r}, expected {text!r}")


class Side:
    """One bridge with its own backend, home, settings, runtime folder, loopback port and GDT
    directories under `root`. `emulator` empty: a native bridge; else the Wine command, and every
    path the bridge is told is its Z:\\ spelling."""

    def __init__(self, name, bridge, emulator, backend_program, root, via_proxy):
        self.name, self.bridge, self.emulator, self.backend_program = name, bridge, emulator, backend_program
        self.wine = is_wine(emulator)
        shutil.rmtree(root, ignore_errors=True)
        self.inbox, self.outbox = os.path.join(root, "GDT/in"), os.path.join(root, "GDT/out")
        self.config_dir = os.path.join(root, "config")
        for d in (self.inbox, self.outbox, os.path.join(root, "home")):
            os.makedirs(d)
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        self.running = self.proxy = self.out = self.err = None
        self.backend = Backend(backend_program, os.path.join(root, "backend"))
        try:
            self.proxy = UploadHold(self.backend.url) if via_proxy else None
            practice = self.backend.admin("POST", "/admin/practices", {"name": "Praxis Ende-zu-Ende",
                                                                       "practiceKey": PRACTICE_KEY})
        except BaseException:
            self.close()
            raise
        self.practice_id = practice["practiceId"]
        self.env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        XDG_STATE_HOME=os.path.join(root, "home/.local/state"),
                        VELANTRIX_CONFIG_DIR=self.path(self.config_dir),
                        VELANTRIX_LOOPBACK_PORT=str(free_port()),
                        VELANTRIX_API_URL=self.proxy.url if self.proxy else self.backend.url,
                        TZ="Europe/Berlin")
        if not self.wine:
            # No desktop: the native bridge must neither open a window nor ask a keyring prompt.
            self.env.pop("DISPLAY", None)

    def path(self, linux_path):
        """The path as the bridge spells it."""
        return "Z:" + linux_path.replace("/", "\\") if self.wine else linux_path

    def command(self, args):
        return self.emulator + [self.bridge] + args

    def cli(self, args, timeout=60, stdin=None):
        """A second process: the command line, which talks to the running bridge (or the stores);
        `stdin`: bytes it reads, as an operator would type them."""
        try:
            given = {} if stdin is None else {"input": stdin}
            done = subprocess.run(self.command(args), env=self.env, capture_output=True, timeout=timeout, **given)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name}: `{' '.join(args)}` did not end within {timeout} s")
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def start(self):
        arguments = WINDOWS_START_ARGUMENTS if self.wine else START_ARGUMENTS
        self.running = subprocess.Popen(self.command(arguments), env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.out, self.err = Output(self.running.stdout), Output(self.running.stderr)
        if self.out.wait_for(STARTED_LINE, 60) is None:
            ended = self.running.poll()
            how = "did not say within 60 s" if ended is None else f"ended with exit code {ended} before it said"
            raise Failure(f"{self.name}: the bridge {how} \"{STARTED_LINE}\"")

    def kill_hard(self):
        """SIGKILL: nothing of the bridge's own ending runs. Under Wine the killed process is the
        Windows process itself (wine execs into it), the TerminateProcess equivalent; the
        wineserver keeps running."""
        self.running.send_signal(signal.SIGKILL)
        self.running.wait(30)
        left = wait_until(lambda: not self.bridge_processes(), 10)
        fail_unless(left, f"{self.name}: after SIGKILL the bridge still runs: {self.bridge_processes()}")

    def stop_bridge(self):
        """Ends the running bridge the way its operator would and returns the exit code."""
        if self.wine:
            # The tray's "Beenden" (tests/support/windows/tray_quit.cpp).
            done = subprocess.run(self.emulator + [os.environ["VX_TRAY_QUIT"]], env=self.env, capture_output=True,
                                  timeout=60)
            fail_unless(done.returncode == 0, f"{self.name}: no tray icon to end the bridge with: {done.stdout!r}")
        else:
            self.running.send_signal(signal.SIGTERM)
        try:
            return self.running.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name}: the bridge did not end within 60 s of the request to end")

    def bridge_processes(self):
        """The processes of this side's bridge still alive: those started with its settings folder
        in their environment whose command line names the bridge (so not the wineserver)."""
        mark = b"VELANTRIX_CONFIG_DIR=" + self.env["VELANTRIX_CONFIG_DIR"].encode()
        exe = os.path.basename(self.bridge).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ")
                with open(f"/proc/{pid}/stat", "rb") as f:
                    zombie = f.read().rsplit(b")", 1)[1].split()[0] == b"Z"
            except OSError:
                continue
            if mark in environ and exe in cmdline and not zombie:
                found.append(f"{pid} {cmdline.decode(errors='replace')}")
        return found

    def pending(self):
        return self.backend.sessions(self.practice_id, "pending")

    def exports(self):
        return sorted(n for n in os.listdir(self.outbox) if EXPORT_NAME.fullmatch(n))

    def report(self):
        """What the bridge printed last, for a failure message."""
        backend = f"[{self.name}: practice backend stderr, last lines]\n{self.backend.err.tail(10)}"
        if not self.out:
            return f"[{self.name}: no bridge started]\n{backend}"
        return (f"[{self.name}: bridge stdout, last lines]\n{self.out.tail()}\n"
                f"[{self.name}: bridge stderr, last lines]\n{self.err.tail()}\n{backend}")

    def close(self):
        if self.running and self.running.poll() is None:
            self.running.kill()
            self.running.wait()
        if self.proxy:
            self.proxy.stop()
        self.backend.stop()


def open_envelope(envelope):
    """The clear text of a text envelope: "PVS_SECURE_CIPHER:" + Base64(IV | ciphertext | tag),
    AES-256-GCM under SHA-256 of the practice key text."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    prefix = "PVS_SECURE_CIPHER:"
    fail_unless(envelope.startswith(prefix), f"the session data is no text envelope: {envelope[:40]!r}")
    sealed = base64.b64decode(envelope[len(prefix):], validate=True)
    key = hashlib.sha256(PRACTICE_KEY.encode("utf-8")).digest()
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode("utf-8")


def patient_of(session):
    payload = json.loads(open_envelope(session["encryptedSessionData"]))
    return payload.get("patient", {})


def drop(side, name, record, renamed):
    """Puts a record into the inbound directory: written under a temporary name and renamed, as
    most PVS do; or written in place in two steps with a pause inside a line, as some do."""
    target = os.path.join(side.inbox, name)
    if renamed:
        with open(target + ".part", "wb") as f:
            f.write(record)
        os.rename(target + ".part", target)
    else:
        with open(target, "wb") as f:
            f.write(record[:100])
            f.flush()
            time.sleep(0.5)
            f.write(record[100:])
    return target


def start_and_pair(side):
    """Steps 2–3 on one side: configured from the settings file, started, paired through its
    command line and watching its inbound directory."""
    # 2. Settings from the file (no bridge runs yet), then the start.
    for key, value in (("pvs_gdtInDir", side.path(side.inbox)), ("pvs_gdtOutDir", side.path(side.outbox)),
                       ("pvs_gdtEncoding", "IBM850")):
        code, out, err = side.cli(["config", "set", key, value])
        fail_unless(code == 0, f"{side.name}: config set {key} {value} ended with {code}: {out}{err}")
    side.start()

    # 3. Pairing through the running bridge.
    pin = side.backend.admin("POST", "/admin/pins", {"practiceId": side.practice_id})["pin"]
    code, out, err = side.cli(["pair", pin])
    fail_unless(code == 0, f"{side.name}: pair ended with {code}: {out}{err}")
    fail_unless(side.out.wait_for("Verzeichnisüberwachung aktiv", 30) is not None,
                f"{side.name}: no \"Verzeichnisüberwachung aktiv\" within 30 s of the pairing")


def import_and_export(side, sample):
    """Steps 1–5 on one side; the export files' contents by (section number, code)."""
    start_and_pair(side)

    # 4. The sample record, renamed in, then written in place: one pending session each.
    for n, (name, renamed) in enumerate((("aufnahme_1.gdt", True), ("aufnahme_2.gdt", False)), start=1):
        how = "renamed into" if renamed else "written in place in"
        path = drop(side, name, sample, renamed)
        fail_unless(wait_until(lambda: not os.path.exists(path), 60),
                    f"{side.name}: the record {how} the inbound directory is still there after 60 s")
        pending = side.pending()
        fail_unless(len(pending) == n, f"{side.name}: after the record {how} the inbound directory the backend has "
                                       f"{len(pending)} pending sessions, expected {n}")
        newest = max(pending, key=lambda s: s["createdAt"])
        patient = patient_of(newest)
        fail_unless(all(patient.get(k) == v for k, v in SAMPLE_PATIENT.items()),
                    f"{side.name}: the session opened with the practice key names the patient {patient}, "
                    f"expected {SAMPLE_PATIENT}")
    leftovers = os.listdir(side.inbox)
    fail_unless(not leftovers, f"{side.name}: the inbound directory still holds {leftovers}")

    # 5. The cloud product completes the newest session: three section files, the session synced.
    done = subprocess.run([side.backend_program, "complete-newest", "--url", side.backend.url],
                          capture_output=True, timeout=60)
    fail_unless(done.returncode == 0, f"{side.name}: complete-newest ended with {done.returncode}: {done.stderr!r}")
    fail_unless(wait_until(lambda: len(side.exports()) >= 3, 60),
                f"{side.name}: {len(side.exports())} export files after 60 s, expected 3: {os.listdir(side.outbox)}")
    synced = wait_until(lambda: side.backend.sessions(side.practice_id, "synced"), 30)
    fail_unless(len(synced) == 1, f"{side.name}: {len(synced)} synced sessions at the backend, expected 1")
    fail_unless(synced[0].get("exportedCodes") == EXPORT_CODES,
                f"{side.name}: the synced session lists {synced[0].get('exportedCodes')}, expected {EXPORT_CODES}")
    files = {}
    for name in os.listdir(side.outbox):
        match = EXPORT_NAME.fullmatch(name)
        fail_unless(match, f"{side.name}: the export directory holds {name!r}, which is no export file")
        with open(os.path.join(side.outbox, name), "rb") as f:
            files[(match[2], match[3])] = f.read()
    fail_unless(sorted(code for _, code in files) == EXPORT_CODES,
                f"{side.name}: export files {sorted(files)}, expected one of each of {EXPORT_CODES}")
    return files


def compare_exports(tested, reference, reference_name):
    for key in sorted(reference):
        fail_unless(key in tested, f"section {key} is missing from the bridge under test")
        a, b = tested[key], reference[key]
        if a != b:
            lines_a, lines_b = a.split(b"\r\n"), b.split(b"\r\n")
            first = next((i for i, (x, y) in enumerate(zip(lines_a, lines_b)) if x != y),
                         min(len(lines_a), len(lines_b)))
            raise Failure(f"section {key} differs from {reference_name}'s at line {first + 1}: "
                          f"{lines_a[first:first + 1]!r} against {lines_b[first:first + 1]!r}")


def kill_during_import(side, sample):
    """8. A hard kill while the bridge waits for the backend's answer to an upload: after the
    restart the record is exactly one more pending session, and its file goes only after that."""
    before = len(side.pending())
    second = sample.replace(b"01330004711\r\n", b"01330004712\r\n")
    fail_unless(second != sample, "the sample has no patient id line 3000 4711")
    side.proxy.arm()
    path = drop(side, "aufnahme_3.gdt", second, renamed=True)
    fail_unless(side.proxy.held.wait(60), f"{side.name}: the bridge sent no session upload within 60 s of the drop")
    side.kill_hard()
    side.proxy.disarm()  # the held upload is dropped: it never reached the backend
    fail_unless(os.path.exists(path), f"{side.name}: the record was deleted although its upload was never answered")
    fail_unless(len(side.pending()) == before, f"{side.name}: a session was filed although the upload was held")

    side.start()
    deleted_early = []

    def settled():
        gone = not os.path.exists(path)
        count = len(side.pending())
        if gone and count == before:
            deleted_early.append(count)
        return gone and count > before
    fail_unless(wait_until(settled, 60), f"{side.name}: after the restart the record was not imported within 60 s "
                                         f"(file there: {os.path.exists(path)}, pending: {len(side.pending())})")
    fail_unless(not deleted_early, f"{side.name}: the inbound file was gone before its session was filed")
    time.sleep(2)  # a second filing of the same record would come now
    pending = side.pending()
    fail_unless(len(pending) == before + 1,
                f"{side.name}: {len(pending) - before} sessions filed for the record of the killed import, expected 1")
    patients = [patient_of(s).get("id") for s in pending]
    fail_unless(patients.count("4712") == 1, f"{side.name}: the pending sessions name the patients {patients}")


def main():
    linux_bridge, bridge, backend_program, source, work = (os.path.abspath(a) for a in sys.argv[1:6])
    emulator = sys.argv[6:]
    for program, what in ((backend_program, "the reference practice backend"), (linux_bridge, "the Linux bridge")):
        if not os.access(program, os.X_OK):
            print(f"SKIP: {what} {program} is missing (build the preset debug first, or set VX_LINUX_BUILD_DIR)")
            return SKIP
    try:
        import cryptography  # noqa: F401
    except ImportError:
        print("SKIP: python3-cryptography is missing (scripts/setup.sh installs it)")
        return SKIP
    with open(os.path.join(source, "samples/patient_6301_ibm850.gdt"), "rb") as f:
        sample = f.read()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()

    # The reference run first: the Linux bridge keeps its secrets in the session's keyring under
    # names that do not depend on its settings folder, so two Linux bridges cannot be paired at
    # the same time there. The bridge under test pairs after it and keeps its own pairing.
    tested_is_linux = not emulator and os.path.samefile(bridge, linux_bridge)
    sides = []
    current = None
    try:
        current = Side("Linux bridge (reference)", linux_bridge, [], backend_program, os.path.join(work, "reference"),
                       via_proxy=False)
        sides.append(current)
        reference = import_and_export(current, sample)
        fail_unless(current.stop_bridge() == 0, "the reference Linux bridge did not end with exit code 0")
        print(f"reference run done ({time.monotonic() - started:.1f} s)")

        current = Side("bridge under test", bridge, emulator, backend_program, os.path.join(work, "tested"),
                       via_proxy=True)
        sides.append(current)
        tested = import_and_export(current, sample)
        print(f"1–5 done: paired, two records imported, three sections exported ({time.monotonic() - started:.1f} s)")

        # 6. Byte for byte the Linux bridge's files.
        compare_exports(tested, reference, "a second Linux bridge run" if tested_is_linux else "the Linux bridge")
        print("6 done: the three export files equal the Linux bridge's")

        # 7. The command line sees a paired, watching bridge.
        code, out, err = current.cli(["status", "--json"])
        fail_unless(code == 0, f"status --json ended with {code}: {out}{err}")
        try:
            status = json.loads(out)
        except ValueError:
            raise Failure(f"status --json printed no JSON: {out!r}")
        fail_unless(status.get("running") is True and status.get("isPaired") is True
                    and status.get("isWatching") is True and status.get("practiceId") == current.practice_id,
                    f"status --json does not say running, paired with {current.practice_id} and watching: {out}")
        print("7 done: status --json says paired and watching")

        # The keyboard path: a text posted to the loopback endpoint arrives in the focused program.
        if current.wine:
            paste_into_edit_control(current)
            print("paste done: the posted text arrived in a Wine edit control")

        # 8. Nothing lost, nothing doubled on a hard kill inside an import.
        kill_during_import(current, sample)
        print("8 done: killed inside an import, the record became exactly one session "
              f"({time.monotonic() - started:.1f} s)")

        # 9. The clean end.
        code = current.stop_bridge()
        fail_unless(code == 0, f"the bridge under test ended with exit code {code}, expected 0")
        print(f"9 done: the bridge ended with exit code 0; all steps passed in {time.monotonic() - started:.1f} s")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        if current:
            print(current.report())
        return 1
    finally:
        for side in sides:
            side.close()


if __name__ == "__main__":
    sys.exit(main())
