#!/usr/bin/env bash
# Builds the application's Debian package from a built tree and checks what it holds:
#   scripts/check_package.sh BUILD_DIR VERSION
# The package name, version and architecture, its dependencies, the program and its window module, the command
# link, the desktop entry and the icon.
set -euo pipefail
build=$1
version=$2
out="$build/package"
rm -rf "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
deb="$out/lumivane_${version}_amd64.deb"
[ -f "$deb" ] || { echo "missing $deb"; ls -l "$out"; exit 1; }

fail=0
expect() {  # expect WHAT TEXT PATTERN
  if ! grep -Eq -- "$3" <<<"$2"; then echo "package: no $1 (/$3/)"; fail=1; fi
}
info=$(dpkg-deb --info "$deb")
expect "package name" "$info" '^ Package: lumivane$'
expect "version" "$info" "^ Version: ${version//./\\.}$"
expect "architecture" "$info" '^ Architecture: amd64$'
for dep in libsqlite3-0 libcurl4 libssl3 libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libcups2 pkexec; do
  expect "dependency $dep" "$info" "^ Depends: .*(^|[ ,])$dep(,|$)"
done
contents=$(dpkg-deb --contents "$deb")
expect "program" "$contents" '^-rwxr-xr-x .* \./usr/lib/lumivane/lumivane$'
expect "window module" "$contents" ' \./usr/lib/lumivane/liblumivane_window\.so$'
expect "command link" "$contents" ' \./usr/bin/lumivane -> \.\./lib/lumivane/lumivane$'
expect "desktop entry" "$contents" ' \./usr/share/applications/com\.quorbitex\.lumivane\.desktop$'
expect "icon" "$contents" ' \./usr/share/icons/hicolor/scalable/apps/com\.quorbitex\.lumivane\.svg$'
[ "$fail" = 0 ] || { echo "$info"; echo "$contents"; exit 1; }
echo "package ok: $deb"
