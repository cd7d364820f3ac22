// The byte stream every decoder reads through, so decoders never see where bytes come from.
#pragma once

#include <cstddef>
#include <cstdio>

class RasterFile {
public:
    virtual ~RasterFile() {}
    virtual bool Close() = 0;
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    virtual bool Seek(long offset, int origin) = 0;  // 0 start, 1 current, 2 end
    virtual long Tell() = 0;
    virtual long Size() = 0;
    virtual bool Flush() = 0;
    virtual bool IsEof() = 0;
    virtual long HasError() = 0;
    virtual bool PutChar(unsigned char c) { return Write(&c, 1, 1) == 1; }
    virtual long GetChar() = 0;
    virtual char* GetLine(char* buffer, long maxCount) = 0;
    virtual long ScanFormatted(const char* format, void* output) = 0;
    // The whole file as it stands on disk, as read-only memory that lasts until Close or
    // destruction, where that comes without reading it (a file mapped); null, with size 0, where
    // it doesn't (a stream in memory, a pipe).
    virtual const unsigned char* Map(size_t& size) {
        size = 0;
        return nullptr;
    }
};

// A stdio stream. A caller's stream is never closed here; the object owns a stream only
// when it was built without one.
class RasterIOFile : public RasterFile {
public:
    explicit RasterIOFile(FILE* fp);
    RasterIOFile(const RasterIOFile&) = delete;
    RasterIOFile& operator=(const RasterIOFile&) = delete;
    ~RasterIOFile() override;

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool IsEof() override;
    long HasError() override;
    bool PutChar(unsigned char c) override;
    long GetChar() override;
    char* GetLine(char* buffer, long maxCount) override;
    long ScanFormatted(const char* format, void* output) override;
    // A regular file behind the stream is mapped once, on the first call.
    const unsigned char* Map(size_t& size) override;

protected:
    FILE* Stream;
    bool OwnsStream;

private:
    void Unmap();
    void* Mapping = nullptr;
    size_t MappingSize = 0;
};
