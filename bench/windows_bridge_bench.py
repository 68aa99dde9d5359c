#!/usr/bin/env python3
"""The running bridge on Windows (under Wine) beside the Linux bridge, in one run, figures only
(Wine is not Windows):

  (a) a record's close to the bridge's line that the backend POST answered, minus the 400 ms wait
      of the import, over 100 records one after another (p50, p95);
  (b) the resident set of the idle bridge 10 s after the last record (for the Windows bridge the
      Wine process that is it, Wine's own DLLs included).

usage: windows_bridge_bench.py LINUX_BRIDGE WINDOWS_BRIDGE BACKEND SOURCE WORK WINE_COMMAND...
Run under xvfb-run and scripts/with-session.sh (the Linux bridge's keyring), with VX_KEEP_DISPLAY=1
and VX_TRAY_QUIT set as the Windows end-to-end test sets them (ctest -N -V shows its command).
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "windows"))
import bridge_end_to_end as e2e  # noqa: E402

RECORDS = 100
POSTED = "sicher verschlüsselt an Velantrix übergeben"


def resident_kib(side):
    pids = side.bridge_processes()
    total = 0
    for pid in pids:
        with open(f"/proc/{pid.split()[0]}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def measure(side, sample):
    for key, value in (("pvs_gdtInDir", side.path(side.inbox)), ("pvs_gdtOutDir", side.path(side.outbox)),
                       ("pvs_gdtEncoding", "IBM850")):
        side.cli(["config", "set", key, value])
    side.start()
    pin = side.backend.admin("POST", "/admin/pins", {"practiceId": side.practice_id})["pin"]
    code, out, err = side.cli(["pair", pin])
    e2e.fail_unless(code == 0, f"{side.name}: pair ended with {code}: {out}{err}")
    e2e.fail_unless(side.out.wait_for("Verzeichnisüberwachung aktiv", 30) is not None, f"{side.name}: not watching")
    latencies = []
    for n in range(RECORDS):
        seen = len(side.out.lines)
        target = os.path.join(side.inbox, f"bench_{n}.gdt")
        with open(target + ".part", "wb") as f:
            f.write(sample)
        os.rename(target + ".part", target)
        closed = time.monotonic()
        e2e.fail_unless(side.out.wait_for(POSTED, 30, start=seen) is not None, f"{side.name}: record {n} not filed")
        latencies.append((time.monotonic() - closed) * 1000 - 400)
        e2e.wait_until(lambda: not os.path.exists(target), 10)
    time.sleep(10)
    rss = resident_kib(side)
    side.stop_bridge()
    cuts = statistics.quantiles(latencies, n=20)
    return statistics.median(latencies), cuts[18], rss


def main():
    linux_bridge, windows_bridge, backend, source, work = (os.path.abspath(a) for a in sys.argv[1:6])
    wine = sys.argv[6:]
    with open(os.path.join(source, "samples/patient_6301_ibm850.gdt"), "rb") as f:
        sample = f.read()
    print(f"(a) close → POST answered, minus the 400 ms wait, {RECORDS} records; (b) idle resident set")
    for name, bridge, emulator in (("Linux", linux_bridge, []), ("Windows under Wine", windows_bridge, wine)):
        side = e2e.Side(name, bridge, emulator, backend, os.path.join(work, name.split()[0].lower()), via_proxy=False)
        try:
            p50, p95, rss = measure(side, sample)
            print(f"{name}: (a) p50 {p50:.1f} ms, p95 {p95:.1f} ms; (b) {rss / 1024:.1f} MiB")
        finally:
            side.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
