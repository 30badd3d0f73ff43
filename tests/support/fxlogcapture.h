// Keeps the lines the deck chain logs (effects/fx_log.h) while a capture is open, formatted
// with their exact text.
#pragma once

#include "effects/fx_log.h"

#include <string>
#include <vector>

namespace orvtest {

class FxLogCapture {
public:
    FxLogCapture() {
        lines().clear();
        previous_ = fx_log_bound();
        fx_log_bind(&FxLogCapture::keep);
    }
    ~FxLogCapture() { fx_log_bind(previous_); }
    FxLogCapture(const FxLogCapture &) = delete;
    FxLogCapture &operator=(const FxLogCapture &) = delete;

    // The lines so far; take() also forgets them.
    const std::vector<std::string> &seen() const { return lines(); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }

private:
    static std::vector<std::string> &lines() {
        static std::vector<std::string> kept;
        return kept;
    }
    static void keep(const fx_log_line &line) {
        char text[512];
        fx_log_format(line, text, sizeof text);
        lines().emplace_back(text);
    }

    fx_log_sink previous_;
};

} // namespace orvtest
