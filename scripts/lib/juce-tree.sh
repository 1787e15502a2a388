# Shared by scripts/build and the clang builds. Source it; it sets nothing else.

# forget_stale_juceaide BUILD JUCE: the framework builds its helper tool in a build of its own,
# tied to the tree it was configured from; for a new JUCE tree (other patches) it starts anew.
forget_stale_juceaide() {
  local tools=$1/juce/tools
  if [ -f "$tools/CMakeCache.txt" ] && ! grep -qs "CMAKE_HOME_DIRECTORY:INTERNAL=$2\$" "$tools/CMakeCache.txt"; then
    rm -rf "$tools"
  fi
}
