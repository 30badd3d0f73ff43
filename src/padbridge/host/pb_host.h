// padbridge's host layer: its external tools, run from argument lists (never a shell), and its
// devices. A build for the unit's board (ORV_BOARD) uses the unit's devices and tools; any
// other build the staged stand-ins, so a desktop run never acts on the host. Variables:
//   DECKHOST_TOOL_DIR    every tool runs from this folder only, under its base name
//   DECKHOST_PANEL_TTY   the panel's serial line   ("/dev/ttymxc1")
//   DECKHOST_MIDI_DEV    the gadget's raw MIDI port ("/dev/snd/midiC1D0")
//   DECKHOST_CONSOLE     the label console          ("/dev/tty0")
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

enum pb_device_id { PB_PANEL_TTY, PB_MIDI_DEV, PB_CONSOLE };

// Returns: the path of the device (its variable, else the build's default).
std::string pb_device_path(pb_device_id id);

// Returns: whether the build's defaults are the host's stand-ins.
bool pb_host_standins();

// Needs: a tool's base name and its arguments (one element each, no shell quoting).
// Guarantees: the child starts with an empty signal mask and the standard descriptors only.
// Returns: the raw wait status (32512 when the tool cannot be run, as a shell reports it);
// -1 when no child could be started.
int pb_tool_run(const std::string &tool, const std::vector<std::string> &args);

// As pb_tool_run, capturing standard output. Returns: the raw wait status; output holds what
// the tool wrote (at most 64 KB).
int pb_tool_output(const std::string &tool, const std::vector<std::string> &args, std::string &output);

// Opens the panel's line read-write, non-blocking, no controlling terminal, close-on-exec;
// raw, 115200 baud, after its output drained and its input was discarded.
// Returns: the descriptor, or -1 with error set to the failure's text.
int pb_open_panel(const std::string &path, std::string &error);

// Opens the raw MIDI port read-write, non-blocking, no controlling terminal, close-on-exec.
// Returns: the descriptor or -1 (errno set).
int pb_open_midi(const std::string &path);

// Needs: a non-blocking descriptor. Guarantees: every byte is written, waiting for room up to
// timeout in all. Returns: false when the device failed or stayed full.
bool pb_write_all(int fd, std::span<const uint8_t> bytes, std::chrono::milliseconds timeout);

// Returns: the real path of dir, or dir itself when it cannot be resolved.
std::string pb_real_path(const std::string &dir);
