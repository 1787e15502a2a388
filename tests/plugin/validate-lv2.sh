#!/bin/sh
# Validates an LV2 bundle with Debian's lv2_validate (sord_validate against the installed LV2
# specifications). Passes only when it ran, checked something and reported no error.
# Usage: validate-lv2.sh LV2_VALIDATE BUNDLE
set -u
validate=$1
# lv2_validate hands its arguments on unquoted: from inside the bundle the names have no spaces.
cd "$2" || exit 1
output=$("$validate" ./*.ttl 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit 1
printf '%s\n' "$output" | grep -q '^Found 0 errors among [1-9][0-9]* files (checked [1-9][0-9]* restrictions)$' || exit 1
if printf '%s\n' "$output" | grep -q '^error:'; then exit 1; fi
exit 0
