#!/bin/sh
# The Debian package, as an IT department and a field user meet it:
#  1. cpack builds it from this build tree (dependencies by dpkg-shlibdeps);
#  2. dpkg -x unpacks it into a scratch root, whose file list must be exactly
#     the expected one;
#  3. the unpacked program, started from another folder, answers --version,
#     --help and a bad option; the unpacked simulator answers --help;
#  4. lintian reports no error, and the menu entry and the AppStream file
#     validate (each where its tool is installed);
#  5. under a virtual X server the unpacked program, started from an empty
#     folder, shows the same main window, pictures included, as the build
#     tree's program started beside its Imagem/; the build tree's program
#     started from the empty folder must differ, and report each missing
#     picture once; and with --tcp and --play it polls the unpacked
#     simulator without a click.
# Exit 77 (skipped) when dpkg or cpack cannot be used. Every wait has a limit.
set -u

cpack_command="$1"
build="$2"
work="$3"
expected="$4"
build_program="$5"
image_dir="$6"

fail() {
  echo "FAIL: $*"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

for tool in dpkg dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null 2>&1 \
    || skip "$tool is not installed (Debian packages dpkg, dpkg-dev, file): the package was not built"
done
[ -x "$cpack_command" ] || skip "cpack ($cpack_command) is not usable: the package was not built"

rm -rf "$work"
mkdir -p "$work/out" "$work/root" "$work/elsewhere" || fail "cannot make $work"

echo "== cpack"
if ! "$cpack_command" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack did not build the package"
fi
set -- "$work"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb in $work/out, found: $*"
deb="$1"
echo "built $(basename "$deb") ($(wc -c <"$deb") bytes)"

echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Section Depends
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt5widgets5 libqt5serialport5 libmodbus5 libsqlite3-0; do
  case "$depends" in
  *"$library"*) ;;
  *) fail "Depends lacks $library: $depends" ;;
  esac
done
# The installed program checks no server and asks no update question: the
# update client (HTTP, signatures, archives) and wx (and GTK) stay out.
for library in libwx libsodium libarchive libqt5network; do
  case "$depends" in
  *"$library"*) fail "Depends names $library, which the installed program never loads: $depends" ;;
  esac
done

echo "== files"
dpkg -x "$deb" "$work/root" || fail "dpkg -x failed"
(cd "$work/root" && find . -type f -o -type l) | sed 's|^\.||' | LC_ALL=C sort >"$work/files.txt"
if ! diff -u "$expected" "$work/files.txt"; then
  fail "the package's file list differs from $expected (- expected, + packed)"
fi
echo "$(wc -l <"$work/files.txt") files as expected"

program="$work/root/usr/bin/software-tk"
simulator="$work/root/usr/bin/tk-relay-sim"

# The trend plot is loaded when the first trend window opens: everything it
# needs must be installed with the package, and its entry point exported.
plot="$work/root/usr/lib/software-tk/plugins/libtk_trendplot.so"
if ldd "$plot" | grep -q "not found"; then
  fail "the trend plot lacks libraries: $(ldd "$plot" | grep "not found")"
fi
nm -D --defined-only "$plot" | grep -q " T tk_trend_plot_create$" || fail "the trend plot exports no tk_trend_plot_create"

echo "== the unpacked program, from another folder"
cd "$work/elsewhere" || fail "cannot enter $work/elsewhere"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" --version 2>&1)
status=$?
[ $status -eq 0 ] || fail "--version ended with status $status: $version"
[ "$version" = "Software_TK 1.0.0" ] || fail "--version printed \"$version\""
echo "--version: $version"
env -u DISPLAY timeout 60 "$program" --help >"$work/help.txt" 2>&1 || fail "--help failed: $(cat "$work/help.txt")"
grep -q -- "--tcp HOST\[:PORT\]" "$work/help.txt" || fail "--help does not list --tcp: $(cat "$work/help.txt")"
env -u DISPLAY timeout 60 "$program" --no-such-option >"$work/bad.txt" 2>&1
status=$?
[ $status -eq 2 ] || fail "a bad option ended with status $status, not 2: $(cat "$work/bad.txt")"
timeout 60 "$simulator" --help >"$work/sim-help.txt" 2>&1 || fail "tk-relay-sim --help failed"
grep -q -- "--tcp" "$work/sim-help.txt" || fail "tk-relay-sim --help says nothing of --tcp"
echo "--help, a bad option (status 2) and tk-relay-sim --help as expected"

echo "== lintian"
if command -v lintian >/dev/null 2>&1; then
  timeout 300 lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1
  status=$?
  cat "$work/lintian.txt"
  [ $status -eq 0 ] || fail "lintian reports errors (status $status)"
else
  echo "lintian is not installed (Debian package lintian): not checked"
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$work"/root/usr/share/applications/*.desktop || fail "the menu entry does not validate"
else
  echo "desktop-file-validate is not installed (Debian package desktop-file-utils): not checked"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.xml || fail "the AppStream file does not validate"
else
  echo "appstreamcli is not installed (Debian package appstream): not checked"
fi

echo "== main window under a virtual X server"
for tool in xvfb-run xdotool import compare timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED this step: $tool is not installed (Debian packages xvfb, xdotool, imagemagick)"
    echo "PASS (without the screenshot comparison)"
    exit 0
  fi
done

mkdir -p "$work/empty" "$work/shots"
# The build tree's program runs where its pictures are: beside Imagem/.
build_folder=$(dirname "$image_dir")
timeout -k 5 300 xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  set -u
  shots="$1"
  # Starts program $2 in folder $3 and waits for its main window; then
  # captures it every half second into $shots/$1.png until $4 says enough
  # (at most 120 captures), and ends the program.
  shoot() {
    name="$1"
    program="$2"
    folder="$3"
    enough="$4"
    (cd "$folder" && exec env -u QT_QPA_PLATFORM "$program") >"$shots/$name.log" 2>&1 &
    pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Reveduruzaza ZE\$" | head -n 1)
    if [ -z "$window" ]; then
      echo "FAIL: $name: the main window did not appear"
      cat "$shots/$name.log"
      kill "$pid" 2>/dev/null
      wait "$pid"
      return 1
    fi
    reached=""
    same=0
    i=0
    while [ $i -lt 120 ]; do
      i=$((i + 1))
      if import -window "$window" "$shots/$name.new.png" 2>/dev/null; then
        if [ -f "$shots/$name.png" ] \
          && [ "$(compare -metric AE "$shots/$name.png" "$shots/$name.new.png" null: 2>&1)" = "0" ]; then
          same=$((same + 1))
        else
          same=0
        fi
        mv "$shots/$name.new.png" "$shots/$name.png"
        if $enough; then
          reached=yes
          break
        fi
      fi
      sleep 0.5
    done
    kill "$pid" 2>/dev/null
    wait "$pid"
    if [ -z "$reached" ]; then
      echo "FAIL: $name: the main window never came to the expected picture"
      return 1
    fi
  }
  # The presentation tick fills the status bar about 2.5 s after the start:
  # the reference is the window once it has not changed for 6 s (12 captures),
  # well past the first tick.
  settled() { [ $same -ge 12 ]; }
  # The installed program must come to exactly the reference picture.
  as_built() { [ "$(compare -metric AE "$shots/build.png" "$shots/installed.png" null: 2>&1)" = "0" ]; }
  shoot build "$2" "$4" settled || exit 1
  shoot installed "$3" "$5" as_built || exit 1
  shoot no-pictures "$2" "$5" settled || exit 1

  # --tcp and --play: the unpacked program polls the unpacked simulator
  # through its gateway without a click, until a TK9 register has been read.
  "$6" --tcp 0 >"$shots/sim.log" 2>&1 &
  sim=$!
  i=0
  while ! grep -q "^tcp: " "$shots/sim.log" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  gateway=$(sed -n "s/^tcp: //p" "$shots/sim.log" | head -n 1)
  if [ -z "$gateway" ]; then
    echo "FAIL: tk-relay-sim did not start its gateway"
    cat "$shots/sim.log"
    kill "$sim" 2>/dev/null
    wait "$sim"
    exit 1
  fi
  (cd "$5" && exec env -u QT_QPA_PLATFORM "$3" --tcp "$gateway" --play) >"$shots/play.log" 2>&1 &
  pid=$!
  i=0
  while ! grep -q "Read TK9" "$shots/play.log" && kill -0 "$pid" 2>/dev/null && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  polled=$(grep -c "Read TK9" "$shots/play.log")
  kill "$pid" "$sim" 2>/dev/null
  wait "$pid"
  wait "$sim"
  if [ "$polled" = "0" ]; then
    echo "FAIL: --tcp $gateway --play polled nothing"
    cat "$shots/play.log"
    exit 1
  fi
  echo "--tcp $gateway --play: polling started by itself"
' sh "$work/shots" "$build_program" "$program" "$build_folder" "$work/empty" "$simulator"
status=$?
if [ $status -ne 0 ]; then
  if [ -f "$work/shots/build.png" ] && [ -f "$work/shots/installed.png" ]; then
    echo "last capture of the installed program against the build tree's:" \
      "$(compare -metric AE "$work/shots/build.png" "$work/shots/installed.png" "$work/shots/installed-diff.png" 2>&1)" \
      "pixels differ ($work/shots/installed-diff.png)"
  fi
  fail "the screenshots could not be taken (status $status)"
fi

differing=$(compare -metric AE "$work/shots/build.png" "$work/shots/installed.png" "$work/shots/installed-diff.png" 2>&1)
echo "installed program against the build tree's: $differing pixels differ"
[ "$differing" = "0" ] || fail "the installed program's main window differs from the build tree's ($work/shots/installed-diff.png)"
grep "not found" "$work/shots/installed.log" && fail "the installed program missed pictures"

differing=$(compare -metric AE "$work/shots/build.png" "$work/shots/no-pictures.png" null: 2>&1)
echo "build tree's program without its pictures: $differing pixels differ"
[ "$differing" != "0" ] || fail "a main window without pictures looks the same: the comparison sees nothing"
missing=$(grep -c "picture Imagem/Play.png not found" "$work/shots/no-pictures.log")
[ "$missing" = "1" ] || fail "a missing picture was reported $missing times, not once: $(cat "$work/shots/no-pictures.log")"

echo "PASS"
exit 0
