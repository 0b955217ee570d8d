// Compiles the phone-loop network of a phone recogniser: its words are the
// phones of the phone set (named by their character, second text the
// phone's name when an alphabet gives one), each spelled by itself, and
// there is one loop model per phone, silence '#' first (the word prefix
// character). With as many loop models as the phone set has phones the
// decoder runs the unit in phone mode.
//
// Every model is context-independent: a phone's word node and its loop
// model are one merged model over all left and right contexts (a
// context-free record of the table, when there is one, serves the loop
// model directly).
#pragma once

#include "AcousticInventory.h"
#include "PhoneAlphabet.h"
#include "writers/NetImageWriter.h"

namespace zento::net {

class PhoneLoopCompiler {
 public:
  static NetworkDescription Compile(const AcousticInventory &inventory,
                                    const PhoneAlphabet *alphabet = nullptr, char silence = '#');
};

}  // namespace zento::net
