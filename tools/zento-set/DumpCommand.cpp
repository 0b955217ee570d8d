#include "Commands.h"
#include "UnitReport.h"

namespace zento {

namespace {

ImageKind KindOf(const Selection &s) {
  if (s.kind == Selection::Parameterizer)
    return s.image == "plp" ? ImageKind::Plp : ImageKind::SilenceDetector;
  if (s.kind == Selection::Labeler) return ImageKind::Labeler;
  if (s.image == "network") return ImageKind::Network;
  return s.image == "bigram" ? ImageKind::Bigram : ImageKind::Trigram;
}

}  // namespace

// dump SET [WHAT] [--json] [--all]: WHAT is header, a unit (decoder:0) or
// one of its images (decoder:0:network); without WHAT every unit with image
// digests. An image's tables show their first 20 entries, or all of them
// with --all.
int DumpCommand(const CommandLine &line, std::ostream &out) {
  if (line.args.empty() || line.args.size() > 2)
    throw UsageError("dump takes a set file and optionally what to dump");
  LoadedSet loaded = LoadSet(line.args[0]);
  Report report;
  if (line.args.size() == 1) {
    AddHeader(report.Object("header"), loaded);
    AddUnits(report, loaded, ImageDetail::Facts);
  } else {
    Selection selection;
    std::string problem = ParseSelection(line.args[1], loaded.set, selection);
    if (!problem.empty()) throw UsageError(problem);
    if (selection.kind == Selection::Header) {
      AddHeader(report, loaded);
    } else if (selection.image.empty()) {
      AddUnit(report, loaded, selection.kind, selection.unit, ImageDetail::Facts);
    } else {
      AddImageDump(report, KindOf(selection), loaded.set, selection.unit, line.all ? 0 : 20);
    }
  }
  if (line.json)
    report.PrintJson(out);
  else
    report.PrintText(out);
  return 0;
}

}  // namespace zento
