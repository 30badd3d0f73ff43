# What a deck played, from a tonetrack of the unit's output: one check over the rows it reads.
#
#   tonetrack OUT.wav --from S --step 50 | awk -v song=N -f heard.awk CHECK ARGS...
#
# The songs the panel journey plays carry a pilot tone of 1000 Hz, whose frequency is the deck's
# speed, and a sweep from 2000 to 4000 Hz over the song's N seconds, whose ratio to the pilot is
# the position in the song whatever the speed; a bass drum on the beats and a 10 kHz tone for the
# equalizer's outer bands. Checks (a hold or a span in seconds):
#
#   speed HZ TOL HOLD       the pilot within HZ +- TOL, heard, for HOLD
#   faster HZ SPAN          the pilot's mean over SPAN above HZ, heard throughout; slower HZ
#                           SPAN: below (a loaded machine hands a wheel's reports over in
#                           bursts, and the deck's speed follows them in steps about their mean)
#   silent HOLD             digital silence (below -60 dB) for HOLD up to the latest row: the
#                           output fell silent and stays so (a card that ran dry for a moment
#                           leaves a gap that sound follows); prints where the silence began
#   sound HOLD              sound above -35 dB for HOLD
#   pilot DB TOL HOLD       the pilot's level within DB +- TOL for HOLD
#   pilot_below DB HOLD     the pilot's level below DB (or the pilot gone) for HOLD
#   swing DB SPAN           the pilot's level moves by DB or more within SPAN
#   steady DB SPAN          the pilot's level stays within DB over SPAN (a row's level the
#                           highest of it and its neighbours: a gap only lowers a level)
#   bass_below DB SPAN      the bass stays below DB over SPAN (a span that holds beats)
#   treble_below DB HOLD    the treble below DB for HOLD
#   loop LEN TOL COUNT      COUNT jumps back of a loop of LEN +- TOL seconds
#   runs SPAN               the position runs on for SPAN without a jump back
#   jump_to POS TOL         a jump back that lands within POS +- TOL (the landing read as an edge)
#   at POS TOL HOLD         the position within POS +- TOL for HOLD
#   tail DROP SPAN          sound that fades by DROP dB over at least SPAN, not at once
#   ended SILENCE           the position where the play ended at the start of the last silence
#                           of SILENCE or more (see edges below)
#   began SILENCE           the position where the play began again at the end of the last
#                           silence of SILENCE or more
#
# Edges. Where a deck stopped or started, the windows around the edge mix sound and silence, and
# on a loaded machine the output right beside it may be choppy (a card that ran dry for a
# moment leaves a gap, and the deck does not move during it): the first or last clean row can
# lie well inside the play. So an edge's position is read from the clean rows beside it, each
# carried to the edge by the sound played in between (silent rows do not count) at its own
# pilot's speed, and the median of five taken.
#
# Exit status 0 when the check holds, printing "at T" (the end of what held, in seconds of the
# output) and what was measured; 1 when it does not (yet), printing what was seen; 2 for a bad
# check.
BEGIN {
    STEP = 0.05
    WINDOW_CENTRE = 4096 / 44100 / 2
    HEARD = -40
    # How far a clean row's position may lie from where its neighbour's play takes it: the
    # sweep reads a few hundredths of a second either way.
    FOLLOWS = 0.04
    if (song == "") song = 120
    check = ARGV[1]
    for (i = 2; i < ARGC; i++) arg[i - 1] = ARGV[i] + 0
    nargs = ARGC - 2
    ARGC = 1
    need["speed"] = 3; need["faster"] = 2; need["slower"] = 2; need["silent"] = 1; need["sound"] = 1
    need["pilot"] = 3; need["pilot_below"] = 2; need["swing"] = 2; need["steady"] = 2
    need["bass_below"] = 2; need["treble_below"] = 2; need["loop"] = 3; need["runs"] = 1
    need["jump_to"] = 2; need["at"] = 3; need["tail"] = 2; need["ended"] = 1; need["began"] = 1
    if (!(check in need) || need[check] != nargs) {
        print "heard.awk: bad check " check > "/dev/stderr"
        bad = 1
        exit 2
    }
}

NF >= 8 {
    n++
    t[n] = $1; rms[n] = $2; f[n] = $3; fdb[n] = $4; g[n] = $5; gdb[n] = $6; bass[n] = $7; treble[n] = $8
    pos[n] = ""
    if ($3 > 0 && $5 > 0 && $4 > HEARD && $6 > HEARD - 10) {
        ratio = $5 / $3
        if (ratio > 1.95 && ratio < 4.05) pos[n] = (ratio - 2) / 2 * song - WINDOW_CENTRE
    }
}

function abs(x) { return x < 0 ? -x : x }

# good(i): whether row i meets the current check's condition.
function good(i) {
    if (check == "speed") return abs(f[i] - arg[1]) <= arg[2] && fdb[i] > HEARD
    if (check == "silent") return rms[i] <= -60
    if (check == "sound") return rms[i] >= -35
    if (check == "pilot") return abs(fdb[i] - arg[1]) <= arg[2] && f[i] > 900 && f[i] < 1100
    if (check == "pilot_below") return fdb[i] < arg[1] || f[i] <= 900 || f[i] >= 1100
    if (check == "treble_below") return treble[i] < arg[1] && rms[i] > HEARD
    if (check == "at") return pos[i] != "" && abs(pos[i] - arg[1]) <= arg[2]
    return 0
}

# A run of rows meeting the condition that spans hold seconds: prints where and exits 0.
function held(hold, what,    a, i) {
    a = 0
    for (i = 1; i <= n; i++) {
        if (!good(i)) { a = 0; continue }
        if (!a) a = i
        if (t[i] - t[a] + STEP >= hold) {
            printf "at %.3f %s from %.3f s\n", t[i], what, t[a]
            exit 0
        }
    }
    printf "no %s s of %s%s\n", hold, what, seen()
    exit 1
}

function seen() {
    return n ? sprintf(" (in %.3f to %.3f s)", t[1], t[n]) : " (nothing yet)"
}

# The rows that carry one position cleanly: their indexes in clean[1..c]. A window that
# straddles a jump, a speed change or a gap in the output mixes two, and reads anywhere; two
# such windows side by side can even agree on their pilot. A clean row has a neighbour that
# agrees with it on the pilot and whose position lies the play between them away (at the
# pilot's speed, either way: a deck may play backwards).
function cleanRows(    i, k, played, ok) {
    c = 0
    for (i = 1; i <= n; i++) {
        if (pos[i] == "") continue
        ok = 0
        for (k = i - 1; k <= i + 1 && !ok; k += 2) {
            if (k < 1 || k > n || pos[k] == "" || abs(f[i] - f[k]) > 1.5) continue
            played = abs(t[k] - t[i]) * f[i] / 1000
            ok = abs(abs(pos[k] - pos[i]) - played) <= FOLLOWS
        }
        if (ok) clean[++c] = i
    }
}

# Backward jumps of the position: jt (time), jfrom, jto, jsize in 1..nj.
function findJumps(    k, m, top, land) {
    cleanRows()
    nj = 0
    for (k = 2; k <= c; k++) {
        if (pos[clean[k - 1]] - pos[clean[k]] <= 0.25) continue
        # Where it lands: the lowest of the next clean rows (the sweep's window may still hold a
        # little of what came before); where it left: the highest of the ones before.
        land = pos[clean[k]]
        for (m = k + 1; m <= k + 2 && m <= c; m++) if (pos[clean[m]] < land) land = pos[clean[m]]
        top = pos[clean[k - 1]]
        for (m = k - 3; m < k - 1; m++) if (m >= 1 && pos[clean[m]] > top) top = pos[clean[m]]
        nj++
        jt[nj] = t[clean[k]]; jfrom[nj] = top; jto[nj] = land; jsize[nj] = top - land; jk[nj] = k
    }
}

# Where jump j landed, read as an edge: the median of the clean rows of the 0.6 s after it (five
# at most), each carried back to the first of them by the sound played in between. Two rows of
# choppy output right after a landing can agree with each other and read low.
function landingOf(j,    a, m, cnt, v) {
    a = jk[j]; cnt = 0
    for (m = a; m <= c && cnt < 5 && t[clean[m]] - t[clean[a]] <= 0.6; m++)
        v[++cnt] = pos[clean[m]] - sounding(clean[a], clean[m]) * f[clean[m]] / 1000
    return median(v, cnt)
}

# Silence runs (rows below -60 dB): their first and last rows in sa[1..ns], sb[1..ns].
function silences(    i) {
    ns = 0
    for (i = 1; i <= n; i++) {
        if (rms[i] > -60) continue
        if (ns && sb[ns] == i - 1) { sb[ns] = i; continue }
        sa[++ns] = i; sb[ns] = i
    }
}

# The last silence run of span seconds or more (followed by sound when sounded): its number, or 0.
function lastSilence(span, sounded,    k) {
    silences()
    for (k = ns; k >= 1; k--)
        if (t[sb[k]] - t[sa[k]] + STEP >= span && (!sounded || sb[k] < n)) return k
    return 0
}

# Seconds of sound in the rows a..b-1.
function sounding(a, b,    k, s) {
    s = 0
    for (k = a; k < b; k++) if (rms[k] > -60) s += STEP
    return s
}

function median(v, m,    i, j, x) {
    for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
}

# The position where the play before silence run r ended (its sound ended within the step before
# the run's first row), from the last five clean rows of the 3 s before it: ePos, eUsed (rows).
function endedAt(r,    k, a, m, v) {
    cleanRows()
    a = sa[r]; m = 0
    for (k = c; k >= 1 && m < 5; k--) {
        if (clean[k] >= a || t[clean[k]] < t[a] - 3) continue
        if (f[clean[k]] <= 900 || f[clean[k]] >= 1100) continue
        v[++m] = pos[clean[k]] + (sounding(clean[k], a) - STEP / 2) * f[clean[k]] / 1000
    }
    eUsed = m
    if (m) ePos = median(v, m)
}

# The position where the play after silence run r began (its sound began within the window of
# the row after the run, less half a step), from the first five clean rows of the 3 s after it:
# bPos, bUsed (rows), bLast (the time of the last row used).
function beganAt(r,    k, b, m, v, onset) {
    cleanRows()
    b = sb[r] + 1; m = 0
    onset = 2 * WINDOW_CENTRE - STEP / 2
    for (k = 1; k <= c && m < 5; k++) {
        if (clean[k] <= b || t[clean[k]] > t[b] + 3) continue
        if (f[clean[k]] <= 900 || f[clean[k]] >= 1100) continue
        v[++m] = pos[clean[k]] - (sounding(b, clean[k]) - onset) * f[clean[k]] / 1000
        bLast = t[clean[k]]
    }
    bUsed = m
    if (m) bPos = median(v, m)
}

function jumpList(    k, s) {
    s = ""
    for (k = 1; k <= nj; k++) s = s sprintf("%s%.2f -> %.2f at %.2f", k > 1 ? ", " : "", jfrom[k], jto[k], jt[k])
    return s == "" ? "none" : s
}

# Windows of rows covering span seconds: calls windowCheck(i, j) for each until it returns 1.
function windows(span,    i, j) {
    j = 1
    for (i = 1; i <= n; i++) {
        while (j <= n && t[j] - t[i] + STEP < span) j++
        if (j > n) return 0
        if (windowCheck(i, j)) return 1
    }
    return 0
}

# The pilot's level that a level check reads at row k of the window a..b. A gap in the output
# only ever lowers a window's level, so "steady" takes the highest of the row and its
# neighbours: a still level stays still across a gap, and a moving one still moves.
function levelAt(k, a, b,    m, x) {
    x = fdb[k]
    if (check != "steady") return x
    for (m = k - 1; m <= k + 1; m += 2)
        if (m >= a && m <= b && fdb[m] > x) x = fdb[m]
    return x
}

function windowCheck(i, j,    k, lo, hi, top, sum, x) {
    if (check == "faster" || check == "slower") {
        sum = 0
        for (k = i; k <= j; k++) { if (fdb[k] <= HEARD || f[k] <= 0) return 0; sum += f[k] }
        sum /= j - i + 1
        if (check == "faster" ? sum > arg[1] : sum < arg[1]) {
            printf "at %.3f a pilot of %.1f Hz on average from %.3f s\n", t[j], sum, t[i]
            return 1
        }
        return 0
    }
    if (check == "swing" || check == "steady") {
        for (k = i; k <= j; k++) if (rms[k] < HEARD || f[k] <= 900 || f[k] >= 1100) return 0
        lo = hi = levelAt(i, i, j)
        for (k = i; k <= j; k++) { x = levelAt(k, i, j); if (x < lo) lo = x; if (x > hi) hi = x }
        if (check == "swing" ? hi - lo >= arg[1] : hi - lo <= arg[1]) {
            printf "at %.3f the pilot's level moved %.1f dB from %.3f s\n", t[j], hi - lo, t[i]
            return 1
        }
        return 0
    }
    if (check == "bass_below") {
        top = -1000
        for (k = i; k <= j; k++) { if (rms[k] < HEARD) return 0; if (bass[k] > top) top = bass[k] }
        if (top < arg[1]) {
            printf "at %.3f the bass at most %.1f dB from %.3f s\n", t[j], top, t[i]
            return 1
        }
    }
    return 0
}

END {
    if (bad) exit 2
    if (check == "speed") held(arg[3], sprintf("a pilot of %s+-%s Hz", arg[1], arg[2]))
    if (check == "silent") {
        for (a = n; a >= 1 && good(a); a--) {
        }
        a++
        if (a <= n && t[n] - t[a] + STEP >= arg[1]) {
            printf "at %.3f silence from %.3f s\n", t[n], t[a]
            exit 0
        }
        printf "no %s s of silence up to the latest row%s\n", arg[1], seen()
        exit 1
    }
    if (check == "sound") held(arg[1], "sound")
    if (check == "pilot") held(arg[3], sprintf("a pilot at %s+-%s dB", arg[1], arg[2]))
    if (check == "pilot_below") held(arg[2], sprintf("the pilot below %s dB", arg[1]))
    if (check == "treble_below") held(arg[2], sprintf("the treble below %s dB", arg[1]))
    if (check == "at") held(arg[3], sprintf("the position within %s+-%s s", arg[1], arg[2]))
    if (check == "swing" || check == "steady" || check == "bass_below" || check == "faster" || check == "slower") {
        if (windows(arg[2])) exit 0
        what = "the bass stayed below " arg[1] " dB"
        if (check == "faster") what = "the pilot's mean was above " arg[1] " Hz"
        if (check == "slower") what = "the pilot's mean was below " arg[1] " Hz"
        if (check == "swing") what = "the pilot's level moved " arg[1] " dB"
        if (check == "steady") what = "the pilot's level held within " arg[1] " dB"
        printf "no %s s in which %s%s\n", arg[2], what, seen()
        exit 1
    }
    if (check == "loop") {
        findJumps()
        # The clean rows on either side of a jump lie a step or two from it.
        m = 0; sizes = ""
        for (k = 1; k <= nj; k++) {
            if (abs(jsize[k] - (arg[1] - 2 * STEP)) > arg[2]) continue
            sizes = sizes sprintf("%s%.2f", m ? ", " : "", jsize[k])
            if (++m == arg[3]) {
                printf "at %.3f %d jumps back of %s s, to %.2f s\n", jt[k] + 0.3, m, sizes, jto[k]
                exit 0
            }
        }
        printf "jumps back: %s%s\n", jumpList(), seen()
        exit 1
    }
    if (check == "jump_to") {
        findJumps()
        for (k = 1; k <= nj; k++) {
            land = landingOf(k)
            if (jfrom[k] - land > 0.8 && abs(land - arg[1]) <= arg[2]) {
                printf "at %.3f jumped back from %.2f to %.2f s\n", jt[k] + 0.3, jfrom[k], land
                exit 0
            }
        }
        printf "jumps back: %s%s\n", jumpList(), seen()
        exit 1
    }
    if (check == "runs") {
        cleanRows()
        a = 1
        for (k = 2; k <= c; k++) {
            if (pos[clean[k - 1]] - pos[clean[k]] > 0.25) { a = k; continue }
            if (t[clean[k]] - t[clean[a]] >= arg[1] && pos[clean[k]] - pos[clean[a]] > 0.7 * arg[1]) {
                printf "at %.3f the position ran from %.2f to %.2f s\n", t[clean[k]], pos[clean[a]], pos[clean[k]]
                exit 0
            }
        }
        printf "no %s s of the position running on%s\n", arg[1], seen()
        exit 1
    }
    if (check == "tail") {
        a = 0
        for (i = 1; i <= n; i++) {
            if (!(rms[i] > -60 && rms[i] < -18 && fdb[i] > -70)) { a = 0; continue }
            if (!a) a = i
            if (t[i] - t[a] >= arg[2] && rms[a] - rms[i] >= arg[1]) {
                printf "at %.3f a tail from %.1f to %.1f dB over %.2f s\n", t[i], rms[a], rms[i], t[i] - t[a]
                exit 0
            }
        }
        printf "no tail fading %s dB over %s s%s\n", arg[1], arg[2], seen()
        exit 1
    }
    if (check == "ended" || check == "began") {
        span = arg[1]
        r = lastSilence(span, check == "began")
        if (!r) {
            printf "no silence of %s s%s%s\n", span, check == "ended" ? "" : " with sound after it", seen()
            exit 1
        }
        if (check == "ended") {
            endedAt(r)
            if (eUsed < 3) {
                printf "no clean play before the silence from %.3f s%s\n", t[sa[r]], seen()
                exit 1
            }
            printf "at %.3f the play ended at position %.3f s\n", t[sb[r]], ePos
            exit 0
        }
        beganAt(r)
        if (bUsed < 5) {
            printf "no clean play yet after the silence from %.3f to %.3f s%s\n", t[sa[r]], t[sb[r]], seen()
            exit 1
        }
        printf "at %.3f the play began at position %.3f s\n", bLast, bPos
        exit 0
    }
}
