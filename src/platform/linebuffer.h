// Lines out of a byte stream that arrives in pieces, as reads of a named pipe give it: a line
// counts only once its line end has come; the part after the last line end waits for the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class platform_line_buffer {
  public:
    // Lines longer than this are dropped whole.
    static constexpr std::size_t kMaxLine = 4096;

    // Guarantees: bytes are kept after what came before. Memory stays bounded however long a
    // line grows: an over-long one is forgotten as it comes, up to its line end.
    void append(std::string_view bytes);

    // Returns: true with *line set to the next complete line (without its line end, at most
    // kMaxLine bytes); false when no complete line is held.
    bool next(std::string *line);

    // Guarantees: everything held is forgotten, a part line included (its writer has gone
    // without ending it); the next bytes start a new line.
    void clear();

  private:
    void compact();

    std::string pending_;
    std::size_t start_ = 0; // where the lines not taken yet begin in pending_
    bool dropping_ = false; // inside a line that grew too long
};
