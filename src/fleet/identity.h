// The machine identity: a stable 32-hex-digit id for this machine, used as
// its fleet id when the enrolment names none.
#ifndef KELT_FLEET_IDENTITY_H_
#define KELT_FLEET_IDENTITY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// This machine's identity; never fails (the host name is the last source).
std::string Fingerprint();
// The machine's host name, trimmed; empty when it cannot be read.
std::string HostName();

// ---- shared by this library's files (and its tests)

// Runs a system tool with its arguments and gives its standard output, or
// nothing when it does not exist, cannot start, fails or overruns.
using ToolRunner = std::function<std::optional<std::string>(const std::string& tool,
                                                            const std::vector<std::string>& args)>;

// The raw id: the first machine-id file that holds something; else, where
// there are system tools to ask (run is set), the hardware id; else "host:"
// and the host name.
std::string rawMachineID(const ToolRunner* run);
// The Windows machine GUID from the registry (64-bit view first), else the
// hardware UUID; empty when neither answers. system_root is the SystemRoot
// variable's value. Linux has neither tool, so nothing calls this there.
std::string hardwareID(const ToolRunner& run, std::string_view system_root);
// The value of a "reg query ... /v MachineGuid" answer, or empty.
std::string registryValue(std::string_view output);
// The UUID of a "WMIC csproduct get uuid" answer, or empty: the heading and
// all-zero or all-F placeholders are passed over.
std::string csproductUUID(std::string_view output);
// The first 32 lower-case hex digits of the SHA-256 of raw.
std::string hashID(std::string_view raw);

// Test seams: the machine-id files read in place of the system's, and the
// host name (none meaning it cannot be read). Reset restores both.
void SetMachineIDFilesForTest(std::vector<std::string> files);
void SetHostNameForTest(std::optional<std::string> host);
void ResetIdentityForTest();

}  // namespace fleet

#endif  // KELT_FLEET_IDENTITY_H_
