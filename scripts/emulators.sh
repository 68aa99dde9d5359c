#!/usr/bin/env bash
# The hosted-service emulators for tests, benchmarks and trying the bridge on one machine, all on
# 127.0.0.1 only:
#   - documents: the Cloud Firestore emulator jar of this machine image
#     (/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/);
#   - sign-in and file storage: the emulators of npm firebase-tools (pinned), installed under
#     the tools directory, never into the repository.
#
#   emulators.sh install [--tools-dir DIR]
#       Installs firebase-tools (15.34.2 with a Java 21+ runtime, else 14.27.0, which runs on
#       Java 17) and builds the offline stand-in for the storage rules runtime. Idempotent; safe
#       to run from several processes at once.
#   emulators.sh start [--tools-dir DIR] [--only firestore|auth,storage|all] [--project ID]
#                      [--firestore-port P] [--firestore-data DIR]
#       Starts the emulators on free ports with a scratch HOME, prints
#         FIRESTORE_EMULATOR_HOST=127.0.0.1:P
#         FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:P
#         FIREBASE_STORAGE_EMULATOR_HOST=127.0.0.1:P
#         EMULATORS READY
#       and runs until it gets SIGTERM or SIGINT or its parent process ends; then it stops every
#       emulator it started. --firestore-data keeps the documents across a stop and a later start
#       with the same directory. On failure it prints "EMULATORS FAILED: <reason>" and exits 1;
#       without the Firestore jar it exits 3 with "EMULATORS FAILED: Firestore emulator jar not
#       found: <path>".
#   emulators.sh java
#       Prints the Java runtime the emulators use.
#
# The tools directory defaults to $VX_EMULATOR_TOOLS, else ~/.cache/velantrix-bridge/emulator-tools.
set -uo pipefail

readonly FIRESTORE_JAR_DIR=/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator
readonly FIRESTORE_JAR=$FIRESTORE_JAR_DIR/cloud-firestore-emulator.jar
readonly TEMURIN_JAVA=/usr/lib/jvm/temurin-25-jdk-amd64/bin/java
readonly SUPPORT_DIR=$(cd "$(dirname "$0")/../tests/support/emulators" && pwd)

tools_dir=${VX_EMULATOR_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/velantrix-bridge/emulator-tools}
only=all
project=demo-bridge
firestore_port=""
firestore_data=""

fail() {
  echo "EMULATORS FAILED: $*"
  exit "${2:-1}"
}

java_bin() {
  if [ -x "$TEMURIN_JAVA" ]; then echo "$TEMURIN_JAVA"; return; fi
  command -v java || true
}

java_major() {
  "$1" -version 2>&1 | sed -n 's/.*version "\([0-9][0-9]*\).*/\1/p' | head -n1
}

firebase_tools_version() {
  local major
  major=$(java_major "$1")
  if [ -n "$major" ] && [ "$major" -ge 21 ]; then echo 15.34.2; else echo 14.27.0; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Sets firebase_dir to the installed firebase-tools.
install_tools() {
  local java version dir javac
  java=$(java_bin)
  [ -n "$java" ] || fail "no Java runtime found (bash scripts/setup.sh installs openjdk-17-jre-headless)"
  version=$(firebase_tools_version "$java")
  mkdir -p "$tools_dir"
  # Absolute, because the steps below change directory.
  tools_dir=$(cd "$tools_dir" && pwd)
  dir=$tools_dir/firebase-tools-$version
  exec 9>"$tools_dir/install.lock"
  flock 9
  if [ ! -x "$dir/node_modules/.bin/firebase" ]; then
    command -v npm >/dev/null || fail "npm not found (bash scripts/setup.sh installs it)"
    rm -rf "$dir" && mkdir -p "$dir"
    echo '{"private": true}' >"$dir/package.json"
    # Optional native modules (re2 for the hosting emulator) would be compiled from source
    # offline; the sign-in and storage emulators do not need them.
    if ! (cd "$dir" && npm install --no-audit --no-fund --omit=dev --omit=optional --loglevel=error "firebase-tools@$version" >&2); then
      rm -rf "$dir"
      fail "npm could not install firebase-tools@$version"
    fi
  fi
  # The stand-in is compiled for Java 17, so it runs on either runtime.
  if [ ! -s "$tools_dir/storage-rules-standin.jar" ] ||
     [ "$SUPPORT_DIR/StorageRulesStandIn.java" -nt "$tools_dir/storage-rules-standin.jar" ]; then
    javac=$(dirname "$java")/javac
    [ -x "$javac" ] || javac=$(command -v javac || true)
    [ -n "$javac" ] || fail "javac not found (bash scripts/setup.sh installs openjdk-17-jdk-headless)"
    local classes
    classes=$(mktemp -d)
    "$javac" --release 17 -d "$classes" "$SUPPORT_DIR/StorageRulesStandIn.java" >&2 ||
      { rm -rf "$classes"; fail "the storage rules stand-in did not compile"; }
    (cd "$classes" && "$(dirname "$javac")/jar" --create --file "$tools_dir/storage-rules-standin.jar.tmp" \
      --main-class StorageRulesStandIn StorageRulesStandIn.class >&2) ||
      { rm -rf "$classes"; fail "the storage rules stand-in could not be packed"; }
    mv "$tools_dir/storage-rules-standin.jar.tmp" "$tools_dir/storage-rules-standin.jar"
    rm -rf "$classes"
  fi
  exec 9>&-
  firebase_dir=$dir
}

# Process groups of the emulators started here, ended together on the way out.
groups=()
scratch=""
running_firestore_port=""

# Keeps the documents for the next start with the same --firestore-data (the emulator's export).
export_firestore() {
  [ -n "$firestore_data" ] && [ -n "$running_firestore_port" ] || return 0
  rm -rf "$firestore_data/documents"
  curl -s -o /dev/null --max-time 30 -X POST -H "Content-Type: application/json" \
    "http://127.0.0.1:$running_firestore_port/emulator/v1/projects/$project:export" \
    -d "{\"database\":\"projects/$project/databases/(default)\",\"export_directory\":\"$firestore_data\",\"export_name\":\"documents\"}"
}

stop_all() {
  trap - TERM INT EXIT
  export_firestore
  local g
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || kill -TERM "$g" 2>/dev/null; done
  for _ in $(seq 100); do
    local alive=0
    for g in "${groups[@]}"; do kill -0 -- "-$g" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  [ -n "$scratch" ] && rm -rf "$scratch"
}

# Waits until `url` answers, the process `pid` is gone, or the deadline passes. (The process
# leads its own group only once setsid has run, so its pid is watched, not the group.)
wait_for_url() {
  local url=$1 pid=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_firestore() {
  local java=$1 port=$2 log=$scratch/firestore.log
  local args=(start --host=127.0.0.1 "--port=$port" "--project_id=$project" --single_project_mode=true
              "--rules=$SUPPORT_DIR/firestore.rules")
  if [ -n "$firestore_data" ]; then
    mkdir -p "$firestore_data"
    local seed=$firestore_data/documents/documents.overall_export_metadata
    [ -f "$seed" ] && args+=("--seed_from_export=$seed")
  fi
  setsid "$java" -Duser.language=en -cp "$FIRESTORE_JAR" \
    com.google.cloud.datastore.emulator.firestore.CloudFirestore "${args[@]}" >"$log" 2>&1 </dev/null &
  groups+=($!)
  running_firestore_port=$port
  wait_for_url "http://127.0.0.1:$port/" $! 60 || { cat "$log" >&2; fail "the Firestore emulator did not start"; }
  echo "FIRESTORE_EMULATOR_HOST=127.0.0.1:$port"
}

start_firebase() {
  local java=$1 firebase_dir=$2
  local auth_port storage_port hub_port logging_port
  auth_port=$(free_port) storage_port=$(free_port) hub_port=$(free_port) logging_port=$(free_port)
  local config=$scratch/firebase
  mkdir -p "$config"
  cp "$SUPPORT_DIR/storage.rules" "$config/storage.rules"
  cat >"$config/firebase.json" <<EOF
{
  "emulators": {
    "auth": {"host": "127.0.0.1", "port": $auth_port},
    "storage": {"host": "127.0.0.1", "port": $storage_port},
    "hub": {"host": "127.0.0.1", "port": $hub_port},
    "logging": {"host": "127.0.0.1", "port": $logging_port},
    "ui": {"enabled": false},
    "singleProjectMode": true
  },
  "storage": {"rules": "storage.rules"}
}
EOF
  local log=$scratch/firebase.log
  (cd "$config" && HOME=$scratch/home TMPDIR=$scratch/tmp XDG_CONFIG_HOME=$scratch/home/.config \
     XDG_CACHE_HOME=$scratch/home/.cache PATH="$(dirname "$java"):$PATH" JAVA_HOME="$(dirname "$(dirname "$java")")" \
     STORAGE_EMULATOR_BINARY_PATH=$tools_dir/storage-rules-standin.jar NO_UPDATE_NOTIFIER=1 CI=1 \
     exec setsid "$firebase_dir/node_modules/.bin/firebase" emulators:start --only auth,storage \
       --project "$project" --config firebase.json >"$log" 2>&1 </dev/null) &
  groups+=($!)
  local pid=$!
  for _ in $(seq 900); do
    grep -q "All emulators ready" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "All emulators ready" "$log" 2>/dev/null || { cat "$log" >&2; fail "the sign-in and storage emulators did not start"; }
  echo "FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:$auth_port"
  echo "FIREBASE_STORAGE_EMULATOR_HOST=127.0.0.1:$storage_port"
}

command=${1:-}
shift || true
while [ $# -gt 0 ]; do
  case $1 in
    --tools-dir) tools_dir=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --project) project=$2; shift 2 ;;
    --firestore-port) firestore_port=$2; shift 2 ;;
    --firestore-data) firestore_data=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

case $command in
  install)
    install_tools
    ;;
  java)
    java_bin
    ;;
  start)
    java=$(java_bin)
    [ -n "$java" ] || fail "no Java runtime found (bash scripts/setup.sh installs openjdk-17-jre-headless)"
    want_firestore=0 want_firebase=0
    case $only in
      firestore) want_firestore=1 ;;
      auth,storage | storage,auth) want_firebase=1 ;;
      all) want_firestore=1 want_firebase=1 ;;
      *) echo "unknown --only: $only" >&2; exit 2 ;;
    esac
    if [ $want_firestore -eq 1 ] && [ ! -f "$FIRESTORE_JAR" ]; then
      fail "Firestore emulator jar not found: $FIRESTORE_JAR" 3
    fi
    firebase_dir=""
    [ $want_firebase -eq 1 ] && install_tools
    parent=$PPID
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vx-emulators.XXXXXX")
    mkdir -p "$scratch/home" "$scratch/tmp"
    trap 'stop_all; exit 0' TERM INT
    trap stop_all EXIT
    [ $want_firestore -eq 1 ] && start_firestore "$java" "${firestore_port:-$(free_port)}"
    [ $want_firebase -eq 1 ] && start_firebase "$java" "$firebase_dir"
    echo "EMULATORS READY"
    # Runs until told to stop or until the process that started it is gone (a test that crashed
    # must not leave emulators behind).
    while kill -0 "$parent" 2>/dev/null; do sleep 0.5; done
    ;;
  *)
    sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
