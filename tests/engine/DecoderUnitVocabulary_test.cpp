// Words added to a decoder unit at run time: the prefix tree and its
// subtree, the preparation's checks, and the search over hand-made frames
// before, while and after words are added and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/DecoderUnit.h"
#include "engine/NewWordTree.h"
#include "engine/Tiedlist.h"
#include "engine/ZENTOHandler.h"
#include "support/DecoderFixtures.h"
#include "writers/BigramImageWriter.h"
#include "writers/DecoderUnitBuilder.h"
#include "writers/LabelerModelBuilder.h"
#include "writers/NetImageWriter.h"
#include "writers/NetworkBuilder.h"

namespace zento {
namespace {

using fixtures::RaisedBy;

constexpr std::string_view kPhones = kSmallModelPhones;  // "#aeiou"
// Three states for each of the six phones: the phone at position p of kPhones has leaves 3p to 3p
// + 2, so 'e' at position 2 has 6, 7 and 8. Frames relies on this layout, and a longer phone set
// needs a larger number here.
constexpr uint32_t kLeaves = 18;

// Drops results, since the tests read words from the record that Traceback fills, and keeps the
// error texts so that a test can assert that none was reported.
class SilentHandler : public ZENTOHandler {
 public:
  void OnResult(ResultRecord *) override {}
  void OnError(Exception *e) override { errors.push_back(e->message); }
  std::vector<std::string> errors;
};

// The records stay beside the list as a member declared before it, so the table passed to Create
// outlives the list.
struct TiedlistFixture {
  TiedlistFixture() {
    records = MakeTiedTable(kPhones, kLeaves);
    list.Create(records.data(), static_cast<uint32_t>(records.size()), 1000);
  }
  std::vector<TiedlistRecord> records;
  Tiedlist list;
};

// Built on the first call and then shared by the tests, which get it const and so cannot disturb
// one another through it.
const Tiedlist &Triphones() {
  static TiedlistFixture fixture;
  return fixture.list;
}

// An item as a host builds it, freed with its texts.
struct Item {
  // The name is duplicated and freed by the destructor, whereas the transcriptions are merely
  // pointed to: a string used as one has to outlive the Item. A null name stays null, which the
  // refusal test needs.
  explicit Item(const char *name, std::vector<const char *> transcriptions = {}) {
    item.first = name != nullptr ? strdup(name) : nullptr;
    texts = std::move(transcriptions);
    for (const char *t : texts) pointers.push_back(const_cast<char *>(t));
    // Taken after the loop because push_back may move the array; pointers must not grow once the
    // item refers to it.
    item.transcriptions.data = pointers.data();
    item.transcriptions.count = static_cast<int32_t>(pointers.size());
    item.transcriptions.capacity = item.transcriptions.count;
  }
  ~Item() { std::free(item.first); }
  NVIItem item{};
  std::vector<const char *> texts;
  std::vector<char *> pointers;
};

// ---------------------------------------------------------------------------
// The prefix tree

struct TreeFixture {
  // The tree works on the fixture's pairs and counter, which lets a test read both after a Build.
  // With the counter at 100, the states of merged models are numbered from 101 and stand apart
  // from the 18 leaves.
  TreeFixture(const char *phones = "#aeiou", const char *loops = "#u") {
    pairs.step = 1000;
    tree.Create(Triphones(), phones, loops, pairs, counter);
  }
  ~TreeFixture() { pairs.Free(); }
  DynArray<MergePair> pairs{};
  uint32_t counter = 100;
  NewWordTree tree;
};

TEST(NewWordTree, HomophonesShareAllButTheirLastNodeAndRepeatsChangeNothing) {
  TreeFixture f;
  f.tree.Insert("aei", 40);
  f.tree.Insert("aei", 41);  // a homophone
  f.tree.Insert("aeo", 41);  // shares the first node only
  f.tree.Insert("aei", 41);  // already there
  f.tree.Insert("", 42);     // adds no node
  // {0,a,e}; below it {a,e,i} with the ends {e,i,0} of 40 and of 41, and
  // {a,e,o} with the end {e,o,0} of 41.
  EXPECT_EQ(f.tree.NodeCount(), 6u);
  // The repeat and the empty text do not count: aei for 40, aei for 41 and aeo for 41 are three
  // transcriptions of three phones, hence nine. Word 42 leaves no trace either, so the range below
  // ends at 41.
  EXPECT_EQ(f.tree.TranscriptionCount(), 3u);
  EXPECT_EQ(f.tree.PhoneCount(), 9u);
  EXPECT_EQ(f.tree.FirstWord(), 40u);
  EXPECT_EQ(f.tree.LastWord(), 41u);

  // Build hands its caller a single malloc block, header and nodes together, which is why free
  // releases it as a whole. Its size here is 32 + 36 * 6 = 248 bytes.
  std::unique_ptr<SubTree, decltype(&std::free)> st(f.tree.Build(), &std::free);
  EXPECT_EQ(f.tree.NodeCount(), 0u);  // emptied
  ASSERT_EQ(st->nodeCount, 6u);
  EXPECT_EQ(st->rootCount, 1u);
  EXPECT_EQ(st->firstWord, 40u);
  EXPECT_EQ(st->wordCount, 2u);
  EXPECT_EQ(st->byteSize, 32u + 36u * 6u);
  const TreeNode *n = st->Nodes();
  // Children before parents, the root last, siblings consecutive.
  const TreeNode &root = n[5];
  ASSERT_EQ(root.successorCount, 2u);  // {a,e,i} and {a,e,o}
  std::vector<uint32_t> ends;
  // The link has two meanings: in a node without successors it is the word number, otherwise the
  // index of the first child. The last child is then link + successorCount - 1 and must lie before
  // its parent; for the root at index 5 with two children that is index 4 at most.
  for (uint32_t i = 0; i < st->nodeCount; ++i) {
    if (n[i].successorCount == 0) {
      ends.push_back(n[i].link);
    } else {
      EXPECT_LT(n[i].link + n[i].successorCount - 1, i) << "node " << i;
    }
  }
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<uint32_t>{40, 41, 41}));
  // Inner "e" after "a" before "i" is the triphone; the first phone "a"
  // and the last phones are merged models with new states after 100.
  const TriphoneEntry &inner = Triphones().Find('a', 'e', 'i');
  bool foundInner = false;
  for (uint32_t i = 0; i < st->nodeCount; ++i) {
    const HmmBlock &h = n[i].hmm;
    if (h.state[0] == inner.states[0] && h.state[2] == inner.states[2]) foundInner = true;
  }
  EXPECT_TRUE(foundInner);
  EXPECT_GE(root.hmm.state[0], 101u);
  // The states of a merged model get consecutive numbers from the counter.
  EXPECT_EQ(root.hmm.state[1], root.hmm.state[0] + 1);
}

TEST(NewWordTree, LastPhoneModelsAreCachedFirstPhoneModelsAreNot) {
  TreeFixture f;
  f.tree.Insert("ai", 40);
  std::unique_ptr<SubTree, decltype(&std::free)> a(f.tree.Build(), &std::free);
  const uint32_t afterFirst = f.counter;
  EXPECT_EQ(afterFirst, 106u);  // two merged models of three states
  // The first Build emptied the tree, so the word goes in again. The model of the last phone
  // outlives that, and the counter rises by three to 109 instead of by six to 112.
  f.tree.Insert("ai", 40);
  std::unique_ptr<SubTree, decltype(&std::free)> b(f.tree.Build(), &std::free);
  EXPECT_EQ(f.counter, 109u);  // only the first phone is new
  // Node 0 is "i" (a child), node 1 the root "a".
  EXPECT_EQ(a->Nodes()[0].hmm.state[0], b->Nodes()[0].hmm.state[0]);
  EXPECT_NE(a->Nodes()[1].hmm.state[0], b->Nodes()[1].hmm.state[0]);
  // Each merged state has a component of every tied state its contexts
  // give: the context-free table has one triphone per centre phone.
  uint32_t pairsOfFirst = 0;
  // Each match adds 1. Contexts that lead to the same tied state must share one entry, so a count
  // above 1 here would mean duplicates.
  for (const MergePair &p : f.pairs) pairsOfFirst += p.merged == a->Nodes()[1].hmm.state[0];
  EXPECT_EQ(pairsOfFirst, 1u);
}

TEST(NewWordTree, VoicingClassesOnlyForAKnownInventory) {
  // Phones that all three inventories cover: no classes.
  TreeFixture common("#aeioubdsz", "#");
  // This set fits more than one inventory, so 'b' is not voiced here although it is in the set
  // below.
  EXPECT_FALSE(common.tree.Voiced('b'));
  EXPECT_FALSE(common.tree.Assimilating('s'));
  // '%' is inventory 1's alone: its classes apply.
  TreeFixture known("#aeioubdsz%", "#");
  EXPECT_TRUE(known.tree.Voiced('b'));
  EXPECT_TRUE(known.tree.Voiced('z'));
  EXPECT_FALSE(known.tree.Voiced('s'));
  EXPECT_TRUE(known.tree.Assimilating('s'));
  EXPECT_FALSE(known.tree.Assimilating('a'));
}

// ---------------------------------------------------------------------------
// The unit

DecoderUnitSettings Settings() {
  // MakeUnit replaces finalHypotheses by its own parameter, while MakeUnitFrom uses these values
  // as they stand.
  DecoderUnitSettings s;
  s.languageModelWeight = 1;
  s.finalHypotheses = 1;
  s.treeCopies = 4;
  s.beam = -10;
  s.treePruningBandwidth = -10;
  s.normalisationPeriod = 7;
  s.emissionFloor = -5.0f;
  return s;
}

// The vectors the images are written to end with the function that builds the unit, so the unit
// gets malloc copies. The callers pass the pointers to Create and do not free them.
uint8_t *Copy(const std::vector<uint8_t> &bytes) {
  uint8_t *p = static_cast<uint8_t *>(std::malloc(bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

// Words 1 .. 4: "aia", "ae", "o", "ei"; loop models "#" and "u".
std::unique_ptr<DecoderUnit> MakeUnit(SilentHandler &handler, uint16_t hypotheses = 1) {
  NetworkSettings net;
  net.loopPhones = "#u";
  net.subTreeCount = 2;
  const NetworkDescription network = MakeTinyNetwork({"aia aia", "ae ae", "o o", "ei ei"}, net);
  // The order is fixed: the bigram image is written against the finished net image, and the record
  // needs the byte sizes of both.
  const std::vector<uint8_t> image = WriteNetImage(network);
  const std::vector<uint8_t> bigram = WriteBigramImage(MakeUniformBigramModel(network), image);
  DecoderUnitSettings settings = Settings();
  settings.finalHypotheses = hypotheses;
  const DecoderUnitInfo record = MakeDecoderUnitInfo(settings, static_cast<uint32_t>(image.size()),
                                                     static_cast<uint32_t>(bigram.size()), 0);
  auto unit = std::make_unique<DecoderUnit>();
  // The unit is given the handler's address, so the handler must live longer; the tests declare it
  // before the unit for that order of destruction.
  unit->Create(record, Copy(image), Copy(bigram), 2, &handler);
  return unit;
}
// The number of the first word added at run time. The four network words are 1 to 4 and number 0
// counts as well, so WordCount() is 5 before an addition and again after a removal.
constexpr uint32_t kW0 = 5;

// Feeds one character per frame: a phone whose states score 0 against 2
// for every other leaf.
class Frames {
 public:
  // The frame points into this object's own arrays, so a copied or moved Frames would still refer
  // to the arrays of the first one.
  explicit Frames(DecoderUnit &unit) : unit_(unit) {
    frame_.scores = scores_;
    frame_.leaves = leaves_;
  }
  ~Frames() { std::free(record_.words); }
  void Feed(const std::string &script) {
    for (char c : script) {
      const size_t p = kPhones.find(c);
      uint32_t n = 0;
      // Lower scores are the better ones. For 'e', p is 2 and leaves 6 to 8 score 0. A character
      // outside kPhones makes p npos, which no leaf matches, so all of them score 2 and no phone
      // is favoured.
      for (uint32_t l = 0; l < kLeaves; ++l) {
        leaves_[n] = static_cast<uint16_t>(l);
        scores_[n++] = l / 3 == p ? 0.0f : 2.0f;
      }
      frame_.count = n;
      // The frame index starts at 1 and runs on over utterances, while the second count starts at
      // 0 and is set back by Words(). After the 32 frames of kAiaEo the next utterance begins with
      // 33 and 0.
      unit_.ProcessFrame(frame_, ++index_, speech_++, 0);
    }
  }
  // Ends the utterance: Traceback fills the record, the word numbers are copied out, and Reset
  // prepares the unit for the next Feed. The record is reused from call to call, and its word
  // array is freed in the destructor.
  std::vector<uint32_t> Words() {
    unit_.Traceback(record_, "test", 0, 0, false, index_, 0, nullptr, -1, -1);
    std::vector<uint32_t> words;
    for (int32_t i = 0; i < record_.wordCount; ++i) words.push_back(record_.words[i].word);
    unit_.Reset();
    speech_ = 0;
    return words;
  }

 private:
  DecoderUnit &unit_;
  float scores_[kLeaves];
  uint16_t leaves_[kLeaves];
  LikelihoodFrame frame_{};
  ResultRecord record_{};
  uint32_t index_ = 0;
  uint32_t speech_ = 0;
};

using Words = std::vector<uint32_t>;
const std::string kAiaEo = "####aaaaiiiiaaaa####eeeeoooo####";

// Runs both halves of an addition: PrepareNewWords checks the items and builds a subtree, which
// the caller owns until IntegrateNewWords takes it. An empty list is valid and still brings in
// words left pending by an earlier call.
void Add(DecoderUnit &unit, std::vector<Item *> items) {
  std::vector<NVIItem *> pointers;
  for (Item *i : items) pointers.push_back(&i->item);
  unit.IntegrateNewWords(
      unit.PrepareNewWords(pointers.data(), static_cast<int32_t>(pointers.size()), Triphones()));
}

TEST(DecoderUnitVocabularyThreads, AddedWordIsRecognisedAndGoneAfterRemoval) {
  for (uint16_t hypotheses : {1, 3}) {
    SilentHandler handler;
    auto unit = MakeUnit(handler, hypotheses);
    Frames frames(*unit);
    frames.Feed(kAiaEo);
    // What the "eo" frames give while no such word exists is left open. The answer is stored as a
    // whole and must come back unchanged once the added words are removed.
    const Words before = frames.Words();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0], 1u);
    EXPECT_EQ(std::count(before.begin(), before.end(), kW0), 0);

    Item eo("eo", {"eo"});
    Item iu("iu", {"iu", "iau"});
    // Numbers follow the order of the list: "eo" becomes 5 and "iu" 6, and the two transcriptions
    // of "iu" share one number.
    Add(*unit, {&eo, &iu});
    EXPECT_EQ(unit->WordCount(), kW0 + 2);
    ASSERT_NE(unit->NewWordSubTree(), nullptr);
    int32_t count = 0;
    char **texts = unit->GetWordTranscriptions(kW0 + 1, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(texts[1], "iau");
    frames.Feed(kAiaEo);
    EXPECT_EQ(frames.Words(), (Words{1, kW0}));
    // A second addition rebuilds the subtree over all run-time words.
    Item oe("oe", {"oe"});
    Add(*unit, {&oe});
    frames.Feed("####ooooeeee####eeeeoooo####");
    // "oe" was added third and has number 7; "eo" must keep its 5 although the subtree was built
    // anew.
    EXPECT_EQ(frames.Words(), (Words{kW0 + 2, kW0}));

    // Removal takes two steps: the request makes it pending, and RemoveNewWords carries it out,
    // here bringing the word count from 8 back to 5.
    unit->RequestNewWordRemoval();
    unit->RemoveNewWords();
    EXPECT_EQ(unit->WordCount(), kW0);
    EXPECT_EQ(unit->NewWordSubTree(), nullptr);
    EXPECT_EQ(unit->PendingRemovalCount(), 0u);
    frames.Feed(kAiaEo);
    EXPECT_EQ(frames.Words(), before);
    // Numbering starts at W0 again; the name may come back.
    Item again("oe", {"eo"});
    Add(*unit, {&again});
    EXPECT_EQ(unit->WordCount(), kW0 + 1);
    frames.Feed(kAiaEo);
    EXPECT_EQ(frames.Words(), (Words{1, kW0}));
    EXPECT_TRUE(handler.errors.empty());
  }
}

TEST(DecoderUnitVocabularyThreads, WordAddedWithinAnUtteranceIsReachableFromTheNextCopy) {
  SilentHandler handler;
  auto unit = MakeUnit(handler);
  Frames frames(*unit);
  // The two scripts together are kAiaEo, cut inside the second "aaaa". The addition thus falls in
  // the middle of word 1, which must still be recognised.
  frames.Feed("####aaaaiiiiaa");
  Item eo("eo", {"eo"});
  Add(*unit, {&eo});
  frames.Feed("aa####eeeeoooo####");
  EXPECT_EQ(frames.Words(), (Words{1, kW0}));
}

TEST(DecoderUnitVocabularyThreads, AdditionMeetingAPendingRemovalIsDropped) {
  SilentHandler handler;
  auto unit = MakeUnit(handler);
  Item eo("eo", {"eo"});
  Add(*unit, {&eo});
  unit->RequestNewWordRemoval();
  // Prepared while the removal is pending: numbered from W0, the removed
  // name is free again; integrated before the removal it is dropped.
  Item again("eo", {"oe"});
  std::vector<NVIItem *> items{&again.item};
  SubTree *prepared = unit->PrepareNewWords(items.data(), 1, Triphones());
  EXPECT_EQ(prepared->firstWord, kW0);
  unit->IntegrateNewWords(prepared);
  // The count of 6 is the old word alone. The prepared subtree starts at number 5, which that word
  // holds until the removal, so it cannot go in yet.
  EXPECT_EQ(unit->WordCount(), kW0 + 1);
  EXPECT_EQ(unit->PendingNewWordCount(), 1u);
  unit->RemoveNewWords();
  EXPECT_EQ(unit->WordCount(), kW0);
  // The next addition integrates the word that stayed pending.
  Add(*unit, {});
  EXPECT_EQ(unit->WordCount(), kW0 + 1);
  // Both items are named "eo", so the name proves little; the transcription "oe" shows that the
  // pending word now has the number, not the removed one.
  EXPECT_STREQ(unit->Words()->data[kW0].first, "eo");
  EXPECT_STREQ(unit->Words()->data[kW0].transcriptions.data[0], "oe");
}

TEST(DecoderUnitVocabularyThreads, BadItemsAreRefused) {
  SilentHandler handler;
  auto unit = MakeUnit(handler);
  Item good("eo", {"eo"});
  Item image("aia", {"ou"});
  Item empty("", {"eo"});
  Item unnamed(nullptr, {"eo"});
  Item foreign("xy", {"ex"});
  const std::string longName(1000, 'a');
  Item tooLong(longName.c_str(), {"a"});
  Item longTranscription("long", {longName.c_str()});
  struct Case {
    std::vector<Item *> items;
    std::string message;
    uint32_t pending;  // pending words afterwards
  };
  // The cases share one unit and their order matters: {good, good} leaves one "eo" pending, and
  // the last case is refused because of it. An unnamed item at position 1 leaves nothing pending,
  // whereas a duplicate at position 1 leaves the item before it.
  const std::vector<Case> cases = {
      {{&image}, "New word \"aia\" already exists", 0},
      {{&empty}, "New word without a name (0)", 0},
      {{&good, &unnamed}, "New word without a name (1)", 0},
      {{&foreign}, "Phone 'x' of new word \"xy\" is not in the phone set", 0},
      {{&tooLong}, "New word too long (1000)", 0},
      {{&longTranscription}, "Transcription of new word \"long\" too long", 0},
      {{&good, &good}, "New word \"eo\" already exists", 1},  // the first stays pending
      {{&good}, "New word \"eo\" already exists", 1},
  };
  for (const Case &c : cases) {
    std::vector<NVIItem *> items;
    for (Item *i : c.items) items.push_back(&i->item);
    const fixtures::Raised raised = RaisedBy([&] {
      // Reached with a subtree only if a bad list were accepted; the block is then freed and the
      // comparison of messages fails.
      std::free(
          unit->PrepareNewWords(items.data(), static_cast<int32_t>(items.size()), Triphones()));
    });
    EXPECT_EQ(raised.message, c.message);
    EXPECT_EQ(raised.code, static_cast<int32_t>(ModuleCode::Decoder));
    EXPECT_EQ(unit->PendingNewWordCount(), c.pending) << c.message;
    EXPECT_EQ(unit->WordCount(), kW0);
  }
  EXPECT_EQ(RaisedBy([&] { unit->PrepareNewWords(nullptr, -1, Triphones()); }).message,
            "Invalid new word count (-1)");
}

TEST(DecoderUnitVocabularyThreads, AThousandRunTimeWordsAndNoMore) {
  SilentHandler handler;
  auto unit = MakeUnit(handler);
  std::vector<std::unique_ptr<Item>> items;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < DecoderUnit::kMaxNewWords + 1; ++i)
    names.push_back("w" + std::to_string(i));
  // One item more than allowed, all with the same transcription, so that the tree stays small and
  // the limit on words is what the test meets.
  for (uint32_t i = 0; i < DecoderUnit::kMaxNewWords + 1; ++i) {
    items.push_back(std::make_unique<Item>(names[i].c_str(), std::vector<const char *>{"oio"}));
  }
  std::vector<NVIItem *> pointers;
  for (auto &i : items) pointers.push_back(&i->item);
  const fixtures::Raised over =
      RaisedBy([&] { std::free(unit->PrepareNewWords(pointers.data(), 1001, Triphones())); });
  EXPECT_EQ(over.message, "Maximum new word number reached");
  // A list that is too long is refused as a whole: none of its first 1000 words stays pending, so
  // the next call can add exactly these.
  EXPECT_EQ(unit->PendingNewWordCount(), 0u);
  unit->IntegrateNewWords(unit->PrepareNewWords(pointers.data(), 1000, Triphones()));
  EXPECT_EQ(unit->WordCount(), kW0 + 1000);
  // 1000 homophones: one path, a word end each.
  EXPECT_EQ(unit->NewWordSubTree()->nodeCount, 2u + 1000u);
  // With 1000 words integrated even a single further one is too many, so the limit covers words
  // from earlier calls and not just the current list.
  EXPECT_EQ(RaisedBy([&] {
              std::free(unit->PrepareNewWords(pointers.data() + 1000, 1, Triphones()));
            }).message,
            "Maximum new word number reached");
  Frames frames(*unit);
  frames.Feed("####oooiiiooo####");
  const Words words = frames.Words();
  ASSERT_EQ(words.size(), 1u);
  // All the added words sound alike, so the test leaves open which of them wins and asks for a
  // run-time number, 5 or above.
  EXPECT_GE(words[0], kW0);
}

}  // namespace
}  // namespace zento

namespace zento {
namespace {

// ---------------------------------------------------------------------------
// Transcriptions by rule

std::unique_ptr<DecoderUnit> MakeUnitFrom(const NetworkDescription &network,
                                          SilentHandler &handler) {
  // Same steps as in MakeUnit, but the caller supplies the network, because transcription by rule
  // needs an image in the network settings that MakeUnit's network does not have.
  const std::vector<uint8_t> image = WriteNetImage(network);
  const std::vector<uint8_t> bigram = WriteBigramImage(MakeUniformBigramModel(network), image);
  const DecoderUnitInfo record = MakeDecoderUnitInfo(
      Settings(), static_cast<uint32_t>(image.size()), static_cast<uint32_t>(bigram.size()), 0);
  auto unit = std::make_unique<DecoderUnit>();
  unit->Create(record, Copy(image), Copy(bigram), 1, &handler);
  return unit;
}

// The callback captures nothing and reaches the result vector through target. Each text is copied
// into a string as it arrives, in the order the unit reports them, and the tests compare that
// order too.
std::vector<std::string> Transcribe(DecoderUnit &unit, const char *word) {
  std::vector<std::string> out;
  unit.GeneratePhoneticTranscriptions(
      word,
      [](void *target, const char *text) {
        static_cast<std::vector<std::string> *>(target)->push_back(text);
      },
      &out);
  return out;
}

using Texts = std::vector<std::string>;

// The sample network with two more dictionary words whose transcriptions
// end in 'h'.
NetworkDescription NetworkWithHs() {
  TranscriptionDescription d = fixtures::SampleTranscription();
  // The pair shows that the ending of the word itself decides: "bah" ends in 'h' and gives just
  // "ba", while "hab" does not and keeps "bah".
  d.dictionaries[0]->entries.push_back({"bah", {"bah", "ba"}, {}});
  d.dictionaries[0]->entries.push_back({"hab", {"bah"}, {}});
  NetworkSettings settings;
  settings.subTreeCount = 2;
  settings.loopPhones = "#o";
  settings.transcriptionImage = WriteTranscriptionImage(d);
  return MakeTinyNetwork({"aia aia", "ae ae ea"}, settings);
}

TEST(DecoderUnitTranscription, RulesDictionariesAndVoicedVariants) {
  SilentHandler handler;
  auto unit = MakeUnitFrom(NetworkWithHs(), handler);  // loop phones "#o"
  struct Case {
    const char *word;
    Texts expected;
  };
  // Letter case, hyphens and underscores leave no trace in the result. The variant with z directly
  // follows the text it comes from: "ach" gives Aks, then Akz, and then the alternative Ak, which
  // has no s to vary.
  const Case cases[] = {
      {"ab", {"ab"}},
      {"AB", {"ab"}},
      {"a-b_", {"ab"}},
      {"cd", {"tsd"}},
      {"zz", {"zet"}},
      {"as", {"As", "Az"}},
      {"ach", {"Aks", "Akz", "Ak"}},  // an alternative; x after a vowel
      {"bah", {"ba"}},                // a word ending in 'h'
      {"hab", {"bah"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Transcribe(*unit, c.word), c.expected) << c.word;
  // With 'o' among the loop phones of this network, the transcription of "bob" contains a
  // non-speech event and is refused.
  EXPECT_EQ(RaisedBy([&] { Transcribe(*unit, "bob"); }).message, "Non-speech event in word bob");
  EXPECT_EQ(RaisedBy([&] { Transcribe(*unit, ""); }).message,
            "TavoPhonTranAlg::ASRTranscribeFirst() error 130");
  EXPECT_EQ(RaisedBy([&] { Transcribe(*unit, std::string(1200, 'a').c_str()); }).message,
            "TavoPhonTranAlg::ASRTranscribeFirst() error 130");
}

TEST(DecoderUnitTranscription, PhoneModeHasNoVariantsAndNoImageNoTranscriptions) {
  SilentHandler handler;
  NetworkSettings settings;
  // All six phones are loop phones here, and the unit then reports phone mode.
  settings.loopPhones = "#aeiou";
  settings.transcriptionImage = WriteTranscriptionImage(fixtures::SampleTranscription());
  auto phones = MakeUnitFrom(MakeTinyNetwork({"o o"}, settings), handler);
  ASSERT_TRUE(phones->PhoneMode());
  EXPECT_EQ(Transcribe(*phones, "bs"), (Texts{"bs"}));
  // The counterpart in word mode: the same "bs" now has the variant "bz", so its absence above is
  // due to the mode.
  auto words = MakeUnitFrom(NetworkWithHs(), handler);
  EXPECT_EQ(Transcribe(*words, "bs"), (Texts{"bs", "bz"}));

  auto plain = MakeUnit(handler);
  const fixtures::Raised missing = RaisedBy([&] { Transcribe(*plain, "ab"); });
  EXPECT_EQ(missing.message, "Phonetic transcription missing");
  EXPECT_EQ(missing.code, static_cast<int32_t>(ModuleCode::Decoder));
}

}  // namespace
}  // namespace zento
