#!/usr/bin/env bash
# Prints the time that the release bundle's entries and tarvik.exe's header
# carry, in seconds since 1970, so that every build of one commit gives the
# same bytes wherever its tree comes from:
#   1. SOURCE_DATE_EPOCH when it is set;
#   2. in a tree unpacked from `git archive`, the commit's time, which git
#      wrote into scripts/commit-time (see .gitattributes);
#   3. in a git checkout, the last commit's time.
# A tree that is none of these has no time to give: that is an error, not a
# guess, as a guess would make another bundle.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  case $SOURCE_DATE_EPOCH in
    *[!0-9]*) echo "source-date: SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" >&2; exit 1 ;;
  esac
  echo "$SOURCE_DATE_EPOCH"
  exit 0
fi

# In a checkout the file still holds git's placeholder.
stamp=$(tr -d ' \r\n' <"$ROOT/scripts/commit-time")
case $stamp in
  '' | *[!0-9]*) ;;
  *) echo "$stamp"; exit 0 ;;
esac

if stamp=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null) && [ -n "$stamp" ]; then
  echo "$stamp"
  exit 0
fi

echo "source-date: $ROOT is neither a git checkout nor unpacked from git archive;" \
  "set SOURCE_DATE_EPOCH to the release's time" >&2
exit 1
