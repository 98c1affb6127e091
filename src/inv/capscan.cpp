/*
 * Adds up the bytes handed to a scanner and reports no findings: its counts, caps and triggers
 * come back empty whatever was written. The free functions find nothing either, and the gating and
 * merging ones hand back their first list unchanged.
 */
#include "inv/capscan.h"

namespace inv {
// Defined ahead of the constructor because make_unique needs the complete type.
struct scanState {};
capScanner::capScanner() : st_(std::make_unique<scanState>()) {}
capScanner::~capScanner() = default;
capScanner::capScanner(capScanner&&) noexcept = default;
capScanner& capScanner::operator=(capScanner&&) noexcept = default;
size_t capScanner::Write(std::string_view chunk) { bytes += chunk.size(); return chunk.size(); }
void capScanner::finish() {}
std::map<std::string, int64_t> capScanner::counts() { return {}; }
std::vector<std::string> capScanner::caps() const { return {}; }
std::map<std::string, std::vector<std::string>> capScanner::triggers() const { return {}; }
bool capScanner::hasHidden(std::string_view) const { return false; }
void capScanner::useReferenceMatcher(bool) {}
std::vector<std::string> scanCaps(std::string_view) { return {}; }
bool looksLikePDF(std::string_view) { return false; }
std::vector<std::string> gateDocAutorun(const std::vector<std::string>& p, std::string_view) { return p; }
std::vector<std::string> mergeCaps(const std::vector<std::string>& a, const std::vector<std::string>&) { return a; }
const std::unordered_set<std::string>& countedCaps() { static std::unordered_set<std::string> s; return s; }
int countOverlap() { return -1; }
void setHiddenPathTest(pathTest) {}
}  // namespace inv
