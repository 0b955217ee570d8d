// Reader and writer of recognition set files.
//
// A set file is one gzip stream (a plain file with the same bytes reads the
// same way). Decompressed it holds, little-endian and packed:
//   SetInfo header (1078 bytes);
//   per parameterizer unit: ParameterizerUnitInfo (1048), PLP image, silence
//     detector image;
//   per labeler unit: LabelerUnitInfo (1052), labeler image;
//   per decoder unit: DecoderUnitInfo (1062), network, bigram and trigram
//     images, each ending in the MD5 digest of its other bytes;
//   optionally one byte of value 0 (written after a set update, never read).
// Each image is exactly as many bytes as its size field in the record says;
// a size of 0 means the image is absent.
//
// A composer is open for reading or for writing, never both. Every failure
// raises an Exception (ModuleCode SetComposer).
//
// Ownership: every image block handed out by the Read operations is a heap
// block from malloc and belongs to the caller, who releases it with free().
// A null pointer stands for an absent image. On failure nothing is handed
// out: the out pointers are null and any block read so far is freed.
//
// Size fields are not trusted: an image larger than kMaxImageSize is
// refused before anything is allocated ("Image too large in set file
// <name> (<size>)"), and an image is read in bounded steps into a block
// that grows with the bytes the stream really holds (never more than twice
// what has been read, and at most 1 MiB before the first byte), so a size
// that the file cannot back ends in "Set file <name> ends in the <image>" after
// reading what is there, not in a huge allocation. An image that carries
// its own size (the labeler image, at offset 0x74) must agree with its
// record, checked as soon as its first block is read: "Labeler image size
// differs from its record in set file <name> (<image's> against
// <record's>)". The other images carry no size of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zento.h"

struct gzFile_s;

namespace zento {

class SetComposer {
 public:
  static constexpr size_t kCopyChunk = 10485760;  // 10 MiB
  // The largest image a set may hold: 256 MiB.
  static constexpr uint32_t kMaxImageSize = 256u << 20;

  SetComposer() = default;
  SetComposer(const SetComposer &) = delete;
  SetComposer &operator=(const SetComposer &) = delete;
  // Closes a file that is still open, reporting nothing.
  ~SetComposer();

  // Reading.
  void OpenForReading(const char *file, SetInfo *header);
  void ReadParameterizerUnit(ParameterizerUnitInfo *record, uint8_t **plpImage, uint8_t **sdImage);
  void ReadLabelerUnit(LabelerUnitInfo *record, uint8_t **image);
  // Checks the digest trailer of each present image right after reading it.
  void ReadDecoderUnit(DecoderUnitInfo *record, uint8_t **network, uint8_t **bigram,
                       uint8_t **trigram);

  // Writing (compression level 1).
  void OpenForWriting(const char *file, const SetInfo *header);
  // Writes the record and record->imageSize bytes of image.
  void WriteLabelerUnit(const LabelerUnitInfo *record, const uint8_t *image);
  // Copy the next unit of source, which is open for reading, unchanged.
  void CopyParameterizerUnit(SetComposer &source);
  void CopyDecoderUnit(SetComposer &source);
  void WriteEnd();

  // Closes the file if one is open (for a written file this completes the
  // stream) and forgets the name. Harmless on a closed composer. A read
  // stream that ended before its gzip trailer raises "Set file <name> ends
  // before the end of its gzip stream".
  void Close();

  bool IsOpen() const { return file_ != nullptr; }

  // Reads only the header of file into *header. Returns false, reporting
  // nothing, when the file cannot be opened or is not a set of this version.
  static bool GetNewSetInfo(const char *file, SetInfo *header);

 private:
  void Open(const char *file, const char *mode);
  void Read(void *buffer, size_t size, const char *what);
  void Write(const void *buffer, size_t size);
  // A size field that an image carries in its first bytes (the labeler
  // image's total size), with the text of the message when it differs from
  // the record's.
  struct SizeField {
    size_t offset;
    const char *mismatch;
  };
  uint8_t *ReadImage(uint32_t size, const char *what, const SizeField *field = nullptr);
  void CopyBytes(SetComposer &source, uint64_t total);
  [[noreturn]] void RaiseRead() const;
  [[noreturn]] void RaiseWrite() const;

  gzFile_s *file_ = nullptr;  // open gzip file, null when closed
  char *name_ = nullptr;      // malloc copy of the file name, for messages
  bool reading_ = false;      // opened for reading
};

}  // namespace zento
