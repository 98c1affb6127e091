#include "detect/wordset.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "detect/textfind.h"

namespace detect {

struct wordSet::engine {
  hs_database_t* db = nullptr;
  // Which set this is, never given to another: a thread's scratch space
  // remembers the sets it was fitted to by it, where a freed database's
  // address may come back for another.
  uint64_t serial = 0;
  ~engine() { hs_free_database(db); }
};

namespace {

std::atomic<uint64_t> nextSerial{1};

// One scratch space per thread, fitted to each set's database the first
// time the thread uses it (Hyperscan grows it only when a database needs
// more, and a grown space still fits every database it fitted): asking
// Hyperscan again at every text costs as much as scanning a short one.
hs_scratch_t* scratchFor(const wordSet::engine& e) {
  struct holder {
    hs_scratch_t* s = nullptr;
    std::vector<uint64_t> fitted;
    ~holder() {
      if (s) hs_free_scratch(s);
    }
  };
  thread_local holder h;
  if (std::find(h.fitted.begin(), h.fitted.end(), e.serial) != h.fitted.end()) return h.s;
  if (hs_alloc_scratch(e.db, &h.s) != HS_SUCCESS) return nullptr;
  h.fitted.push_back(e.serial);
  return h.s;
}

struct placeSink {
  const std::vector<std::string>* words;
  std::vector<size_t> next;  // by word: where its next place may start
  std::vector<std::pair<size_t, size_t>>* out;
};

// Places come by where they end, so those of one word come in order.
int onPlace(unsigned id, unsigned long long, unsigned long long to, unsigned, void* ctx) {
  placeSink& s = *static_cast<placeSink*>(ctx);
  const size_t len = (*s.words)[id].size();
  const size_t at = static_cast<size_t>(to) - len;
  if (at >= s.next[id]) {
    s.out->emplace_back(at, id);
    s.next[id] = at + len;
  }
  return 0;
}

int onAny(unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
  *static_cast<bool*>(ctx) = true;
  return 1;  // one is enough
}

}  // namespace

wordSet::wordSet(std::initializer_list<std::string_view> words) : words_(words.begin(), words.end()) {}

wordSet::~wordSet() = default;

const wordSet::engine* wordSet::built() const {
  std::call_once(once_, [this] {
    if (words_.empty() || hs_valid_platform() != HS_SUCCESS) return;
    std::vector<const char*> texts;
    std::vector<size_t> lens;
    std::vector<unsigned> ids, flags(words_.size(), 0);
    for (size_t i = 0; i < words_.size(); ++i) {
      if (words_[i].empty()) return;
      texts.push_back(words_[i].data());
      lens.push_back(words_[i].size());
      ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* err = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lens.data(),
                             static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
      hs_free_compile_error(err);
      return;
    }
    engine_ = std::make_unique<engine>();
    engine_->db = db;
    engine_->serial = nextSerial.fetch_add(1);
  });
  return engine_.get();
}

std::vector<std::pair<size_t, size_t>> wordSet::places(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  const engine* e = built();
  if (e && text.size() <= 0xffffffffu) {
    if (hs_scratch_t* scratch = scratchFor(*e)) {
      placeSink sink{&words_, std::vector<size_t>(words_.size(), 0), &out};
      if (hs_scan(e->db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, onPlace, &sink) ==
          HS_SUCCESS)
        return out;
      out.clear();
    }
  }
  for (size_t w = 0; w < words_.size(); ++w)
    for (size_t at = findText(text, words_[w]); at != std::string_view::npos;
         at = findText(text, words_[w], at + words_[w].size()))
      out.emplace_back(at, w);
  return out;
}

bool wordSet::holdsAny(std::string_view text) const {
  const engine* e = built();
  if (e && text.size() <= 0xffffffffu) {
    if (hs_scratch_t* scratch = scratchFor(*e)) {
      bool found = false;
      const hs_error_t got = hs_scan(e->db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, onAny, &found);
      if (got == HS_SUCCESS || got == HS_SCAN_TERMINATED) return found;
    }
  }
  for (const std::string& w : words_)
    if (holdsText(text, w)) return true;
  return false;
}

}  // namespace detect
