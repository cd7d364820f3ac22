#include "AnsiText.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <stdexcept>

namespace {

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    }
    ~IconvHandle() { iconv_close(cd_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Bytes of the UTF-8 sequence that starts with lead; 1 for a byte that cannot start one.
size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

}  // namespace

std::string ToCharset(const std::string& utf8, const std::string& charset)
{
    IconvHandle conv(charset.c_str(), "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    char buffer[256];

    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(conv.get(), &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // A character the set lacks, bad UTF-8, or a sequence cut off at the end: one "?"
        // in its place, as the platform's conversion does. A broken sequence counts as far
        // as its bytes fit together.
        size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        for (size_t i = 1; i < skip; ++i) {
            if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
                skip = i;
                break;
            }
        }
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    // Stateful sets (ISO-2022 and the like) may need a closing shift sequence.
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(conv.get(), nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    return out;
}

std::string ToAnsiText(const std::string& utf8)
{
    return ToCharset(utf8, nl_langinfo(CODESET));
}
