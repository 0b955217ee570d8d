#include "Commands.h"
#include "UnitReport.h"

namespace zento {

// info SET [--json]: the header, every unit's record fields, and the size
// of every image with the model it holds.
int InfoCommand(const CommandLine &line, std::ostream &out) {
  if (line.args.size() != 1) throw UsageError("info takes one set file");
  LoadedSet loaded = LoadSet(line.args[0]);
  Report report;
  AddHeader(report.Object("header"), loaded);
  AddUnits(report, loaded, ImageDetail::Summary);
  if (line.json)
    report.PrintJson(out);
  else
    report.PrintText(out);
  return 0;
}

}  // namespace zento
