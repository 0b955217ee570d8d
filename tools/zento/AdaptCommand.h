// Speaker adaptation from the command line.
//
// "zento adapt --set IN --out OUT WAVE...": the engine recognises the
// files with labeler adaptation on; every final result goes to
// LabelerAdaptationAddData with the confidence threshold (confidences are
// the word graph's arc posteriors when the set's decoder unit keeps more
// than one final hypothesis; otherwise every word counts), LabelerAdapt
// updates the model once all files are in, and after the last of
// --iterations rounds UpdateSet writes OUT. With --transcripts each file's
// result is replaced by its transcript (supervised enrolment): the
// transcript's words in one run over all of the file's frames, its first
// and last word also serving as the run's contexts; the silence break is
// switched off so that a file is one result.
//
// "zento recognise --adapt": RecognitionHost hands every final result to
// OnResult, which adds it to the adaptation and updates the model after
// every --adapt-every results.
//
// Exit codes: 0 done, 1 an engine error, no usable adaptation data or the
// set cannot be written, 2 wrong usage.
#pragma once

#include "RecogniseOptions.h"
#include "zento.h"

namespace zento {

class AdaptCommand {
 public:
  static int Run(const RecogniseOptions &options);

  // recognise --adapt: after Start, switches adaptation (and the word
  // graphs that give confidences) on; then every result.
  static void Begin(const RecogniseOptions &options);
  static void OnResult(ResultRecord &record, const RecogniseOptions &options);
};

}  // namespace zento
