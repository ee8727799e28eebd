// Builds identity-card text blocks for tests: UTF-16LE fields padded with
// spaces, placed at their offsets.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

struct TextBlock {
    std::array<uint8_t, 256> bytes{};

    // Writes `text` at `offset`, cut to `width` bytes and padded with spaces.
    TextBlock &put(size_t offset, size_t width, const QString &text) {
        const QString s = text.left(int(width / 2));
        for (size_t i = 0; i < width / 2; ++i) {
            const ushort u = int(i) < s.size() ? s.at(int(i)).unicode() : ushort(' ');
            bytes[offset + 2 * i] = uint8_t(u & 0xFF);
            bytes[offset + 2 * i + 1] = uint8_t(u >> 8);
        }
        return *this;
    }
    TextBlock &put(size_t offset, size_t width, const char *utf8) {
        return put(offset, width, QString::fromUtf8(utf8));
    }
};
