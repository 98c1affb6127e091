/*
 * Turns the scrambled marker texts back into plain ones and gives access to the generated rows
 * that hold them. deobf undoes base64 and then mixes with the label, while obf mixes first and
 * encodes last; exclusive or is its own inverse, so mix serves both directions. The rows are
 * copied once, on first use, and stay scrambled until a caller unscrambles them.
 */
#include "detect/markerobf.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "detect/markertables.inc"
#include "platform/base64.h"

namespace detect {

namespace {

int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict standard base64: length a multiple of four, "=" only as the last
// one or two characters, and unused low bits zero (as Go's strict decoder).
bool b64Decode(std::string_view in, std::string* out) {
  out->clear();
  if (in.size() % 4 != 0) return false;
  out->reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      // A "=" anywhere else falls through to b64Value, which refuses it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // data after padding
      v[k] = b64Value(c);
      if (v[k] < 0) return false;
    }
    uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // "TQ==" gives 0x4D0000 and decodes to the byte 0x4D; "TR==" gives 0x4D1000, whose leftover
    // bits are not zero, and is refused.
    if (pad == 2 && (w & 0xFFFF) != 0) return false;
    if (pad == 1 && (w & 0xFF) != 0) return false;
    out->push_back(char(w >> 16));
    if (pad < 2) out->push_back(char((w >> 8) & 0xFF));
    if (pad < 1) out->push_back(char(w & 0xFF));
  }
  return true;
}

void mix(std::string* s) {
  std::string_view label = scramblerLabel();
  // The label byte depends on the position, so a stored text can only be unscrambled from its own
  // start, not from a slice.
  for (size_t i = 0; i < s->size(); ++i) (*s)[i] = char((*s)[i] ^ label[i % label.size()]);
}

}  // namespace

std::string_view scramblerLabel() { return std::string_view(gen::kLabel, sizeof(gen::kLabel) - 1); }

std::string deobf(std::string_view stored) {
  std::string out;
  // An empty stored text also gives an empty result, so callers cannot tell it from a failed
  // decode.
  if (!b64Decode(stored, &out)) return {};
  mix(&out);
  return out;
}

std::string obf(std::string_view plain) {
  std::string s(plain);
  mix(&s);
  return platform::Base64Encode(s);
}

std::vector<std::string> deobfStr(const std::vector<std::string>& stored) {
  std::vector<std::string> out;
  out.reserve(stored.size());
  for (const std::string& s : stored) out.push_back(deobf(s));
  return out;
}

std::unordered_map<std::string, std::string> hiddenMap(const std::vector<std::string>& list) {
  std::unordered_map<std::string, std::string> out;
  // Only the keys are scrambled. When a key repeats, the later value wins.
  for (size_t i = 0; i + 1 < list.size(); i += 2) out[deobf(list[i])] = list[i + 1];
  return out;
}

platform::Regex hiddenRe(std::string_view stored, platform::Regex::Mode mode) {
  std::string plain = deobf(stored);
  platform::Regex re(plain, mode);
  if (!re.ok()) {
    std::fprintf(stderr, "kelt: a built-in pattern does not compile\n");
    std::abort();
  }
  return re;
}

const std::vector<storedRow>& storedRows() {
  static const std::vector<storedRow> rows = [] {
    std::vector<storedRow> out;
    for (const gen::Row& r : gen::kRows) {
      storedRow row{r.table, r.power, {}};
      // The texts of all rows share one flat array; first and count mark out a row's stretch of
      // it.
      for (int i = 0; i < r.count; ++i) row.stored.emplace_back(gen::kStored[r.first + i]);
      out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

// The pointers lead into the static vector of storedRows, which does not change once built. An
// unknown table name gives an empty list.
std::vector<const storedRow*> storedTable(std::string_view table) {
  std::vector<const storedRow*> out;
  for (const storedRow& r : storedRows())
    if (r.table == table) out.push_back(&r);
  return out;
}

}  // namespace detect
