// The last stage of the pipeline: hands every result record to the host's
// result callback, on its own thread, then frees what the record owns.
#pragma once

#include "engine/Buffer.h"
#include "engine/ControlQueue.h"
#include "engine/ZENTOModule.h"

namespace zento {

class Result : public ZENTOModule {
 public:
  static constexpr uint32_t kCompletionMask = ZENTO_STATUS_RESULT_FINISHED;
  Result(Engine *engine, Buffer<ResultRecord> *input, ControlQueue *queue)
      : ZENTOModule(engine, kCompletionMask), input_(input), queue_(queue) {}
  void ThreadBody() override;

  // Frees the word graph and the adaptation frames a record owns.
  static void FreeOwned(ResultRecord &record);

 private:
  void RejectMessages();

  Buffer<ResultRecord> *input_;
  ControlQueue *queue_;
};

}  // namespace zento
