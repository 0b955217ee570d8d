// Compile-time checks of every record whose bytes a file or the interface
// fixes. Packed records are checked on every build; the in-memory records
// the host reads are checked where their byte offsets are defined, the
// 32-bit build.
#include <cstddef>

#include "zento.h"

// Joining #type "." #field gives the failure message the record and field, such as "SetInfo.name",
// so a failed build points at the moved member.
#define ZENTO_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)
// The size check covers what offsets can't: padding at the end, or a field added after the last
// one checked.
#define ZENTO_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type)

// The three unit counts lie two bytes apart and the last ends at 1076 + 2 = 1078. A record padded
// to a four-byte boundary would be 1080 bytes and fail here.
ZENTO_CHECK_SIZE(SetInfo, 1078);
ZENTO_CHECK_OFFSET(SetInfo, name, 16);
ZENTO_CHECK_OFFSET(SetInfo, description, 48);
ZENTO_CHECK_OFFSET(SetInfo, parameterizerUnits, 1072);
ZENTO_CHECK_OFFSET(SetInfo, labelerUnits, 1074);
ZENTO_CHECK_OFFSET(SetInfo, decoderUnits, 1076);

// The last checked field starts at 1044 and leaves four bytes to the end, 1048.
ZENTO_CHECK_SIZE(ParameterizerUnitInfo, 1048);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, sdStay, 1028);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, sdEnter, 1030);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, sdHalfWindow, 1032);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, sdEnergyThreshold, 1036);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, plpImageSize, 1040);
ZENTO_CHECK_OFFSET(ParameterizerUnitInfo, sdImageSize, 1044);

// The offsets are in hexadecimal here: 0x418 is 1048, and four more bytes give the size 1052.
ZENTO_CHECK_SIZE(LabelerUnitInfo, 1052);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, reserved1, 0x400);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, adaptationType, 0x402);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, fullLabeler, 0x404);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, outputCount, 0x406);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, minimumEvaluations, 0x408);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, volumeOkLow, 0x40C);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, volumeOkHigh, 0x410);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, volumeSilence, 0x414);
ZENTO_CHECK_OFFSET(LabelerUnitInfo, imageSize, 0x418);

// This layout depends on packing. The four bytes of normalisationPeriod start at 1042, which is no
// multiple of four; a naturally aligned four-byte field would move to 1044 and shift the rest.
ZENTO_CHECK_SIZE(DecoderUnitInfo, 1062);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, languageModelWeight, 1028);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, insertionPenalty, 1030);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, finalHypotheses, 1032);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, treeCopies, 1034);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, beam, 1036);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, treePruningBandwidth, 1038);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, silenceFrameThreshold, 1040);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, normalisationPeriod, 1042);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, emissionFloor, 1046);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, networkImageSize, 1050);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, bigramImageSize, 1054);
ZENTO_CHECK_OFFSET(DecoderUnitInfo, trigramImageSize, 1058);

// Two one-byte flags at 28 and 29 end the record at 30; rounding up to a multiple of four would
// give 32.
ZENTO_CHECK_SIZE(RunSettings, 30);
ZENTO_CHECK_OFFSET(RunSettings, progressPeriod, 4);
ZENTO_CHECK_OFFSET(RunSettings, resultPeriod, 8);
ZENTO_CHECK_OFFSET(RunSettings, resultMinimumFrames, 12);
ZENTO_CHECK_OFFSET(RunSettings, resultMinimumWords, 16);
ZENTO_CHECK_OFFSET(RunSettings, inputDevice, 20);
ZENTO_CHECK_OFFSET(RunSettings, outputDevice, 24);
ZENTO_CHECK_OFFSET(RunSettings, labelerFlagA, 28);
ZENTO_CHECK_OFFSET(RunSettings, labelerFlagB, 29);

// The word graph arc is also the record of a word graph file.
ZENTO_CHECK_SIZE(WordGraphArc, 24);
// These checks stand outside the 32-bit block, so they must hold with eight-byte pointers too.
ZENTO_CHECK_OFFSET(WordGraphArc, score, 12);
ZENTO_CHECK_OFFSET(WordGraphArc, weight, 16);
ZENTO_CHECK_SIZE(ResultWord, 24);
ZENTO_CHECK_OFFSET(ResultWord, score, 16);

#if defined(__i386__)
// The name takes bytes 20 to 276, which is 256 bytes.
ZENTO_CHECK_SIZE(SoundBlock, 284);
ZENTO_CHECK_OFFSET(SoundBlock, count, 4);
ZENTO_CHECK_OFFSET(SoundBlock, last, 8);
ZENTO_CHECK_OFFSET(SoundBlock, tag1, 12);
ZENTO_CHECK_OFFSET(SoundBlock, tag2, 16);
ZENTO_CHECK_OFFSET(SoundBlock, name, 20);
ZENTO_CHECK_OFFSET(SoundBlock, end, 276);
ZENTO_CHECK_OFFSET(SoundBlock, capacity, 280);

// The name again takes 256 bytes, 44 to 300, followed by two four-byte places up to 308.
ZENTO_CHECK_SIZE(ResultRecord, 308);
ZENTO_CHECK_OFFSET(ResultRecord, wordCount, 4);
ZENTO_CHECK_OFFSET(ResultRecord, firstWordIndex, 8);
ZENTO_CHECK_OFFSET(ResultRecord, frame, 12);
ZENTO_CHECK_OFFSET(ResultRecord, posteriors, 16);
ZENTO_CHECK_OFFSET(ResultRecord, wordGraph, 20);
ZENTO_CHECK_OFFSET(ResultRecord, contextWord1, 24);
ZENTO_CHECK_OFFSET(ResultRecord, contextWord2, 28);
ZENTO_CHECK_OFFSET(ResultRecord, adaptationFrames, 32);
ZENTO_CHECK_OFFSET(ResultRecord, type, 36);
ZENTO_CHECK_OFFSET(ResultRecord, unit, 40);
ZENTO_CHECK_OFFSET(ResultRecord, name, 44);
ZENTO_CHECK_OFFSET(ResultRecord, end, 300);
ZENTO_CHECK_OFFSET(ResultRecord, wordCapacity, 304);

// Four texts of 256 bytes fill the first 1024 bytes. The array pointers after them take four bytes
// each in this build, so these offsets would not hold with eight-byte pointers.
ZENTO_CHECK_SIZE(WordGraph, 1064);
ZENTO_CHECK_OFFSET(WordGraph, text2, 256);
ZENTO_CHECK_OFFSET(WordGraph, text3, 512);
ZENTO_CHECK_OFFSET(WordGraph, text4, 768);
ZENTO_CHECK_OFFSET(WordGraph, languageModelWeight, 1024);
ZENTO_CHECK_OFFSET(WordGraph, insertionPenalty, 1032);
ZENTO_CHECK_OFFSET(WordGraph, slots, 1040);
ZENTO_CHECK_OFFSET(WordGraph, nodeFrames, 1044);
ZENTO_CHECK_OFFSET(WordGraph, arcs, 1048);
ZENTO_CHECK_OFFSET(WordGraph, nodeCount, 1052);
ZENTO_CHECK_OFFSET(WordGraph, arcCount, 1056);
ZENTO_CHECK_OFFSET(WordGraph, arcOrder, 1060);

ZENTO_CHECK_SIZE(WordGraphAlternative, 16);
ZENTO_CHECK_OFFSET(WordGraphAlternative, wordCount, 8);
ZENTO_CHECK_OFFSET(WordGraphAlternative, words, 12);
ZENTO_CHECK_SIZE(AdaptationFrame, 8);
ZENTO_CHECK_SIZE(WordPair, 8);
// Two four-byte pointers precede the transcriptions at 8. The remaining 20 bytes are the five
// four-byte fields of the array: data, step, capacity, count and rebuilds.
ZENTO_CHECK_SIZE(NVIItem, 28);
ZENTO_CHECK_OFFSET(NVIItem, transcriptions, 8);
#endif
