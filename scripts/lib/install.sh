# Shared by scripts/run and its tests: what scripts/run installs for this user, where, and how it
# comes out again. Source it; it sets the places below and the functions, and changes nothing.
# Everything is under HOME (XDG_DATA_HOME for the launcher and its icon), so a test can point HOME
# at a folder of its own.

vst3_bundle="$HOME/.vst3/Verdigo Deess Lite.vst3"
lv2_bundle="$HOME/.lv2/Verdigo Deess Lite.lv2"
bin_dir="$HOME/.local/bin"
standalone="$bin_dir/Verdigo Deess Lite"
standalone_link="$bin_dir/verdigo-deess-lite"
renderer="$bin_dir/deess-render"
# man looks in ../share/man beside each folder on PATH, so these are found with ~/.local/bin on it.
man_dir="$HOME/.local/share/man/man1"
case "${XDG_DATA_HOME:-}" in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home="$HOME/.local/share" ;;
esac
launcher="$data_home/applications/verdigo-deess-lite.desktop"
icon="$data_home/icons/hicolor/scalable/apps/verdigo-deess-lite.svg"

# The user's own: the standalone's settings (the framework keeps them in ~/.config whatever
# XDG_CONFIG_HOME says) and the web view's data folder, where the page keeps its choices for every
# program that shows it.
settings_file="$HOME/.config/Verdigo Deess Lite.settings"
web_view_data="$data_home/Quarrow/WebView"

# The manual pages kept beside the code, by the program each describes.
manual_pages=(deess-lite/verdigo-deess-lite.1 tools/deess-render/deess-render.1)

# Everything scripts/run installs, one path a line: uninstall removes exactly these.
installed_paths() {
  printf '%s\n' "$vst3_bundle" "$lv2_bundle" "$standalone" "$standalone_link" "$renderer"
  local page
  for page in "${manual_pages[@]}"; do
    printf '%s\n' "$man_dir/$(basename "$page")"
  done
  printf '%s\n' "$launcher" "$icon"
}

# Replaces a bundle whole, so no file of an older build stays behind in it.
install_bundle() {
  rm -rf "$2.new"
  cp -R "$1" "$2.new"
  rm -rf "$2"
  mv "$2.new" "$2"
}

# The launcher's Exec value for a program's path: quoted, the characters special inside the quotes
# escaped, "%" doubled (it starts a field code), then backslashes doubled as in every value.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g; s/%/%%/g')" | sed -e 's/\\/\\\\/g'
}

# The launcher's template with Exec and TryExec naming the installed program.
write_launcher() {
  EXEC_VALUE=$(exec_value "$2") TRY_EXEC_VALUE=$(printf '%s' "$2" | sed -e 's/\\/\\\\/g') awk '
    /^Exec=/ { print "Exec=" ENVIRON["EXEC_VALUE"]; next }
    /^TryExec=/ { print "TryExec=" ENVIRON["TRY_EXEC_VALUE"]; next }
    { print }' "$1"
}

# install_everything SOURCE BUILD: the deliverables, the renderer, the manual pages and the
# launcher, from the checkout SOURCE and the build folder BUILD; prints each as it lands.
install_everything() {
  local here=$1 build=$2 page
  local artefacts="$build/deess-lite/VerdigoDeessLite_artefacts/Release"
  mkdir -p "$(dirname "$vst3_bundle")" "$(dirname "$lv2_bundle")" "$bin_dir" "$man_dir" \
    "$(dirname "$launcher")" "$(dirname "$icon")"

  install_bundle "$artefacts/VST3/Verdigo Deess Lite.vst3" "$vst3_bundle"
  echo "  the VST3 plug-in: $vst3_bundle"
  install_bundle "$artefacts/LV2/Verdigo Deess Lite.lv2" "$lv2_bundle"
  echo "  the LV2 plug-in: $lv2_bundle"
  install -m 755 "$artefacts/Standalone/Verdigo Deess Lite" "$standalone"
  ln -sfn "Verdigo Deess Lite" "$standalone_link"
  echo "  the standalone program: $standalone_link"
  install -m 755 "$build/tools/deess-render" "$renderer"
  echo "  the offline renderer: $renderer"
  for page in "${manual_pages[@]}"; do
    install -m 644 "$here/$page" "$man_dir/"
    echo "  the manual page: $man_dir/$(basename "$page")"
  done

  install -m 644 "$here/deess-lite/verdigo-deess-lite.svg" "$icon"
  # The launcher starts the program by its full path: a desktop session's PATH may not hold
  # ~/.local/bin.
  write_launcher "$here/deess-lite/verdigo-deess-lite.desktop" "$standalone_link" >"$launcher.new"
  chmod 644 "$launcher.new"
  mv "$launcher.new" "$launcher"
  echo "  the launcher and its icon: $launcher, $icon"
}

# uninstall_everything: removes what install_everything installed, printing each path it removed.
uninstall_everything() {
  local path
  while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      rm -rf "$path"
      echo "  removed $path"
    fi
  done < <(installed_paths)
}
