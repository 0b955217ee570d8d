/*
 * Runs recordings through the engine's analysis in blocks of kBlock samples. Statics drives the
 * PLP algorithm directly and returns its raw vectors, while Features queues the whole recording,
 * runs a fresh Parameterizer on the calling thread and then collects the usable frames. Features
 * depends on that order: input and end block first, then ThreadBody, then the output.
 */
#include "FrontEnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Image/PlpImage.h"
#include "algorithms/TavoParamOutData.h"
#include "algorithms/TavoParamPlpAlg2.h"
#include "engine/Buffer.h"
#include "engine/ControlQueue.h"
#include "engine/Engine.h"
#include "engine/Exception.h"
#include "engine/Parameterizer.h"

namespace zento::train {

void FrontEnd::Statics(const std::vector<uint8_t> &plpImage, const std::vector<int16_t> &samples,
                       std::vector<float> &statics, std::vector<uint8_t> &analysed) {
  const PlpImage image = PlpImage::Validate(plpImage.data(), plpImage.size(), ModuleCode::Tools);
  const int16_t order = image.Order();
  TavoParamPlpAlg2 plp(kBlock);
  if (plp.Create(image) != TavoParamPlpAlg2::kOk) {
    ZENTO_RAISE(Tools, "the PLP analysis cannot be created");
  }
  statics.clear();
  analysed.clear();
  std::vector<float> vector(order);
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    // The last block may be short: 9000 samples are put as 4000, 4000 and 1000.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, samples.size() - at));
    if (plp.Put(samples.data() + at, n) != TavoParamPlpAlg2::kOk)
      ZENTO_RAISE(Tools, "PLP Put failed");
    // One block can yield several frames or none, so the output is drained until the analysis asks
    // for more samples or reports its last frame.
    for (;;) {
      TavoParamOutData out(vector.data(), order);
      // The type is set before the call and read again after it, where another value marks the
      // frame as not analysed.
      out.type = TavoParamOutData::kAnalysed;
      const uint16_t rc = plp.Get(out);
      if (rc == TavoParamPlpAlg2::kNoFrame) break;
      if (rc != TavoParamPlpAlg2::kMoreFrames && rc != TavoParamPlpAlg2::kLastFrame) {
        ZENTO_RAISE(Tools, "PLP Get failed");
      }
      statics.insert(statics.end(), vector.begin(), vector.end());
      analysed.push_back(out.type == TavoParamOutData::kAnalysed ? 1 : 0);
      if (rc == TavoParamPlpAlg2::kLastFrame) break;
    }
  }
}

int32_t FrontEnd::Features(const FrontEndImages &images, const std::vector<int16_t> &samples,
                           std::vector<float> &features) {
  // Nothing takes frames out while the module runs, so the whole recording has to fit the buffers.
  // The result -1 tells this case from 0, a recording with no usable frame.
  if (samples.size() > kMaximumSamples) return -1;
  const PlpImage image =
      PlpImage::Validate(images.plp.data(), images.plp.size(), ModuleCode::Tools);
  const int32_t floats = 3 * image.Order();

  Engine engine;
  Buffer<SoundBlock> sound;
  Buffer<FeatureFrame> frames;
  ControlQueue queue;
  sound.Prepare(kBlock);
  frames.Prepare(floats);
  Parameterizer parameterizer(&engine, &sound, &frames, &queue);
  auto copy = [](const std::vector<uint8_t> &bytes) {
    // The size is at least 1 because malloc(0) may return null, which would be taken for lack of
    // memory.
    auto *block = static_cast<uint8_t *>(std::malloc(std::max<size_t>(bytes.size(), 1)));
    if (block == nullptr) ZENTO_RAISE_NO_MEMORY(Tools);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
  };
  parameterizer.AddUnit(images.record, copy(images.plp), copy(images.sd));

  // One utterance (a last block, possibly empty), then the end of the stream.
  size_t at = 0;
  // The body runs at least once, so an empty recording still delivers a block with count 0 and
  // last set. With 8000 samples the second block is the last one.
  do {
    SoundBlock *block = sound.TakeFree();
    block->count = static_cast<int32_t>(std::min<size_t>(kBlock, samples.size() - at));
    if (block->count > 0) {
      std::memcpy(block->samples, samples.data() + at, sizeof(int16_t) * block->count);
    }
    at += static_cast<size_t>(block->count);
    block->last = at >= samples.size();
    block->end = false;
    block->tag1 = block->tag2 = 0;
    std::strcpy(block->name, "training");
    sound.Deliver();
  } while (at < samples.size());
  SoundBlock *end = sound.TakeFree();
  end->end = true;
  end->count = 0;
  end->last = false;
  sound.Deliver();
  parameterizer.ThreadBody();

  int32_t kept = 0;
  for (;;) {
    FeatureFrame *frame = frames.TakeFilled();
    // Read before ReleaseSlot, after which the slot may be reused.
    const bool last = frame->end;
    if (!last && frame->count == floats && frame->status == 1 &&
        std::find(frame->data, frame->data + floats, 0.0f) == frame->data + floats) {
      // Frames are appended and earlier contents stay, unlike in Statics, which clears its outputs
      // first.
      features.insert(features.end(), frame->data, frame->data + floats);
      kept++;
    }
    frames.ReleaseSlot();
    if (last) break;
  }
  return kept;
}

}  // namespace zento::train
