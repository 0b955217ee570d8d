// The file source: takes file requests from the request buffer, checks each
// wave file's header and delivers its samples in quarter-second sound
// blocks. Also queues requests for the host (single files and list files)
// and measures wave files without queueing them.
//
// Accepted input: RIFF WAVE, one channel at the parameterizer's frequency,
// 16-bit linear PCM, or 8-bit A-law or mu-law expanded to 16 bits. In follow
// mode a 16-bit file whose data size is still 0 (its writer has not
// finished it) is read as it grows until its size is written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Image/WaveHeader.h"
#include "engine/PipelineStages.h"

namespace zento {

class SourceFile : public SourceFileStage {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_SOURCE_FILE_FINISHED;
  // The stdio buffer every input file is read through.
  static constexpr size_t kFileBufferSize = 1048576;
  // How long follow mode waits for a growing file to grow.
  static constexpr uint32_t kFollowPauseMilliseconds = 500;

  explicit SourceFile(Engine *engine) : SourceFileStage(engine, kCompletionMask) {}
  ~SourceFile() override;
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;

  void Setup(Buffer<InputFileRequest> *requests, Buffer<SoundBlock> *sound, ControlQueue *queue,
             int32_t frequency, float timeFrameRatio) override;
  void ThreadBody() override;

  // Queues one file; waits while the request buffer is full. A path that
  // does not fit the request's name field is refused.
  void AddFile(const char *file, int32_t tag1, int32_t tag2) override;
  // Queues every file named in a list file, one path a line, tags 0 and 0.
  void AddListFile(const char *listFile) override;
  // The length of a wave file in feature frames minus one; false (and 0)
  // when it holds less than one frame.
  bool GetInputFileLength(const char *file, int32_t *frames) override;

  // G.711 expansion of one 8-bit code to a 16-bit linear sample.
  static int16_t ExpandALaw(uint8_t code);
  static int16_t ExpandMuLaw(uint8_t code);

 private:
  struct DataChunk {
    WaveEncoding encoding;
    uint32_t samplesPerSecond;
    uint32_t size;  // as the data chunk says; 0 while the file is written
  };

  // Reads the header of an open wave file up to the first sample byte.
  static DataChunk ReadHeader(std::FILE *file, const char *name, uint32_t frequency,
                              const char *frequencyMessage);
  // Returns false when a stop message ended the file.
  bool ReadPcm(const InputFileRequest &request, uint32_t dataSize);
  bool ReadCompanded(const InputFileRequest &request, uint32_t dataSize, const int16_t *table);
  bool ReadFollowing(const InputFileRequest &request);
  // One pending message that is not deferred; false on a stop message.
  bool PollMessage(const InputFileRequest &request);
  void CloseFile(const char *name);
  void DeliverBlock(SoundBlock *block, const InputFileRequest &request, int32_t count, bool last);

  Buffer<InputFileRequest> *requests_ = nullptr;
  Buffer<SoundBlock> *sound_ = nullptr;
  ControlQueue *queue_ = nullptr;
  int32_t frequency_ = 0;
  float timeFrameRatio_ = 0.0f;

  std::FILE *file_ = nullptr;
  char *fileBuffer_ = nullptr;
  // The thread's byte array for 8-bit files, made at the first one.
  uint8_t *bytes_ = nullptr;
};

}  // namespace zento
