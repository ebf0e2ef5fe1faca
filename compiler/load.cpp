/*
 * Sends a read to the reader of a file type. ReadImage takes the type from the file's name and
 * calls the reader's file function. ReadImageData takes the type from the caller and runs the
 * reader's ImageReader on bytes in memory. A type with no table entry, such as kTypeUnknown, gives
 * kBadImageType on both paths.
 */
#include "compiler/load.h"

#include "compiler/codes.h"
#include "compiler/reader.h"

namespace {

// The readers' table: the reader of each file type.
struct TypeReader {
  FileType type;
  int (*read)(const char* name, ImagePtr* image);
  const ImageReader* reader;
};
// Looked up by the type field and not by position, so the order of the entries doesn't matter.
const TypeReader kReaders[] = {
    {kTypeIPI, ReadIPI, &kReaderIPI}, {kTypeTGA, ReadTGA, &kReaderTGA},    {kTypeBMP, ReadBMP, &kReaderBMP},
    {kTypeIMG, ReadIMG, &kReaderIMG}, {kTypeGIF, ReadGIF, &kReaderGIF},    {kTypePCX, ReadPCX, &kReaderPCX},
    {kTypePNG, ReadPNG, &kReaderPNG}, {kTypeJPEG, ReadJPEG, &kReaderJPEG},
};

// Null for a type without an entry.
const TypeReader* ReaderOf(FileType type) {
  for (const TypeReader& entry : kReaders)
    if (entry.type == type) return &entry;
  return nullptr;
}

}  // namespace

int ReadImage(const char* name, ImagePtr* image) {
  const TypeReader* entry = ReaderOf(GetFileType(name));
  return entry ? entry->read(name, image) : code::kBadImageType;
}

int ReadImageData(FileType type, std::span<const uint8_t> bytes, ImagePtr* image) {
  const TypeReader* entry = ReaderOf(type);
  return entry ? RunReader(bytes, image, *entry->reader) : code::kBadImageType;
}
