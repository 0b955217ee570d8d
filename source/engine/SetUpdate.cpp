/*
 * Builds a new set file from an existing one, copying the parameterizer and decoder units but
 * writing the running labeler's current images. The source's labeler units are still read, because
 * their records are reused and their tied tables must match the running labeler's. Output goes to
 * a temporary file, renamed onto the target only after both sets are closed, so an earlier failure
 * leaves an existing target untouched. Write can refuse the loaded set as target only if
 * RememberLoadedSet was given it before.
 */
#include "engine/SetUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Image/Md5.h"
#include "Image/SetComposer.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/Exception.h"
#include "engine/PipelineStages.h"

namespace zento {

namespace {

struct LoadedSet {
  std::mutex lock;
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};
LoadedSet &Loaded() {
  static LoadedSet loaded;
  return loaded;
}

// Compares device and inode, so two spellings of a path or a hard link count as the same file; a
// file that stat cannot find counts as different.
bool SameFile(const struct stat &a, const char *file) {
  struct stat b;
  return stat(file, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Clears the whole field first, so no tail of a longer old text is left. With size 8, "abcdefghij"
// is stored as "abcdefg" and a NUL.
void CopyText(char *target, size_t size, const char *text) {
  std::memset(target, 0, size);
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

struct FreeBlock {
  void operator()(uint8_t *block) const { std::free(block); }
};

}  // namespace

void SetUpdate::RememberLoadedSet(const char *file) {
  LoadedSet &loaded = Loaded();
  std::lock_guard<std::mutex> hold(loaded.lock);
  struct stat s;
  loaded.known = file != nullptr && stat(file, &s) == 0;
  if (loaded.known) {
    loaded.device = s.st_dev;
    loaded.inode = s.st_ino;
  }
}

void SetUpdate::Write(const char *sourceSet, const char *newSet, const char *setName,
                      const char *setDescription, const char **labelerUnitDescriptions) {
  if (sourceSet == nullptr || newSet == nullptr) {
    ZENTO_RAISE(ZENTO, "Invalid set file name (NULL)");
  }
  {
    struct stat target;
    if (stat(newSet, &target) == 0) {
      LoadedSet &loaded = Loaded();
      std::lock_guard<std::mutex> hold(loaded.lock);
      if ((loaded.known && target.st_dev == loaded.device && target.st_ino == loaded.inode) ||
          SameFile(target, sourceSet)) {
        ZENTO_RAISE(ZENTO, "Cannot write a set onto the set in use");
      }
    }
  }

  SetComposer source;
  SetInfo header;
  source.OpenForReading(sourceSet, &header);
  if (header.labelerUnits != labeler_.GetUnitCount()) {
    ZENTO_RAISE(ZENTO, "Labeler unit number does not match");
  }
  if (setName != nullptr) CopyText(header.name, sizeof header.name, setName);
  if (setDescription != nullptr) {
    CopyText(header.description, sizeof header.description, setDescription);
  }

  // The temporary file lies beside the new set, so that the rename stays
  // within one file system.
  const std::string temporary =
      std::string(newSet) + ".tmp" + std::to_string(static_cast<long>(getpid()));
  SetComposer target;
  try {
    target.OpenForWriting(temporary.c_str(), &header);
    for (uint16_t n = 0; n < header.parameterizerUnits; n++) target.CopyParameterizerUnit(source);

    const TiedlistRecord *previousTable = nullptr;
    std::unique_ptr<uint8_t, FreeBlock> previousImage;
    int32_t previousCount = 0;
    for (uint16_t n = 0; n < header.labelerUnits; n++) {
      LabelerUnitInfo record;
      uint8_t *read = nullptr;
      source.ReadLabelerUnit(&record, &read);
      std::unique_ptr<uint8_t, FreeBlock> image(read);
      TavoLabelerAlg2::Config config;
      config.outputCount = 1;
      config.full = 1;
      TavoLabelerAlg2 check(config);
      const uint16_t status = check.Create(image.get(), record.imageSize);
      if (status != TavoLabelerAlg2::kOk) {
        ZENTO_RAISE_NUMBER(ZENTO, "TavoLabelerAlg2::Create() error ", status);
      }
      const TiedlistRecord *table = check.TiedTable();
      int32_t count = check.TiedCount();
      // A unit without its own table shares that of the nearest earlier unit with one: if only
      // unit 0 has a table, units 1 and 2 are checked against it. A first unit without one is
      // refused.
      if (table == nullptr) {
        table = previousTable;
        count = previousCount;
      }
      if (table == nullptr) ZENTO_RAISE(ZENTO, "Tiedlist missing");
      const Digest digest = Md5(table, static_cast<size_t>(count) * sizeof(TiedlistRecord));
      if (digest != labeler_.GetTiedTableDigest()) {
        ZENTO_RAISE(ZENTO, "Labeler units do not match");
      }
      if (check.TiedTable() != nullptr) {
        check.Release();
        previousImage = std::move(image);
        // The table lies inside the image, so the image is kept alive for later units and the
        // pointer is taken from its header's offset.
        previousTable = reinterpret_cast<const TiedlistRecord *>(
            previousImage.get() +
            reinterpret_cast<const LabelerImageHeader *>(previousImage.get())->tiedTableAt);
        previousCount = count;
      }
      if (labelerUnitDescriptions != nullptr && labelerUnitDescriptions[n] != nullptr) {
        CopyText(record.text, sizeof record.text, labelerUnitDescriptions[n]);
      }
      // Written inside the callback, since the image is held against replacement only during the
      // call. The size must be the current image's, which can differ from the one read.
      labeler_.WithUnitImage(n, [&](const uint8_t *current, uint32_t size) {
        record.imageSize = size;
        target.WriteLabelerUnit(&record, current);
      });
    }
    for (uint16_t n = 0; n < header.decoderUnits; n++) target.CopyDecoderUnit(source);
    target.WriteEnd();
    target.Close();
    source.Close();
  } catch (...) {
    // Close can raise too; that second exception is dropped so that the rethrow below passes on
    // the first failure.
    try {
      target.Close();
    } catch (Exception *e) {
      delete e;
    }
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), newSet) != 0) {
    // Saved at once, because remove may overwrite errno.
    const int error = errno;
    std::remove(temporary.c_str());
    ZENTO_RAISE_SYSTEM(ZENTO, (std::string("Cannot rename ") + temporary + " to " + newSet).c_str(),
                       error);
  }
}

}  // namespace zento
