/*
 * Delivers results one at a time: the callback returns before the record's owned data is freed and
 * its slot released, so the host must copy what it wants to keep.
 */
#include "engine/Result.h"

#include <cstdlib>

#include "engine/Engine.h"

namespace zento {

void Result::FreeOwned(ResultRecord &record) {
  if (record.wordGraph != nullptr) {
    std::free(record.wordGraph->nodeFrames);
    std::free(record.wordGraph->arcs);
    std::free(record.wordGraph);
    record.wordGraph = nullptr;
  }
  if (record.adaptationFrames != nullptr) {
    // The array carries no count; an entry with a null vector ends it.
    for (AdaptationFrame *f = record.adaptationFrames; f->vector != nullptr; f++) {
      std::free(f->vector);
    }
    std::free(record.adaptationFrames);
    record.adaptationFrames = nullptr;
  }
}

void Result::RejectMessages() {
  ControlMessage message = queue_->Take(true);
  if (message.type != -1) ZENTO_RAISE_NUMBER(Result, "Unsupported message type ", message.type);
}

void Result::ThreadBody() {
  SignalStarted();
  for (;;) {
    ResultRecord *record = input_->TakeFilled();
    if (record->end) break;
    RejectMessages();
    GetEngine()->Handler()->OnResult(record);
    FreeOwned(*record);
    input_->ReleaseSlot();
  }
  // The end record is not reported, but its slot is still given back.
  input_->ReleaseSlot();
  RejectMessages();
}

}  // namespace zento
