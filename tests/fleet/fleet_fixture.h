// Helpers for the fleet's tests: a fleet of the test's own (home, machine
// folder, shared folder, clock and host), reading a file's lines, and the
// openssl command as an independent judge of signatures and join proofs.
#ifndef KELT_TESTS_FLEET_FLEET_FIXTURE_H_
#define KELT_TESTS_FLEET_FLEET_FIXTURE_H_

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/identity.h"
#include "fleet/line.h"
#include "fleet/read.h"
#include "fleet/team.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/timefmt.h"
#include "store/record_fixture.h"

namespace fleettest {

using kelttest::TempDir;

inline platform::Time at(const char* text) { return platform::ParseRFC3339(text).value(); }
inline platform::Time plus(platform::Time t, int64_t nanos) { return platform::Time{t.unix_nanos + nanos, 0}; }

// The lines of a file, without their newlines.
inline std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A judged machine, enrolled and invited, checking in every day, with runs
// (the last on 5 March 2026 at 09:00 UTC) unless runs is 0.
inline fleet::Machine quietMachine(const std::string& id, int64_t runs = 3) {
  fleet::Machine m;
  m.ID = id;
  m.Name = id + " box";
  m.Invited = true;
  m.Every = fleet::Duration{24 * fleet::kHour};
  m.Runs = runs;
  if (runs > 0) m.LastSeen = at("2026-03-05T09:00:00Z");
  m.Enrolled = at("2026-03-01T09:00:00Z");
  return m;
}

// A judged fleet "ops" of machines, counted as the reader counts them.
inline fleet::Fleet fleetOf(std::vector<fleet::Machine> ms) {
  fleet::Fleet f;
  f.Team.Name = "ops";
  f.Machines = std::move(ms);
  for (const auto& m : f.Machines) {
    if (m.Retired) continue;
    ++f.Enrolled;
    if (m.Dark) {
      ++f.Dark;
    } else if (m.Runs > 0) {
      ++f.Reporting;
    }
    if (!m.Gained.empty() || !m.Denied.empty()) ++f.Gained;
  }
  return f;
}

// A home, a machine folder and a shared folder of the test's own, a clock
// the test sets, and a host name. Nothing of the real machine is read.
struct FleetWorld {
  kelttest::OwnPlaces places;
  TempDir root{"kelt-fleet"};
  std::string shared = root / "share";
  platform::Time now = at("2026-03-05T10:00:00Z");

  FleetWorld() {
    std::filesystem::create_directories(shared);
    fleet::SetClockForTest([this] { return now; });
    fleet::SetMachineIDFilesForTest({});
    fleet::SetHostNameForTest("testhost");
  }
  ~FleetWorld() {
    fleet::SetClockForTest(nullptr);
    fleet::ResetIdentityForTest();
  }
  // Moves the clock on by nanos.
  void pass(int64_t nanos) { now = plus(now, nanos); }
  std::string fleetDir() const { return shared + "/fleet"; }
  // A team made and published into the shared folder.
  fleet::Team makeTeam(const char* name = "ops") {
    fleet::Team t = fleet::NewTeam(name).value();
    EXPECT_TRUE(fleet::PublishTeam(shared, t));
    return t;
  }
};

// ---- the openssl command as an oracle

inline bool haveOpenssl() { return std::system("/usr/bin/openssl version >/dev/null 2>&1") == 0; }

inline std::string pemOf(const std::string& der, const char* label) {
  std::string b64 = platform::Base64Encode(der);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// A raw 32-byte Ed25519 public key as a PEM file openssl reads.
inline void writePublicPem(const std::string& path, const std::string& pub) {
  writeBytes(path, pemOf(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + pub, "PUBLIC KEY"));
}

// Whether openssl accepts sig over message under pub (pure Ed25519).
inline bool opensslVerifies(const std::string& dir, const std::string& pub, const std::string& message,
                            const std::string& sig) {
  writePublicPem(dir + "/pub.pem", pub);
  writeBytes(dir + "/msg.bin", message);
  writeBytes(dir + "/sig.bin", sig);
  std::string cmd = "/usr/bin/openssl pkeyutl -verify -pubin -inkey " + dir + "/pub.pem -rawin -in " + dir +
                    "/msg.bin -sigfile " + dir + "/sig.bin >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// HMAC-SHA-256 of message under key, as openssl computes it, lower-case hex.
inline std::string opensslHmacHex(const std::string& dir, const std::string& key, const std::string& message) {
  writeBytes(dir + "/mac.bin", message);
  std::string cmd = "/usr/bin/openssl mac -digest SHA256 -macopt hexkey:" + platform::HexEncode(key) + " -in " +
                    dir + "/mac.bin HMAC > " + dir + "/mac.txt 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  std::string hex = kelttest::readText(dir + "/mac.txt");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace fleettest

#endif  // KELT_TESTS_FLEET_FLEET_FIXTURE_H_
