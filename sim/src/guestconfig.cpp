/*
 * Builds the configuration document of a guest from its record, without storing it. Identifiers
 * such as the MAC address and the UUIDs are hashed from the VMID, so the same guest shows the same
 * values on each call. guestConfig lays the record's own keys over the generated ones and adds a
 * digest of the result last.
 */
#include "guestconfig.h"

#include <cstdio>

namespace sim {
namespace {

std::string hexOf(uint64_t v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(v));
  // The printf width is only a minimum, so a value with more digits is cut down to its leading
  // ones.
  return std::string(buffer).substr(0, static_cast<size_t>(digits));
}

// Each step can be undone, so different inputs give different results; 0 stays 0.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  return x ^ (x >> 33);
}

std::string mac(int64_t vmid) {
  uint64_t h = mix(static_cast<uint64_t>(vmid));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "BC:24:11:%02X:%02X:%02X", unsigned(h & 0xFF),
                unsigned((h >> 8) & 0xFF), unsigned((h >> 16) & 0xFF));
  return buffer;
}

std::string uuid(int64_t vmid, uint64_t salt) {
  // The salt gives one guest separate identifiers: guestConfig uses 1 for smbios1 and 2 for
  // vmgenid.
  uint64_t a = mix(static_cast<uint64_t>(vmid) ^ salt), b = mix(a);
  std::string h = hexOf(a, 16) + hexOf(b, 16);
  // Digits 12 and 16 of the 32 are left out and replaced by 4 and a, the places of the UUID
  // version and variant.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) +
         "-" + h.substr(20, 12);
}

}  // namespace

std::string configDigest(const json& config) {
  std::string text = dumpCompact(config);
  uint64_t h1 = 1469598103934665603ULL, h2 = 0x84222325CBF29CE4ULL;
  for (unsigned char ch : text) {
    h1 = (h1 ^ ch) * 1099511628211ULL;
    h2 = mix(h2 ^ ch);
  }
  return hexOf(h1, 16) + hexOf(h2, 16) + hexOf(mix(h1 ^ h2), 8);
}

json guestConfig(const guestRecord& g) {
  std::string id = std::to_string(g.VMID);
  std::string disk = std::string(g.Template ? "base-" : "vm-") + id + "-disk-0";
  json j;
  if (g.Type == "qemu") {
    j = {{"boot", "order=scsi0;ide2;net0"},
         {"cores", g.Cores},
         {"cpu", "x86-64-v2-AES"},
         {"ide2", "none,media=cdrom"},
         {"memory", std::to_string(g.MemoryMiB)},
         {"meta", "creation-qemu=9.0.2,ctime=1714557600"},
         {"name", g.Name},
         {"net0", "virtio=" + mac(g.VMID) + ",bridge=vmbr0,firewall=1"},
         {"numa", 0},
         {"ostype", "l26"},
         {"scsi0", "local-lvm:" + disk + ",iothread=1,size=" + std::to_string(g.DiskGiB) + "G"},
         {"scsihw", "virtio-scsi-single"},
         {"smbios1", "uuid=" + uuid(g.VMID, 1)},
         {"sockets", g.Sockets},
         {"vmgenid", uuid(g.VMID, 2)}};
  } else {
    j = {{"arch", "amd64"},
         {"cores", g.Cores},
         {"features", "nesting=1"},
         {"hostname", g.Name},
         {"memory", g.MemoryMiB},
         {"net0", "name=eth0,bridge=vmbr0,firewall=1,hwaddr=" + mac(g.VMID) + ",ip=dhcp,type=veth"},
         {"ostype", "debian"},
         {"rootfs", "local-lvm:" + disk + ",size=" + std::to_string(g.DiskGiB) + "G"},
         {"swap", g.SwapMiB},
         {"unprivileged", 1}};
  }
  if (g.Template) j["template"] = 1;
  if (!g.Description.empty()) j["description"] = g.Description;
  if (!g.Tags.empty()) j["tags"] = g.Tags;
  if (!g.Lock.empty()) j["lock"] = g.Lock;
  if (!g.Parent.empty()) j["parent"] = g.Parent;
  // A null in Extra removes a generated key, and other values replace or add one:
  // {"cores":4,"numa":null} shows four cores and no numa.
  if (g.Extra.is_object()) {
    for (auto it = g.Extra.begin(); it != g.Extra.end(); ++it) {
      if (it.value().is_null())
        j.erase(it.key());
      else
        j[it.key()] = it.value();
    }
  }
  // The digest is computed before its own key is set, so it covers the final settings, the overlay
  // included.
  j["digest"] = configDigest(j);
  return j;
}

}  // namespace sim
