#!/usr/bin/env bash
# Installing like a Linux program: `cmake --install` into a fresh prefix
# (layout), the set-up command on a new and on a sysop's own door folder
# (setup), the installed door played from such a folder (door), every
# manual page rendered without a warning (man), the Debian package's
# contents (deb), and lintian's verdict on it: no error, no warning
# (lintian).
#
#   install_test.sh layout|setup|door|man|deb|lintian BUILD_DIR SOURCE_DIR
set -euo pipefail
what=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files an installation must hold, relative to its prefix: every file
# of data/ but the level's text source goes to share/ghoulrun/, every one
# of data/samples/ to share/ghoulrun/samples/ and of data/server/ to
# share/ghoulrun/server/, so that screens and samples added there later are
# installed too.
expected() {
  printf '%s\n' bin/ghoulrun bin/ghoulrun-monitor bin/ghoulrun-levelc bin/ghoulrun-setup bin/ghoulrun-replay \
    share/ghoulrun/GHOULLV1.SCN share/doc/ghoulrun/copyright share/doc/ghoulrun/changelog.gz
  # Every page of man/, compressed, in its section's folder.
  for f in "$source"/man/*.[1-9]; do
    printf 'share/man/man%s/%s.gz\n' "${f##*.}" "${f##*/}"
  done
  for f in "$source"/data/*; do
    case $f in *.txt) ;; *) [ -f "$f" ] && printf 'share/ghoulrun/%s\n' "${f##*/}" ;; esac
  done
  for f in "$source"/data/samples/*; do
    [ -f "$f" ] && printf 'share/ghoulrun/samples/%s\n' "${f##*/}"
  done
  # The door game server's socket unit, service and inetd line.
  for f in "$source"/data/server/*; do
    [ -f "$f" ] && printf 'share/ghoulrun/server/%s\n' "${f##*/}"
  done
  return 0
}
expected | sort >"$tmp/expected"
# What the set-up command copies: the files of share/ghoulrun/ itself.
shared_names() { sed -n 's|^share/ghoulrun/||p' "$tmp/expected" | grep -v /; }

prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

case $what in
layout)
  (cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/installed"
  diff -u "$tmp/expected" "$tmp/installed" || fail "the installed files differ from the layout"
  for p in ghoulrun ghoulrun-monitor ghoulrun-levelc ghoulrun-setup ghoulrun-replay; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  done
  cmp "$build/data/GHOULLV1.SCN" "$prefix/share/ghoulrun/GHOULLV1.SCN" || fail "the level is not the built one"
  # The level tool answers under its installed name and reads the level.
  "$prefix/bin/ghoulrun-levelc" text "$prefix/share/ghoulrun/GHOULLV1.SCN" >"$tmp/level.txt"
  grep -q '@' "$tmp/level.txt" || fail "ghoulrun-levelc text shows no player"
  "$prefix/bin/ghoulrun-monitor" --help | grep -q '^usage: ghoulrun-monitor PATH' || fail "ghoulrun-monitor --help"
  "$prefix/bin/ghoulrun-replay" --help | grep -q '^usage: ghoulrun-replay ' || fail "ghoulrun-replay --help"
  ;;

setup)
  setup=$prefix/bin/ghoulrun-setup
  # A new folder is made and gets every shared file, byte for byte, with
  # the mode 0666 less the umask.
  (umask 027 && "$setup" "$tmp/door") >"$tmp/out" || fail "set-up of a new folder: $(cat "$tmp/out")"
  for name in $(shared_names); do
    cmp "$prefix/share/ghoulrun/$name" "$tmp/door/$name" || fail "$name not copied"
    [ "$(stat -c %a "$tmp/door/$name")" = 640 ] || fail "$name has mode $(stat -c %a "$tmp/door/$name")"
  done
  [ -z "$(find "$tmp/door" -name '.ghoulrun-setup.*')" ] || fail "a temporary copy was left behind"
  grep -qx "Sample drop files: $(cd "$prefix" && pwd -P)/share/ghoulrun/samples/" "$tmp/out" ||
    fail "the samples' folder is not named plainly: $(cat "$tmp/out")"

  # A sysop's own folder: their screen, a link to a file elsewhere and a
  # dangling link are all kept; nothing is written through a link.
  mkdir "$tmp/own"
  printf 'my intro\x01' >"$tmp/own/GHOULINT.ANS"
  printf 'elsewhere' >"$tmp/elsewhere"
  ln -s "$tmp/elsewhere" "$tmp/own/GHMENU.ANS"
  ln -s "$tmp/nowhere" "$tmp/own/GHOULLV1.SCN"
  "$setup" "$tmp/own" >"$tmp/out" || fail "set-up of a sysop's folder"
  [ "$(cat "$tmp/own/GHOULINT.ANS")" = "$(printf 'my intro\x01')" ] || fail "the sysop's intro was overwritten"
  [ "$(cat "$tmp/elsewhere")" = elsewhere ] || fail "a file was written through a link"
  [ -L "$tmp/own/GHMENU.ANS" ] && [ -L "$tmp/own/GHOULLV1.SCN" ] || fail "a link was replaced"
  [ ! -e "$tmp/nowhere" ] || fail "a dangling link was followed"
  cmp "$prefix/share/ghoulrun/GHOULINF.ANS" "$tmp/own/GHOULINF.ANS" || fail "a missing file was not copied"
  for name in GHOULINT.ANS GHMENU.ANS GHOULLV1.SCN; do
    grep -q "^kept   $name (already there)" "$tmp/out" || fail "$name not reported as kept: $(cat "$tmp/out")"
  done

  # Again on the same folder: everything kept, nothing changed.
  (cd "$tmp/door" && find . -type f -exec md5sum {} + | sort) >"$tmp/before"
  "$setup" "$tmp/door" >"$tmp/out" || fail "a second set-up"
  (cd "$tmp/door" && find . -type f -exec md5sum {} + | sort) >"$tmp/after"
  cmp -s "$tmp/before" "$tmp/after" || fail "a second set-up changed the folder"
  [ "$(grep -c '^kept ' "$tmp/out")" = "$(shared_names | wc -l)" ] || fail "not all kept: $(cat "$tmp/out")"

  # A name that a shell would run is only a name.
  odd="$tmp/door \$(touch pwned) \`touch pwned2\` -x"
  mkdir "$odd"
  (cd "$tmp" && "$setup" "$odd" >/dev/null) || fail "set-up of a folder with an odd name"
  [ -f "$odd/GHMENU.ANS" ] || fail "nothing copied into the folder with an odd name"
  [ ! -e "$tmp/pwned" ] && [ ! -e "$tmp/pwned2" ] || fail "a folder's name reached a shell"

  # Refusals: no folder, too many, a file, a missing folder, a folder this
  # user cannot write (as root: a folder that the user nobody cannot write).
  set +e
  "$setup" >/dev/null 2>&1; [ $? = 1 ] || fail "no folder is not refused"
  "$setup" "$tmp/door" "$tmp/own" >/dev/null 2>&1; [ $? = 1 ] || fail "two folders are not refused"
  msg=$("$setup" "$prefix/share/ghoulrun/GHMENU.ANS" 2>&1); [ $? = 1 ] || fail "a file is not refused"
  [[ $msg == *"is not a directory"* ]] || fail "a file's refusal says: $msg"
  msg=$("$setup" "$tmp/missing/door" 2>&1); [ $? = 1 ] || fail "a folder in a missing one is not refused"
  [[ $msg == "ghoulrun-setup: cannot create directory"*"No such file or directory" ]] ||
    fail "a folder in a missing one: $msg"
  [ ! -e "$tmp/missing" ] || fail "a missing parent was made"
  mkdir "$tmp/locked"
  if [ "$(id -u)" = 0 ]; then
    msg=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$setup" "$tmp/locked" 2>&1); rc=$?
  else
    chmod 555 "$tmp/locked"
    msg=$("$setup" "$tmp/locked" 2>&1); rc=$?
  fi
  set -e
  [ "$rc" = 1 ] || fail "a folder this user cannot write is not refused ($rc: $msg)"
  [[ $msg == *"not a directory this user can write"* ]] || fail "the refusal says: $msg"
  [ -z "$(ls -A "$tmp/locked")" ] || fail "something was written into the folder that was refused"
  "$setup" --help | grep -q '^usage: ghoulrun-setup DIR' || fail "ghoulrun-setup --help"
  ;;

door)
  # The installed door, from a folder the set-up command filled, plays
  # locally up to the menu and quits with exit status 0.
  "$prefix/bin/ghoulrun-setup" "$tmp/door" >/dev/null
  cd "$tmp/door"
  env -u GHOULRUN_LOCAL -u GHOULRUN_COM1 GHOULRUN_SPEAKER=none GHOULRUN_SEED=1 GHOULRUN_SCREEN_DUMP="$tmp/screen.bin" \
    python3 "$source/tests/install/door_pty.py" "$prefix/bin/ghoulrun" -- \
    "press any key" x "Choose your fate" Q || fail "the installed door did not play to its menu and quit"
  [ "$(stat -c %s "$tmp/screen.bin")" = 4000 ] || fail "no screen written at exit"
  ;;

man)
  export MANWIDTH=80 LC_ALL=C.UTF-8
  for page in "$prefix"/share/man/man*/*; do
    out=$(man -l --warnings=all "$page" 2>&1 >/dev/null) || fail "${page##*/} does not render"
    [ -z "$out" ] || fail "${page##*/}: $out"
    # man passes only some of groff's warnings on: groff itself, with all
    # of them, must have nothing to say either.
    out=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "${page##*/} does not format"
    [ -z "$out" ] || fail "${page##*/}: $out"
    name=${page##*/}
    shown=$(man -l "$page" 2>/dev/null | col -b)
    [[ $shown == *$'\nNAME\n'* ]] || fail "$name has no NAME"
  done
  ;;

deb)
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.out" 2>&1 ||
    fail "cpack: $(cat "$tmp/cpack.out")"
  deb=$(echo "$tmp"/package/*.deb)
  [ -f "$deb" ] || fail "no .deb made"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$tmp/packaged"
  diff -u "$tmp/expected" "$tmp/packaged" || fail "the package's files differ from the layout"
  [ "$(dpkg-deb -f "$deb" Package)" = ghoulrun ] || fail "the package is not named ghoulrun"
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"
  # The licence is the package's copyright file.
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ghoulrun/copyright >"$tmp/copyright"
  grep -q '^License: Expat$' "$tmp/copyright" || fail "the copyright file names no Expat (MIT) licence"
  grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$tmp/copyright" || fail "the copyright file lacks the licence text"
  ;;

lintian)
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.out" 2>&1 ||
    fail "cpack: $(cat "$tmp/cpack.out")"
  deb=$(echo "$tmp"/package/*.deb)
  # Errors and warnings fail, and so does a hardening flag left out
  # (lintian calls that information); other information tags are fine.
  lintian --tag-display-limit 0 -I "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" || true
  if grep -E '^[EW]: |^I: .* hardening-no-' "$tmp/lintian.out" >"$tmp/bad"; then fail "lintian: $(cat "$tmp/bad")"; fi
  if grep -v 'running with root privileges' "$tmp/lintian.err" | grep -q .; then
    fail "lintian could not check: $(cat "$tmp/lintian.err")"
  fi
  grep -q '^ghoulrun_' <<<"${deb##*/}" || fail "no package was checked"
  ;;

*) fail "unknown part $what" ;;
esac
