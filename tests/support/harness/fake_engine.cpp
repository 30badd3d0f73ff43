#include "harness/fake_engine.h"

#include "neighbours/neighbours.h"
#include "snd/msgs/snd_query.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr u16 kCommands[] = {mLoadCmd,        mUnloadCmd,        mPlayCmd,     mPauseCmd,
                             mLoadTriggerCmd, mCreateTriggerCmd, mLoadLoopCmd, mLoopEngageCmd,
                             mJumpTriggerReq, mVideoSoundReq,    mVideoSoundRelease};

struct Engine {
    msgq *queue = nullptr;
    pthread_t thread{};
    std::atomic<bool> run{false};
    std::mutex lock; // policies, counts, random numbers and the decks' loaded songs
    std::array<fake_policy, mMSG_NAME_COUNT> policy{};
    std::array<u32, mMSG_NAME_COUNT> count{};
    std::array<u32, DECK_INVALID> loaded{};
    std::vector<std::pair<u32, int>> failingSongs; // song, load error
    std::vector<qticket_t> pending;                // replies put to the engine's own queue
    std::mt19937 random;
};

Engine engine;

bool isCommand(u16 name) {
    return std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands);
}

// A reply comes back to the engine's own queue when its delay is over, and leaves from there:
// the library learns of a load or play only as the confirmation goes out, so while it waits the
// entry is in flight, as it is on the unit.
void send(const msg &reply, u32 delay) {
    const qticket_t ticket = q_timedput(engine.queue, &reply, Q_PRIORITY, delay);
    std::lock_guard guard(engine.lock);
    engine.pending.push_back(ticket);
}

void deliver(const msg &reply) {
    // The library hears the deck confirmations too; it keeps its record of the main decks.
    fake_library_observe(reply);
    // Through the timed puts even without a delay: the engine never waits on a full queue of
    // the player while the player waits on the engine's.
    q_timedput(nullptr, &reply, Q_PRIORITY, 0);
}

// Returns: whether the command gets an answer, with the policy and delay to use.
bool decide(u16 command, fake_policy *policy, u32 *delay) {
    std::lock_guard guard(engine.lock);
    ++engine.count[command];
    *policy = engine.policy[command];
    if (policy->kind == FAKE_DROP) return false;
    const u32 lo = policy->delay_min_ms;
    const u32 hi = policy->delay_max_ms < lo ? lo : policy->delay_max_ms;
    *delay = lo == hi ? lo : std::uniform_int_distribution<u32>(lo, hi)(engine.random);
    return true;
}

void answer(const msg &in) {
    const u16 command = msg_get_name(&in);
    const u16 deck = in.sysex.id;
    fake_policy policy;
    u32 delay = 0;
    if (!decide(command, &policy, &delay)) return;
    bool fail = policy.kind == FAKE_ERROR;
    const u32 song = in.sysex.body.track.track_id;
    if (command == mLoadCmd) {
        std::lock_guard guard(engine.lock);
        for (const auto &[failing, err] : engine.failingSongs) {
            if (failing != song) continue;
            fail = true;
            policy.err = err;
        }
    }
    msg out{};
    switch (command) {
    case mLoadCmd:
        if (fail) {
            msg_stuff_track_err(&out, mLoadError, deck, song, policy.err);
        } else {
            msg_stuff_track(&out, mLoadConfirm, deck, song, in.sysex.body.track.rbox_id);
            std::lock_guard guard(engine.lock);
            if (deck < DECK_INVALID) engine.loaded[deck] = song;
        }
        break;
    case mUnloadCmd: {
        msg_stuff_track(&out, mUnloadConfirm, deck, song, in.sysex.body.track.rbox_id);
        std::lock_guard guard(engine.lock);
        if (deck < DECK_INVALID) engine.loaded[deck] = 0;
        break;
    }
    case mPlayCmd:
        if (fail) {
            msg_stuff_track_err(&out, mPlayError, deck, song, policy.err);
        } else {
            // The engine only plays a song its decoder has loaded.
            {
                std::lock_guard guard(engine.lock);
                if (song == 0 || deck >= DECK_INVALID || engine.loaded[deck] != song) return;
            }
            msg_stuff_track(&out, mPlayConfirm, deck, song, in.sysex.body.track.rbox_id);
        }
        break;
    case mPauseCmd: {
        u32 current = 0;
        {
            std::lock_guard guard(engine.lock);
            if (deck < DECK_INVALID) current = engine.loaded[deck];
        }
        msg_stuff_track(&out, mPauseConfirm, deck, current, 0);
        break;
    }
    case mLoadTriggerCmd:
    case mCreateTriggerCmd: {
        // A created trigger lands where the deck stands, as far as the position query knows.
        u32 pos = in.sysex.body.trigger.pos;
        s32 position = 0;
        if (command == mCreateTriggerCmd && deck < DECK_INVALID &&
            snd_get_song_position(static_cast<DeckCode>(deck), &position, nullptr) == 0)
            pos = static_cast<u32>(position);
        if (fail) {
            msg_stuff_sysex(&out, mTriggerError, deck);
        } else {
            msg_stuff_trigger(&out, mTriggerConfirm, deck, in.sysex.body.trigger.tnum, pos, 0);
            // As the engine's, a confirmation of a load says so.
            out.sysex.body.trigger.loaded = command == mLoadTriggerCmd ? 1 : 0;
        }
        break;
    }
    case mLoadLoopCmd:
        if (fail) {
            msg_stuff_sysex(&out, mLoopError, deck);
        } else {
            out = in;
            out.sysex.name = mLoopConfirm;
            out.sysex.body.loop.loop_flag = LOOP_LOADED;
        }
        break;
    case mVideoSoundReq:
        msg_stuff_sysex(&out, mVideoSoundConfirm, 0);
        break;
    default: // jumps, loop engagement and the video-sound release have no reply
        return;
    }
    send(out, delay);
}

void *engineThread(void *) {
    while (engine.run.load(std::memory_order_relaxed)) {
        msg m{};
        unsigned prio = 0;
        if (q_get(engine.queue, &m, &prio, 50) < 0) continue;
        if (!msg_is_sysex(&m)) continue;
        if (isCommand(msg_get_name(&m)))
            answer(m);
        else
            deliver(m);
    }
    return nullptr;
}

} // namespace

void fake_engine_start(u32 seed) {
    engine.policy.fill(fake_policy{});
    engine.count.fill(0);
    engine.loaded.fill(0);
    engine.failingSongs.clear();
    engine.pending.clear();
    engine.random.seed(seed);
    engine.queue = q_create("@fake_snd", Q_TYPE_FAST, 256);
    // As the engine's own ring: no sender waits on it, what does not fit waits past it in order.
    // A sender that waited would race the engine's own delayed replies for room, and on a slow
    // machine the replies lose.
    q_hold_when_full(engine.queue, 4096);
    q_register(engine.queue, kCommands, static_cast<int>(std::size(kCommands)));
    engine.run = true;
    engine.thread = sys_thread_start({"fake_snd", 256 * 1024, SCHED_OTHER, 0}, engineThread, nullptr);
}

void fake_engine_stop() {
    engine.run = false;
    pthread_join(engine.thread, nullptr);
    // A reply still on its way would land on a queue that is gone.
    for (const qticket_t ticket : engine.pending) q_cancel_timedput(ticket);
    engine.pending.clear();
    q_unregister(engine.queue, kCommands, static_cast<int>(std::size(kCommands)));
    q_destroy(engine.queue);
    engine.queue = nullptr;
}

void fake_engine_set_policy(u16 command, const fake_policy &policy) {
    if (command >= mMSG_NAME_COUNT) return;
    std::lock_guard guard(engine.lock);
    engine.policy[command] = policy;
}

void fake_engine_fail_song(u32 song, int err) {
    std::lock_guard guard(engine.lock);
    if (song == 0)
        engine.failingSongs.clear();
    else
        engine.failingSongs.emplace_back(song, err);
}

u32 fake_engine_count(u16 command) {
    if (command >= mMSG_NAME_COUNT) return 0;
    std::lock_guard guard(engine.lock);
    return engine.count[command];
}

void fake_engine_near_song_end(u16 deck, u32 index) {
    msg m{};
    msg_stuff_endofsong(&m, mNearSongEnd, deck, index);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void fake_engine_end_of_song(u16 deck) {
    msg m{};
    msg_stuff_sysex(&m, mEndOfSong, deck);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void fake_engine_sync_confirm(u16 deck) {
    msg m{};
    msg_stuff_sysex(&m, mSyncConfirm, deck);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}
