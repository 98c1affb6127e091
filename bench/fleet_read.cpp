// The fleet reader over a large fleet: makes a fleet folder of many
// machines with many signed lines each, then times Read over it and
// reports the lines checked per second and the peak memory.
//
//   fleet_read make <folder> [machines] [lines per machine]
//   fleet_read read <folder> [rounds]
#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fleet/endpoint.h"
#include "fleet/read.h"
#include "platform/base64.h"
#include "platform/crypto.h"

namespace {

int make(const std::string& folder, int machines, int lines) {
  auto team = fleet::NewTeam("bench").value();
  if (!fleet::PublishTeam(folder, team)) return 1;
  const platform::Time start = platform::NowUTC();
  for (int m = 0; m < machines; ++m) {
    const std::string priv = platform::ed25519::NewPrivateKey().value();
    fleet::Endpoint ep;
    ep.Team = team.ID;
    ep.ID = fmt::format("machine-{:04d}", m);
    ep.Name = fmt::format("build agent {}", m);
    ep.Pub = platform::Base64Encode(priv.substr(32));
    ep.Priv = platform::Base64Encode(priv);
    ep.Dest = folder;
    ep.Every.nanos = 6 * fleet::kHour;
    fleet::Line enrol;
    enrol.Kind = fleet::kEnroll;
    enrol.Name = ep.Name;
    enrol.When = start;
    enrol.Key = ep.Pub;
    enrol.Join = "a1b2c3d4e5f6:" + std::string(43, 'x');
    enrol.Every = ep.Every;
    if (!fleet::appendSigned(ep, enrol)) return 1;
    for (int i = 1; i < lines; ++i) {
      fleet::Line run;
      run.Kind = fleet::kRun;
      run.Name = ep.Name;
      run.Every = ep.Every;
      run.When = platform::Time{start.unix_nanos + int64_t(i) * 6 * fleet::kHour, 0};
      fleet::RunBody body{"/srv/app/releases/current", "quiet", 0, {}, {}, "0123456789abcdef", 0};
      if (i % 10 == 0) {
        body.Verdict = "gained";
        body.Files = 2;
        body.Exit = 1;
        body.Gained = {{"node_modules/left-pad/install.js", std::vector<std::string>{"fetch", "run-other"}},
                       {"bin/helper", std::vector<std::string>{"net-listen"}}};
      }
      run.Run = body;
      if (!fleet::appendSigned(ep, run)) return 1;
    }
  }
  return 0;
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int read(const std::string& folder, int rounds) {
  double best = 0;
  size_t lines = 0;
  for (int r = 0; r < rounds; ++r) {
    // Processor time, not wall time: `openssl speed` counts its own user
    // time, and on a shared machine wall time mostly measures the others.
    const double t0 = cpuSeconds();
    auto f = fleet::Read(folder, std::nullopt, platform::NowUTC());
    const double s = cpuSeconds() - t0;
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().message().c_str());
      return 1;
    }
    lines = 0;
    for (const auto& m : f->Machines) {
      lines += static_cast<size_t>(m.Runs) + 1;
      if (!m.Broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", m.ID.c_str(), m.Broken[0].c_str());
        return 1;
      }
    }
    best = std::max(best, static_cast<double>(lines) / s);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("lines %zu lines_per_second %.0f peak_kib %ld\n", lines, best, ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "make") {
    return make(argv[2], argc > 3 ? std::atoi(argv[3]) : 200, argc > 4 ? std::atoi(argv[4]) : 500);
  }
  if (argc >= 3 && std::string(argv[1]) == "read") return read(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
  std::fprintf(stderr, "usage: fleet_read make <folder> [machines] [lines] | read <folder> [rounds]\n");
  return 2;
}
