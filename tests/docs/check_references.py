#!/usr/bin/env python3
"""The technician's documents name only what the program has.

Reads the sub-command tables of the executable (host/cli/command_line.cpp, host/app/main.cpp,
host/app/runtime_module.cpp) and the environment variables the code reads (every "VELANTRIX_…"
literal in core/ and host/),
and checks against them:
  - every `velantrix-bridge WORD` (on Windows also `velantrix-bridge.exe WORD`) quoted in
    docs/operations.md, README.md (code spans and blocks)
    and the man pages (man/*.1, man/de/*.1), and every command heading of the man pages, is a
    sub-command or an option of the executable;
  - every VELANTRIX_* name in those documents is read by the code;
  - every VELANTRIX_* name the code reads is listed in both man pages of the bridge.
Prints each mismatch and exits 1; exits 0 when everything matches.
Usage: check_references.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])


def code_files(*folders):
    for folder in folders:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path


# ---- what the code has
commands = set()
for table in ("host/cli/command_line.cpp", "host/app/main.cpp", "host/app/runtime_module.cpp"):
    text = (root / table).read_text(encoding="utf-8")
    commands |= set(re.findall(r'\{"([a-z][a-z-]*)",\s*(?:vx::)?cli::run_\w+\}', text))
    commands |= set(re.findall(r'first == "(-{0,2}[a-z][a-z-]*)"', text))
if not {"status", "log", "--headless"} <= commands:
    sys.exit(f"the sub-command tables were not found where expected: {sorted(commands)}")

variables = set()
for path in code_files("core", "host"):
    variables |= set(re.findall(r'"(VELANTRIX_[A-Z0-9_]+)"', path.read_text(encoding="utf-8")))

# ---- what the documents say
problems = []


def roff_text(text):
    return text.replace("\\-", "-").replace("\\&", "")


def markdown_code(text):
    """The code of a Markdown text: fenced blocks and inline code spans."""
    blocks = re.findall(r"^```[^\n]*\n(.*?)^```", text, flags=re.S | re.M)
    rest = re.sub(r"^```[^\n]*\n.*?^```", "", text, flags=re.S | re.M)
    return "\n".join(blocks + re.findall(r"`([^`\n]+)`", rest))


def check_commands(name, text):
    # "velantrix-bridge WORD" or "velantrix-bridge.exe WORD"; a unit name after journalctl's or
    # systemctl's -u is no call.
    for match in re.finditer(r"(?<![-\w/.])(-u[ \t]+|--user-unit[ \t]+)?velantrix-bridge(?:\.exe)?[ \t]+(-{0,2}[A-Za-z][\w-]*)", text):
        if match.group(1):
            continue
        word = match.group(2)
        if not word.startswith("-") and not word.islower():
            continue  # prose: "velantrix-bridge Benutzerbefehle"
        if word.startswith("-") and not word.startswith("--"):
            continue  # a short option of another program
        if word not in commands:
            problems.append(f"{name}: \"velantrix-bridge {word}\" — no such sub-command or option")


documents = []
for path in [root / "docs" / "operations.md", root / "README.md"]:
    if path.exists():
        documents.append((path, markdown_code(path.read_text(encoding="utf-8")), path.read_text(encoding="utf-8")))
for path in sorted((root / "man").glob("*.1")) + sorted((root / "man").glob("*/*.1")):
    text = roff_text(path.read_text(encoding="utf-8"))
    documents.append((path, text, text))

bridge_pages = {}
for path, code, whole in documents:
    name = str(path.relative_to(root))
    check_commands(name, code)
    for variable in sorted(set(re.findall(r"VELANTRIX_[A-Z0-9_]+", whole))):
        if variable not in variables:
            problems.append(f"{name}: {variable} — the code reads no such variable")
    if path.suffix == ".1" and path.stem == "velantrix-bridge":
        bridge_pages[name] = whole
        # The command headings of the page: ".TP" followed by the command's first word.
        section = re.search(r"^\.SH (?:COMMANDS|BEFEHLE)\n(.*?)^\.SH ", whole, flags=re.S | re.M)
        for heading in re.findall(r"^\.TP\n\.B[IR]?\s+\"?([a-z][a-z-]*)", section.group(1) if section else "", flags=re.M):
            if heading not in commands:
                problems.append(f"{name}: command heading \"{heading}\" — no such sub-command")

if len(bridge_pages) < 2:
    problems.append(f"expected the English and the German man page of the bridge, found {sorted(bridge_pages)}")
for name, text in sorted(bridge_pages.items()):
    for variable in sorted(variables):
        if not re.search(rf"^\.B[R]?\s.*\b{variable}\b", text, flags=re.M):
            problems.append(f"{name}: {variable} is read by the code but not listed")

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print(f"{len(documents)} documents match {len(commands)} sub-commands and options and {len(variables)} variables")
