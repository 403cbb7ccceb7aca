// The tags in use and the guests that carry one.
#include "pools/tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// The fields between the ID and the tags are the same for every guest.
guest tagged(int64_t id, std::vector<std::string> tags) {
  return guest{id, "g", "running", "pve1", "qemu", "", false, "", "", std::move(tags)};
}

TEST(tagsInUse, EachTagOnceWithItsGuestsInByteOrder) {
  const std::vector<guest> gs = {tagged(100, {"db", "eu"}), tagged(101, {"eu"}), tagged(102, {}),
                                 tagged(103, {"Zed", "eu", "eu"})};
  // Guest 103 carries eu twice but adds one, so 100, 101 and 103 make 3. Z (0x5A) sorts before d
  // (0x64) in byte order.
  EXPECT_THAT(tagsInUse(gs), ElementsAre(Pair("Zed", 1), Pair("db", 1), Pair("eu", 3)));
  EXPECT_THAT(tagsInUse({tagged(1, {})}), IsEmpty());
}

TEST(guestsWithTag, TheWholeTagOnly) {
  const std::vector<guest> gs = {tagged(100, {"db", "eu"}), tagged(101, {"dbx"}),
                                 tagged(102, {"DB"}), tagged(103, {"x", "db"})};
  std::vector<int64_t> ids;
  for (const guest& g : guestsWithTag(gs, "db")) ids.push_back(g.ID);
  // ElementsAre checks order and length too, so dbx and DB must stay out: neither a longer tag nor
  // another case matches.
  EXPECT_THAT(ids, ElementsAre(100, 103));
  EXPECT_THAT(guestsWithTag(gs, "d"), IsEmpty());
}

}  // namespace
}  // namespace tarnfold
