// The bytes of a hostile file, laid out one field at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostile {

struct ByteWriter {
    std::vector<unsigned char> bytes;

    ByteWriter& u8(unsigned v) {
        bytes.push_back((unsigned char)v);
        return *this;
    }
    ByteWriter& raw(std::initializer_list<unsigned> values) {
        for (unsigned v : values) u8(v);
        return *this;
    }
    ByteWriter& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& fill(size_t n, unsigned v) {
        bytes.insert(bytes.end(), n, (unsigned char)v);
        return *this;
    }
    ByteWriter& append(const std::vector<unsigned char>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    ByteWriter& le16(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    ByteWriter& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    ByteWriter& be16(uint32_t v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    ByteWriter& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
};

}  // namespace hostile
