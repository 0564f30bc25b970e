#!/bin/sh
# The program in a real X server: start it in an empty directory, add three
# words with descriptions by typing, find one with the search box, delete it
# with confirmation, close; start again and see the two words left; switch
# the interface to English through its menu and see the choice kept. The
# main window is photographed in each language (main-ru.png, main-en.png).
#   RealWindow.sh PROGRAM HELPER ARTIFACT_DIR
set -eu
program=$1
helper=$2
artifacts=$3

command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "needs Xvfb and xdotool"; exit 1; }
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/vantor-window-XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset QT_QPA_PLATFORM

# shot NAME [WINDOW]: the whole screen, or only the window given.
shot() {
    if command -v import >/dev/null; then import -window "${2:-root}" "$artifacts/$1.png"
    elif command -v xwd >/dev/null; then xwd -root -silent >"$artifacts/$1.xwd"
    else echo "no screenshot tool for $1"; fi
}

# The program keeps its tables beside itself, so it runs from a copy.
mkdir "$work/app"
cp "$program" "$work/app/vantor-dictionery"
# Russian, the native language, for the first run: the menu positions below
# are those of the Russian captions.
printf '[Language]\nLangID=0\n' >"$work/app/settings.ini"
start() {
    "$work/app/vantor-dictionery" >>"$work/app.log" 2>&1 &
    app_pid=$!
    window=$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -1)
    xdotool windowfocus --sync "$window"
    sleep 0.5
}
stop() {
    xdotool windowfocus --sync "$window"
    xdotool key alt+x
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then echo "the window did not close"; exit 1; fi
    wait "$app_pid" || true
    app_pid=
}

start
# Read-only mode is on at start: "Сервис" (fourth menu), past "Автозамена"
# and "Параметры...", "Только чтение".
xdotool mousemove --window "$window" 192 8 click 1
sleep 0.5
xdotool key Down Down Down Return
sleep 0.3
for entry in "apple:A round red fruit" "banana:A long yellow fruit" "cherry:A small dark fruit"; do
    word=${entry%%:*}
    text=${entry#*:}
    xdotool key ctrl+Insert
    sleep 0.3
    xdotool type --delay 40 "$word"
    xdotool key Return Tab
    sleep 0.2
    xdotool type --delay 20 "$text"
    xdotool key ctrl+s
    sleep 0.4
done
shot added
# To the search box (from the word list), type the beginning of a word.
xdotool key ctrl+Insert
sleep 0.2
xdotool key Escape shift+Tab
sleep 0.2
xdotool type --delay 80 "ban"
sleep 0.3
shot found
xdotool key ctrl+Delete
sleep 0.5
shot confirm
xdotool key Return
sleep 0.3
stop

grep -q '^Height=' "$work/app/settings.ini" || { echo "no settings written at close"; exit 1; }
start
shot restarted
shot main-ru "$window"
# "Сервис", its last item "Язык", the submenu's second item "Английский".
xdotool mousemove --window "$window" 192 8 click 1
sleep 0.5
xdotool key Up Right
sleep 0.3
xdotool key Down Return
sleep 0.5
shot main-en "$window"
stop
grep -q '^LangID=1' "$work/app/settings.ini" || { echo "English was not kept"; cat "$work/app/settings.ini"; exit 1; }

words=$("$helper" list "$work/app/")
echo "$words"
[ "$words" = "apple
cherry" ] || { echo "expected apple and cherry"; cat "$work/app.log"; exit 1; }
echo "real window test passed"
