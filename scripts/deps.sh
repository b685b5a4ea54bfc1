#!/usr/bin/env bash
# Installs what the build, the application and the tests need on Debian 12. Safe to run again.
set -euo pipefail
want=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libsqlite3-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev libargon2-dev
  libzip-dev libicu-dev libhowardhinnant-date-dev tzdata libspdlog-dev libcpp-httplib-dev libbrotli-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libcups2-dev
  libgtest-dev libgmock-dev googletest
  nodejs npm
)
if [ "${1:-}" = "--test" ]; then
  # cups and its PDF driver: the window test runs a private print server with real queues; poppler-utils reads
  # the printed pages back; python3's zipfile reads the large-file archive records.
  want+=(chromium minisign openssl xvfb xauth curl x11-utils unzip python3 cups printer-driver-cups-pdf poppler-utils)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian's packages on some machines; keep what works.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
