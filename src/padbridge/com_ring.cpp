/*
 * Fills the two receive rings from the threads' reads, and lets the parser peek at and drop bytes
 * from their read end. com_rx_len is the count between the read index and the write index, both of
 * which wrap at PADB_RING_SIZE.
 */
#include "padbridge/com_ring.h"

#include "padbridge/padb_debug.h"

#include <algorithm>

size_t com_rx_put(padb_core &core, std::span<const uint8_t> bytes, int buf_id) {
    com_ring &ring = core.rings[buf_id];
    // Only as many bytes as fit are copied: with 250 of 256 waiting, a 10-byte read stores 6 and
    // returns 6.
    const size_t n = std::min(bytes.size(), static_cast<size_t>(PADB_RING_SIZE - ring.com_rx_len));
    dbg_pmesg(core, DBG_TRAFFIC, "put %d data in buffer %d \n", static_cast<int>(n), buf_id);
    for (size_t i = 0; i < n; ++i) {
        ring.com_rx_buf[ring.com_rx_buf_w] = bytes[i];
        ring.com_rx_buf_w = (ring.com_rx_buf_w + 1) % PADB_RING_SIZE;
        ++ring.com_rx_len;
    }
    return n;
}

int com_rx_room(const padb_core &core, int buf_id) {
    return PADB_RING_SIZE - core.rings[buf_id].com_rx_len;
}

void com_rx_take(padb_core &core, int buf_id) {
    com_ring &ring = core.rings[buf_id];
    // Taking from an empty ring does nothing, so the count never goes negative.
    if (ring.com_rx_len <= 0) return;
    ring.com_rx_buf_r = (ring.com_rx_buf_r + 1) % PADB_RING_SIZE;
    --ring.com_rx_len;
}

uint8_t com_rx_peek(const padb_core &core, int offset, int buf_id) {
    const com_ring &ring = core.rings[buf_id];
    return ring.com_rx_buf[(ring.com_rx_buf_r + offset) % PADB_RING_SIZE];
}

size_t com_rx_from_panel(padb_core &core, std::span<const uint8_t> bytes) {
    // Returning early keeps the debug line from reading bytes[0] of an empty read.
    if (bytes.empty()) return 0;
    dbg_pmesg(core, DBG_TRAFFIC, "Got %d with 0: %2x \n", static_cast<int>(bytes.size()), bytes[0]);
    return com_rx_put(core, bytes, PADB_PANEL);
}

size_t com_rx_from_computer(padb_core &core, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return 0;
    dbg_pmesg(core, DBG_TRAFFIC, "receive %d from midi \n", static_cast<int>(bytes.size()));
    return com_rx_put(core, bytes, PADB_COMPUTER);
}
