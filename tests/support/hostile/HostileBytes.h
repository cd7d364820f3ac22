// The bytes of a hostile file, laid out one field at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<unsigned char>;

// Writes only the low 16 bits of v, low byte first; higher bits are dropped, so 0x12345 gives 45
// 23.
inline void PutLe16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutLe32(Bytes& b, uint32_t v)
{
    // The low half goes first, so 0x11223344 gives 44 33 22 11.
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}
inline void PutBe16(Bytes& b, uint32_t v)
{
    // Writes the high byte first and drops bits above 16, so 0x1234 gives 12 34.
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
inline void PutBe32(Bytes& b, uint32_t v)
{
    // The high half goes first, so 0x11223344 gives 11 22 33 44.
    PutBe16(b, v >> 16);
    PutBe16(b, v & 0xFFFF);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Each method appends to bytes and returns the writer itself, so calls chain in file order.
struct ByteWriter {
    std::vector<unsigned char> bytes;

    ByteWriter& u8(unsigned v) {
        // A value above 255 keeps only its low 8 bits.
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
        // Appends n copies of the low byte of v; n of 0 adds nothing.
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
