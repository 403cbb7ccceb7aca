/*
 * Follows a guest from the platform's JSON list to the text and request paths built from it.
 * decodeJSON fills resource records and keeps numbers such as vmid as text; guestsFrom then drops
 * what is not a usable guest, turns the ID into a number and sorts. shortText, path and kindOf
 * work on the guests that remain, and kindOf relies on the type having been filtered, as it takes
 * any unknown type for a VM.
 */
#include "inventory/guest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

// The defaults make a record that guestsFrom keeps, so each case can spoil a single field and know
// what caused the result. Template stays empty, which means no template.
resource vm(std::string vmid, std::string node = "pve1", std::string type = "qemu") {
  resource r;
  r.Type = std::move(type);
  r.Node = std::move(node);
  r.Status = "running";
  r.Name = "web";
  r.VMID = std::move(vmid);
  r.Pool = "prod";
  return r;
}

TEST(resourceDecoding, TakesDeclaredKeysAndKeepsNumberTextAsWritten) {
  std::vector<resource> res;
  failure err = decodeJSON(R"([
    {"type":"qemu","node":"pve1","status":"running","name":"web","vmid":100,"pool":"prod",
     "cpu":0.25,"mem":1073741824,"maxmem":2147483648,"disk":5,"maxdisk":10,"template":0,
     "id":"qemu/100","uptime":1234,"tags":"a;b","hastate":null},
    {"type":"lxc","vmid":101,"template":1},
    {"type":"storage","node":"pve1","storage":"local","status":"available","maxdisk":1e12},
    {"type":"qemu","vmid":1.5,"template":1.0,"name":null}
  ])",
                           res);
  ASSERT_FALSE(err) << err->Text;
  ASSERT_EQ(res.size(), 4u);

  EXPECT_EQ(res[0].Type, "qemu");
  EXPECT_EQ(res[0].Node, "pve1");
  EXPECT_EQ(res[0].Status, "running");
  EXPECT_EQ(res[0].Name, "web");
  // The number arrives as the text "100". Keeping the text lets guestsFrom refuse an ID such as
  // 1.5 or 1e2 instead of rounding or converting it.
  EXPECT_EQ(res[0].VMID, "100");
  EXPECT_EQ(res[0].Pool, "prod");
  EXPECT_EQ(res[0].CPU, 0.25);
  EXPECT_EQ(res[0].Mem, 1073741824.0);
  EXPECT_EQ(res[0].MaxMem, 2147483648.0);
  EXPECT_EQ(res[0].Disk, 5);
  EXPECT_EQ(res[0].MaxDisk, 10);
  EXPECT_EQ(res[0].Template, "0");

  // Missing keys leave their fields empty.
  EXPECT_EQ(res[1].Node, "");
  EXPECT_EQ(res[1].Name, "");
  EXPECT_EQ(res[1].Pool, "");
  EXPECT_EQ(res[1].MaxMem, 0);
  EXPECT_EQ(res[1].Template, "1");

  EXPECT_EQ(res[2].Storage, "local");
  EXPECT_EQ(res[2].MaxDisk, 1e12);
  EXPECT_EQ(res[2].VMID, "");

  EXPECT_EQ(res[3].VMID, "1.5");
  // "1.0" is not shortened to "1", and guestsFrom therefore does not take it for a template.
  EXPECT_EQ(res[3].Template, "1.0");
  // A null is no error: it leaves the field empty, just like a missing key.
  EXPECT_EQ(res[3].Name, "");
}

TEST(resourceDecoding, ValueOfTheWrongKindFailsTheWholeList) {
  // In the first document only the second entry is wrong, its name being a number, yet the good
  // first entry is not delivered either. The others have a quoted vmid, a word for a number, an
  // object in place of the list, and no text at all.
  for (const char* doc : {
           R"([{"type":"qemu","vmid":100,"name":"ok"},{"type":"qemu","vmid":101,"name":101}])",
           R"([{"type":"qemu","vmid":"100"}])",
           R"([{"type":"qemu","cpu":"high"}])",
           R"({"type":"qemu"})",
           "",
       }) {
    SCOPED_TRACE(doc);
    std::vector<resource> res;
    EXPECT_TRUE(decodeJSON(doc, res));
    EXPECT_TRUE(res.empty());
  }
}

// One record and the ID it should yield. Apart from the ID, a kept guest must carry the record's
// fields over unchanged.
struct filterCase {
  const char* What;
  resource Resource;
  std::optional<int64_t> ID;  // nullopt: skipped
};

TEST(guestsFrom, KeepsOnlyGuestsWithWholeIDsAndSafeNodeNames) {
  // IDs are judged by their text and then by their range. "1e2" and "1.0" are refused although
  // they are numbers, "+100" is read as 100, and "-100" fails on its sign. The values around the
  // 64-bit limits must be dropped without wrapping round into the valid range.
  std::vector<filterCase> cases = {
      {"qemu", vm("100"), 100},
      {"lxc", vm("100", "pve1", "lxc"), 100},
      {"node", vm("100", "pve1", "node"), std::nullopt},
      {"storage", vm("100", "pve1", "storage"), std::nullopt},
      {"pool", vm("100", "pve1", "pool"), std::nullopt},
      {"type in upper case", vm("100", "pve1", "QEMU"), std::nullopt},
      {"type empty", vm("100", "pve1", ""), std::nullopt},
      {"vmid absent", vm(""), std::nullopt},
      {"vmid fractional", vm("1.5"), std::nullopt},
      {"vmid exponent", vm("1e2"), std::nullopt},
      {"vmid 1.0", vm("1.0"), std::nullopt},
      {"vmid plus sign", vm("+100"), 100},
      // The platform's guest IDs are 100 to 999999999; "--vmid -5" reached
      // the argument vector of a request.
      {"vmid below the guest IDs", vm("99"), std::nullopt},
      {"vmid lowest guest ID", vm("100"), 100},
      {"vmid highest guest ID", vm("999999999"), 999999999},
      {"vmid above the guest IDs", vm("1000000000"), std::nullopt},
      {"vmid small with plus sign", vm("+5"), std::nullopt},
      {"vmid minus sign", vm("-5"), std::nullopt},
      {"vmid minus sign on a guest ID", vm("-100"), std::nullopt},
      {"vmid zero", vm("0"), std::nullopt},
      {"vmid int64 max", vm("9223372036854775807"), std::nullopt},
      {"vmid int64 min", vm("-9223372036854775808"), std::nullopt},
      {"vmid beyond 64 bits", vm("9223372036854775808"), std::nullopt},
      {"vmid below 64 bits", vm("-9223372036854775809"), std::nullopt},
      {"vmid far beyond 64 bits", vm("123456789012345678901234567890"), std::nullopt},
      {"vmid sign alone", vm("+"), std::nullopt},
      {"vmid minus alone", vm("-"), std::nullopt},
      {"vmid two signs", vm("+-5"), std::nullopt},
      {"vmid trailing letters", vm("12abc"), std::nullopt},
      {"vmid leading blank", vm(" 5"), std::nullopt},
      {"node with hyphen", vm("100", "pve-1"), 100},
      {"node with dot", vm("100", "pve.1"), std::nullopt},
      {"node with underscore", vm("100", "pve_1"), std::nullopt},
      {"node with space", vm("100", "pve 1"), std::nullopt},
      {"node with leading hyphen", vm("100", "-pve1"), std::nullopt},
      {"node empty", vm("100", ""), std::nullopt},
  };
  for (const filterCase& c : cases) {
    SCOPED_TRACE(c.What);
    // An empty type filter lets both VMs and containers through.
    std::vector<guest> gs = guestsFrom(std::vector<resource>{c.Resource}, "");
    if (!c.ID) {
      EXPECT_TRUE(gs.empty());
      // A dropped record leaves no gs[0] to look at.
      continue;
    }
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(gs[0].ID, *c.ID);
    EXPECT_EQ(gs[0].Name, c.Resource.Name);
    EXPECT_EQ(gs[0].Status, c.Resource.Status);
    EXPECT_EQ(gs[0].Node, c.Resource.Node);
    EXPECT_EQ(gs[0].Type, c.Resource.Type);
    EXPECT_EQ(gs[0].Pool, c.Resource.Pool);
    EXPECT_FALSE(gs[0].Template);
  }
}

TEST(guestsFrom, OnlyTemplateTextOneMakesATemplate) {
  struct {
    const char* Text;
    bool IsTemplate;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"1.0", false}, {"11", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    resource r = vm("100");
    r.Template = c.Text;
    std::vector<guest> gs = guestsFrom(std::vector<resource>{r}, "");
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(gs[0].Template, c.IsTemplate);
    // A template's status is replaced by "template", even though the record says "running".
    EXPECT_EQ(gs[0].Status, c.IsTemplate ? "template" : "running");
  }
}

TEST(guestsFrom, FiltersByTypeAndSortsByID) {
  // The IDs are out of order and the types mixed, so both sorting and filtering show in the
  // results. Asking for "node" gives nothing although the list has such an entry, since only
  // "qemu" and "lxc" can select guests.
  std::vector<resource> res = {
      vm("105"), vm("100", "pve2", "lxc"), vm("1", "pve1", "node"),
      vm("101"), vm("103", "pve1", "lxc"), vm("99", "pve1", "storage"),
  };
  auto ids = [](const std::vector<guest>& gs) {
    std::vector<int64_t> out;
    for (const guest& g : gs) out.push_back(g.ID);
    return out;
  };
  EXPECT_EQ(ids(guestsFrom(res, "")), (std::vector<int64_t>{100, 101, 103, 105}));
  EXPECT_EQ(ids(guestsFrom(res, "qemu")), (std::vector<int64_t>{101, 105}));
  EXPECT_EQ(ids(guestsFrom(res, "lxc")), (std::vector<int64_t>{100, 103}));
  EXPECT_TRUE(guestsFrom(res, "node").empty());
  EXPECT_TRUE(guestsFrom(res, "other").empty());
  EXPECT_TRUE(guestsFrom(std::vector<resource>{}, "").empty());

  // Moving the list out gives the same guests as copying from it.
  std::vector<guest> copied = guestsFrom(res, "");
  // The copy has to be made first: after the move the contents of res can no longer be relied on.
  std::vector<guest> moved = guestsFrom(std::move(res), "");
  ASSERT_EQ(moved.size(), copied.size());
  for (size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].ID, copied[i].ID);
    EXPECT_EQ(moved[i].Node, copied[i].Node);
    EXPECT_EQ(moved[i].Type, copied[i].Type);
    EXPECT_EQ(moved[i].Name, copied[i].Name);
    EXPECT_EQ(moved[i].Status, copied[i].Status);
    EXPECT_EQ(moved[i].Pool, copied[i].Pool);
  }
}

TEST(guest, ShortTextAndPath) {
  guest ct{101, "db", "stopped", "beta", "lxc", "", false};
  guest vmGuest{100, "web", "running", "alpha", "qemu", "prod", false};
  guest unnamed{102, "", "running", "alpha", "qemu", "", false};
  // The type is matched exactly, so "LXC" in upper case is labelled a VM. An ID that guestsFrom
  // would refuse is still printed as it is.
  guest odd{-7, "x", "running", "alpha", "LXC", "", false};

  EXPECT_EQ(ct.shortText(), "101 db [CT] on beta");
  EXPECT_EQ(vmGuest.shortText(), "100 web [VM] on alpha");
  // An empty name leaves its two surrounding spaces in place.
  EXPECT_EQ(unnamed.shortText(), "102  [VM] on alpha");
  EXPECT_EQ(odd.shortText(), "-7 x [VM] on alpha");

  EXPECT_EQ(vmGuest.path("/config"), "/nodes/alpha/qemu/100/config");
  EXPECT_EQ(ct.path("/status/start"), "/nodes/beta/lxc/101/status/start");
  EXPECT_EQ(ct.path("/snapshot"), "/nodes/beta/lxc/101/snapshot");
  EXPECT_EQ(vmGuest.path(""), "/nodes/alpha/qemu/100");
}

TEST(guestKind, KindOfAndCapitalize) {
  // Addresses are compared, so kindOf must return a reference to one of the two shared objects and
  // not a copy.
  EXPECT_EQ(&kindOf("lxc"), &kindCT);
  for (const char* typ : {"qemu", "", "LXC", "lxc ", "node"}) {
    SCOPED_TRACE(typ);
    EXPECT_EQ(&kindOf(typ), &kindVM);
  }
  EXPECT_EQ(kindVM.Type, "qemu");
  EXPECT_EQ(kindVM.Label, "VM");
  EXPECT_EQ(kindVM.Title, "Virtual Machines (QEMU)");
  EXPECT_EQ(kindCT.Type, "lxc");
  EXPECT_EQ(kindCT.Label, "container");
  EXPECT_EQ(kindCT.Title, "Containers (LXC)");

  // Only the first character changes, and only if it is a letter: "1st" and the empty text come
  // back as they were.
  struct {
    const char* In;
    const char* Out;
  } cases[] = {{"", ""},           {"container", "Container"},
               {"start", "Start"}, {"VM", "VM"},
               {"x", "X"},         {"1st", "1st"}};
  for (const auto& c : cases) EXPECT_EQ(capitalize(c.In), c.Out) << c.In;
}

}  // namespace
}  // namespace tarnfold
