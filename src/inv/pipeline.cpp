// The entry analysis pipeline: one read of each file or member through the
// digest and the analyses.
#include <algorithm>

#include "inv/inventory.h"
#include "platform/digest.h"

namespace inv {

namespace {
constexpr int64_t kMemberLimit = int64_t{512} << 20;  // bytes read of one member
}  // namespace

// A first form that hashes and sizes the member; the analyses join it.
Inventory::MemberRead Inventory::hashMember(platform::Reader& r, const std::string& name,
                                            const std::string& archive, uint32_t mode) {
  Entry e;
  e.Path = name;
  std::replace(e.Path.begin(), e.Path.end(), '\\', '/');
  e.Archive = archive;
  e.Mode = mode;
  platform::Hasher h;
  std::string head;
  MemberRead got;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    size_t take = *n;
    if (got.bytes + static_cast<int64_t>(take) > kMemberLimit) {
      take = static_cast<size_t>(kMemberLimit - got.bytes);
      got.cut = true;
    }
    if (head.size() < 8192) head.append(buf, std::min(take, 8192 - head.size()));
    h.Update(std::string_view(buf, take));
    got.bytes += static_cast<int64_t>(take);
    if (got.cut) break;
  }
  e.SHA256 = h.FinishHex();
  e.Size = got.bytes;
  e.Text = IsText(head);
  Entries.push_back(std::move(e));
  return got;
}

}  // namespace inv
