// The record, list and key/value map decoders against nlohmann's reading of
// the same input: each decode succeeds exactly when the input is valid JSON
// (within the nesting limit) of the shape the target asks for, leaves its
// target untouched when it fails, and otherwise holds exactly the values
// nlohmann read (for a name given twice, the last). The guests taken from a
// decoded resource list are checked too: they are what API paths are built
// from.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json.h"
#include "api/tasks.h"
#include "backup/archives.h"
#include "backup/storages.h"
#include "fuzzsupport.h"
#include "guests/snapshots.h"
#include "inventory/guest.h"
#include "inventory/pickers.h"
#include "pools/pools.h"
#include "text/jsonreader.h"
#include "text/patterns.h"

namespace tarnfold {
// A task log line's record lives inside tasks.cpp; this one has its shape.
struct logLine {
  std::string T;
};
template <>
inline constexpr auto jsonKeys<logLine> = std::array{textKey("t", &logLine::T)};
}  // namespace tarnfold

namespace {

using namespace tarnfold;
using fuzz::node;
using fuzz::reading;

constexpr std::size_t nestingLimit = detail::jsonReader::maxDepth;

bool readable(const reading& r) { return r.valid() && r.Depth <= nestingLimit; }

bool fits(fieldKind k, const node& v) {
  if (v.Kind == node::kind::null) return true;
  return k == fieldKind::text ? v.Kind == node::kind::text : v.Kind == node::kind::number;
}

// Every appearance of a declared key counts: a wrong kind anywhere fails.
template <class R>
bool recordFits(const node& object) {
  if (object.Kind != node::kind::object) return false;
  for (const auto& [name, value] : object.Members)
    for (const auto& key : jsonKeys<R>)
      if (key.Name == name && !fits(key.Kind, *value)) return false;
  return true;
}

template <class R>
void checkFields(const R& got, const node& object) {
  static const R fresh{};
  for (const auto& key : jsonKeys<R>) {
    const node* v = object.last(key.Name);
    const bool absent = v == nullptr || v->Kind == node::kind::null;
    switch (key.Kind) {
      case fieldKind::text:
        FUZZ_CHECK(got.*key.Text == (absent ? fresh.*key.Text : v->Text));
        break;
      case fieldKind::numberText:
        if (absent)
          FUZZ_CHECK(got.*key.Text == fresh.*key.Text);
        else
          FUZZ_CHECK(fuzz::sameLiteral(got.*key.Text, *v));
        break;
      case fieldKind::number:
        FUZZ_CHECK(got.*key.Number == (absent ? fresh.*key.Number : v->Number));
        break;
    }
  }
}

// A record that no successful decode of these inputs can produce, to see
// that a failed one leaves its target alone.
template <class R>
R marked() {
  R r{};
  for (const auto& key : jsonKeys<R>) {
    if (key.Kind == fieldKind::number)
      r.*key.Number = -7.25;
    else
      r.*key.Text = "untouched";
  }
  return r;
}

template <class R>
bool sameRecord(const R& a, const R& b) {
  for (const auto& key : jsonKeys<R>) {
    if (key.Kind == fieldKind::number ? a.*key.Number != b.*key.Number : a.*key.Text != b.*key.Text)
      return false;
  }
  return true;
}

// The error text goes into message boxes and views: whatever the answer
// held, it is valid UTF-8 with no control character but line feed.
bool showable(std::string_view text) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    if (!fuzz::nextCodePoint(text, i, cp)) return false;
    if (fuzz::isControl(cp) && cp != '\n') return false;
  }
  return true;
}

void checkFailure(const failure& err) {
  FUZZ_CHECK(err.has_value());
  FUZZ_CHECK(!err->Text.empty());
  FUZZ_CHECK(showable(err->Text));
}

template <class R>
void checkRecord(std::string_view doc, const reading& r) {
  R got = marked<R>();
  const failure err = decodeJSON(doc, got);
  const bool expected = readable(r) && recordFits<R>(r.Root);
  FUZZ_CHECK(!err == expected);
  if (expected) {
    checkFields(got, r.Root);
  } else {
    checkFailure(err);
    FUZZ_CHECK(sameRecord(got, marked<R>()));
  }
}

template <class R>
std::vector<R> checkList(std::string_view doc, const reading& r) {
  std::vector<R> got(1, marked<R>());
  const failure err = decodeJSON(doc, got);
  bool expected = readable(r) && r.Root.Kind == node::kind::array;
  if (expected)
    for (const auto& item : r.Root.Items) expected = expected && recordFits<R>(*item);
  FUZZ_CHECK(!err == expected);
  if (!expected) {
    checkFailure(err);
    FUZZ_CHECK(got.size() == 1 && sameRecord(got[0], marked<R>()));
    return {};
  }
  FUZZ_CHECK(got.size() == r.Root.Items.size());
  bool anyNUL = false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    checkFields(got[i], *r.Root.Items[i]);
    for (const auto& key : jsonKeys<R>)
      if (key.Kind != fieldKind::number)
        anyNUL = anyNUL || (got[i].*key.Text).find('\0') != std::string::npos;
  }
  // Records that hold a NUL in any text are refused where they enter.
  const failure refused = refuseNUL(got, "record");
  FUZZ_CHECK(refused.has_value() == anyNUL);
  if (refused) FUZZ_CHECK(refused->Text.find('\0') == std::string::npos);
  return got;
}

bool sameValue(const jsonValue& got, const node& want) {
  switch (want.Kind) {
    case node::kind::null:
      return got.Kind == jsonValue::kind::null;
    case node::kind::boolean:
      return got.Kind == jsonValue::kind::boolean && got.Bool == want.Bool;
    case node::kind::number:
      return got.Kind == jsonValue::kind::number && got.Number == want.Number;
    case node::kind::text:
      return got.Kind == jsonValue::kind::text && got.Text == want.Text;
    case node::kind::array:
      if (got.Kind != jsonValue::kind::array || got.Items.size() != want.Items.size()) return false;
      for (std::size_t i = 0; i < got.Items.size(); ++i)
        if (!sameValue(got.Items[i], *want.Items[i])) return false;
      return true;
    case node::kind::object: {
      if (got.Kind != jsonValue::kind::object) return false;
      // One member per name, in the order names first appear, holding the
      // last value given.
      std::vector<std::string_view> names;
      for (const auto& [name, value] : want.Members) {
        bool seen = false;
        for (std::string_view n : names) seen = seen || n == name;
        if (!seen) names.push_back(name);
      }
      if (got.Members.size() != names.size()) return false;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (got.Members[i].first != names[i] ||
            !sameValue(got.Members[i].second, *want.last(names[i])))
          return false;
      return true;
    }
  }
  return false;
}

void checkMap(std::string_view doc, const reading& r) {
  jsonMap got;
  got["untouched"] = jsonValue{};
  const failure err = decodeJSON(doc, got);
  const bool expected = readable(r) && r.Root.Kind == node::kind::object;
  FUZZ_CHECK(!err == expected);
  if (!expected) {
    checkFailure(err);
    FUZZ_CHECK(got.size() == 1 && got.count("untouched") == 1);
    return;
  }
  std::size_t names = 0;
  for (const auto& [name, value] : r.Root.Members) {
    const node* last = r.Root.last(name);
    if (last != value.get()) continue;
    ++names;
    const auto it = got.find(name);
    FUZZ_CHECK(it != got.end() && sameValue(it->second, *last));
  }
  FUZZ_CHECK(got.size() == names);
}

// Guests are what paths and argument vectors are made of: a guest taken
// from the list has a node name that is one, a kind the console knows and
// the ID its resource gave, and the list is in ID order.
void checkGuests(const std::vector<resource>& resources) {
  const std::vector<guest> guests = guestsFrom(resources, "");
  std::size_t eligible = 0;
  for (const resource& r : resources) {
    if (r.Type != "qemu" && r.Type != "lxc") continue;
    if (!patterns().NodeName.matches(r.Node)) continue;
    // VMID holds a JSON number's literal: an ID is one without fraction or
    // exponent that fits the ID's type.
    const std::string_view id = r.VMID;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec == std::errc{} && end == id.data() + id.size()) ++eligible;
  }
  FUZZ_CHECK(guests.size() == eligible);
  for (std::size_t i = 0; i < guests.size(); ++i) {
    const guest& g = guests[i];
    FUZZ_CHECK(patterns().NodeName.matches(g.Node));
    FUZZ_CHECK(g.Type == "qemu" || g.Type == "lxc");
    if (i > 0) FUZZ_CHECK(guests[i - 1].ID <= g.ID);
    const std::string path = g.path("/config");
    FUZZ_CHECK(path == "/nodes/" + g.Node + "/" + g.Type + "/" + std::to_string(g.ID) + "/config");
  }
  FUZZ_CHECK(guestsFrom(resources, "qemu").size() + guestsFrom(resources, "lxc").size() ==
             guests.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  compilePatterns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::asText(data, size);
  const reading r = fuzz::readWithNlohmann(doc);

  checkGuests(checkList<resource>(doc, r));
  checkRecord<resource>(doc, r);
  checkRecord<taskStatus>(doc, r);
  checkList<logLine>(doc, r);
  checkList<nodeEntry>(doc, r);
  checkList<storageEntry>(doc, r);
  checkList<backupEntry>(doc, r);
  checkList<snapshotEntry>(doc, r);
  checkList<pool>(doc, r);
  checkMap(doc, r);
  return 0;
}
