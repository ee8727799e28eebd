#!/bin/sh
# Installs the web tests' dependencies from the lock file and runs them
# (Node unit tests, tests against the service, the browser tests, and the
# local network access test, which makes a network namespace of its own).
# Needs the C++ build (CARDSOCKET_BUILD_DIR, default ../build beside web/).
# As root, the tests run in a private network namespace so that port 17797
# is theirs alone; set CARDSOCKET_NO_NETNS=1 to skip that.
set -eu
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/chromium ] && [ -z "${CARDSOCKET_CHROMIUM:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
    else
        echo "run.sh: /usr/bin/chromium is missing (apt-get install -y chromium)" >&2
        exit 1
    fi
fi

npm ci --no-audit --no-fund --loglevel=error

if [ "$(id -u)" = 0 ] && [ -z "${CARDSOCKET_NO_NETNS:-}" ] && command -v unshare >/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && npm test'
fi
exec npm test
