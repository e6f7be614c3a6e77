# Shared by tools/play and tools/tryout (sourced, not run): the build of
# the door and the door folders they play in. The build's data folder
# (BUILD/data) holds only what the build puts there; each tool plays in a
# door folder of its own (BUILD/play, BUILD/tryout), filled from the
# bundled files, so that what a game writes (the high scores, the log, the
# lock) never lands among the bundled files.
#
# BUILD_DIR names the build folder (default: build).

build_dir=${BUILD_DIR:-build}

# The packages the build needs, installed on a machine without them.
door_build_deps() {
  if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null || [ ! -f /usr/include/CLI/CLI.hpp ] ||
     [ ! -f /usr/include/ini.h ] || [ ! -f /usr/include/nettle/sha2.h ] || ! command -v pkg-config >/dev/null; then
    echo "$tool: installing the build dependencies (g++ cmake make libgtest-dev libcli11-dev libinih-dev nettle-dev pkgconf)..." >&2
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq && $SUDO apt-get install -y -qq g++ cmake make libgtest-dev libcli11-dev libinih-dev nettle-dev pkgconf >/dev/null
  fi
}

# Builds the door and its data in $build_dir, saying so first: the first
# build takes a while and prints nothing else.
door_build() {
  local jobs=$(( $(nproc) > 6 ? 6 : $(nproc) ))
  door_build_deps
  echo "$tool: building Ghoulrun in $build_dir (the first time takes a minute)..." >&2
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # One build at a time in a build folder (play and tryout may start together).
  flock "$build_dir/.tools-build.lock" cmake --build "$build_dir" -j"$jobs" --target ghoulrun ghoulrun_data >/dev/null
}

# The bundled files, by name: the level and the screens (the sample
# settings file is copied apart, once).
bundled_names() {
  local f
  printf '%s\n' GHOULLV1.SCN
  for f in data/*.ANS; do printf '%s\n' "${f##*/}"; done
}

# Makes door folder $1 when absent and brings its bundled files up to
# date; every other file in it (the list, the log, a sysop's settings) is
# kept as it is.
door_folder() {
  local folder=$1 name
  mkdir -p "$folder"
  while read -r name; do
    cp -u "$build_dir/data/$name" "$folder/$name"
  done < <(bundled_names)
  [ -e "$folder/ghoulrun.ini" ] || cp data/ghoulrun.ini "$folder/ghoulrun.ini"
}
