// Loading: LoadFile opens the file, Decode picks the decoder by type or tries them in order.
#include <cstdio>
#include <cstring>
#include <memory>

#include "RasterFile.h"
#include "RasterImage.h"
#include "RasterImagePNG.h"
#include "RasterImageTIF.h"

namespace {

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DecoderEntry {
    DWORD firstType;  // the types this decoder is chosen for
    DWORD lastType;
    std::unique_ptr<RasterImage> (*make)();
    // type is the caller's for a typed decode and 0 during detection.
    bool (*decode)(RasterImage& decoder, RasterFile* file, DWORD type);
};

template <class Decoder>
std::unique_ptr<RasterImage> MakeDecoder() {
    return std::make_unique<Decoder>();
}

template <class Decoder>
bool DecodeFile(RasterImage& decoder, RasterFile* file, DWORD) {
    return static_cast<Decoder&>(decoder).Decode(file);
}

// Detection order. Each decoder takes its place here when it is built: BMP, JPEG, ICO and GIF
// before PNG; TIFF, TGA, PCX, WBMP, WMF, the JPEG-2000 family and SKA after it.
const DecoderEntry kDecoders[] = {
    {IMAGE_TYPE_PNG, IMAGE_TYPE_PNG, MakeDecoder<RasterImagePNG>, DecodeFile<RasterImagePNG>},
    {IMAGE_TYPE_TIFF, IMAGE_TYPE_TIFF, MakeDecoder<RasterImageTIF>, DecodeFile<RasterImageTIF>},
};

const DecoderEntry* FindDecoder(DWORD type) {
    for (const DecoderEntry& entry : kDecoders)
        if (type >= entry.firstType && type <= entry.lastType) return &entry;
    return nullptr;
}

FilePtr OpenForReading(const char* fileName) { return FilePtr(fileName ? std::fopen(fileName, "rb") : nullptr); }

}  // namespace

bool RasterImage::LoadFile(const char* fileName, DWORD imageType) {
    if (GetCodecIndex(imageType) != 0) {
        FilePtr fp = OpenForReading(fileName);
        if (!fp) return false;
        if (Decode(fp.get(), imageType)) return true;
    }
    char typedText[RASTERIMAGE_ERROR_TEXT_SIZE];
    std::memcpy(typedText, Info.LastErrorText, sizeof typedText);

    FilePtr fp = OpenForReading(fileName);
    if (!fp) return false;
    const bool found = Decode(fp.get(), IMAGE_TYPE_UNKNOWN);
    fp.reset();
    if (!found && imageType != IMAGE_TYPE_UNKNOWN) std::memcpy(Info.LastErrorText, typedText, sizeof typedText);
    return found;
}

bool RasterImage::Decode(FILE* fp, DWORD imageType) {
    RasterIOFile file(fp);
    return Decode(&file, imageType);
}

namespace {

// One attempt with a fresh decoder that starts from the caller's record.
std::unique_ptr<RasterImage> RunDecoder(const DecoderEntry& entry, const RasterImage& caller, RasterFile* file,
                                        DWORD type, bool& decoded) {
    std::unique_ptr<RasterImage> decoder = entry.make();
    decoder->CopyInfoFrom(caller);
    decoded = entry.decode(*decoder, file, type);
    return decoder;
}

}  // namespace

bool RasterImage::Decode(RasterFile* file, DWORD imageType) {
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    if (imageType == IMAGE_TYPE_UNKNOWN) {
        const long start = file->Tell();
        for (const DecoderEntry& entry : kDecoders) {
            bool decoded = false;
            std::unique_ptr<RasterImage> decoder = RunDecoder(entry, *this, file, IMAGE_TYPE_UNKNOWN, decoded);
            // A view can't take the bitmap; that is a failure, not a success with nothing loaded.
            if (decoded) return MoveFrom(*decoder, true);
            file->Seek(start, SEEK_SET);
        }
    } else if (const DecoderEntry* entry = FindDecoder(imageType)) {
        bool decoded = false;
        std::unique_ptr<RasterImage> decoder = RunDecoder(*entry, *this, file, imageType, decoded);
        if (decoded) return MoveFrom(*decoder, true);
        SetLastErrorText(decoder->GetLastErrorText());
        return false;
    }
    SetLastErrorText("Decode: Unknown or wrong format");
    return false;
}
