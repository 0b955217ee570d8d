/*
 * Reads a manifest into a SetDescription, checks the decoder images and writes the set file. The
 * checks only print warnings to stderr: the set is still written and the command still returns 0.
 */
#include <iostream>

#include "Commands.h"
#include "Manifest.h"
#include "writers/DigestTrailer.h"

namespace zento {

// compose MANIFEST SET [--plain]: builds a set file from a manifest, at
// compression level 1 or, with --plain, uncompressed.
int ComposeCommand(const CommandLine &line, std::ostream &out) {
  if (line.args.size() != 2) throw UsageError("compose takes a manifest and the set file to write");
  SetDescription set = ReadManifest(line.args[0]);
  for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
    const auto &u = set.decoderUnits[n];
    const std::pair<const char *, const std::vector<uint8_t> *> images[] = {
        {"network", &u.network}, {"bigram", &u.bigram}, {"trigram", &u.trigram}};
    // An empty image has no trailer to check, so it is passed over here. Only a missing bigram
    // gets a warning of its own below; an empty network or trigram goes by silently.
    for (const auto &[name, image] : images)
      if (!image->empty() && !HasValidDigestTrailer(*image))
        std::cerr << "zento-set: warning: the " << name << " image of decoder unit " << n
                  << " does not end in its digest; the engine will refuse the set\n";
    if (u.bigram.empty())
      std::cerr << "zento-set: warning: decoder unit " << n << " has no bigram image\n";
  }
  WriteSetFile(line.args[1], set, line.plain ? SetCompression::None : SetCompression::Level1);
  out << "wrote " << line.args[1] << ": " << set.parameterizerUnits.size() << " parameterizer, "
      << set.labelerUnits.size() << " labeler and " << set.decoderUnits.size() << " decoder units"
      << (line.plain ? " (plain)" : "") << '\n';
  return 0;
}

}  // namespace zento
