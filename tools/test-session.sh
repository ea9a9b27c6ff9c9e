#!/usr/bin/env bash
# Runs a command inside the current D-Bus session with a freshly created,
# unlocked Secret Service keyring, so credential-store tests never touch a
# real user's keyring and never wait for a password prompt.
set -euo pipefail
scratch=$(mktemp -d)
cleanup() {
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/runtime" "$scratch/data/keyrings"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
# --unlock creates the "login" keyring with the password read from stdin and
# unlocks it. The password must not be empty: with an empty one the daemon
# creates no keyring and later asks a (display-less) prompter instead.
eval "$(printf 'throwaway-test-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
# The keychain tests run only where this marker says the keyring is ours.
export PELORIN_TEST_KEYRING=1
"$@"
