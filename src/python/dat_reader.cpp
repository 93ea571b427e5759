#include "python/dat_reader.hpp"

#include "core/runtime/diag.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace kestrane::python {

namespace {

using u8 = unsigned char;

// Byte length of the Unicode White_Space character starting at `i`, or 0.
std::size_t whitespace_len(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) -> u8 { return k < s.size() ? static_cast<u8>(s[k]) : 0; };
    const u8 c = at(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && at(i + 1) == 0x80) {
        const u8 d = at(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// Byte length of the (valid UTF-8) character starting at `i`.
std::size_t char_len(std::string_view s, std::size_t i) {
    const u8 c = static_cast<u8>(s[i]);
    if (c < 0x80) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}

bool ieq(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr long kExponentCap = 100'000'000'000'000'000;  // 1e17

// Parses one field by the accepted number form; false when it is not one.
bool parse_number(std::string_view field, double& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const std::string_view body = field.substr(i);
    if (ieq(body, "inf") || ieq(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (ieq(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        return true;
    }

    // digits [. digits] with at least one digit, then an optional exponent.
    std::size_t k = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (k < body.size() && is_digit(body[k])) ++k, ++int_digits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && is_digit(body[k])) ++k, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    long exponent = 0;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        bool exp_negative = false;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) exp_negative = body[k++] == '-';
        std::size_t exp_digits = 0;
        // Saturated far beyond any digit count a field can have, so that the sign of
        // (decimal position of the first significant digit + exponent) stays exact.
        while (k < body.size() && is_digit(body[k])) {
            if (exponent < kExponentCap) exponent = std::min(exponent * 10 + (body[k] - '0'), kExponentCap);
            ++k, ++exp_digits;
        }
        if (exp_digits == 0) return false;
        if (exp_negative) exponent = -exponent;
    }
    if (k != body.size()) return false;

    double value = 0.0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (res.ptr != body.data() + body.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Too large rounds to infinity, too small to zero; tell them apart by
        // the decimal position of the first significant digit.
        long lead = 0;
        std::size_t p = 0;
        while (p < int_digits && body[p] == '0') ++p;
        if (p < int_digits) {
            lead = static_cast<long>(int_digits - p) - 1;
        } else {
            std::size_t q = int_digits + 1;
            long zeros = 0;
            while (q < int_digits + 1 + frac_digits && body[q] == '0') ++q, ++zeros;
            lead = -(zeros + 1);
        }
        value = (lead + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

std::optional<core::PointList> parse_dat_text(std::string_view text, std::size_t max_points) {
    core::PointList points;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        // The first two fields; whitespace (carriage returns included) separates them.
        std::string_view fields[2];
        std::size_t count = 0;
        std::size_t i = 0;
        while (i < line.size() && count < 2) {
            while (i < line.size()) {
                const std::size_t w = whitespace_len(line, i);
                if (w == 0) break;
                i += w;
            }
            if (i >= line.size()) break;
            const std::size_t field_start = i;
            while (i < line.size() && whitespace_len(line, i) == 0) i += char_len(line, i);
            fields[count++] = line.substr(field_start, i - field_start);
        }
        if (count < 2) continue;
        double x = 0.0, y = 0.0;
        if (parse_number(fields[0], x) && parse_number(fields[1], y)) {
            if (points.size() == max_points) return std::nullopt;
            points.push_back({x, y});
        }
    }
    return points;
}

std::expected<core::PointList, DatReadError> read_dat_file(const std::string& path, const DatReadLimits& limits) {
    // A blocking open or read (a FIFO, a slow device) interrupted by a signal runs the
    // caller's signal check; it is retried unless a handler raised.
    int fd = -1;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno != EINTR) return std::unexpected(DatReadError{os_error(errno), false});
        if (!limits.signals_ok()) return std::unexpected(DatReadError{{}, true});
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const std::string too_large = "file too large to read into the memory available";
    std::string bytes;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        if (static_cast<std::uint64_t>(st.st_size) > limits.budget) {
            return std::unexpected(DatReadError{too_large + " (" + std::to_string(st.st_size) + " bytes)", false});
        }
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }

    // A file of unknown size (a pipe, a device) is gathered in pieces and joined
    // once its end is known: a text grown in place would double its capacity and
    // take up to three times its size while it moves. The pieces and the joined
    // text are held together for a moment, so the text may take half the budget.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::size_t text_budget = regular ? limits.budget : limits.budget / 2;
    std::vector<std::string> pieces;
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno != EINTR) return std::unexpected(DatReadError{os_error(errno), false});
            if (!limits.signals_ok()) return std::unexpected(DatReadError{{}, true});
            continue;
        }
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        if (total + count > text_budget) return std::unexpected(DatReadError{too_large, false});
        total += count;
        if (regular) {
            bytes.append(buffer, count);
        } else {
            if (pieces.empty() || pieces.back().size() + count > kPiece) {
                pieces.emplace_back();
                pieces.back().reserve(kPiece);
            }
            pieces.back().append(buffer, count);
        }
        // A read that never blocks (a device without end) must still give way to the handlers.
        if (!limits.signals_ok()) return std::unexpected(DatReadError{{}, true});
    }
    if (!regular) {
        bytes.reserve(total);
        for (std::string& piece : pieces) {
            bytes += piece;
            std::string().swap(piece);
        }
    }
    if (!core::is_valid_utf8(bytes)) return std::unexpected(DatReadError{"stream did not contain valid UTF-8", false});
    // The text stays held while the points are made, and each point costs the caller
    // bytes_per_point in its result.
    const std::size_t left = limits.budget - bytes.size();
    auto points = parse_dat_text(bytes, limits.bytes_per_point > 0 ? left / limits.bytes_per_point : SIZE_MAX);
    if (!points) return std::unexpected(DatReadError{too_large + " (too many points)", false});
    return std::move(*points);
}

}  // namespace kestrane::python
