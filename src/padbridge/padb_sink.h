// Where everything padbridge's core produces goes: the computer (USB MIDI), the panel (serial
// line), the label console, the power button, and the two text streams. The program binds them
// to its devices; tests and tools record them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct padb_sink {
    virtual ~padb_sink() = default;

    // Needs: bytes, one or more whole messages (a flush of the queue, or the unwritten tail of
    // an earlier one). Returns: how many leading bytes were written (0 when the device would
    // block; the rest is kept and retried), or a negative value when the device failed (the
    // bytes are dropped).
    virtual long to_computer(std::span<const uint8_t> bytes) = 0;

    // Needs: one message for the panel, written with one write.
    virtual void to_panel(std::span<const uint8_t> bytes) = 0;

    // Needs: one complete label drawing (cursor move, colour, text, reset).
    virtual void to_console(std::span<const uint8_t> bytes) = 0;

    // The power button was pressed and released; the core has already told the panel.
    virtual void power_off() = 0;

    // One line for standard output (line end included).
    virtual void print(std::string_view line);

    // One debug line for standard error (line end as formatted).
    virtual void debug(std::string_view line);
};
