#include "engine/Decoder.h"

#include <cstdlib>

namespace zento {

Decoder::Decoder(Engine *engine, Buffer<LikelihoodFrame> *input, Buffer<ResultRecord> *output,
                 ControlQueue *queue, const RunSettings &settings)
    : DecoderStage(engine, kCompletionMask),
      input_(input),
      output_(output),
      queue_(queue),
      processorCount_(settings.processorCount),
      progressPeriod_(settings.progressPeriod),
      resultPeriod_(settings.resultPeriod),
      resultMinimumFrames_(settings.resultMinimumFrames),
      resultMinimumWords_(settings.resultMinimumWords) {
  if (processorCount_ <= 0) {
    ZENTO_RAISE_VALUE(Decoder, "Positive processor number expected (", processorCount_);
  }
  if (progressPeriod_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative progress period expected (", progressPeriod_);
  }
  if (resultPeriod_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result period expected (", resultPeriod_);
  }
  if (resultMinimumFrames_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result minimum frame number expected (",
                      resultMinimumFrames_);
  }
  if (resultMinimumWords_ < 0) {
    ZENTO_RAISE_VALUE(Decoder, "Not negative result minimum word number expected (",
                      resultMinimumWords_);
  }
}

DynArray<WordEntry> *Decoder::AddUnit(const DecoderUnitInfo &, uint8_t *network, uint8_t *bigram) {
  std::free(network);
  std::free(bigram);
  ZENTO_RAISE(Decoder, "Decoder units cannot be created by this version");
}

int Decoder::SetWorkerPriority(ThreadPriority) { return 0; }

int32_t Decoder::GetTreePruningBandwidth(int32_t) const { ZENTO_RAISE(Decoder, "No decoder unit"); }

void Decoder::ThreadBody() {
  if (units_ == 0) ZENTO_RAISE(Decoder, "No decoder unit");
  (void)input_;
  (void)output_;
  (void)queue_;
}

}  // namespace zento
