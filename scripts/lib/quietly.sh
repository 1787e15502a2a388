# Shared by scripts/setup and scripts/build. quietly COMMAND...: runs it with its output in the
# file VERDIGO_LOG names (scripts/run keeps one) or, without it, on standard error, so that
# standard output stays for what the script itself prints. Source it; it sets nothing else.
quietly() {
  if [ -n "${VERDIGO_LOG:-}" ]; then "$@" >>"$VERDIGO_LOG" 2>&1; else "$@" >&2; fi
}
