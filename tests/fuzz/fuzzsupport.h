// What the fuzz targets judge by: a failed property aborts with its
// description (libFuzzer keeps the input), an independent UTF-8 check, and
// nlohmann's reading of a document, kept as a tree that holds every member
// of an object, repeated names included, so that a decoder's view of
// duplicates can be checked too.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                    \
  do {                                                      \
    if (!(cond)) ::fuzz::failed(#cond, __FILE__, __LINE__); \
  } while (0)

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Decodes the code point of the valid UTF-8 sequence at s[i], advancing i;
// false at a byte that does not start one (overlong forms, surrogates and
// code points past U+10FFFF are invalid).
inline bool nextCodePoint(std::string_view s, std::size_t& i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len = 0;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

inline bool validUTF8(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();)
    if (!nextCodePoint(s, i, cp)) return false;
  return true;
}

// C0 controls, DEL and C1 controls, as code points.
inline bool isControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// One value as nlohmann reads it.
struct node {
  enum class kind { null, boolean, number, text, array, object } Kind = kind::null;
  bool Bool = false;
  double Number = 0;
  bool Integer = false;  // the literal was an integer nlohmann held exactly
  std::string Text;      // a string; a non-integer number's literal as written
  std::vector<std::unique_ptr<node>> Items;
  std::vector<std::pair<std::string, std::unique_ptr<node>>> Members;  // every one, in order

  // The value of the last member called `name`, as nlohmann's own objects
  // keep it; null when there is none.
  const node* last(std::string_view name) const {
    for (auto it = Members.rbegin(); it != Members.rend(); ++it)
      if (it->first == name) return it->second.get();
    return nullptr;
  }
};

struct reading {
  bool Accepted = false;  // nlohmann accepts the whole input as one value
  bool HasNUL = false;    // nlohmann takes a NUL byte for the end of input
  bool Overflow = false;  // a number beyond a double (nlohmann refuses those too)
  std::size_t Depth = 0;  // deepest nesting of containers
  node Root;

  // Valid JSON for a strict reader of the whole input.
  bool valid() const { return Accepted && !HasNUL; }
};

class treeBuilder {
 public:
  using json = nlohmann::json;
  explicit treeBuilder(reading& r) : R(r) {}

  bool null() { return put(node::kind::null); }
  bool boolean(bool v) {
    put(node::kind::boolean)->Bool = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) { return integer(static_cast<double>(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return integer(static_cast<double>(v)); }
  bool number_float(json::number_float_t v, const std::string& literal) {
    node* n = put(node::kind::number);
    n->Number = v;
    n->Text = literal;
    if (!std::isfinite(v)) R.Overflow = true;
    return true;
  }
  bool string(std::string& v) {
    put(node::kind::text)->Text = std::move(v);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(node::kind::object); }
  bool key(std::string& k) {
    Key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(node::kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const std::exception&) { return false; }

 private:
  node* put(node::kind k) {
    node* n;
    if (Stack.empty()) {
      n = &R.Root;
    } else if (Stack.back()->Kind == node::kind::array) {
      n = Stack.back()->Items.emplace_back(std::make_unique<node>()).get();
    } else {
      n = Stack.back()->Members.emplace_back(std::move(Key), std::make_unique<node>()).second.get();
    }
    n->Kind = k;
    return n;
  }
  bool integer(double v) {
    node* n = put(node::kind::number);
    n->Number = v;
    n->Integer = true;
    return true;
  }
  bool open(node::kind k) {
    Stack.push_back(put(k));
    if (Stack.size() > R.Depth) R.Depth = Stack.size();
    return true;
  }
  bool close() {
    Stack.pop_back();
    return true;
  }

  reading& R;
  std::vector<node*> Stack;
  std::string Key;
};

inline reading readWithNlohmann(std::string_view doc) {
  reading r;
  r.HasNUL = doc.find('\0') != std::string_view::npos;
  treeBuilder builder(r);
  try {
    r.Accepted = nlohmann::json::sax_parse(doc, &builder);
  } catch (const std::exception&) {
    r.Accepted = false;  // number overflow is thrown, not reported
  }
  if (r.Overflow) r.Accepted = false;
  return r;
}

// The literal of a number as our decoder keeps it names the same number
// nlohmann read there.
inline bool sameLiteral(std::string_view literal, const node& n) {
  if (!n.Integer) return literal == n.Text;
  try {
    const nlohmann::json j = nlohmann::json::parse(literal);
    return j.is_number() && j.get<double>() == n.Number &&
           literal.find_first_of(".eE") == std::string_view::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fuzz
