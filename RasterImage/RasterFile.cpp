// stdio behind the library's byte stream.
#include "RasterFile.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>

// Ownership is decided here: Close leaves a caller's stream open, and a null pointer leaves Stream
// null, so every call below reports failure, zero or end.
RasterIOFile::RasterIOFile(FILE* fp) : Stream(fp), OwnsStream(fp == nullptr) {}

RasterIOFile::~RasterIOFile() { Close(); }

bool RasterIOFile::Close() {
    // Unmap comes first so the mapping is released even for a caller's stream, which Close then
    // leaves open while still reporting success.
    Unmap();
    if (!Stream || !OwnsStream) return true;
    const int result = fclose(Stream);
    Stream = nullptr;
    return result == 0;
}

size_t RasterIOFile::Read(void* buffer, size_t size, size_t count) {
    return Stream ? fread(buffer, size, count, Stream) : 0;
}

size_t RasterIOFile::Write(const void* buffer, size_t size, size_t count) {
    return Stream ? fwrite(buffer, size, count, Stream) : 0;
}

bool RasterIOFile::Seek(long offset, int origin) { return Stream && fseek(Stream, offset, origin) == 0; }

long RasterIOFile::Tell() { return Stream ? ftell(Stream) : 0; }

long RasterIOFile::Size() {
    if (!Stream) return -1;
    // Seeks to the end and back so the read position is kept: at offset 100 of a 5000-byte file
    // this returns 5000, and the next Read resumes at 100.
    const long position = ftell(Stream);
    fseek(Stream, 0, SEEK_END);
    const long size = ftell(Stream);
    fseek(Stream, position, SEEK_SET);
    return size;
}

bool RasterIOFile::Flush() { return Stream && fflush(Stream) == 0; }

bool RasterIOFile::IsEof() { return !Stream || feof(Stream) != 0; }

long RasterIOFile::HasError() {
    if (!Stream) return -1;
    return ferror(Stream) ? 1 : 0;
}

// fputc returns the byte written as an unsigned char, so success compares equal to c and EOF never
// does.
bool RasterIOFile::PutChar(unsigned char c) { return Stream && fputc(c, Stream) == c; }

long RasterIOFile::GetChar() { return Stream ? getc(Stream) : -1; }

char* RasterIOFile::GetLine(char* buffer, long maxCount) {
    return Stream ? fgets(buffer, int(maxCount), Stream) : nullptr;
}

long RasterIOFile::ScanFormatted(const char* format, void* output) {
    return Stream ? fscanf(Stream, format, output) : -1;
}

const unsigned char* RasterIOFile::Map(size_t& size) {
    // A block mapped earlier is returned again; a refused or failed attempt leaves null with size
    // 0, and the next call tries again.
    if (!Mapping && Stream) {
        const int fd = fileno(Stream);
        struct stat st;
        // A stream in memory has no descriptor; pipes and devices are not mapped.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            uint64_t(st.st_size) <= SIZE_MAX) {
            void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                Mapping = p;
                MappingSize = size_t(st.st_size);
            }
        }
    }
    size = MappingSize;
    return static_cast<const unsigned char*>(Mapping);
}

void RasterIOFile::Unmap() {
    // Both fields are reset so Map can map afresh, and a second Unmap (from Close, then the
    // destructor) does nothing.
    if (Mapping) munmap(Mapping, MappingSize);
    Mapping = nullptr;
    MappingSize = 0;
}
