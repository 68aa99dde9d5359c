#!/usr/bin/env python3
"""velantrix-bridge.exe under Wine must answer as the Linux executable does: for each case both
run with arguments that mean the same files (Linux /x/y, Windows Z:\\x\\y; Wine maps Z: to /), and
stdout, stderr and the exit code must be the same bytes. Where a command echoes the path, each
side's path text is replaced by PATH before the comparison.

Usage: compare_with_linux.py LINUX_EXE WINDOWS_EXE SOURCE_DIR WORK_DIR EMULATOR...
Exits 77 (skipped) when the Linux executable is missing."""
import json
import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    linux_exe, windows_exe, source, work = (os.path.abspath(a) for a in sys.argv[1:5])
    emulator = sys.argv[5:]
    if not os.access(linux_exe, os.X_OK):
        print(f"SKIP: the Linux executable {linux_exe} is missing (build the preset debug first, "
              "or set VX_LINUX_BUILD_DIR)")
        return SKIP
    if not emulator:
        print("SKIP: wine is not installed")
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, LC_ALL="C.UTF-8", TZ="Europe/Berlin")
    # The Linux side is the sanitized debug build; its leak check belongs to the Linux tests, a
    # report here would only show as a difference in stderr.
    env["ASAN_OPTIONS"] = "detect_leaks=0"

    def linux_path(rel):
        return os.path.join(work, rel)

    def windows_path(rel, slash="\\"):
        return "Z:" + os.path.join(work, rel).replace("/", slash)

    # Each side keeps its settings in a folder of its own, and finds no running bridge to ask
    # (an empty runtime folder), so `config` reads and writes the file.
    os.makedirs(linux_path("runtime"), mode=0o700)
    side_env = {"linux": dict(env, VELANTRIX_CONFIG_DIR=linux_path("config/linux"), XDG_RUNTIME_DIR=linux_path("runtime")),
                "windows": dict(env, VELANTRIX_CONFIG_DIR=windows_path("config/windows"))}

    def run(command, cwd, side="linux"):
        done = subprocess.run(command, cwd=cwd, env=side_env[side], capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    # Fixtures: the sample records (IBM850), the same record in the other GDT character sets
    # (written by the Linux executable), one under a directory named with an umlaut, and the
    # arguments of a 6310 record.
    samples = {"sample.gdt": os.path.join(source, "samples/patient_6301_ibm850.gdt"),
               "fixture.gdt": os.path.join(source, "tests/fixtures/gdt/patient_6301_ibm850.gdt")}
    for name, origin in samples.items():
        shutil.copyfile(origin, linux_path(name))
    os.makedirs(linux_path("Ärzte Praxis"))
    shutil.copyfile(samples["sample.gdt"], linux_path("Ärzte Praxis/Patient Ä.gdt"))
    os.makedirs(linux_path("a directory.gdt"))
    code, text, err = run([linux_exe, "invoke", "read_gdt_file",
                           json.dumps({"path": linux_path("sample.gdt"), "encoding": "IBM850"})], work)
    if code != 0:
        print("the Linux executable cannot read the sample:", err.decode(errors="replace"))
        return 1
    content = json.loads(text)
    encodings = ["IBM850", "ISO-8859-15", "CP1252", "windows-1252", "UTF-8", "latin1", "x-mac-cyrillic"]
    for encoding in encodings[1:]:
        code, _, err = run([linux_exe, "invoke", "write_gdt_file",
                            json.dumps({"path": linux_path(f"{encoding}.gdt"), "content": content,
                                        "encoding": encoding})], work)
        if code != 0:
            print(f"the Linux executable cannot write {encoding}:", err.decode(errors="replace"))
            return 1
    with open(linux_path("record.json"), "w", encoding="utf-8") as out:
        json.dump({"patient": {"id": "4711", "lastName": "Müller-Lüdenscheidt", "firstName": "Jürgen",
                               "dateOfBirth": "12031958", "gender": "M"},
                   "senderId": "VELANT", "receiverId": "MEDATIXX",
                   "treatment": {"date": "20240115", "includeDate": "yes",
                                 "findings": ["Sono Abdomen: o. B.", "Größe 1,82 m – Gewicht 80 kg €"]},
                   "deviceCode": "SONO", "encoding": "IBM850", "version": "02.10"}, out, ensure_ascii=False)
    with open(linux_path("not json.json"), "w") as out:
        out.write("[1, 2")

    # Each case: a name and the arguments; P(rel) is a path, J(key=rel, …) a JSON object whose
    # "path" members are paths.
    class P:
        def __init__(self, rel, slash="\\"):
            self.rel, self.slash = rel, slash

    class J:
        def __init__(self, **members):
            self.members = members

    def render(arg, side):
        if isinstance(arg, P):
            return linux_path(arg.rel) if side == "linux" else windows_path(arg.rel, arg.slash)
        if isinstance(arg, J):
            obj = {k: (render(v, side) if isinstance(v, P) else v) for k, v in arg.members.items()}
            return json.dumps(obj, ensure_ascii=False)
        return arg

    def read(rel, encoding, slash="\\"):
        return ["invoke", "read_gdt_file", J(path=P(rel, slash), encoding=encoding)]

    cases = [
        ("version", ["--version"]),
        ("help", ["--help"]),
        ("help, short", ["-h"]),
        ("help gdt", ["help", "gdt"]),
        ("help invoke", ["help", "invoke"]),
        ("gdt --help", ["gdt", "--help"]),
        ("help of an unknown command", ["help", "nosuch"]),
        ("unknown command", ["nosuch"]),
        ("invoke without arguments", ["invoke"]),
        ("invoke with arguments that are no JSON", ["invoke", "read_gdt_file", "{"]),
        ("invoke with a missing argument", ["invoke", "read_gdt_file", '{"path":"x.gdt"}']),
        ("invoke with an argument of the wrong type", ["invoke", "read_gdt_file", '{"path":5,"encoding":"IBM850"}']),
        ("gdt without arguments", ["gdt"]),
        ("gdt show without a file", ["gdt", "show"]),
    ]
    for name in ("sample.gdt", "fixture.gdt"):
        cases.append((f"read {name} as IBM850", read(name, "IBM850")))
        cases.append((f"gdt show {name}", ["gdt", "show", P(name)]))
        cases.append((f"read_binary_file {name}", ["invoke", "read_binary_file", J(path=P(name))]))
    for encoding in encodings[1:]:
        for reading in (encoding, "IBM850", "UTF-8"):
            cases.append((f"read the {encoding} record as {reading}", read(f"{encoding}.gdt", reading)))
        cases.append((f"gdt show the {encoding} record", ["gdt", "show", P(f"{encoding}.gdt"), "--encoding", encoding]))
    cases += [
        ("forward slashes in a Windows path", read("sample.gdt", "IBM850", slash="/")),
        ("a directory with an umlaut", read("Ärzte Praxis/Patient Ä.gdt", "IBM850")),
        ("gdt show under a directory with an umlaut", ["gdt", "show", P("Ärzte Praxis/Patient Ä.gdt")]),
        ("a relative path", ["invoke", "read_gdt_file", '{"path":"sample.gdt","encoding":"IBM850"}']),
        ("a missing file", read("missing.gdt", "IBM850")),
        ("a file in a missing directory", read("nowhere/missing.gdt", "IBM850")),
        ("a directory", read("a directory.gdt", "IBM850")),
        ("gdt show of a missing file", ["gdt", "show", P("missing.gdt")]),
        ("delete a missing file", ["invoke", "delete_gdt_file", J(path=P("missing.gdt"))]),
        ("delete a directory", ["invoke", "delete_gdt_file", J(path=P("a directory.gdt"))]),
        ("gdt record", ["gdt", "record", P("record.json")]),
        ("gdt record of a missing file", ["gdt", "record", P("missing.json")]),
        ("gdt record of no JSON", ["gdt", "record", P("not json.json")]),
        ("a sub-command of the running bridge", ["status", "--help"]),
        # The settings, from the file (no bridge runs): the directories are set first, so the
        # platforms' own defaults (/root/GDT/in, C:\GDT\IN) are out of the comparison.
        ("config set the inbound directory", ["config", "set", "pvs_gdtInDir", P("in")]),
        ("config set the export directory", ["config", "set", "pvs_gdtOutDir", P("out")]),
        ("config set a character set of the form", ["config", "set", "pvs_gdtEncoding", "ISO-8859-15"]),
        ("config set a character set the bridge does not know", ["config", "set", "pvs_gdtEncoding", "Klingonisch"]),
        ("config set a looked-up character set", ["config", "set", "pvs_gdtEncoding", "koi8-r"]),
        ("config get the inbound directory", ["config", "get", "pvs_gdtInDir"], [P("in")]),
        ("config list", ["config", "list"], [P("in"), P("out")]),
        ("config get an unknown key", ["config", "get", "nosuch"]),
        ("config set without a value", ["config", "set", "pvs_senderId"]),
        ("config without a sub-command", ["config"]),
        # The sub-commands of the running bridge when none runs, and their usage errors.
        ("status without a bridge", ["status"]),
        ("status --json without a bridge", ["status", "--json"]),
        ("signin without a bridge", ["signin", "praxis@example.de"]),
        ("signout without a bridge", ["signout"]),
        ("log -f without a bridge", ["log", "-f"]),
        ("status with an unknown option", ["status", "--xml"]),
        ("log with an unknown option", ["log", "--tail"]),
        ("pair with two PINs", ["pair", "1", "2"]),
        ("unpair with an argument", ["unpair", "jetzt"]),
        ("signin without an address", ["signin"]),
        ("import without a file", ["import"]),
        ("import of a missing file", ["import", P("missing.gdt")]),
        ("import of a directory", ["import", P("a directory.gdt")]),
    ]

    failures = 0
    for name, args, *echoed in cases:
        linux = run([linux_exe] + [render(a, "linux") for a in args], work, "linux")
        windows = run(emulator + [windows_exe] + [render(a, "windows") for a in args], work, "windows")
        # Only where the command echoes a path (an argument, or a stored one it prints): each
        # side's own spelling of it becomes PATH.
        def normalised(result, side):
            code, out, err = result
            for a in args + (echoed[0] if echoed else []):
                if isinstance(a, P):
                    spelled = render(a, side).encode()
                    out, err = out.replace(spelled, b"PATH"), err.replace(spelled, b"PATH")
            return code, out, err
        if normalised(linux, "linux") != normalised(windows, "windows"):
            failures += 1
            print(f"DIFFERENT: {name}")
            for label, result in (("Linux", linux), ("Windows", windows)):
                code, out, err = result
                print(f"  {label}: exit {code}\n    stdout {out[:600]!r}\n    stderr {err[:600]!r}")
        else:
            print(f"same: {name} (exit {linux[0]})")

    # Writing: both sides write the same content in each character set; the files must be equal.
    for encoding in encodings:
        for side, exe in (("linux", [linux_exe]), ("windows", emulator + [windows_exe])):
            target = P(f"written/{side}/{encoding}.gdt")
            code, _, err = run(exe + ["invoke", "write_gdt_file",
                                      render(J(path=target, content=content, encoding=encoding), side)], work, side)
            if code != 0:
                failures += 1
                print(f"DIFFERENT: {side} cannot write {encoding}: {err!r}")
        a, b = linux_path(f"written/linux/{encoding}.gdt"), linux_path(f"written/windows/{encoding}.gdt")
        if os.path.exists(a) and os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read():
            print(f"same: write_gdt_file {encoding}")
        else:
            failures += 1
            print(f"DIFFERENT: write_gdt_file {encoding}")
    leftovers = [n for n in os.listdir(linux_path("written/windows")) if not n.endswith(".gdt")]
    if leftovers:
        failures += 1
        print(f"DIFFERENT: the Windows writes left {leftovers}")

    # watch: both report a record dropped into the watched directory, one path per line.
    # (A directory per side: a watch starts by reporting the records already there.)
    for side, exe in (("linux", [linux_exe]), ("windows", emulator + [windows_exe])):
        os.makedirs(linux_path(f"watched-{side}"))
        reported = watch_reports(exe + ["watch", render(P(f"watched-{side}"), side)], work, side_env[side],
                                 linux_path(f"watched-{side}/PVSVELA.GDT"), samples["sample.gdt"])
        expected = render(P(f"watched-{side}/PVSVELA.GDT"), side)
        if reported == expected:
            print(f"same: watch reports the new file ({side})")
        else:
            failures += 1
            print(f"DIFFERENT: watch ({side}) reported {reported!r}, expected {expected!r}")

    print(f"{len(cases) + len(encodings) + 2} cases, {failures} different")
    return 1 if failures else 0


def watch_reports(command, cwd, env, drop, origin):
    """Starts `watch`, drops a record once it says it watches, and returns the first line it
    prints (None when none comes within 30 s)."""
    import select
    import time
    watcher = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        started = b""
        while b"\n" not in started and time.monotonic() < deadline:
            if select.select([watcher.stderr], [], [], 1)[0]:
                chunk = os.read(watcher.stderr.fileno(), 4096)
                if not chunk:
                    break
                started += chunk
        shutil.copyfile(origin, drop + ".part")
        os.rename(drop + ".part", drop)
        line = b""
        while b"\n" not in line and time.monotonic() < deadline:
            if select.select([watcher.stdout], [], [], 1)[0]:
                chunk = os.read(watcher.stdout.fileno(), 4096)
                if not chunk:
                    break
                line += chunk
        return line.split(b"\n")[0].decode("utf-8", "replace") if b"\n" in line else None
    finally:
        watcher.kill()
        watcher.wait()


if __name__ == "__main__":
    sys.exit(main())
