/*
 * Checks isAddressLiteral against a table of texts, each paired with whether the whole of it must
 * be taken as a bare IP address.
 */
#include "text/address.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnfold {
namespace {

TEST(isAddressLiteral, TakesAnIPAddressAndNothingAroundIt) {
  const struct {
    // A std::string and not a C string, so that one case can hold a NUL: its explicit length 13
    // covers the 11 address characters, the NUL and the x. Built without the length it would stop
    // at the NUL and be the valid 10.10.10.12.
    std::string Text;
    bool Taken;
  } cases[] = {
      {"10.10.10.12", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"fd00::12", true},
      {"::1", true},
      {"::ffff:10.0.0.1", true},
      {"2001:db8:0:0:0:0:0:1", true},
      {"fe80::1%vmbr0", true},
      {"fe80::1%2", true},
      {"fe80::1%eth0.100", true},
      {"fe80::1%bond_0-a", true},
      {"", false},
      {"evil@10.10.10.12", false},
      {"root@fd00::12", false},
      {"-oProxyCommand=sh", false},
      {"10.10.10.12 -v", false},
      {" 10.10.10.12", false},
      {"10.10.10.12\n", false},
      {std::string("10.10.10.12\0x", 13), false},
      {"10.10.10", false},
      {"10.10.10.256", false},
      {"010.10.10.12", false},
      {"pve2", false},
      {"pve2.example.com", false},
      {"[fd00::12]", false},
      {"fd00::12%", false},
      {"fd00::12%-x", false},
      {"fd00::12%a b", false},
      {"fd00::12%a@b", false},
      {"fd00::12%abcdefghijklmnop", false},
      {"10.10.10.12%eth0", false},
      {"fd00:::12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAddressLiteral(c.Text), c.Taken) << c.Text;
}

}  // namespace
}  // namespace tarnfold
