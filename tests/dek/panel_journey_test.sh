#!/usr/bin/env bash
# Every front-panel control once, on the whole unit, checked where it lands. The built deckhost
# runs on a private X server with panelsim as its front panel (through a control pipe), a drive
# of two generated songs that the unit's own analysis program analyses, and the simulated sound
# card with WAV taps of its main and headphone outputs. The panel's note and controller tables
# come from the control module itself (panel_map_dump); each of their rows has one line in the
# table below, saying where its effect is checked:
#
#   heard   in the outputs, measured by tonetrack and heard.awk: the songs carry a 1 kHz pilot
#           (its frequency is the deck's speed, its level the deck's level), a sweep from 2 to
#           4 kHz over the song (its ratio to the pilot is the position, whatever the speed),
#           a bass drum on the beats and a 10 kHz tone for the equalizer's outer bands
#   seen    in screenshots (the main pane and the side buttons) and in the LEDs the unit lights
#           on the panel, as panelsim keeps them
#   stored  in the library (dbctl)
#
# The journey fails when a row of the code's tables has no line here, when a line names a row the
# code does not have, or when a row's check was not reached. One unit start serves every row.
#
#   panel_journey_test.sh <staged tree> <work folder> <LSan suppressions> <deckhost>
#                         <developer tools folder> <source folder>
#
# Every wait is for what is checked (a measure of the output, a picture, an LED, a row), bounded
# generously for a loaded two-processor machine under AddressSanitizer. The run has message
# queues, processes, /tmp and abstract sockets of its own (unshare).
set -u
ulimit -c 0

if [ "${1:-}" = --inner ]; then
    inner=1
    shift
else
    inner=0
fi
stage=$1
work=$2
suppressions=$3
unit_build=$4
tools=$5
source=$6
tree=$work/tree
here=$source/tests/dek
case_name=panel
# The songs' length: the sweep over it gives the position.
song_seconds=180

fail() {
    echo "FAIL (panel): $*" >&2
    exit 1
}

# shellcheck source=../support/unit_harness.sh
. "$source/tests/support/unit_harness.sh"

# The rows of the panel's tables, by the name panelsim gives the control, and where each one's
# effect is checked.
expectations() {
    cat << 'ROWS'
note 1  f19          seen: on the song list, the search entry opens with its side button lit, and closes
note 2  f15          seen: on the home screen, the side buttons turn to the hot cues
note 3  hot1_b       heard: hot cue 1 of deck B, set while it plays, jumped back to
note 4  hot1_a       heard: hot cue 1 of deck A, the same
note 5  hot2_b       heard: hot cue 2 of deck B, the same
note 6  hot2_a       heard: hot cue 2 of deck A, the same
note 7  hot3_b       heard: "Load B" on the song list: deck B plays the song chosen
note 8  hot3_a       heard: "Load A" on the song list: deck A plays the song chosen
note 9  filter_b     heard: deck B's swept filter (low-pass sweeping the pilot, high-pass cutting it), off again; lit
note 10 filter_a     heard: the same on deck A
note 11 flange_b     heard: deck B's flanger moves the pilot's level; lit
note 12 flange_a     heard: the same on deck A
note 13 slice_b      heard: deck B's slicer repeats a beat of the song; lit
note 14 slice_a      heard: the same on deck A
note 15 delay_b      heard: deck B's echo goes on fading after the deck pauses; lit
note 16 delay_a      heard: the same on deck A
note 17 autoloop_b   heard: deck B loops 4 beats, leaves the loop on a second press; lit
note 18 autoloop_a   heard: the same on deck A
note 19 loop_in_b    heard: deck B's loop halves to 2 beats
note 20 loop_in_a    heard: the same on deck A
note 21 loop_out_b   heard: deck B's loop doubles back to 4 beats
note 22 loop_out_a   heard: the same on deck A
note 23 reloop_b     heard: deck B jumps back into the loop it left and loops again
note 24 reloop_a     heard: the same on deck A
note 25 nudge_down_b heard: deck B at 98 % while held, back to 100 % on release
note 26 nudge_down_a heard: the same on deck A
note 27 nudge_up_b   heard: deck B at 102 % while held
note 28 nudge_up_a   heard: the same on deck A
note 29 mon_b        heard: deck B in the headphones, and out again; lit
note 30 mon_a        heard: deck A in the headphones (the headphone mix then takes it out); lit
note 31 touch_b      heard: deck B's skew: the pitch moved during it goes back when it ends; lit
note 32 touch_a      heard: the same on deck A
note 33 scratch_b    seen: deck B's scratch mode on and off again, lit (heard with the platter)
note 34 scratch_a    seen: the same on deck A
note 35 play_b       heard: deck B plays, pauses, and plays on from where it paused; lit
note 36 play_a       heard: the same on deck A
note 37 cue_b        heard: deck B back to its cue point and stopped; held, plays from it; released, stops
note 38 cue_a        heard: the same on deck A
note 39 sync_b       heard: deck B (126 BPM) follows deck A's 120 BPM: its pilot near 952 Hz
note 40 sync_a       heard: deck A (120 BPM) follows deck B's 126 BPM: its pilot near 1050 Hz
note 41 tap_b        stored: eight taps 476 ms apart give deck B's song a tapped tempo of 126
note 42 tap_a        stored: eight taps 500 ms apart give deck A's song a tapped tempo of 120
note 43 platter_b    heard: in scratch mode the touch stops deck B; the wheel moves it forward and back
note 44 platter_a    heard: the same on deck A
note 64 home         seen: the home screen, its button lit
note 65 browse       seen: the song list, its button lit
note 66 queue        seen: the play queue, its button lit
note 67 settings     seen: the settings, their button lit
note 68 record       seen: the pop-up of the drives to record to
note 69 back         seen: a step back in the settings; closes the record and shutdown pop-ups
note 70 enter        seen: into a page of the settings
note 96 power        seen: the shutdown pop-up (closed by back, the unit runs on)
cc 0    pitch_a      heard: deck A at +8 % and -8 % (and at 0 % for the nudges)
cc 1    pitch_b      heard: the same on deck B
cc 2    fx1_a        heard: deck A's filter sweep stops when parameter 1 goes to 16 beats
cc 3    fx1_b        heard: the same on deck B
cc 4    fx2_a        heard: deck A's filter turns high-pass and cuts the pilot
cc 5    fx2_b        heard: the same on deck B
cc 6    eq_high_a    heard: deck A's 10 kHz tone cut
cc 7    eq_high_b    heard: the same on deck B
cc 8    eq_mid_a     heard: deck A's pilot cut
cc 9    eq_mid_b     heard: the same on deck B
cc 10   eq_low_a     heard: deck A's bass drum cut
cc 11   eq_low_b     heard: the same on deck B
cc 12   jog_a        heard: bends deck A up and down while it plays; scratches it under the finger
cc 13   jog_b        heard: the same on deck B
cc 14   jog2_a       heard: bends deck A up and down while it plays
cc 15   jog2_b       heard: the same on deck B
cc 16   level_a      heard: deck A 12 dB down at half way, full at the top
cc 17   level_b      heard: the same on deck B
cc 64   knob         seen: the song list's selection one row down and back up
cc 65   xfade        heard: deck A gone at the B end, full at the A end
cc 66   hpmix        heard: the cued deck leaves the headphones at the mix's far end
ROWS
}

# The code's rows ("note N" / "cc N"), from the module's own tables.
code_rows() {
    "$tools/panel_map_dump" | awk '$1 == "empty" && $2 == "on" { print "note " $3 }
                                   $1 == "empty" && $2 == "cc" && $4 == 0 { print "cc " $3 }' | sort -u
}
table_rows() {
    expectations | awk '{ print $1 " " $2 }' | sort -u
}
# The row of a control, by its panelsim name.
row_of() {
    expectations | awk -v name="$1" '$3 == name { print $1 " " $2 }'
}

if [ $inner = 0 ]; then
    # Before anything runs: the table and the code hold the same rows.
    missing=$(comm -23 <(code_rows) <(table_rows))
    [ -z "$missing" ] || fail "rows of the panel's tables with no expectation here: ${missing//$'\n'/, }"
    extra=$(comm -13 <(code_rows) <(table_rows))
    [ -z "$extra" ] || fail "expectations of rows the panel's tables do not have: ${extra//$'\n'/, }"
    needs_namespaces
    needs_tools Xvfb import convert sox md5sum
    rm -rf "$work"
    unit_tree "$stage" "$unit_build"
    ln -s "$(command -v md5sum)" "$tree/tools/md5sum"
    # song_a at 120 BPM, song_b at 126 BPM.
    make_song() {
        local out=$1 bpm=$2 seconds=$song_seconds parts=$work/parts
        mkdir -p "$parts"
        local beat
        beat=$(awk -v b="$bpm" 'BEGIN { printf "%.6f", 60 / b }')
        sox -n -r 44100 -c 1 -b 16 "$parts/pilot.wav" synth $seconds sine 1000 vol 0.3 &&
            sox -n -r 44100 -c 1 -b 16 "$parts/sweep.wav" synth $seconds sine 2000:4000 vol 0.15 &&
            sox -n -r 44100 -c 1 -b 16 "$parts/treble.wav" synth $seconds sine 10000 vol 0.03 &&
            sox -n -r 44100 -c 1 -b 16 "$parts/kick.wav" synth 0.25 sine 130:45 fade q 0.001 0.25 0.2 \
                pad 0 "$(awk -v b="$beat" 'BEGIN { printf "%.6f", b - 0.25 }')" &&
            sox "$parts/kick.wav" "$parts/kicks.wav" \
                repeat "$(awk -v b="$beat" -v s=$seconds 'BEGIN { printf "%d", s / b }')" trim 0 $seconds &&
            sox -m -v 1 "$parts/pilot.wav" -v 1 "$parts/sweep.wav" -v 1 "$parts/treble.wav" \
                -v 0.5 "$parts/kicks.wav" -c 2 "$out"
    }
    make_song "$tree/drive/song_a.wav" 120 || fail "no song_a"
    make_song "$tree/drive/song_b.wav" 126 || fail "no song_b"
    # Past the first start, no demo video, the 8 % pitch range, soft takeover off, the
    # headphones not split (keylock stays off: its setting's created value).
    unit_settings "32 0" "30 0" "8 1" "27 1" "7 0"
    unshare --ipc --pid --fork --mount-proc --mount --net bash "$0" --inner "$@"
    exit $?
fi

# shellcheck source=../support/private_tmp.sh
. "$source/tests/support/private_tmp.sh"
private_tmp "$work" "$tools" "$stage" || fail "no private /tmp"

export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
trap stop_all EXIT
start_x
main=$tree/main.wav
phones=$tree/hp.wav
playback_device="sim:main=$main,hp=$phones"
start_unit run

covered=()
# covered NAME...: the controls' rows whose effect was just checked.
covered() {
    local name
    for name in "$@"; do covered+=("$(row_of "$name")"); done
}

# led NAME... STATE: the panel's LED (named as panelsim logs it, "play A") is lit (1) or dark (0)
# by the last write the unit made to it.
led() {
    local state=${*: -1} name="${*:1:$#-1}"
    local word=off
    [ "$state" = 1 ] && word=on
    led_is() {
        [ "$(grep -E "host: +90 [0-9A-F]{2} [0-9A-F]{2}  LED $name " "$tree/$run.panel" | tail -n1 |
            sed 's/.*  LED //')" = "$name $word" ]
    }
    wait_for 60 "the LED $name $word" led_is
}

# follow TAP: tonetrack follows the tap as the card writes it, into TAP.track, one line each
# 50 ms of sound (the track's times are seconds into the tap), from the card's first periods on.
# Once its first line is there.
follow() {
    wait_for 300 "the card's tap $1" test -s "$1"
    local tries
    for tries in 1 2 3; do
        "$tools/tonetrack" "$1" --follow --step 50 > "$1.track" 2> "$1.track.err" &
        pids+=($!)
        local follower=$!
        following() {
            [ -s "$1.track" ] || ! kill -0 "$follower" 2> /dev/null
        }
        wait_for 60 "tonetrack following $1" following "$1"
        [ -s "$1.track" ] && return 0
        # It found the card rewriting the tap's header: again.
    done
    fail "tonetrack cannot follow $1: $(cat "$1.track.err")"
}
# rows TAP FROM [TO]: the tap's track from FROM seconds (up to TO), whole lines only: the last
# one may still be being written.
rows() {
    sed '$d' "$1.track" | awk -v from="$2" -v to="${3:-}" '$1 >= from && (to == "" || $1 + 0.093 <= to)'
}
# Seconds into the taps of the latest track line.
tapped_length() {
    tail -n 2 "$main.track" | head -n 1 | awk '{ print $1 + 0 }'
}
# act COMMAND: a panel command, and where the outputs stood just before it: what it does is
# heard after that.
pressed_at=0
act() {
    pressed_at=$(tapped_length)
    press "$@"
}
# The track since the mark (seconds into the taps) or the last act, whichever is later.
mark=0
track() {
    local from=$mark
    awk -v a="$pressed_at" -v m="$mark" 'BEGIN { exit !(a > m) }' && from=$pressed_at
    rows "$1" "$from"
}
# heard [--phones] [--since T] LIMIT WHAT CHECK ARGS...: waits until heard.awk's check holds on
# what the main output (or the headphones) played since the mark (or since T seconds into the
# taps); the mark moves to where it held, held_from to where what held began (a silence's
# start) when the check tells, and heard_position to the position it read, when it reads one.
heard() {
    local file=$main since=
    while :; do
        case $1 in
        --phones) file=$phones ;;
        --since) since=$2 && shift ;;
        *) break ;;
        esac
        shift
    done
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit)) out
    while :; do
        if out=$(if [ -n "$since" ]; then rows "$file" "$since"; else track "$file"; fi |
            awk -v song=$song_seconds -f "$here/heard.awk" -- "$@"); then
            echo "heard: $what: $out"
            out=${out#at }
            mark=${out%% *}
            held_from=$(sed -n 's/.* from \([0-9.]*\) s.*/\1/p' <<< "$out")
            heard_position=$(sed -n 's/.* at position \([0-9.]*\) s$/\1/p' <<< "$out")
            return 0
        fi
        kill -0 "$unit" 2> /dev/null || fail "deckhost ended while waiting for $what: $(tail -20 "$tree/$run.err")"
        [ $SECONDS -lt $end ] || fail "$what: $out"
        sleep 0.1
    done
}
# engine_lines DECK WHAT: how many times the unit's engine logged WHAT ("pause at", "play OK at")
# with a frame for deck DECK (0 for A, 1 for B).
engine_lines() {
    grep -cE "^SND: Deck $1: $2 frame [0-9]+\$" "$tree/$run.out" || true
}
# engine_logged DECK WHAT COUNT: true once it has logged it more than COUNT times; the last
# one's position in seconds of the song in engine_seconds.
engine_logged() {
    [ "$(engine_lines "$1" "$2")" -gt "$3" ] || return 1
    engine_seconds=$(grep -E "^SND: Deck $1: $2 frame [0-9]+\$" "$tree/$run.out" | tail -n1 |
        awk '{ printf "%.3f", $NF / 44100 }')
}
# before SECONDS T: SECONDS before T (seconds into the taps), not below 0.
before() {
    awk -v s="$1" -v t="$2" 'BEGIN { printf "%.3f", (t > s ? t - s : 0) }'
}
near() { # near VALUE WANT TOL
    awk -v v="$1" -v w="$2" -v t="$3" 'BEGIN { exit !(v != "" && v - w <= t && w - v <= t) }'
}

sql() {
    dbctl sql "$tree/app/local.db" "$1" 2> /dev/null
}
# hot_cue_stored SONG N: true once the drive's database holds hot cue N of the song (its title);
# its position in ms in hot_cue_ms.
hot_cue_stored() {
    local words
    read -ra words <<< "$(trigger_words "$(dbctl sql "$tree/drive/Quilo4_Database/Korvel_DJ_DB.db" \
        "SELECT hex(triggers) FROM Songs WHERE title='$1';" 2> /dev/null)" 4)"
    hot_cue_ms=${words[$2]:-}
    [ -n "$hot_cue_ms" ] && [ "$hot_cue_ms" != 4294967295 ] && [ "$hot_cue_ms" -eq "$hot_cue_ms" ] 2> /dev/null
}
songs_analysed() {
    [ "$(sql 'SELECT COUNT(*) FROM Songs WHERE is_analysed=1')" = 2 ]
}

# The outputs' tracks, from the card's start; then the song list, both songs analysed.
echo "panel journey: deckhost started after $SECONDS s"
follow "$main"
follow "$phones"
wait_for 300 "the interface" test -s "$tree/backlight"
wait_for 300 "the songs' analysis" songs_analysed
list_shown() {
    settled && selected_row
}
wait_for 120 "the song list" list_shown
list=$now

# The knob moves the list's selection a row down and back up.
echo "panel journey: the song list after $SECONDS s"
set -- $(band "$last")
top=$1
press turn knob 1
one_down() {
    settled && set -- $(band "$last") && [ "$1" -gt "$top" ]
}
wait_for 120 "the selection a row down" one_down
press turn knob -1
wait_for 120 "the selection back on the first row" shows "$list"
covered knob

# F19 on the song list: the search entry, its side button lit (red); again: the list.
search_lit() {
    changed_from "$list" && [ "$(pixels "$last" "25x64+455+2" 'r > 150 && g < 80 && b < 80')" -gt 300 ]
}
press click f19
previous_sum=
wait_for 120 "the search entry" search_lit
press click f19
wait_for 120 "the song list after the search entry" shows "$list"
covered f19

# "Load A" with song_a selected, "Load B" with song_b: each deck's sound proves its load below.
press click hot3_a
led home 1
wait_for 120 "the home screen" changed_from "$list"
press click browse
led browse 1
wait_for 120 "the song list again" shows "$list"
covered browse
press turn knob 1
wait_for 120 "song_b selected" one_down
press click hot3_b
led home 1
settle
# Hot-cue mode: the home screen's side buttons change.
buttons=$(region_sum "$last" "$left_buttons" "$right_buttons")
press click f15
hot_cue_buttons() {
    shot
    [ "$(region_sum "$last" "$left_buttons" "$right_buttons")" != "$buttons" ]
}
wait_for 120 "the hot-cue buttons" hot_cue_buttons
covered f15

# A deck's sound starts after the outputs' latest line.
mark=$(tapped_length)

# deck_journey d D BPM: every control of deck d (a or b; D in the LEDs' names) on the deck's
# song of BPM, the other deck silent.
deck_journey() {
    local d=$1 D=$2 bpm=$3
    local beats4 beats2 beat
    beats4=$(awk -v b="$bpm" 'BEGIN { printf "%.3f", 240 / b }')
    beats2=$(awk -v b="$bpm" 'BEGIN { printf "%.3f", 120 / b }')
    beat=$(awk -v b="$bpm" 'BEGIN { printf "%.3f", 60 / b }')

    # Play, at the fader's top: the pilot at normal speed and level.
    act move "level_$d" 255
    act click "play_$d"
    led "play $D" 1
    heard 60 "deck $D playing" speed 1000 6 0.5
    covered "hot3_$d"
    # Level: 12 dB down at half way (a square law), full again at the top.
    act move "level_$d" 128
    heard 30 "deck $D's fader half way" pilot -27.8 2 0.3
    act move "level_$d" 255
    heard 30 "deck $D's fader at the top" pilot -15.8 2 0.3
    covered "level_$d"

    # Pitch: the slider's ends are +8 % and -8 % (inverted on the panel), its middle 0.
    act move "pitch_$d" 0
    heard 30 "deck $D at +8 %" speed 1080 3 0.3
    act move "pitch_$d" 255
    heard 30 "deck $D at -8 %" speed 920 3 0.3
    act move "pitch_$d" 128
    covered "pitch_$d"

    # Nudge: 2 % while held (the slider back at 0 %).
    act press "nudge_up_$d"
    heard 30 "deck $D nudged up" speed 1020 3 0.3
    act release "nudge_up_$d"
    act press "nudge_down_$d"
    heard 30 "deck $D nudged down" speed 980 3 0.3
    act release "nudge_down_$d"
    heard 30 "deck $D after the nudge down" speed 1000 3 0.3
    covered "nudge_up_$d" "nudge_down_$d"

    # The jog wheel bends the playing deck the way it turns: 40 counts every 10 ms is 23 a
    # period, 1.7 % up or down.
    local wheel
    for wheel in "jog_$d" "jog2_$d"; do
        act spin "$wheel" 40 80 10
        heard 30 "deck $D bent up by $wheel" faster 1008 0.4
        act spin "$wheel" -40 80 10
        heard 30 "deck $D bent down by $wheel" slower 992 0.4
    done
    heard 30 "deck $D back at its speed once the wheel stands" speed 1000 3 0.3
    covered "jog2_$d"

    # Equalizer: each band at its bottom, then back at its middle.
    act move "eq_low_$d" 0
    heard 30 "deck $D's bass drum cut" bass_below -30 0.8
    act move "eq_low_$d" 128
    act move "eq_mid_$d" 0
    heard 30 "deck $D's pilot cut" pilot_below -30 0.3
    act move "eq_mid_$d" 128
    act move "eq_high_$d" 0
    heard 30 "deck $D's 10 kHz tone cut" treble_below -50 0.3
    act move "eq_high_$d" 128
    covered "eq_low_$d" "eq_mid_$d" "eq_high_$d"

    # The swept filter: parameter 2 low is a low-pass near the pilot, swept by a one-beat LFO
    # (parameter 1 half way); parameter 1 at the top stops the sweep; parameter 2 high makes it
    # a high-pass well above the pilot.
    act move "fx1_$d" 128
    act move "fx2_$d" 40
    act click "filter_$d"
    led "filter $D" 1
    heard 30 "deck $D's filter sweeping" swing 3 1.0
    act move "fx1_$d" 255
    heard 30 "deck $D's filter holding still" steady 0.5 1.0
    act move "fx2_$d" 220
    heard 30 "deck $D's filter as a high-pass" pilot_below -35 0.3
    act click "filter_$d"
    led "filter $D" 0
    heard 30 "deck $D without the filter" pilot -15.8 2 0.3
    covered "filter_$d" "fx1_$d" "fx2_$d"
    act move "fx1_$d" 128
    act move "fx2_$d" 128
    # The flanger's sweep moves the pilot's level.
    act click "flange_$d"
    led "flange $D" 1
    heard 30 "deck $D's flanger" swing 2.5 1.0
    covered "flange_$d"
    # The slicer repeats slices of one beat: the position jumps back a beat at a time.
    act click "slice_$d"
    led "slice $D" 1
    heard 30 "deck $D's slicer" loop "$beat" 0.15 2
    covered "slice_$d"
    # The echo (one beat, half feedback) goes on after the deck pauses, fading; it first takes
    # more than a beat in.
    act click "delay_$d"
    led "delay $D" 1
    heard 30 "deck $D playing into its echo" speed 1000 3 0.6
    act click "play_$d"
    led "play $D" 0
    heard 30 "deck $D's echo fading after the pause" tail 20 1.0
    covered "delay_$d"
    act click "delay_$d"
    led "delay $D" 0
    act click "play_$d"

    # Loops: 4 beats, halved, doubled, left, taken up again.
    act click "autoloop_$d"
    led "auto loop $D" 1
    heard 30 "deck $D's auto loop of 4 beats" loop "$beats4" 0.25 2
    act click "loop_in_$d"
    heard 30 "deck $D's loop halved" loop "$beats2" 0.2 2
    act click "loop_out_$d"
    heard 30 "deck $D's loop doubled" loop "$beats4" 0.25 1
    act click "autoloop_$d"
    led "auto loop $D" 0
    heard 30 "deck $D out of its loop" runs 2.5
    act click "reloop_$d"
    heard 30 "deck $D back in its loop" loop "$beats4" 0.25 1
    covered "autoloop_$d" "loop_in_$d" "loop_out_$d" "reloop_$d"
    act click "autoloop_$d"
    led "auto loop $D" 0

    # Hot cues (hot-cue mode): set while playing, jumped back to once the deck played on past
    # them. Where a hot cue lies is the unit's own word: the position the engine confirmed, as
    # the library stores it. The output heard around the press cannot tell: on a busy machine
    # the taps lag, and what they hold up to the press may still be the jump before it. Each
    # is set 2 s of play after the jump before it, so no two lie within the landing's
    # tolerance (a window across a jump can read low). A jump is seen between clean play on
    # both sides of it, so it is looked for from 2 s before the press (the play past the hot
    # cue): on a loaded machine the output just before the jump may be choppy.
    local cue position
    for cue in 1 2; do
        act click "hot${cue}_$d"
        heard 30 "deck $D playing past hot cue $cue" runs 2.0
        wait_for 30 "hot cue $cue of deck $D stored" hot_cue_stored "song_$d" "$cue"
        position=$(awk -v ms="$hot_cue_ms" 'BEGIN { printf "%.3f", ms / 1000 }')
        act click "hot${cue}_$d"
        heard --since "$(before 2 "$pressed_at")" 30 "deck $D back at hot cue $cue (set at $position s)" \
            jump_to "$position" 1.0
        heard 30 "deck $D playing on from hot cue $cue" runs 2.0
        covered "hot${cue}_$d"
    done

    # Play pauses and plays on from where it paused. The unit tells both places: its engine logs
    # the frame a pause took effect at and the frame the play went on from, and only the stop's
    # brake lies between them. The play heard after the pause's silence must begin at the
    # second, read at the edge of that silence (the pause is held for 1 s of the output, longer
    # than a loaded machine's card runs dry, so the last silence of 1 s is the pause).
    local deck_no=0 logged paused_from at_pause at_play
    [ "$d" = b ] && deck_no=1
    logged=$(engine_lines "$deck_no" "pause at")
    act click "play_$d"
    paused_from=$(before 2 "$pressed_at")
    led "play $D" 0
    wait_for 30 "deck $D's pause in the unit's log" engine_logged "$deck_no" "pause at" "$logged"
    at_pause=$engine_seconds
    heard 30 "deck $D paused" silent 1.0
    logged=$(engine_lines "$deck_no" "play OK at")
    act click "play_$d"
    led "play $D" 1
    wait_for 30 "deck $D's play in the unit's log" engine_logged "$deck_no" "play OK at" "$logged"
    at_play=$engine_seconds
    awk -v p="$at_pause" -v q="$at_play" 'BEGIN { exit !(q >= p && q - p <= 0.2) }' ||
        fail "deck $D paused at $at_pause s and played on from $at_play s"
    heard --since "$paused_from" 30 "deck $D playing on (paused at $at_pause s, on from $at_play s)" began 1.0
    near "$heard_position" "$at_play" 0.5 ||
        fail "deck $D played on from $at_play s, and the play heard first after the pause began at $heard_position s"
    covered "play_$d"
    # Cue: back to the cue point (the song's start) and stopped; held, plays from it; released,
    # back and stopped.
    act click "cue_$d"
    heard 30 "deck $D stopped at its cue point" silent 0.3
    act press "cue_$d"
    heard 30 "deck $D playing from its cue point" at 0.3 0.4 0.2
    act release "cue_$d"
    heard 30 "deck $D stopped again" silent 0.3
    covered "cue_$d"
    act click "play_$d"
    heard 30 "deck $D playing from its start" speed 1000 6 0.5

    # Tap: eight taps at the song's beat, each on its deadline from the first (panelsim keeps
    # the tempo, so a late wake-up moves one tap, not every one after it; over seven intervals
    # the unit's own late reads of a loaded machine weigh little); the library keeps the
    # tapped tempo.
    local interval
    interval=$(awk -v b="$bpm" 'BEGIN { printf "%d", 60000 / b + 0.5 }')
    press click "tap_$d" 8 "$interval"
    tapped() {
        near "$(sql "SELECT bpm_tapped FROM Songs WHERE title='song_$d' AND bpm_type=4")" "$bpm" 4
    }
    wait_for 60 "deck $D's tapped tempo in the library" tapped
    covered "tap_$d"

    # Headphones: the cued deck alone in them (its fader down, the mix at the cue end).
    act move "level_$d" 0
    act move hpmix 0
    act click "mon_$d"
    led "monitor $D" 1
    heard --phones 30 "deck $D in the headphones" speed 1000 6 0.3
    if [ $d = a ]; then
        act move hpmix 255
        heard --phones 30 "the headphones at the main end of the mix" silent 0.3
        covered hpmix
        act move hpmix 0
        heard --phones 30 "deck $D in the headphones again" speed 1000 6 0.3
    fi
    act click "mon_$d"
    led "monitor $D" 0
    heard --phones 30 "deck $D out of the headphones" silent 0.3
    covered "mon_$d"
    act move "level_$d" 255

    # The crossfader (deck A): gone at the B end, full at the A end.
    if [ $d = a ]; then
        act move xfade 255
        heard 30 "deck A at the crossfader's B end" silent 0.3
        act move xfade 0
        heard 30 "deck A at the crossfader's A end" pilot -15.8 2 0.3
        act move xfade 128
        covered xfade
    fi

    # Skew: a pitch moved while it is held goes back when it ends.
    act click "touch_$d"
    led "touch $D" 1
    act move "pitch_$d" 0
    heard 30 "deck $D at +8 % in its skew" speed 1080 3 0.3
    act click "touch_$d"
    led "touch $D" 0
    heard 30 "deck $D back at 0 % after its skew" speed 1000 3 0.5
    act move "pitch_$d" 128
    covered "touch_$d"

    # Scratch mode: the touch holds the record and the wheel moves it: 4000 counts (20480/3 a
    # turn, a turn 1.8 s of the song at 33 1/3) are 1.05 s of the song, forward, then back. The
    # positions are read at the edges of the play: where it stopped under the finger, and where
    # it began again once let go after the finger held it still; half the difference of the two
    # moves is the distance the wheel went.
    act click "scratch_$d"
    led "scratch $D" 1
    local way start stop still moved=()
    for way in 40 -40; do
        act press "platter_$d"
        heard 30 "deck $D held by the finger" silent 0.3
        heard --since "$(before 3 "$held_from")" 30 "where deck $D stopped under the finger" ended 0.3
        stop=$heard_position
        act spin "jog_$d" "$way" 100 10
        heard 30 "deck $D scratched ($way counts each 10 ms)" sound 0.4
        heard 30 "deck $D held still after the scratch" silent 0.3
        still=$held_from
        act release "platter_$d"
        heard 30 "deck $D let go" speed 1000 6 0.3
        heard --since "$still" 30 "where deck $D began again" began 0.3
        start=$heard_position
        moved+=("$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.3f", a - b }')")
        echo "scratched: deck $D by $way counts each 10 ms, from $stop s to $start s"
    done
    awk -v f="${moved[0]}" -v b="${moved[1]}" 'BEGIN { exit !(f > 0.6 && b < -0.5 && (f - b) / 2 > 0.75 && (f - b) / 2 < 1.35) }' ||
        fail "deck $D's scratches moved it ${moved[0]} s and ${moved[1]} s, not 1.05 s forward and back"
    act click "scratch_$d"
    led "scratch $D" 0
    covered "scratch_$d" "platter_$d" "jog_$d"
}

# Deck A alone, then deck B alone (deck A paused, its fader down).
echo "panel journey: deck A after $SECONDS s"
deck_journey a A 120
act click play_a
led "play A" 0
act move level_a 0
heard 30 "deck A paused" silent 0.3
echo "panel journey: deck B after $SECONDS s"
deck_journey b B 126

# Sync, both decks playing, each heard alone: deck A to the tempo deck B holds (its tapped 126),
# then, back at its own, deck B to deck A's (its tapped 120).
tempo_of() {
    sql "SELECT bpm_tapped FROM Songs WHERE title='$1'"
}
synced_pilot() { # synced_pilot DECK_TEMPO OTHER_TEMPO: the pilot of a deck synced to the other
    awk -v own="$1" -v other="$2" 'BEGIN { printf "%.1f", 1000 * other / own }'
}
act move level_b 0
act click play_a
act move level_a 255
act click sync_a
heard 30 "deck A synced to deck B" speed "$(synced_pilot "$(tempo_of song_a)" "$(tempo_of song_b)")" 4 0.5
covered sync_a
act move pitch_a 0
act move pitch_a 128
heard 30 "deck A at its own tempo" speed 1000 3 0.3
act move level_a 0
act move level_b 255
act click sync_b
heard 30 "deck B synced to deck A" speed "$(synced_pilot "$(tempo_of song_b)" "$(tempo_of song_a)")" 4 0.5
covered sync_b
act click play_a
act click play_b
led "play A" 0
led "play B" 0
heard 30 "both decks paused" silent 0.5

# The screens, both decks paused (the home screen still): each fixed key's screen and light.
echo "panel journey: the screens after $SECONDS s"
settle
screen_key() { # screen_key NAME LED
    press_and_settle click "$1"
    [ -z "${2:-}" ] || led "$2" 1
    covered "$1"
}
screen_key queue queue
screen_key settings settings
settings_top=$now
press_and_settle click enter
press click back
wait_for 120 "the settings' first page after back" shows "$settings_top"
covered enter back
press_and_settle click record
press click back
wait_for 120 "the record pop-up gone" shows "$settings_top"
covered record
press_and_settle click power
press click back
wait_for 120 "the shutdown pop-up gone" shows "$settings_top"
kill -0 "$unit" || fail "deckhost ended after the shutdown pop-up"
covered power
screen_key home home

# Every row of the panel's tables reached its check.
unchecked=$(comm -23 <(table_rows) <(printf '%s\n' "${covered[@]}" | sort -u))
[ -z "$unchecked" ] || fail "rows whose effect was not checked: ${unchecked//$'\n'/, }"

quit_unit deckhost
# The taps (minutes of sound) go once every check held; their tracks stay.
rm -rf "$tree/deckhost" "$tree/trackscan" "$tree/shots" "$work/parts" "$main" "$phones"
exit 0
