// The engine's hot buffers in the processor's on-chip RAM: the decks' period buffers, the one
// keylock output area all main decks share within their deck step, and the two outputs.
#include "snd_main.h"

#include "snd/gain/gain_control.h"
#include "snd/keylock/snd_keylock.h"
#include "resampler/resampler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#ifdef ORV_SND_IRAM
#include <fcntl.h>
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kFrameBytes = SND_PERIOD_SAMPLES * sizeof(audio16);   // 0x400
constexpr std::size_t kFxFrameBytes = SND_PERIOD_SAMPLES * sizeof(audio24); // 0x800
constexpr std::size_t kOutputBytes = SND_PERIOD_SAMPLES * sizeof(audio24);  // 0x800
static_assert(kFrameBytes + kFxFrameBytes == SND_IRAM_FRAME_STRIDE);

unsigned char *g_map = nullptr;  // the mapping, when snd_iram_init made one
unsigned char *g_base = nullptr; // where the placement began; set once
std::size_t g_used = 0;          // bytes placed from g_base

template <typename T>
void releaseHeap(T *&p) {
    delete[] p;
    p = nullptr;
}

} // namespace

bool snd_iram_holds(const void *p) {
    if (g_base == nullptr || p == nullptr) return false;
    const auto *c = static_cast<const unsigned char *>(p);
    return std::less_equal<const unsigned char *>()(g_base, c) && std::less<const unsigned char *>()(c, g_base + g_used);
}

void snd_iram_place(unsigned char *base) {
    if (g_base != nullptr || base == nullptr) return;
    struct snd_main_context &ctx = snd_main_context;
    unsigned char *cursor = base;
    unsigned char *const map = g_map != nullptr ? g_map : base;
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        releaseHeap(ctx.frame[d]);
        releaseHeap(ctx.fxframe[d]);
        std::memset(cursor, 0, SND_IRAM_FRAME_STRIDE);
        ctx.frame[d] = reinterpret_cast<audio16 *>(cursor);
        ctx.fxframe[d] = reinterpret_cast<audio24 *>(cursor + kFrameBytes);
        snd_deck &deck = ctx.deck[d];
        if (deck.gain_deck && deck.gain_control != nullptr) gain_control_setPtrs(deck.gain_control, ctx.frame[d], ctx.fxframe[d]);
        cursor += SND_IRAM_FRAME_STRIDE;
    }
    std::printf("SND: IRAM allocated to frame/fxframe from %p base, %p to %p\n", static_cast<void *>(map),
                static_cast<void *>(base), static_cast<void *>(cursor));

    // One area for every keylock: each deck's keylock fills it and its resampler reads it within
    // the deck's own step, before the next deck runs.
    unsigned char *const area = cursor;
    const ::keylock *first = ctx.deck[0].keylock;
    const u32 len = first != nullptr ? first->len : 0;
    const std::size_t areaBytes = 4 * std::size_t{len};
    std::memset(area, 0, areaBytes);
    for (snd_deck &deck : ctx.deck) {
        if (deck.keylock == nullptr) continue;
        releaseHeap(deck.keylock->buffer);
        deck.keylock->buffer = reinterpret_cast<audio16 *>(area);
        if (deck.resampler != nullptr) {
            resampler_setBuffer(deck.resampler, 0, 0, deck.keylock->buffer, deck.keylock->len);
            deck.resampler->iAPtr = static_cast<s32>(deck.keylock->len);
        }
    }
    cursor += areaBytes;
    std::printf("SND: IRAM allocated to keylock to %p, total 0x%x\n", static_cast<void *>(cursor),
                static_cast<unsigned>(cursor - base));

    for (snd_buffer24 &out : ctx.outbuffer) {
        releaseHeap(out.audio);
        std::memset(cursor, 0, kOutputBytes);
        out.audio = reinterpret_cast<audio24 *>(cursor);
        cursor += kOutputBytes;
    }
    ctx.tmp_inbuf = reinterpret_cast<audio16 *>(ctx.outbuffer[0].audio);
    std::printf("SND: IRAM allocated to outbuffer/scratch to %p, total 0x%x\n", static_cast<void *>(cursor),
                static_cast<unsigned>(cursor - base));
    g_base = base;
    g_used = static_cast<std::size_t>(cursor - base);
}

void snd_iram_init() {
#ifdef ORV_SND_IRAM
    static bool tried = false;
    if (tried) return;
    tried = true;
    const int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("SND IRAM: Failed to open /dev/mem (%d)\n", errno);
        return;
    }
    void *map = mmap(nullptr, SND_IRAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x10000000);
    if (map == MAP_FAILED) {
        std::printf("SND IRAM: Failed to map fd %d (%d)\n", fd, errno);
        return;
    }
    // The descriptor stays open with the mapping for the life of the process.
    g_map = static_cast<unsigned char *>(map);
    snd_iram_place(g_map + SND_IRAM_BASE_OFFSET);
#endif
}
