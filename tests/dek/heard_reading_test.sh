#!/usr/bin/env bash
# heard.awk, the panel journey's ear, on tracks cut from a run on a machine loaded far past its
# processors: a card that ran dry for a moment, windows that straddle a jump or a glitch of the
# output and read anywhere. Each row of the table: a track, a check, whether it holds, and what
# its answer must say (a number within a range, or a text).
#
#   heard_reading_test.sh <source folder>
set -u
here=$1/tests/dek
cases=$here/heard_cases
failed=0

# case TRACK EXPECTED_STATUS "CHECK ARGS" [WORD LOW HIGH | TEXT]: the number after WORD in the
# answer lies in LOW..HIGH, or the answer holds TEXT.
case_row() {
    local track=$1 want=$2 check=$3
    shift 3
    local out status
    # shellcheck disable=SC2086
    out=$(awk -v song=180 -f "$here/heard.awk" -- $check < "$cases/$track")
    status=$?
    local ok=1
    [ "$status" = "$want" ] || ok=0
    if [ $ok = 1 ] && [ $# = 3 ]; then
        awk -v out="$out" -v word="$1" -v lo="$2" -v hi="$3" 'BEGIN {
            n = split(out, w, " ")
            for (i = 1; i < n; i++) if (w[i] == word) exit !(w[i + 1] >= lo && w[i + 1] <= hi)
            exit 1 }' || ok=0
    elif [ $ok = 1 ] && [ $# = 1 ]; then
        [[ $out == *"$1"* ]] || ok=0
    fi
    if [ $ok = 1 ]; then
        echo "ok: $track: $check: $out"
    else
        echo "FAIL: $track: $check: status $status (want $want): $out"
        failed=1
    fi
}

# A hot cue stored at 62.507 s, jumped back to from 66.4 s: the two windows across the jump agree
# on a pilot 7 Hz off and read 62.0 and 60.4; the deck plays on from 62.6.
case_row hot_cue_landing.track 0 "jump_to 62.507 1.0" to 62.55 62.75
case_row hot_cue_landing.track 1 "jump_to 60.4 1.0"
case_row hot_cue_landing.track 0 "runs 0.5"
# A hot cue stored at 115.240 s, jumped back to from 121.0 s with the output choppy around the
# landing: two rows of it agree with each other at 113.3 s.
case_row hot_cue_choppy.track 0 "jump_to 115.240 1.0" to 115.0 115.5
# Play at 59.0 s with glitches of the output after it whose windows read as far back as 57.2,
# then a stop 0.45 s later.
case_row glitches.track 0 "ended 0.3" position 59.35 59.55
# Play, 0.4 s in which the card ran dry, play on: no stop. A pause: silence that stays.
case_row gap.track 1 "silent 0.3"
case_row pause.track 0 "silent 0.3" from 157.85 157.95
# A deck that played on from a hot cue at 41.5 s (it passes 47.4 s, where it had paused, 6 s
# later); the same play after a pause at 101.3 s (spliced).
case_row resume.track 0 "began 0.3" position 41.4 41.6
case_row resume_elsewhere.track 0 "began 1.0" position 41.4 41.6
# A pause at 101.3 s and the play on from there, from a loaded machine: both edges of the
# pause's silence; spliced, a deck that played on 0.6 s further on.
case_row pause_resume.track 0 "ended 1.0" position 101.2 101.45
case_row pause_resume.track 0 "began 1.0" position 101.2 101.4
case_row resume_ahead.track 0 "began 1.0" position 101.8 102.0
# Silence of only 0.3 s before the play on: no pause of 1 s to read.
case_row pause_resume.track 1 "began 3.0"
# A platter let go at 45.8 s, the output choppy for 0.6 s after it (the card ran dry in bursts):
# the first clean row lies at 46.4 s.
case_row release_choppy.track 0 "began 0.3" position 45.7 45.95
# The jog wheel turned for 0.8 s at a steady speed, its reports reaching the deck in bursts: the
# pilot moves between 1000 and 1038 Hz, above 1008 Hz for no 0.2 s on end, at 1015 Hz on average.
case_row jog_bursts.track 0 "faster 1008 0.4" of 1008 1020
case_row jog_bursts.track 1 "slower 992 0.4"
# The swept filter held still (its rate at 16 beats) on a loaded machine, the output's gaps
# dropping some rows' pilot by up to 4 dB; then the same filter sweeping at one beat.
case_row filter_still.track 0 "steady 0.5 1.0"
case_row filter_sweep.track 1 "steady 0.5 1.0"
case_row filter_sweep.track 0 "swing 3 1.0"
exit $failed
