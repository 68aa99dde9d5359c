#!/usr/bin/env python3
"""The bridge against the hosted services, end to end: velantrix-bridge.exe under Wine, started
with its tray icon, paired with the reference practice backend, signed in as a practice user
through its command line (the password on stdin), and a PVS record with an attachment dropped
into its inbound directory: the session lands directly in the document store, opening with the
practice key to the patient, and the attachment lands in file storage, opening to its bytes. The
practice backend gets no session. The tray's "Beenden" ends the bridge with exit code 0.

The hosted services are the emulators on 127.0.0.1, native programs that
with_firestore_emulator.sh starts (--only all) and names in FIRESTORE_EMULATOR_HOST,
FIREBASE_AUTH_EMULATOR_HOST and FIREBASE_STORAGE_EMULATOR_HOST; the bridge gets the same, with the
emulators' project. What is stored is read back over the emulators' REST APIs as their owner.

Usage: hosted_bridge_end_to_end.py BRIDGE PRACTICE_BACKEND WORK_DIR [EMULATOR...]
Exits 77 (skipped) when the emulators or a native program it needs are missing. With no EMULATOR
the bridge is a native one (paths as they are, its secrets in a keyring: run it inside
scripts/with-session.sh)."""
import json
import os
import shutil
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from bridge_end_to_end import (PRACTICE_KEY, SKIP, Failure, Side, drop, fail_unless, open_envelope, start_and_pair,
                               wait_until)

PROJECT = "demo-bridge"
BUCKET = PROJECT + ".appspot.com"
API_KEY = "emulator-api-key"
PASSWORD = "geheim-123456"
ATTACHMENT = b"%PDF-1.4 Befund der Lungenfunktion"
FILE_PREFIX = b"PVS_FILE_SECURE:"


def gdt_line(key, value):
    # The length counts the line's UTF-16 units: its 3 digits, the 4-digit key, the value, CR LF.
    return f"{9 + len(value.encode('utf-16-le')) // 2:03d}{key}{value}\r\n"


def patient_record(fields):
    body = "".join(gdt_line(k, v) for k, v in fields)
    head = gdt_line("8000", "6301")
    # The 8100 line itself is 14 units long (five digits).
    total = (len(head) + 14 + len(body.encode("utf-16-le")) // 2)
    return (head + gdt_line("8100", f"{total:05d}") + body).encode("cp850")


class Emulators:
    """The owner's view of the emulators' stores."""

    def __init__(self):
        self.firestore = os.environ["FIRESTORE_EMULATOR_HOST"]
        self.auth = os.environ["FIREBASE_AUTH_EMULATOR_HOST"]
        self.storage = os.environ["FIREBASE_STORAGE_EMULATOR_HOST"]

    def bridge_environment(self):
        return {"VELANTRIX_FIREBASE_PROJECT_ID": PROJECT, "VELANTRIX_FIREBASE_API_KEY": API_KEY,
                "VELANTRIX_FIREBASE_STORAGE_BUCKET": BUCKET, "FIRESTORE_EMULATOR_HOST": self.firestore,
                "FIREBASE_AUTH_EMULATOR_HOST": self.auth, "FIREBASE_STORAGE_EMULATOR_HOST": self.storage}

    @staticmethod
    def call(method, url, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Authorization": "Bearer owner", "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.read()
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise Failure(f"the emulator refused {method} {url}: {e.code} {e.read()!r}")

    def create_user(self, email, password):
        self.call("POST", f"http://{self.auth}/identitytoolkit.googleapis.com/v1/accounts:signUp?key={API_KEY}",
                  {"email": email, "password": password, "returnSecureToken": True})

    def documents(self, collection):
        """The documents of a collection by id, their fields as the store's typed values."""
        answer = self.call("GET", f"http://{self.firestore}/v1/projects/{PROJECT}/databases/(default)/documents/"
                                  f"{collection}?pageSize=300")
        listed = json.loads(answer) if answer else {}
        return {d["name"].rsplit("/", 1)[1]: d.get("fields", {}) for d in listed.get("documents", [])}

    def storage_bytes(self, path):
        quoted = urllib.parse.quote(path, safe="")
        return self.call("GET", f"http://{self.storage}/v0/b/{BUCKET}/o/{quoted}?alt=media")


def text_field(fields, name):
    return fields.get(name, {}).get("stringValue")


def open_file_envelope(envelope):
    """The bytes of a file envelope: "PVS_FILE_SECURE:" + IV | ciphertext | tag, AES-256-GCM under
    SHA-256 of the practice key text."""
    import hashlib

    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    fail_unless(envelope.startswith(FILE_PREFIX), f"the stored attachment is no file envelope: {envelope[:40]!r}")
    sealed = envelope[len(FILE_PREFIX):]
    key = hashlib.sha256(PRACTICE_KEY.encode("utf-8")).digest()
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None)


def status(side):
    code, out, err = side.cli(["status", "--json"])
    fail_unless(code == 0, f"status --json ended with {code}: {out}{err}")
    try:
        return json.loads(out)
    except ValueError:
        raise Failure(f"status --json printed no JSON: {out!r}")


def hosted_save(side, emulators, work):
    """Pairing, sign-in and the direct save with its checks; returns the signed-in user's address."""
    # Paired first: the pairing gives the practice and its key, which the direct save seals with.
    start_and_pair(side)
    print("paired and watching")

    # Signed in as a user of the practice: the loops restart for that user.
    email = f"praxis-{side.practice_id}@example.org"
    emulators.create_user(email, PASSWORD)
    mark = len(side.out.lines)
    code, out, err = side.cli(["signin", email], stdin=(PASSWORD + "\n").encode())
    fail_unless(code == 0, f"signin {email} ended with {code}: {out}{err}")
    fail_unless(side.out.wait_for(f"Erfolgreich eingeloggt als: {email}", 30, mark) is not None,
                f"no \"Erfolgreich eingeloggt als: {email}\" within 30 s of the sign-in")
    fail_unless(wait_until(lambda: status(side).get("isWatching") is True, 30, interval=0.5),
                "the bridge does not watch its inbound directory again within 30 s of the sign-in")
    print("signed in")

    # A record naming an attachment by its Windows path.
    attachment = os.path.join(work, "anhaenge", "befund.pdf")
    os.makedirs(os.path.dirname(attachment))
    with open(attachment, "wb") as f:
        f.write(ATTACHMENT)
    record = patient_record([("3000", "880011"), ("3101", "Größe-Müller"), ("3102", "Jürgen"), ("3103", "01021950"),
                             ("3110", "1"), ("6305", side.path(attachment))])
    mark = len(side.out.lines)
    path = drop(side, "patient.gdt", record, renamed=True)
    saved = "Patientenakte (ID: ***011) sicher verschlüsselt an Velantrix übergeben."
    fail_unless(side.out.wait_for(saved, 60, mark) is not None, f"no \"{saved}\" within 60 s of the drop")
    uploaded = "Datei erfolgreich hochgeladen und verschlüsselt: befund.pdf"
    fail_unless(side.out.wait_for(uploaded, 5, mark) is not None, f"no \"{uploaded}\" with the save")
    fallback = [line for line in side.out.lines[mark:] if "Firestore Direct Sync fehlgeschlagen" in line]
    fail_unless(not fallback, f"the direct save fell back to the practice backend: {fallback}")

    # One session in the practice's collection, opening to the patient and listing the attachment.
    collection = f"practices/{side.practice_id}/pvsSessions"
    documents = emulators.documents(collection)
    fail_unless(len(documents) == 1, f"{len(documents)} documents in {collection}, expected 1: {sorted(documents)}")
    session_id, session = next(iter(documents.items()))
    fail_unless(text_field(session, "status") == "pending", f"the session's status is {session.get('status')}")
    fail_unless(text_field(session, "sessionId") == session_id,
                f"the session names itself {session.get('sessionId')}, its document is {session_id}")
    payload = json.loads(open_envelope(text_field(session, "encryptedSessionData") or ""))
    patient = payload.get("patient", {})
    fail_unless(patient.get("id") == "880011" and patient.get("lastName") == "Größe-Müller",
                f"the session opened with the practice key names the patient {patient}")
    files = payload.get("files", [])
    fail_unless(len(files) == 1, f"the session lists {len(files)} files, expected 1: {files}")
    listed = files[0]
    fail_unless(listed.get("name") == "befund.pdf" and listed.get("mimeType") == "application/pdf",
                f"the session lists the attachment as {listed}")
    storage_path = f"{collection}/{session_id}/files/befund.pdf"
    fail_unless(listed.get("storagePath") == storage_path,
                f"the attachment's storage path is {listed.get('storagePath')}, expected {storage_path}")
    print(f"session {session_id} in the document store")

    # The attachment in storage, opening with the practice key to the original bytes.
    stored = emulators.storage_bytes(storage_path)
    fail_unless(stored is not None, f"nothing in storage at {storage_path}")
    fail_unless(open_file_envelope(stored) == ATTACHMENT, "the stored attachment does not open to its bytes")
    print("attachment in storage")

    # The direct save was enough: the backend got no session, and the record is gone.
    fail_unless(not side.backend.sessions(side.practice_id), "the practice backend got a session as well")
    fail_unless(wait_until(lambda: not os.path.exists(path), 10), "the record is still in the inbound directory")
    return email


def main():
    bridge, backend_program, work = (os.path.abspath(a) for a in sys.argv[1:4])
    emulator = sys.argv[4:]
    if not os.access(backend_program, os.X_OK):
        print(f"SKIP: the reference practice backend {backend_program} is missing (build the preset debug first, "
              "or set VX_LINUX_BUILD_DIR)")
        return SKIP
    try:
        import cryptography  # noqa: F401
    except ImportError:
        print("SKIP: python3-cryptography is missing (scripts/setup.sh installs it)")
        return SKIP
    missing = [n for n in ("FIRESTORE_EMULATOR_HOST", "FIREBASE_AUTH_EMULATOR_HOST", "FIREBASE_STORAGE_EMULATOR_HOST")
               if not os.environ.get(n)]
    if missing:
        why = os.environ.get("VX_TEST_FIRESTORE_EMULATOR_MISSING") or \
            f"{', '.join(missing)} not set (tests/windows/with_firestore_emulator.sh --only all sets them)"
        print(f"SKIP: the hosted-service emulators are not available: {why}")
        return SKIP
    emulators = Emulators()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()
    side = None
    try:
        side = Side("bridge under test", bridge, emulator, backend_program, os.path.join(work, "bridge"),
                    via_proxy=False)
        side.env.update(emulators.bridge_environment())
        email = hosted_save(side, emulators, work)
        # Signed out again: the refresh token is kept in the prefix's Credential Manager, which the
        # next bridge started in this prefix would otherwise find.
        code, out, err = side.cli(["signout"])
        fail_unless(code == 0 and f"Abgemeldet: {email}." in out, f"signout ended with {code}: {out}{err}")
        code = side.stop_bridge()
        fail_unless(code == 0, f"the bridge ended with exit code {code}, expected 0")
        print(f"done: signed in, saved directly with the attachment in storage, ended with exit code 0 "
              f"in {time.monotonic() - started:.1f} s")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        if side:
            print(side.report())
        return 1
    finally:
        if side:
            side.close()


if __name__ == "__main__":
    sys.exit(main())
