// Feeds any three texts to the EURO collation: each equals itself, every pair compares the
// same both ways round, and the three are ordered transitively. Only the given bytes are read.
#include "db/text/db_collation.h"
#include "quiet_output.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Compares exact-size copies, so that the address sanitizer sees any read past either text.
int compare(std::string_view a, std::string_view b) {
    auto ca = std::make_unique<char[]>(a.size());
    auto cb = std::make_unique<char[]>(b.size());
    std::copy(a.begin(), a.end(), ca.get());
    std::copy(b.begin(), b.end(), cb.get());
    return sign(db_euro_sort(nullptr, static_cast<int>(a.size()), ca.get(), static_cast<int>(b.size()), cb.get()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzquiet::silence();
    static const bool locale = setlocale(LC_COLLATE, "en_US.UTF-8") != nullptr;
    check(locale);
    if (size < 2 || size > 4096) return 0;
    // Two bytes cut the rest into three texts.
    const std::string_view rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::size_t cut1 = data[0] % (rest.size() + 1);
    const std::size_t cut2 = cut1 + data[1] % (rest.size() - cut1 + 1);
    const std::string_view t[3] = {rest.substr(0, cut1), rest.substr(cut1, cut2 - cut1), rest.substr(cut2)};

    int c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = compare(t[i], t[j]);
    for (int i = 0; i < 3; ++i) {
        check(c[i][i] == 0);
        for (int j = 0; j < 3; ++j) {
            check(c[i][j] == -c[j][i]);
            for (int k = 0; k < 3; ++k) {
                if (c[i][j] <= 0 && c[j][k] <= 0) check(c[i][k] <= 0);
                if (c[i][j] == 0) check(c[i][k] == c[j][k]);
            }
        }
    }
    return 0;
}
