// Loading: LoadFile opens the file, Decode picks the decoder by type or tries them in order.
#include <cstdio>
#include <cstring>
#include <memory>

#include "RasterFile.h"
#include "RasterImage.h"
#include "RasterImageBMP.h"
#include "RasterImageGIF.h"
#include "RasterImageICO.h"
#include "RasterImageJAS.h"
#include "RasterImageJPG.h"
#include "RasterImagePCX.h"
#include "RasterImagePNG.h"
#include "RasterImageSKA.h"
#include "RasterImageTGA.h"
#include "RasterImageTIF.h"
#include "RasterImageWBMP.h"
#include "RasterImageWMF.h"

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

template <class Decoder>
bool DecodeFileOfType(RasterImage& decoder, RasterFile* file, DWORD type) {
    return static_cast<Decoder&>(decoder).Decode(file, type);
}

// Detection order. Each decoder takes its place here when it is built: BMP, JPEG, ICO and GIF
// before PNG; TIFF, TGA, PCX, WBMP, WMF, the JPEG-2000 family and SKA after it.
const DecoderEntry kDecoders[] = {
    {IMAGE_TYPE_BMP, IMAGE_TYPE_BMP, MakeDecoder<RasterImageBMP>, DecodeFile<RasterImageBMP>},
    {IMAGE_TYPE_JPEG, IMAGE_TYPE_JPEG, MakeDecoder<RasterImageJPG>, DecodeFile<RasterImageJPG>},
    {IMAGE_TYPE_ICO, IMAGE_TYPE_ICO, MakeDecoder<RasterImageICO>, DecodeFile<RasterImageICO>},
    {IMAGE_TYPE_GIF, IMAGE_TYPE_GIF, MakeDecoder<RasterImageGIF>, DecodeFile<RasterImageGIF>},
    {IMAGE_TYPE_PNG, IMAGE_TYPE_PNG, MakeDecoder<RasterImagePNG>, DecodeFile<RasterImagePNG>},
    {IMAGE_TYPE_TIFF, IMAGE_TYPE_TIFF, MakeDecoder<RasterImageTIF>, DecodeFile<RasterImageTIF>},
    {IMAGE_TYPE_TGA, IMAGE_TYPE_TGA, MakeDecoder<RasterImageTGA>, DecodeFile<RasterImageTGA>},
    {IMAGE_TYPE_PCX, IMAGE_TYPE_PCX, MakeDecoder<RasterImagePCX>, DecodeFile<RasterImagePCX>},
    {IMAGE_TYPE_WBMP, IMAGE_TYPE_WBMP, MakeDecoder<RasterImageWBMP>, DecodeFile<RasterImageWBMP>},
    // The dispatcher asks for the file's own size.
    {IMAGE_TYPE_WMF, IMAGE_TYPE_WMF, MakeDecoder<RasterImageWMF>,
     [](RasterImage& decoder, RasterFile* file, DWORD) { return static_cast<RasterImageWMF&>(decoder).Decode(file, 0, 0); }},
    {IMAGE_TYPE_JP2, IMAGE_TYPE_RAS, MakeDecoder<RasterImageJAS>, DecodeFileOfType<RasterImageJAS>},
    {IMAGE_TYPE_SKA, IMAGE_TYPE_SKA, MakeDecoder<RasterImageSKA>, DecodeFile<RasterImageSKA>},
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
