#!/bin/sh
# expect_failure.sh REGEX COMMAND [ARG]...
# Passes when COMMAND exits with a failure status (not a crash) and what it
# writes to stderr matches the extended regular expression REGEX.
re=$1
shift
err=$("$@" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -eq 0 ]; then
  echo "expected a failure, got exit status 0; stderr: $err"
  exit 1
fi
if [ "$rc" -ge 128 ]; then
  echo "killed by a signal (status $rc); stderr: $err"
  exit 1
fi
if ! printf '%s\n' "$err" | grep -Eq -- "$re"; then
  echo "status $rc, but stderr does not match '$re': $err"
  exit 1
fi
echo "status $rc: $err"
