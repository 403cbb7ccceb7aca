/*
 * Drives jsonWriter through sequences of calls and compares the accumulated text with the exact
 * JSON expected. The calls never mention commas or colons, so the expected texts also prove that
 * the writer places these itself, at each level of nesting. Begin and end calls are paired, and in
 * an object writeKey comes before each value.
 */
#include "text/jsonwriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarnfold {
namespace {

// Each case writes its values into a fresh writer.
TEST(jsonWriter, WritesCompactJSON) {
  const struct {
    const char* What;
    // A std::function lets lambdas of different types share one table.
    std::function<void(jsonWriter&)> Write;
    std::string Text;
  } cases[] = {
      {"null", [](jsonWriter& w) { w.writeNull(); }, "null"},
      {"booleans",
       [](jsonWriter& w) {
         w.beginArray();
         w.writeBoolean(true);
         w.writeBoolean(false);
         w.endArray();
       },
       "[true,false]"},
      {"numbers in their natural form",
       [](jsonWriter& w) {
         w.beginArray();
         // 1048576 must keep all seven digits in exponent form; rounding to six would give
         // 1.04858e+06.
         for (double v : {4096.0, 0.5, -2.0, 1048576.0, 0.00001}) w.writeNumber(v);
         w.endArray();
       },
       "[4096,0.5,-2,1.048576e+06,1e-05]"},
      {"plain text and UTF-8 unchanged", [](jsonWriter& w) { w.writeString("caf\xc3\xa9 / ok"); },
       "\"caf\xc3\xa9 / ok\""},
      {"quote and backslash",
       [](jsonWriter& w) { w.writeString("say \"hi\" \\n"); },
       R"("say \"hi\" \\n")"},
      {"the short escapes",
       [](jsonWriter& w) { w.writeString("a\nb\rc\td\be\ff"); },
       R"("a\nb\rc\td\be\ff")"},
      {"other controls as \\u, DEL unchanged",
       [](jsonWriter& w) { w.writeString(std::string("\x01\x1f\x7f\0", 4)); },
       "\"\\u0001\\u001f\x7f\\u0000\""},
      {"empty containers",
       [](jsonWriter& w) {
         w.beginArray();
         w.beginObject();
         w.endObject();
         // The second container follows a closed one, so the comma has to come from the outer
         // array's state.
         w.beginArray();
         w.endArray();
         w.endArray();
       },
       "[{},[]]"},
      {"members in the order written, nested",
       [](jsonWriter& w) {
         w.beginObject();
         w.writeKey("z");
         w.writeNumber(1);
         w.writeKey("a \"key\"");
         w.beginArray();
         w.writeString("two");
         w.beginObject();
         w.writeKey("b");
         w.writeBoolean(false);
         w.endObject();
         w.endArray();
         w.writeKey("c");
         w.writeNull();
         w.endObject();
       },
       R"({"z":1,"a \"key\"":["two",{"b":false}],"c":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    jsonWriter w;
    c.Write(w);
    EXPECT_EQ(w.text(), c.Text);
  }
}

}  // namespace
}  // namespace tarnfold
