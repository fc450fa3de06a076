#!/usr/bin/env bash
# Makes the README's screenshots (docs/*.png) from the real window: starts a
# virtual display (Xvfb) with openbox, runs the built program (build/Mailwright)
# on copies of the samples, and drives it with xdotool: the window, the files
# dialog, a connect, the column dialog of a field, a field's context menu and
# its fixed words dialog, the recipient rows' menu and list, a run, its
# remarks, and one envelope of the output as printed.
# Rerun it whenever the window changes.
#
#   bash scripts/screenshots.sh [DISPLAY]      # default :99
#
# Environment: MW_SHOTS_USER=<user> runs the program as that user (when
# started as root), so its LibreOffice, which has windows and is the user's
# shared one, meets no other office of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
display=${1:-:99}
repo=$(pwd)
program=$repo/build/Mailwright
[ -x "$program" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }

need=()
for tool in Xvfb:xvfb openbox:openbox xdotool:xdotool import:imagemagick pdftoppm:poppler-utils; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/mwXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  # Everything started here, by process id: the program, its office, the
  # window manager and the display.
  for pid in $(pgrep -f -- "$work" || true); do kill "$pid" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  sleep 1
  for pid in $(pgrep -f -- "$work" || true); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1

# The sample job as the README tells it, stored as the window stores it.
job=$work/Конверты
mkdir -p "$job" "$work/config/Brindlecom" "$work/cache"
cp "$repo/build/samples/Адреса.xls" "$repo/build/samples/Шаблон конверта.xls" "$job/"
sed -e "s|@JOB@|$job|g" -e "s|@OUT@|Выходные конверты.xls|" "$repo/samples/job.ini.in" \
  >"$work/config/Brindlecom/Mailwright.conf"
run_as=()
if [ -n "${MW_SHOTS_USER:-}" ] && [ "$(id -u)" -eq 0 ]; then
  chown -R "$MW_SHOTS_USER" "$work"
  run_as=(runuser -u "$MW_SHOTS_USER" --)
fi
cd "$job"
"${run_as[@]}" env HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  TMPDIR="$work" DISPLAY="$display" "$program" >"$work/program.log" 2>&1 &
pids+=($!)
disown $!   # ended by cleanup, quietly
cd "$repo"

window_of() {   # window_of <exact title> [seconds]
  local id
  for _ in $(seq $((${2:-20} * 5))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window \"$1\"" >&2
  return 1
}
click() {   # click <window> <x> <y>: a point of the window's client area
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.5
}
shot() {    # shot <window> <file>: the window with its frame
  xdotool mousemove 1000 750   # no hint over a control
  sleep 0.4
  import -window "$1" -frame "$repo/docs/$2"
  echo "docs/$2"
}

mkdir -p "$repo/docs"
main=$(window_of Mailwright)
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1
shot "$main" window.png

click "$main" 19 20                       # SbOpen
files=$(window_of "Открыть файлы")
shot "$files" files-dialog.png
click "$files" 180 196                    # "Отмена"

click "$main" 55 20                       # SbConnec
# The office starts with windows; the main window comes back over them.
for _ in $(seq 120); do
  xdotool search --name "LibreOffice" >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 4
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1
shot "$main" connected.png

click "$main" 400 180                     # Lab5: the recipient's name
columns=$(window_of "Выбор колонок")
shot "$columns" column-dialog.png
click "$columns" 219 230                  # "Отмена"

# The context menu of «Куда» (Lab7): a popup of its own, so it is taken from
# the screen around the main window. Then its fixed words dialog.
xdotool mousemove --window "$main" 300 218 click 3
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$main")"   # X, Y, WIDTH, HEIGHT of the client area
import -window root -crop "$((WIDTH + 8))x$((HEIGHT + 44))+$((X - 4))+$((Y - 40))" +repage "$repo/docs/field-menu.png"
echo "docs/field-menu.png"
xdotool key Down Down Down Return         # «Слова перед частями…»
words=$(window_of "Слова перед частями")
shot "$words" field-words.png
click "$words" 219 132                    # "Отмена"

# The recipient rows' menu (right click on «Строки получателя»), then the
# list of rows it asks for, left as it is («Отмена»).
xdotool mousemove --window "$main" 400 20 click 3
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root -crop "$((WIDTH + 8))x$((HEIGHT + 44))+$((X - 4))+$((Y - 40))" +repage "$repo/docs/rows-menu.png"
echo "docs/rows-menu.png"
xdotool key Down Down Return              # «Строки списком…»
rows=$(window_of "Строки получателей")
shot "$rows" rows-list.png
xdotool key Escape
sleep 0.5

click "$main" 89 20                       # SbRun
sleep 8
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1
shot "$main" done.png

# The remarks of the run (a click on the status bar), with the run of just
# their rows.
click "$main" 300 355
remarks=$(window_of "Замечания")
shot "$remarks" remarks.png
xdotool key Escape
sleep 0.5

# The second envelope (Петрова, row 4) as printed, from the output the run saved.
env HOME="$work" soffice --headless "-env:UserInstallation=file://$work/render" --convert-to pdf \
  --outdir "$work" "$job/Выходные конверты.xls" >/dev/null 2>&1
pdftoppm -f 2 -l 2 -r 60 -png -singlefile "$work/Выходные конверты.pdf" "$repo/docs/envelope"
echo "docs/envelope.png"

# The sample form with each field's cell marked: the preview of a row whose
# every field names itself and its cell (the batch run's --preview).
cells=$work/cells
mkdir -p "$cells"
printf '%s\n' 'a;b;c;d;e;f;g;h;i;j;k' \
  '«От кого» — B1;«Откуда» 1 — B2;«Откуда» 2 — B3;C4;«Кому» 1 — F6;«Кому» 2 — F7;«Куда» 1 — F8;«Куда» 2 — F9;«Куда» 3 — F10;«Куда» 4 — F11;E12' \
  >"$cells/Поля.csv"
{
  echo '[General]'
  echo "Pattern=$job/Шаблон конверта.xls"
  echo "Addr=$cells/Поля.csv"
  echo "Out=$cells/Поля.xls"
  echo 'SNumbRow=2'
  echo 'CntBeg=2'
  echo 'CntEnd=2'
  i=0
  for c in A B C D E F G H I J K; do i=$((i + 1)); echo "Lab$i=$c"; done
} >"$cells/job.ini"
env HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work" \
  "$program" --settings "$cells/job.ini" --preview 2 --to-png "$repo/docs/template-cells.png" >/dev/null 2>"$work/cells.log" \
  || cat "$work/cells.log" >&2
echo "docs/template-cells.png"
