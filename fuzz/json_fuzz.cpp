// Inventory files, seal files and every other JSON kelt reads come from
// disk and may be anything: parsing and decoding must fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inv/inventory.h"
#include "platform/json.h"
#include "store/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  platform::json::Valid(text);
  (void)platform::json::Parse(text);
  if (auto node = platform::json::ParseNode(text)) {
    platform::json::Writer w;
    platform::json::WriteNode(w, *node);
  }
  if (auto inv = inv::DecodeInventory(text)) (void)inv::EncodeInventory(*inv);
  if (auto seal = store::DecodeSeal(text)) (void)store::EncodeSeal(*seal);
  return 0;
}
