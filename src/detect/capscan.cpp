#include "detect/capscan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <hs/hs.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/caps.h"
#include "detect/markerobf.h"
#include "detect/mininghash.h"
#include "inv/watch.h"
#include "platform/cursor.h"
#include "platform/digest.h"
#include "platform/screen.h"

namespace detect {

namespace {

// How far a test may look around the occurrence that anchors it. Every
// window of at most 641 bytes lies wholly inside one buffer (the kept tail
// plus the chunk that holds its last byte), so bounding the tests this way is
// what makes the results the same for every chunking. The bounds are far
// beyond anything a real command line needs.
constexpr size_t kLookAhead = 520;
constexpr size_t kLookBack = 118;

bool wordChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

bool blank(int c) { return c == ' ' || c == '\t'; }

// The bytes that end a shell word, and the same as a table: the rules
// test them at every byte of the words they read.
constexpr std::string_view kDelimiterBytes = "\t\n\r \"&'();<>`|";
constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : kDelimiterBytes) t[c] = true;
  return t;
}();

bool delimiter(int c) { return c >= 0 && c < 256 && kDelimiters[static_cast<size_t>(c)]; }

// The end of the word that starts at pos: its first delimiter before end,
// or end. After a pipe sign in a compiled file a word runs on for hundreds
// of bytes, so sixteen are tested together.
size_t wordEnd(const unsigned char* b, size_t pos, size_t end) {
#if defined(__SSE2__)
  for (; pos + 16 <= end; pos += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos));
    __m128i hit = _mm_setzero_si128();
    for (unsigned char c : kDelimiterBytes)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (pos < end && !delimiter(b[pos])) ++pos;
  return pos;
}

constexpr std::string_view kInterpreters[] = {"python3", "python", "bash", "fish", "dash", "zsh", "sh"};
constexpr std::string_view kCommandPrefixes[] = {"sudo", "env", "command", "nohup", "exec"};
constexpr std::string_view kDownloaders[] = {"curl", "wget"};
constexpr std::string_view kDownloadPrefixes[] = {"sudo", "env"};

template <size_t N>
bool among(std::string_view w, const std::string_view (&list)[N]) {
  for (std::string_view x : list)
    if (w == x) return true;
  return false;
}

// ---------------------------------------------------------------- automaton

// One occurrence of a needle: where it ends (one past its last byte) and
// which needle it is.
struct needleHit {
  uint32_t end;
  uint32_t needle;
};

// The screen's pieces (platform/screen.h) found in one content, when the
// scan looks for them too: a text's bytes then pass through Hyperscan once
// for the markers and the screen alike.
struct pieceRoom {
  bool ok = true;      // every buffer so far was scanned for them
  bool begun = false;  // some buffer was
  std::vector<uint32_t> found;
  std::vector<uint8_t> seen;  // by piece id
};

// A multi-pattern automaton (Aho-Corasick) over byte classes: one pass over
// a buffer reports every occurrence of every needle, overlapping ones
// included, by needle tag and start position, in the automaton's order: by
// end position, then longest needle first, then in the order the needles
// were added. Where the machine has what Hyperscan needs, a Hyperscan
// literal database over the same needles finds the occurrences instead,
// several times faster on text (its filters skip most bytes without a table
// walk), and they are handed on in that same order.
class automaton {
 public:
  // A needle added twice with the same tag is kept once: its occurrences
  // would only be reported twice over.
  void add(std::string_view needle, uint32_t tag) {
    std::string key(reinterpret_cast<const char*>(&tag), sizeof tag);
    key += needle;
    if (!added_.insert(std::move(key)).second) return;
    needles_.push_back({std::string(needle), tag});
  }

  // Which engine scan() uses; the results are the same for each. fastNow
  // is fast with the database built at once (for tests); needlesNow the
  // same without the joint database, as while that one is still being
  // built (for tests).
  enum class engine { fast, fastNow, needlesNow, table, reference };

  // The table is built on its first use: where the database made with the
  // program serves (adopt), a run never needs it, and building it costs
  // about as much processor time as a small target's whole scan.
  void buildTable() const {
    // Byte classes: every byte that occurs in a needle gets its own class.
    std::fill(std::begin(cls_), std::end(cls_), 0);
    classes_ = 1;
    for (const auto& n : needles_)
      for (unsigned char c : n.text)
        if (cls_[c] == 0) cls_[c] = static_cast<uint8_t>(classes_++);
    // The trie.
    std::vector<std::vector<uint32_t>> next(1, std::vector<uint32_t>(classes_, 0));
    std::vector<std::vector<uint32_t>> outs(1);
    for (const auto& n : needles_) {
      uint32_t s = 0;
      for (unsigned char c : n.text) {
        uint32_t& t = next[s][cls_[c]];
        if (t == 0) {
          t = static_cast<uint32_t>(next.size());
          next.emplace_back(classes_, 0);
          outs.emplace_back();
        }
        s = t;
      }
      outs[s].push_back(static_cast<uint32_t>(&n - needles_.data()));
    }
    // Breadth-first: failure links folded into a full transition table.
    size_t states = next.size();
    std::vector<uint32_t> fail(states, 0), order;
    order.reserve(states);
    for (size_t c = 0; c < classes_; ++c) {
      uint32_t t = next[0][c];
      if (t) {
        fail[t] = 0;
        order.push_back(t);
      }
    }
    for (size_t qi = 0; qi < order.size(); ++qi) {
      uint32_t s = order[qi];
      for (uint32_t o : outs[fail[s]]) outs[s].push_back(o);
      for (size_t c = 0; c < classes_; ++c) {
        uint32_t t = next[s][c];
        if (t) {
          fail[t] = next[fail[s]][c];
          order.push_back(t);
        } else {
          next[s][c] = next[fail[s]][c];
        }
      }
    }
    // Transitions hold the next state premultiplied by the class count, so
    // the inner loop needs no multiplication, and the top bit says that the
    // state reports occurrences.
    outBegin_.assign(states + 1, 0);
    out_.clear();
    for (size_t st = 0; st < states; ++st) {
      outBegin_[st] = static_cast<uint32_t>(out_.size());
      for (uint32_t o : outs[st]) out_.push_back(o);
    }
    outBegin_[states] = static_cast<uint32_t>(out_.size());
    delta_.assign(states * classes_, 0);
    for (size_t st = 0; st < states; ++st)
      for (size_t c = 0; c < classes_; ++c) {
        uint32_t t = next[st][c];
        uint32_t v = static_cast<uint32_t>(t * classes_);
        if (outBegin_[t] != outBegin_[t + 1]) v |= kReports;
        delta_[st * classes_ + c] = v;
      }
    magic_ = ((uint64_t{1} << 40) + classes_ - 1) / classes_;
    maxLen_ = 0;
    for (const auto& n : needles_) maxLen_ = std::max(maxLen_, n.text.size());
  }

  // Calls f(tag, start) for every occurrence, found by the given engine
  // (fast falls back to the table until Hyperscan is there, and for good
  // where it cannot be); hits is room the caller keeps between calls.
  // When pieces is given, the screen's pieces are looked for in the same
  // pass where the joint database is there from a content's first buffer
  // on; otherwise pieces is marked as not found in all of the content.
  // Pieces are told only when every buffer of the content went through the
  // joint database: a buffer that the needles' own database (or the table)
  // scanned, because the joint one was not there yet, leaves them untold,
  // even when a later buffer finds the joint one there.
  template <class F>
  void scan(std::string_view b, engine e, std::vector<needleHit>& hits, F&& f, pieceRoom* pieces = nullptr) const {
    bool joint = false, fast = false;
    if (e == engine::fast || e == engine::fastNow)
      joint = pieces && pieces->ok && scanJoint(b, hits, *pieces, e == engine::fastNow);
    if (pieces && !joint) pieces->ok = false;
    fast = joint;
    if (!fast && e != engine::reference && e != engine::table) fast = scanFast(b, hits, e != engine::fast);
    if (e == engine::reference) return scanReference(b, f);
    if (fast) {
      for (const needleHit& h : hits) {
        const needle& nd = needles_[h.needle];
        f(nd.tag, h.end - nd.text.size());
      }
      return;
    }
    scanTable(b, f);
  }

  // Calls f(tag, start) for every occurrence. Four runs over the four
  // quarters of the buffer go side by side, which raises the throughput of
  // the table walk; each but the first starts early enough to see every
  // occurrence that ends in its quarter, and reports only those.
  template <class F>
  void scanTable(std::string_view b, F&& f) const {
    std::call_once(*tableOnce_, [this] { buildTable(); });
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
    size_t n = b.size();
    const uint32_t* delta = delta_.data();
    auto report = [&](uint32_t v, size_t i) {
      uint32_t st = static_cast<uint32_t>((uint64_t{v & ~kReports} * magic_) >> 40);
      for (uint32_t k = outBegin_[st]; k < outBegin_[st + 1]; ++k) {
        const needle& nd = needles_[out_[k]];
        f(nd.tag, i + 1 - nd.text.size());
      }
    };
    constexpr size_t kWays = 4;
    if (n < kWays * 8 * (maxLen_ + 1)) {
      uint32_t s = 0;
      for (size_t i = 0; i < n; ++i) {
        uint32_t v = delta[s + cls_[p[i]]];
        s = v & ~kReports;
        if (v & kReports) report(v, i);
      }
      return;
    }
    // Way w owns the occurrences that end in [own[w], own[w+1]); it starts
    // reading early enough to have seen all of such an occurrence.
    size_t own[kWays + 1], pos[kWays];
    uint32_t st[kWays];
    for (size_t w = 0; w <= kWays; ++w) own[w] = n * w / kWays;
    for (size_t w = 0; w < kWays; ++w) {
      pos[w] = w == 0 ? 0 : own[w] - (maxLen_ - 1);
      st[w] = 0;
    }
    size_t common = own[1] - pos[0];
    for (size_t w = 1; w < kWays; ++w) common = std::min(common, own[w + 1] - pos[w]);
    for (size_t k = 0; k < common; ++k) {
      uint32_t v[kWays];
      uint32_t any = 0;
      for (size_t w = 0; w < kWays; ++w) {
        v[w] = delta[st[w] + cls_[p[pos[w] + k]]];
        st[w] = v[w] & ~kReports;
        any |= v[w];
      }
      if (any & kReports)
        for (size_t w = 0; w < kWays; ++w)
          if ((v[w] & kReports) && pos[w] + k >= own[w]) report(v[w], pos[w] + k);
    }
    for (size_t w = 0; w < kWays; ++w) {
      uint32_t s = st[w];
      for (size_t i = pos[w] + common; i < own[w + 1]; ++i) {
        uint32_t v = delta[s + cls_[p[i]]];
        s = v & ~kReports;
        if ((v & kReports) && i >= own[w]) report(v, i);
      }
    }
  }

  // The same occurrences found by plain searches, one needle at a time.
  template <class F>
  void scanReference(std::string_view b, F&& f) const {
    struct hit {
      size_t end, order;
      uint32_t tag;
      size_t start;
    };
    std::vector<hit> hits;
    for (size_t k = 0; k < needles_.size(); ++k) {
      const needle& nd = needles_[k];
      size_t from = 0;
      while (true) {
        size_t at = b.find(nd.text, from);
        if (at == std::string_view::npos) break;
        hits.push_back({at + nd.text.size(), k, nd.tag, at});
        from = at + 1;
      }
    }
    std::sort(hits.begin(), hits.end(),
              [](const hit& a, const hit& b) { return a.end != b.end ? a.end < b.end : a.order < b.order; });
    for (const hit& h : hits) f(h.tag, h.start);
  }

  size_t states() const {
    std::call_once(*tableOnce_, [this] { buildTable(); });
    return outBegin_.size() - 1;
  }

 private:
  static constexpr uint32_t kReports = 0x80000000u;
  struct needle {
    std::string text;
    uint32_t tag;
  };

  // The Hyperscan side. Building its database costs a good part of a
  // second, more than a small target takes to scan, so it is built only
  // once this many bytes have been scanned in the process, by the scan that
  // crosses the mark; every other scan goes on with the table meanwhile.
  static constexpr uint64_t kFastAfter = 32u << 20;

  struct freeDatabase {
    void operator()(hs_database_t* d) const { hs_free_database(d); }
  };
  struct freeScratch {
    void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
  };
  struct hsEngine {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::unique_ptr<hs_database_t, freeDatabase> db;  // id = needle index, then piece index
    std::unique_ptr<hs_scratch_t, freeScratch> proto;
  };
  struct fastEngine : hsEngine {
    std::atomic<uint64_t> scanned{0};
  };
  // The databases made with the program (adopt): the needles, then the
  // screen's pieces of the process that made it, and the needles alone.
  // The first serves as the joint one once this process's screen holds no
  // piece the maker's lacked; the second serves as the needles' database
  // from the start (scanning for the pieces too would take longer where
  // they are not wanted: in bytes that are no text, or too long to screen).
  struct prebuiltEngine : hsEngine {
    std::unique_ptr<hs_database_t, freeDatabase> needlesDb;
    std::unique_ptr<hs_scratch_t, freeScratch> needlesProto;
    std::vector<std::string> pieces;  // the maker's, by id less the needles
    std::once_flag mapOnce;
    std::atomic<bool> mapped{false};
    // The maker's piece i stands for this process's pieces
    // mapIds[mapBegin[i]] up to mapIds[mapBegin[i + 1]].
    std::vector<uint32_t> mapBegin, mapIds;
  };

  // A database of the needles and, after them, the given pieces, or null
  // when it cannot be built here.
  hs_database_t* compile(const std::vector<std::string>& pieces) const {
    std::vector<const char*> texts;
    std::vector<size_t> lens;
    std::vector<unsigned> ids, flags;
    for (size_t i = 0; i < needles_.size(); ++i) {
      texts.push_back(needles_[i].text.data());
      lens.push_back(needles_[i].text.size());
      ids.push_back(static_cast<unsigned>(i));
      flags.push_back(0);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      texts.push_back(pieces[i].data());
      lens.push_back(pieces[i].size());
      ids.push_back(static_cast<unsigned>(needles_.size() + i));
      flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
    }
    if (needles_.empty() || hs_valid_platform() != HS_SUCCESS) return nullptr;
    hs_compile_error_t* err = nullptr;
    hs_database_t* db = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lens.data(), static_cast<unsigned>(texts.size()),
                             HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
      hs_free_compile_error(err);
      return nullptr;
    }
    return db;
  }

  // Builds a database of the needles and, after them, the given pieces
  // (without regard to case, each reported once per scan), unless the
  // processor lacks what Hyperscan needs or it cannot be built (the table
  // then serves for good).
  void buildEngine(hsEngine& fe, const std::vector<std::string>& pieces) const {
    hs_database_t* db = compile(pieces);
    hs_scratch_t* proto = nullptr;
    if (!db) {
      fe.failed.store(true, std::memory_order_release);
      return;
    }
    if (hs_alloc_scratch(db, &proto) != HS_SUCCESS) {
      hs_free_database(db);
      fe.failed.store(true, std::memory_order_release);
      return;
    }
    fe.db.reset(db);
    fe.proto.reset(proto);
    fe.ready.store(true, std::memory_order_release);
  }

  void buildFast() const { buildEngine(*fast_, {}); }

  // Whether the database is there; builds it when the mark is crossed (or
  // at once when now is set, waiting for a build under way).
  bool fastReady(size_t bytes, bool now) const {
    fastEngine& fe = *fast_;
    if (fe.ready.load(std::memory_order_acquire)) return true;
    if (fe.failed.load(std::memory_order_acquire)) return false;
    if (!now && fe.scanned.fetch_add(bytes, std::memory_order_relaxed) + bytes < kFastAfter) return false;
    if (!fe.claimed.exchange(true, std::memory_order_acq_rel)) {
      buildFast();
    } else if (now) {
      while (!fe.ready.load(std::memory_order_acquire) && !fe.failed.load(std::memory_order_acquire))
        std::this_thread::yield();
    }
    return fe.ready.load(std::memory_order_acquire);
  }

  // Whether the joint database of the needles and the screen's pieces is
  // there. It is built after the needles' own (so only by a walk that
  // scans much) and once the screen is (its pieces are fixed from then
  // on), or at once when now is set, waiting for a build under way.
  bool jointReady(bool now) const {
    hsEngine& je = *joint_;
    if (je.ready.load(std::memory_order_acquire)) return true;
    if (je.failed.load(std::memory_order_acquire)) return false;
    if (!fast_->ready.load(std::memory_order_acquire)) return false;
    const std::vector<std::string>& pieces = platform::screen::Pieces();
    if (pieces.empty()) return false;
    if (!je.claimed.exchange(true, std::memory_order_acq_rel)) {
      // A piece longer than the kept tail could straddle two buffers
      // unseen: the screen then scans for itself.
      if (std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.size() > kTailSize + 1; }))
        je.failed.store(true, std::memory_order_release);
      else
        buildEngine(je, pieces);
    } else if (now) {
      while (!je.ready.load(std::memory_order_acquire) && !je.failed.load(std::memory_order_acquire))
        std::this_thread::yield();
    }
    return je.ready.load(std::memory_order_acquire);
  }

  // One scratch space per thread and database, cloned from the database's own.
  enum class db { needles, joint, prebuilt, prebuiltNeedles };
  static hs_scratch_t* threadScratch(const hsEngine& e, db which) {
    struct holder {
      hs_scratch_t* s = nullptr;
      ~holder() {
        if (s) hs_free_scratch(s);
      }
    };
    thread_local holder h[4];
    hs_scratch_t*& s = h[static_cast<int>(which)].s;
    hs_scratch_t* proto = which == db::prebuiltNeedles ? static_cast<const prebuiltEngine&>(e).needlesProto.get()
                                                       : e.proto.get();
    if (!s && hs_clone_scratch(proto, &s) != HS_SUCCESS) s = nullptr;
    return s;
  }

  static int onHit(unsigned id, unsigned long long, unsigned long long to, unsigned, void* ctx) {
    static_cast<std::vector<needleHit>*>(ctx)->push_back({static_cast<uint32_t>(to), id});
    return 0;
  }

  struct jointSink {
    std::vector<needleHit>* hits;
    uint32_t needles;
    pieceRoom* pieces;  // null: the pieces are not wanted
    // The maker's piece ids to this process's (prebuiltEngine); null: the same.
    const std::vector<uint32_t>* mapBegin = nullptr;
    const std::vector<uint32_t>* mapIds = nullptr;
  };

  static void sawPiece(pieceRoom& room, uint32_t piece) {
    if (piece < room.seen.size() && !room.seen[piece]) {
      room.seen[piece] = 1;
      room.found.push_back(piece);
    }
  }

  static int onJointHit(unsigned id, unsigned long long, unsigned long long to, unsigned, void* ctx) {
    jointSink& s = *static_cast<jointSink*>(ctx);
    if (id < s.needles) {
      s.hits->push_back({static_cast<uint32_t>(to), id});
      return 0;
    }
    if (!s.pieces) return 0;
    const uint32_t piece = id - s.needles;
    if (!s.mapBegin) {
      sawPiece(*s.pieces, piece);
      return 0;
    }
    if (piece + 1 >= s.mapBegin->size()) return 0;
    for (uint32_t k = (*s.mapBegin)[piece]; k < (*s.mapBegin)[piece + 1]; ++k) sawPiece(*s.pieces, (*s.mapIds)[k]);
    return 0;
  }

  // Puts hits in the automaton's order.
  void order(std::vector<needleHit>& hits) const {
    auto before = [this](const needleHit& x, const needleHit& y) {
      if (x.end != y.end) return x.end < y.end;
      size_t lx = needles_[x.needle].text.size(), ly = needles_[y.needle].text.size();
      if (lx != ly) return lx > ly;
      return x.needle < y.needle;
    };
    if (!std::is_sorted(hits.begin(), hits.end(), before)) std::sort(hits.begin(), hits.end(), before);
  }

  // The occurrences in b in the automaton's order; false when the fast
  // engine is not there (yet) or failed (hits then means nothing).
  bool scanFast(std::string_view b, std::vector<needleHit>& hits, bool now) const {
    hits.clear();
    if (b.size() > 0xffffffffu) return false;
    const hs_database_t* d = nullptr;
    hs_scratch_t* scratch = nullptr;
    if (prebuilt_->ready.load(std::memory_order_acquire)) {
      d = prebuilt_->needlesDb.get();
      scratch = threadScratch(*prebuilt_, db::prebuiltNeedles);
    } else {
      if (!fastReady(b.size(), now)) return false;
      d = fast_->db.get();
      scratch = threadScratch(*fast_, db::needles);
    }
    if (!scratch) return false;
    if (hs_scan(d, b.data(), static_cast<unsigned>(b.size()), 0, scratch, onHit, &hits) != HS_SUCCESS) return false;
    order(hits);
    return true;
  }

  // The same through the joint database, adding the pieces found in b to
  // pieces; false when it is not there, or was not from the content's first
  // buffer on.
  bool scanJoint(std::string_view b, std::vector<needleHit>& hits, pieceRoom& pieces, bool now) const {
    hits.clear();
    if (b.size() > 0xffffffffu) return false;
    const bool prebuilt = prebuiltJoint();
    if (!prebuilt && ((now && !fastReady(b.size(), true)) || !jointReady(now))) return false;
    if (!pieces.begun) {
      pieces.begun = true;
      pieces.seen.assign(platform::screen::Pieces().size(), 0);
    }
    if (prebuilt) return scanPrebuilt(b, hits, &pieces);
    hs_scratch_t* scratch = threadScratch(*joint_, db::joint);
    if (!scratch) return false;
    jointSink sink{&hits, static_cast<uint32_t>(needles_.size()), &pieces};
    if (hs_scan(joint_->db.get(), b.data(), static_cast<unsigned>(b.size()), 0, scratch, onJointHit, &sink) !=
        HS_SUCCESS)
      return false;
    order(hits);
    return true;
  }

  // Whether the prebuilt database serves as the joint one: decided once,
  // when this process's screen is there, by whether each of its pieces is
  // one of the maker's (the same text is found the same way there).
  bool prebuiltJoint() const {
    prebuiltEngine& pe = *prebuilt_;
    if (!pe.ready.load(std::memory_order_acquire)) return false;
    const std::vector<std::string>& pieces = platform::screen::Pieces();
    if (pieces.empty()) return false;
    std::call_once(pe.mapOnce, [&] {
      // As for the joint database: a piece longer than the kept tail
      // could straddle two buffers unseen.
      if (std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.size() > kTailSize + 1; }))
        return;
      std::unordered_map<std::string_view, std::vector<uint32_t>> ours;
      for (size_t i = 0; i < pieces.size(); ++i) ours[pieces[i]].push_back(static_cast<uint32_t>(i));
      size_t covered = 0;
      pe.mapBegin.assign(1, 0);
      for (const std::string& p : pe.pieces) {
        if (auto it = ours.find(p); it != ours.end()) {
          pe.mapIds.insert(pe.mapIds.end(), it->second.begin(), it->second.end());
          covered += it->second.size();
          ours.erase(it);
        }
        pe.mapBegin.push_back(static_cast<uint32_t>(pe.mapIds.size()));
      }
      pe.mapped.store(covered == pieces.size(), std::memory_order_release);
    });
    return pe.mapped.load(std::memory_order_acquire);
  }

  // The occurrences in b through the prebuilt database, in the automaton's
  // order, adding the pieces found to pieces when given.
  bool scanPrebuilt(std::string_view b, std::vector<needleHit>& hits, pieceRoom* pieces) const {
    hs_scratch_t* scratch = threadScratch(*prebuilt_, db::prebuilt);
    if (!scratch) return false;
    jointSink sink{&hits, static_cast<uint32_t>(needles_.size()), pieces, &prebuilt_->mapBegin, &prebuilt_->mapIds};
    if (hs_scan(prebuilt_->db.get(), b.data(), static_cast<unsigned>(b.size()), 0, scratch, onJointHit, &sink) !=
        HS_SUCCESS)
      return false;
    order(hits);
    return true;
  }

 public:
  // The needles' and the screen's pieces' database as bytes another
  // process of this same build can adopt; empty when it cannot be made.
  // The screen must be built.
  std::string serialize() const {
    const std::vector<std::string>& pieces = platform::screen::Pieces();
    if (pieces.empty()) return {};
    std::string databases;
    for (const std::vector<std::string>* with : {&pieces, static_cast<const std::vector<std::string>*>(nullptr)}) {
      hs_database_t* d = compile(with ? *with : std::vector<std::string>{});
      if (!d) return {};
      char* bytes = nullptr;
      size_t len = 0;
      const bool ok = hs_serialize_database(d, &bytes, &len) == HS_SUCCESS;
      hs_free_database(d);
      if (!ok) return {};
      platform::AppendLE(databases, len, 8);
      databases.append(bytes, len);
      free(bytes);
    }
    std::string body;
    platform::AppendLE(body, needles_.size(), 4);
    for (const needle& n : needles_) {
      platform::AppendLE(body, n.tag, 4);
      platform::AppendLE(body, n.text.size(), 4);
      body += n.text;
    }
    platform::AppendLE(body, pieces.size(), 4);
    for (const std::string& p : pieces) {
      platform::AppendLE(body, p.size(), 4);
      body += p;
    }
    body += databases;
    // Hyperscan checks a database's header, not its bytecode: the sum in
    // front of the body tells bytes that were bent on the way.
    return platform::SummedBytes(kMadeMagic, body);
  }

  // Takes a database serialize() made, when it holds exactly these needles
  // and Hyperscan can run it here; false otherwise (nothing changes then).
  // Call before any scan.
  bool adopt(std::string_view made) const {
    prebuiltEngine& pe = *prebuilt_;
    if (pe.ready.load()) return false;
    const std::optional<std::string_view> body = platform::SummedBody(made, kMadeMagic);
    if (!body) return false;
    std::vector<std::string> pieces;
    std::string_view bytes, needlesBytes;
    try {
      platform::Cursor c(*body);
      if (c.U32LE() != needles_.size()) return false;
      for (const needle& n : needles_)
        if (c.U32LE() != n.tag || c.Bytes(c.U32LE()) != n.text) return false;
      const uint32_t count = c.U32LE();
      if (count > c.remaining()) return false;
      for (uint32_t i = 0; i < count; ++i) pieces.emplace_back(c.Bytes(c.U32LE()));
      bytes = c.Bytes(c.U64LE());
      needlesBytes = c.Bytes(c.U64LE());
      if (!c.empty()) return false;
    } catch (const platform::ParserFault&) {
      return false;
    }
    if (hs_valid_platform() != HS_SUCCESS) return false;
    std::unique_ptr<hs_database_t, freeDatabase> dbs[2];
    std::unique_ptr<hs_scratch_t, freeScratch> protos[2];
    for (int k = 0; k < 2; ++k) {
      const std::string_view b = k == 0 ? bytes : needlesBytes;
      hs_database_t* d = nullptr;
      if (hs_deserialize_database(b.data(), b.size(), &d) != HS_SUCCESS) return false;
      dbs[k].reset(d);
      hs_scratch_t* proto = nullptr;
      if (hs_alloc_scratch(d, &proto) != HS_SUCCESS) return false;
      protos[k].reset(proto);
    }
    pe.db = std::move(dbs[0]);
    pe.proto = std::move(protos[0]);
    pe.needlesDb = std::move(dbs[1]);
    pe.needlesProto = std::move(protos[1]);
    pe.pieces = std::move(pieces);
    pe.ready.store(true, std::memory_order_release);
    return true;
  }

 private:
  static constexpr std::string_view kMadeMagic = "kelt marker database 3\n";

  std::unique_ptr<fastEngine> fast_ = std::make_unique<fastEngine>();
  std::unique_ptr<hsEngine> joint_ = std::make_unique<hsEngine>();
  std::vector<needle> needles_;
  std::unordered_set<std::string> added_;  // each needle's tag and text, as add() kept them
  // The table, built once on first use.
  std::unique_ptr<std::once_flag> tableOnce_ = std::make_unique<std::once_flag>();
  mutable uint8_t cls_[256];
  mutable size_t classes_ = 1;
  mutable std::vector<uint32_t> delta_;
  mutable std::vector<uint32_t> outBegin_;
  mutable std::vector<uint32_t> out_;
  mutable uint64_t magic_ = 0;
  mutable size_t maxLen_ = 0;
  std::unique_ptr<prebuiltEngine> prebuilt_ = std::make_unique<prebuiltEngine>();
};

// ---------------------------------------------------------------- compiled tables

enum class markerKind : uint8_t { plain, cmd, wordEnd, flag };

struct markerInfo {
  std::string text, wide;
  int row = 0;
  int index = 0;
  markerKind kind = markerKind::plain;
  bool boundary = false, dot = false;
  int paren = -1;  // index of the first "(" or -1
  bool counted = false;
};

// Needle tags: marker m has tags 4m (plain form), 4m+1 (UTF-16LE form) and
// 4m+2 (the part before its first "(", for gap-tolerant matching); the rule
// anchors follow all markers.
enum : uint32_t { kFormPlain = 0, kFormWide = 1, kFormPrefix = 2 };

struct compiledTables {
  std::vector<markerInfo> markers;
  std::vector<std::string> rowNames;
  std::vector<bool> rowCounted;
  // Per row, the marker id of each of its markers by index (-1 for an
  // empty one), so that a row's winner is found without a pass over all.
  std::vector<std::vector<int>> rowMarkers;
  int rowShellPipe = -1, rowExec = -1, rowDecodeRun = -1, rowMining = -1;
  uint32_t tagDashC = 0, tagFunction = 0, tagIex = 0, tagMining = 0, tagScheme = 0;
  std::vector<std::pair<size_t, std::vector<uint64_t>>> miningByLength;
  automaton ac;
};

std::string wideForm(std::string_view s) {
  std::string w;
  w.reserve(s.size() * 2);
  for (char c : s) {
    w.push_back(c);
    w.push_back('\0');
  }
  return w;
}

const compiledTables& tables() {
  static const compiledTables t = [] {
    compiledTables c;
    const auto& rules = capRules();
    const auto& counted = countedCaps();
    for (size_t r = 0; r < rules.size(); ++r) {
      c.rowNames.push_back(rules[r].name);
      c.rowCounted.push_back(counted.count(rules[r].name) > 0);
      c.rowMarkers.emplace_back(rules[r].markers.size(), -1);
      if (rules[r].name == "shell-pipe") c.rowShellPipe = static_cast<int>(r);
      if (rules[r].name == "exec") c.rowExec = static_cast<int>(r);
      if (rules[r].name == "decode-run") c.rowDecodeRun = static_cast<int>(r);
      if (rules[r].name == "mining") c.rowMining = static_cast<int>(r);
      for (size_t k = 0; k < rules[r].markers.size(); ++k) {
        const std::string& m = rules[r].markers[k];
        if (m.empty()) continue;  // an empty marker would be present everywhere
        markerInfo mi;
        mi.text = m;
        mi.wide = wideForm(m);
        mi.row = static_cast<int>(r);
        mi.index = static_cast<int>(k);
        if (cmdMarkers().count(m)) mi.kind = markerKind::cmd;
        else if (wordEndMarkers().count(m)) mi.kind = markerKind::wordEnd;
        else if (flagMarkers().count(m)) mi.kind = markerKind::flag;
        mi.boundary = isBoundaryMarker(m);
        mi.dot = dotMarkers().count(m) > 0;
        size_t p = m.find('(');
        mi.paren = p == std::string::npos ? -1 : static_cast<int>(p);
        mi.counted = c.rowCounted.back();
        c.rowMarkers.back()[k] = static_cast<int>(c.markers.size());
        c.markers.push_back(std::move(mi));
      }
    }
    for (size_t i = 0; i < c.markers.size(); ++i) {
      const markerInfo& mi = c.markers[i];
      uint32_t base = static_cast<uint32_t>(i) * 4;
      c.ac.add(mi.text, base + kFormPlain);
      if (mi.kind != markerKind::cmd) c.ac.add(mi.wide, base + kFormWide);
      if (mi.kind == markerKind::plain && mi.paren >= 2)
        c.ac.add(std::string_view(mi.text).substr(0, static_cast<size_t>(mi.paren)), base + kFormPrefix);
    }
    uint32_t next = static_cast<uint32_t>(c.markers.size()) * 4;
    c.tagDashC = next++;
    c.tagFunction = next++;
    c.tagIex = next++;
    c.tagMining = next++;
    c.tagScheme = next++;
    for (const miningSignature& sig : miningSignatures()) {
      if (sig.n == 0) continue;
      auto it = std::find_if(c.miningByLength.begin(), c.miningByLength.end(),
                             [&](const auto& g) { return g.first == sig.n; });
      if (it == c.miningByLength.end()) {
        c.miningByLength.push_back({sig.n, {}});
        it = c.miningByLength.end() - 1;
      }
      it->second.push_back(sig.h);
    }
    std::sort(c.miningByLength.begin(), c.miningByLength.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const storedRow* r : storedTable("miningPrefixes"))
      for (const std::string& p : deobfStr(r->stored))
        if (!p.empty()) c.ac.add(p, c.tagMining);
    // Every host follows "://" or its UTF-16LE form: a buffer that holds
    // neither has none, and its hosts need not be looked for.
    c.ac.add("://", c.tagScheme);
    c.ac.add(wideForm("://"), c.tagScheme);
    c.ac.add("-c", c.tagDashC);
    c.ac.add("Function", c.tagFunction);
    for (int v = 0; v < 8; ++v) {
      std::string w = "iex";
      for (int k = 0; k < 3; ++k)
        if (v & (1 << k)) w[static_cast<size_t>(k)] = static_cast<char>(w[static_cast<size_t>(k)] - 32);
      c.ac.add(w, c.tagIex);
    }
    return c;
  }();
  return t;
}

}  // namespace

// ---------------------------------------------------------------- scanner state

struct scanState {
  explicit scanState(size_t rows) : winner(rows, -1), count(rows, 0) {}

  std::string buffer;  // tail followed by the chunk being scanned
  size_t tailLen = 0;
  int64_t seen = 0;     // bytes written so far
  int ctx1 = -1, ctx2 = -1;  // the two bytes before the tail (-1: none)
  int lastNonBlank = -1;     // last byte before the tail that is no blank (-1: none)

  // Per marker: where each form was first seen (-1: not yet), the gap
  // form where it also passed, and whether the marker is present. One
  // block for all, made at the first occurrence of a marker, as a scanner
  // is made for every content and many hold none.
  struct markerSeen {
    int64_t plain = -1, wide = -1, gap = -1;
    bool present = false;
  };
  std::vector<markerSeen> marks;
  std::vector<int> winner;  // per row: index of the best present marker
  std::vector<int64_t> count;
  int64_t countPos = 0;
  bool done = false;

  bool pipeFired = false, shcFired = false, iexFired = false, ctorFired = false;
  bool miningFound = false;
  int64_t miningAt = 0;

  hostSet provisional;  // hosts that ran into the end of the last buffer

  std::string hiddenCarry;  // the start of an invisible character cut by a write
  std::string hiddenBefore;  // the last bytes read before it
  int flagTags = 0;           // tag characters of the flag read so far
  uint32_t runFirst = 0;      // the first invisible character of the run
  bool runMixed = false;      // the run holds two different ones
  int64_t run = 0;
  bool hiddenOff = false;  // the tallies are not asked for (skipHidden)

  automaton::engine engine = automaton::engine::fast;
  std::vector<needleHit> hits;  // room for the fast engine's occurrences
  // The occurrences the last buffer held in its last kTailSize bytes (the
  // kept tail), by tag and start within them: finish judges the end of the
  // content from these instead of scanning the tail a second time.
  std::vector<std::pair<uint32_t, uint32_t>> tailHits;

  bool sawScheme = false;  // the last buffer scanned holds a scheme's "://"

  bool wantPieces = false;
  pieceRoom pieces;
};

namespace {

// One buffer under scan, with what lies before it.
struct view {
  const unsigned char* b;
  size_t n;
  int64_t start;  // file offset of b[0]
  bool eof;       // the buffer ends where the content ends
  const scanState* st;

  // Byte at buffer position k, where k may be -1 or -2 (before the buffer);
  // -1 when there is none (before the start of the content).
  int at(int64_t k) const {
    if (k >= 0) return b[k];
    if (start + k < 0) return -1;
    return k == -1 ? st->ctx1 : st->ctx2;
  }
  // The preceding character of position p: the byte before it, or the one
  // before that when that byte is zero (UTF-16LE text); -1 at the start.
  int prevChar(size_t p) const {
    if (start + static_cast<int64_t>(p) == 0) return -1;
    int c = at(static_cast<int64_t>(p) - 1);
    if (c == 0 && start + static_cast<int64_t>(p) >= 2) c = at(static_cast<int64_t>(p) - 2);
    return c;
  }
  // The end of the look-ahead window of an anchor at p, and whether that end
  // is the end of the content (where end-of-data rules apply).
  size_t limit(size_t p, bool* hard) const {
    size_t lim = std::min(n, p + kLookAhead);
    *hard = eof && lim == n;
    return lim;
  }
};

// Lazily collected positions of "*/" in a buffer, so skipping any number of
// block comments costs one pass over the buffer in all.
struct commentCloser {
  const view& v;
  bool built = false;
  std::vector<size_t> closes;
  explicit commentCloser(const view& vv) : v(vv) {}
  // Position of the first "*/" at or after from, or npos.
  size_t next(size_t from) {
    if (!built) {
      built = true;
      std::string_view s(reinterpret_cast<const char*>(v.b), v.n);
      size_t i = 0;
      while ((i = s.find("*/", i)) != std::string_view::npos) closes.push_back(i++);
    }
    auto it = std::lower_bound(closes.begin(), closes.end(), from);
    return it == closes.end() ? std::string_view::npos : *it;
  }
};

// Steps over spaces, tabs and block comments; an unclosed comment runs to end.
size_t skipGap(const view& v, commentCloser& cc, size_t pos, size_t end) {
  while (true) {
    while (pos < end && blank(v.b[pos])) ++pos;
    if (pos + 1 < end && v.b[pos] == '/' && v.b[pos + 1] == '*') {
      size_t close = cc.next(pos + 2);
      if (close == std::string_view::npos || close + 2 > end) return end;
      pos = close + 2;
      continue;
    }
    return pos;
  }
}

size_t skipWideGap(const view& v, commentCloser& cc, size_t pos, size_t end) {
  while (true) {
    size_t before = pos;
    while (pos < end && (v.b[pos] == '\r' || v.b[pos] == '\n')) ++pos;
    pos = skipGap(v, cc, pos, end);
    if (pos == before) return pos;
  }
}

// Whether an interpreter whose arguments start at pos runs the code it is
// given on its input: with options only (bash, sh -s, python3 -), not with
// a script or module to run (python code, python -m json.tool) or a
// command of its own (-c), where the input is only data.
bool readsCodeFromInput(const view& v, size_t pos, size_t end, bool hard) {
  for (int w = 0; w < 8; ++w) {
    while (pos < end && blank(v.b[pos])) ++pos;
    if (pos >= end) return hard;
    if (delimiter(v.b[pos])) return true;  // the command ends here
    size_t s = pos;
    pos = wordEnd(v.b, pos, end);
    if (pos >= end && !hard) return false;  // the word may go on past what is visible
    std::string_view word(reinterpret_cast<const char*>(v.b) + s, pos - s);
    if (word == "--" || word == "-") return true;
    // A redirection (2>&1) ends the arguments.
    if (pos < end && (v.b[pos] == '>' || v.b[pos] == '<') &&
        word.find_first_not_of("0123456789") == std::string_view::npos)
      return true;
    if (word == "-c" || word == "-m" || word[0] != '-') return false;
  }
  return true;
}

// The command-word walk shared by the pipe rule and the downloader test:
// up to four words, skipping options and the given prefixes.
template <size_t NT, size_t NP>
bool wordsReach(const view& v, size_t pos, size_t end, bool hard, const std::string_view (&targets)[NT],
                const std::string_view (&passes)[NP], bool parenTest) {
  for (int w = 0; w < 4; ++w) {
    while (pos < end && blank(v.b[pos])) ++pos;
    if (pos >= end) return false;
    size_t s = pos;
    pos = wordEnd(v.b, pos, end);
    if (pos >= end && !hard) return false;  // the word may go on past what is visible
    if (pos == s) return false;
    if (parenTest && pos < end && v.b[pos] == '(') return false;
    std::string_view word(reinterpret_cast<const char*>(v.b) + s, pos - s);
    size_t slash = word.rfind('/');
    std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
    if (base.empty()) return false;
    if (word[0] == '@') return false;  // a package scope (@nodejs/python), not a program
    if (among(base, targets)) {
      if (!parenTest) return true;
      // "python3 (<< 3.6)" after a pipe sign is a Debian alternative
      // dependency, not a command: no shell takes "(" after a program name.
      while (pos < end && blank(v.b[pos])) ++pos;
      if (pos >= end) return hard;
      if (v.b[pos] == '(') return false;
      return readsCodeFromInput(v, pos, end, hard);
    }
    if (base[0] == '-' || among(base, passes)) continue;
    return false;
  }
  return false;
}

// Whether the "|" at i separates alternatives inside a pattern, as in
// (bash|sh|zsh): no blank after it, and the word after it ends at another
// "|" (also after a blank: an RST substitution "|python|") or, with no
// blank before it either, at a ")".
bool alternationAt(const view& v, size_t i, size_t end) {
  int before = i > 0 ? v.b[i - 1] : v.at(-1);
  if (i + 1 >= end || blank(v.b[i + 1])) return false;
  size_t q = i + 1;
  while (q < end && !delimiter(v.b[q])) ++q;
  if (q >= end) return false;
  if (v.b[q] == '|') return q + 1 >= end || v.b[q + 1] != '|';
  return before >= 0 && !blank(before) && v.b[q] == ')';
}

// Names that stand in lists of languages and shells beside the
// interpreters a pipe feeds ("perl | python | ruby"): no download is named so.
constexpr std::string_view kAlternatives[] = {"python3", "python", "ipython", "bash", "fish", "dash", "zsh", "ksh",
                                              "csh",     "tcsh",   "sh",      "perl", "ruby", "node", "php"};

// Whether the "|" at i follows a word that is itself an alternative of a
// list: glued between two signs ("json|yaml|python"), or an interpreter's
// name before a spaced sign ("perl | python"). Undecided (true) when the
// word may begin before the buffer: a buffer that shows it whole decides.
bool alternativeBefore(const view& v, size_t i) {
  size_t k = i;
  while (k > 0 && blank(v.b[k - 1]) && i - k <= kLookBack) --k;
  const bool spaced = k != i;
  const size_t e = k;
  while (k > 0 && !delimiter(v.b[k - 1]) && i - k <= kLookBack) --k;
  if (i - k > kLookBack) return false;
  if (k == 0 && v.start != 0) return true;
  if (e == k) return false;
  if (!spaced) return k > 0 && (v.b[k - 1] == '|' || v.b[k - 1] == '(');
  std::string_view word(reinterpret_cast<const char*>(v.b) + k, e - k);
  const size_t slash = word.rfind('/');
  return among(slash == std::string_view::npos ? word : word.substr(slash + 1), kAlternatives);
}

bool versionChar(int c) { return (c >= '0' && c <= '9') || c == '.'; }

// Whether what stands before the "|" at i is a version relation such as
// "python2 >= 2.7 | python3" (a dependency line, not a command). Undecided
// (true) when the relation may begin before the buffer: a buffer that
// shows it whole decides.
bool versionRelationBefore(const view& v, size_t i) {
  size_t k = i;
  while (k > 0 && blank(v.b[k - 1]) && i - k <= kLookBack) --k;
  size_t e = k;
  while (k > 0 && versionChar(v.b[k - 1]) && i - k <= kLookBack) --k;
  if (k == e || i - k > kLookBack) return false;
  bool digit = false;
  for (size_t x = k; x < e; ++x) digit = digit || v.b[x] != '.';
  if (!digit) return false;
  size_t w = k;
  while (w > 0 && blank(v.b[w - 1]) && i - w <= kLookBack) --w;
  if (w == 0) return v.start != 0;
  if (w == k) return false;  // the number is glued to a word: an argument
  int c = v.b[w - 1];
  return c == '=' || c == '>' || c == '<';
}

// A sign passes only where the words after it reach an interpreter's name,
// and every such name holds "sh" or "py": in a compiled file, where the
// sign is a common byte of machine code, that rules out almost every sign
// before its words are read.
constexpr bool namesHoldPair() {
  for (std::string_view name : kInterpreters)
    if (name.find("sh") == std::string_view::npos && name.find("py") == std::string_view::npos) return false;
  return true;
}
static_assert(namesHoldPair(), "the pipe rule's pre-test needs \"sh\" or \"py\" in every interpreter's name");

#if defined(__x86_64__)
// The search below, 32 places at a time where the processor has AVX2: in
// machine code it runs on for kilobytes after almost every sign.
__attribute__((target("avx2"))) size_t namePairs32(const unsigned char* b, size_t q, size_t n) {
  const __m256i s = _mm256_set1_epi8('s'), h = _mm256_set1_epi8('h'), p = _mm256_set1_epi8('p'),
                y = _mm256_set1_epi8('y');
  for (; q + 33 <= n; q += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + q));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + q + 1));
    const __m256i hit = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x, s), _mm256_cmpeq_epi8(z, h)),
                                        _mm256_and_si256(_mm256_cmpeq_epi8(x, p), _mm256_cmpeq_epi8(z, y)));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    if (mask != 0) return q + static_cast<size_t>(__builtin_ctz(mask));
  }
  return q;
}
#endif

// The first q at or after from where "sh" or "py" starts wholly before n,
// or n when there is none.
size_t nextNamePair(const unsigned char* b, size_t from, size_t n) {
  size_t q = from;
#if defined(__x86_64__)
  // Up to the first pair, or to where the rest is too short for it; the
  // searches below take over from there.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) q = namePairs32(b, q, n);
#endif
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8('s'), h = _mm_set1_epi8('h'), p = _mm_set1_epi8('p'), y = _mm_set1_epi8('y');
  for (; q + 17 <= n; q += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 1));
    const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, s), _mm_cmpeq_epi8(z, h)),
                                     _mm_and_si128(_mm_cmpeq_epi8(x, p), _mm_cmpeq_epi8(z, y)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return q + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; q + 2 <= n; ++q)
    if ((b[q] == 's' && b[q + 1] == 'h') || (b[q] == 'p' && b[q + 1] == 'y')) return q;
  return n;
}

bool pipeRuleAt(const view& v, size_t i) {
  if (v.prevChar(i) == '|') return false;
  bool hard;
  size_t end = v.limit(i, &hard);
  // The words after the sign rule out almost every sign (in compiled files
  // nearly all), so they are read before what stands around it.
  if (!wordsReach(v, i + 1, end, hard, kInterpreters, kCommandPrefixes, true)) return false;
  return !alternationAt(v, i, end) && !alternativeBefore(v, i) && !versionRelationBefore(v, i);
}

bool shellPrecedes(const view& v, size_t i) {
  if (i == 0 || !blank(v.b[i - 1])) return false;
  size_t k = i;
  while (k > 0 && blank(v.b[k - 1]) && i - k <= kLookBack) --k;
  if (k == 0 || i - k > kLookBack) return false;  // nothing visible before the blanks
  size_t e = k;
  while (k > 0 && !delimiter(v.b[k - 1]) && i - k <= kLookBack) --k;
  if (i - k > kLookBack) return false;
  if (k == 0 && v.start != 0) return false;  // the word may begin before the buffer
  std::string_view word(reinterpret_cast<const char*>(v.b) + k, e - k);
  size_t slash = word.rfind('/');
  std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
  return among(base, kInterpreters);
}

bool dashCRuleAt(const view& v, size_t i) {
  if (i + 2 < v.n) {
    if (wordChar(v.b[i + 2])) return false;
  } else if (!v.eof) {
    return false;  // the next byte is not visible yet
  }
  if (!shellPrecedes(v, i)) return false;
  size_t ws = i + 2;
  size_t full = i + 202;
  size_t we = std::min(v.n, full);
  bool hard = we == full || v.eof;  // the window's own end, or the content's
  std::string_view win(reinterpret_cast<const char*>(v.b) + ws, we - ws);
  size_t d = win.find("$(");
  if (d != std::string_view::npos && wordsReach(v, ws + d + 2, we, hard, kDownloaders, kDownloadPrefixes, false))
    return true;
  size_t t = win.find('`');
  if (t != std::string_view::npos && wordsReach(v, ws + t + 1, we, hard, kDownloaders, kDownloadPrefixes, false))
    return true;
  return false;
}

bool iexRuleAt(const view& v, size_t off) {
  if (v.n - off < 4) return false;
  int prev = v.prevChar(off);
  if (prev >= 0 && (wordChar(prev) || prev == '-')) return false;
  bool hard;
  size_t end = v.limit(off, &hard);
  size_t q = off + 3;
  if (q >= end || !blank(v.b[q])) return false;
  while (q < end && blank(v.b[q])) ++q;
  if (q >= end) return false;
  switch (v.b[q]) {
    case '"': case '$': case '&': case '\'': case '.': case '@':
      return true;
    default:
      return false;
  }
}

bool ctorRuleAt(const view& v, commentCloser& cc, size_t p) {
  int prev = v.prevChar(p);
  if (prev >= 0 && wordChar(prev)) return false;
  bool hard;
  size_t end = v.limit(p, &hard);
  size_t q = skipWideGap(v, cc, p + 8, end);
  if (q >= end || v.b[q] != '(') return false;
  q = skipWideGap(v, cc, q + 1, end);
  std::string_view rest(reinterpret_cast<const char*>(v.b) + q, end - q);
  for (const std::string& pre : ctorDecodePrefixes())
    if (!pre.empty() && rest.substr(0, pre.size()) == pre) return true;
  return false;
}

// Class rules for an occurrence of a marker's form at p with the form's length.
bool cmdPasses(const view& v, size_t p) {
  size_t k = p;
  while (k > 0 && blank(v.b[k - 1])) --k;
  int c;
  if (k > 0) {
    c = v.b[k - 1];
  } else {
    if (v.start == 0) return true;
    c = v.st->lastNonBlank;
    if (c < 0) return true;  // only blanks back to the start of the content
  }
  switch (c) {
    case '\n': case '\r': case '&': case '(': case ';': case '`': case '{': case '|':
      return true;
    default:
      return false;
  }
}

// 1 passes, 0 fails, and the end of what is visible leaves it undecided (0).
// A shell name followed by another alternative ("ash|bash|busybox"), a
// pattern's escape ("url|bash\.showupstream") or a list's comma (a table
// cell "| bash, sh, zsh") is a word in a list, not a command.
bool wordEndPasses(const view& v, size_t p, size_t len) {
  if (v.prevChar(p) == '|') return false;
  size_t q = p + len;
  if (q >= v.n) return v.eof;
  int c = v.b[q];
  if (c == 0) {
    if (q + 1 < v.n) c = v.b[q + 1];
    else if (!v.eof) return false;
  }
  if (c == '|') {
    // "| bash || exit" is still a pipe; one "|" goes on to the next alternative.
    if (q + 1 >= v.n) return v.eof;
    if (v.b[q + 1] != '|') return false;
  }
  if (c == '\\' || c == ',') return false;
  return !wordChar(c) && c != '(' && !alternativeBefore(v, p);
}

bool flagPasses(const view& v, size_t p) {
  int prev = v.prevChar(p);
  return prev < 0 || (!wordChar(prev) && prev != '-');
}

bool boundaryPasses(const view& v, size_t p, const markerInfo& m) {
  if (!m.boundary) return true;
  int prev = v.prevChar(p);
  if (prev < 0) return true;
  if (wordChar(prev)) return false;
  return !(m.dot && prev == '.');
}

// A plain-form match at p that may have gaps before each "(" of the marker.
bool gapMatchAt(const view& v, commentCloser& cc, size_t p, const markerInfo& m) {
  bool hard;
  size_t end = v.limit(p, &hard);
  size_t q = p;
  for (char mc : m.text) {
    if (mc == '(') q = skipGap(v, cc, q, end);
    if (q >= end || v.b[q] != static_cast<unsigned char>(mc)) return false;
    ++q;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- scanning

namespace {

struct scanPass {
  bool presence = true;
  bool counting = false;
  size_t countFrom = 0, countTo = 0;
};

// Scans v, or with replay takes the occurrences the kept tail holds (v is
// the tail) from the scan of the buffer it ended.
void scanBuffer(scanState& st, const view& v, const scanPass& pass, bool replay = false) {
  const compiledTables& t = tables();
  commentCloser cc(v);
  auto handle = [&](uint32_t tag, size_t p) {
    size_t mi = tag / 4;
    if (mi < t.markers.size()) {
      const markerInfo& m = t.markers[mi];
      if (st.marks.empty()) st.marks.resize(t.markers.size());
      scanState::markerSeen& seen = st.marks[mi];
      uint32_t form = tag % 4;
      int row = m.row;
      int64_t off = v.start + static_cast<int64_t>(p);
      if (form == kFormPlain) {
        if (seen.plain < 0 || off < seen.plain) seen.plain = off;
      } else if (form == kFormWide) {
        if (seen.wide < 0 || off < seen.wide) seen.wide = off;
      }
      size_t len = form == kFormWide ? m.wide.size() : m.text.size();
      // Presence: only markers that could still beat the row's current best.
      // A gap-tolerant match found after a later one of the same marker
      // still moves its first hit back, so the first hit never depends on
      // the order in which hits arrive.
      bool earlierGap = form == kFormPrefix && m.kind == markerKind::plain && m.paren >= 2 && seen.present &&
                        seen.gap >= 0 && off < seen.gap;
      if (pass.presence && ((!seen.present && (st.winner[row] < 0 || m.index < st.winner[row])) || earlierGap)) {
        bool ok = false;
        switch (m.kind) {
          case markerKind::cmd: ok = form == kFormPlain && cmdPasses(v, p); break;
          case markerKind::wordEnd: ok = form != kFormPrefix && wordEndPasses(v, p, len); break;
          case markerKind::flag: ok = form != kFormPrefix && flagPasses(v, p); break;
          case markerKind::plain:
            if (form == kFormWide) {
              ok = boundaryPasses(v, p, m);
            } else if (m.paren >= 2) {
              // The exact text is the gap-free case of the prefix's match.
              if (form == kFormPrefix && gapMatchAt(v, cc, p, m) && boundaryPasses(v, p, m)) {
                ok = true;
                if (seen.gap < 0 || off < seen.gap) seen.gap = off;
              }
            } else {
              ok = form == kFormPlain && boundaryPasses(v, p, m);
            }
            break;
        }
        if (ok) {
          seen.present = true;
          if (st.winner[row] < 0 || m.index < st.winner[row]) st.winner[row] = m.index;
        }
      }
      // Counting: exact forms only, no word-end rule and no gaps.
      if (pass.counting && m.counted && form != kFormPrefix && p >= pass.countFrom && p < pass.countTo) {
        bool ok = false;
        switch (m.kind) {
          case markerKind::cmd: ok = form == kFormPlain && cmdPasses(v, p); break;
          case markerKind::flag: ok = flagPasses(v, p); break;
          default: ok = boundaryPasses(v, p, m); break;
        }
        if (ok) ++st.count[row];
      }
      return;
    }
    if (!pass.presence) return;
    if (tag == t.tagMining) {
      int64_t off = v.start + static_cast<int64_t>(p);
      if (!st.miningFound || off < st.miningAt) {
        // The windows of every length start here, so one running hash over
        // the longest serves them all (lengths ascending); a window that runs
        // past the buffer waits for the next one, which shows it whole.
        uint64_t h = 0;
        size_t done = 0;
        for (const auto& [n, hashes] : t.miningByLength) {
          if (p + n > v.n) break;
          for (; done < n; ++done) h = h * 257 + v.b[p + done];
          if (std::find(hashes.begin(), hashes.end(), h) != hashes.end()) {
            st.miningFound = true;
            st.miningAt = off;
            break;
          }
        }
      }
    } else if (tag == t.tagDashC) {
      if (!st.shcFired && !st.pipeFired && st.winner[t.rowShellPipe] < 0 && dashCRuleAt(v, p))
        st.shcFired = true;
    } else if (tag == t.tagIex) {
      if (!st.iexFired && st.winner[t.rowExec] < 0 && iexRuleAt(v, p)) st.iexFired = true;
    } else if (tag == t.tagFunction) {
      bool execFound = st.winner[t.rowExec] >= 0 || st.iexFired;
      if (!st.ctorFired && !(execFound && st.winner[t.rowDecodeRun] >= 0) && ctorRuleAt(v, cc, p))
        st.ctorFired = true;
    }
  };
  if (replay) {
    for (const auto& [tag, p] : st.tailHits) handle(tag, p);
  } else {
    // What the next buffer does not hold again is kept for finish: the
    // occurrences that start in the tail lie wholly inside it, and no other
    // occurrence does.
    const size_t tailFrom = v.n - std::min(v.n, kTailSize);
    st.tailHits.clear();
    st.sawScheme = false;
    auto take = [&](uint32_t tag, size_t p) {
      if (tag == t.tagScheme) {
        st.sawScheme = true;
        return;
      }
      if (p >= tailFrom) st.tailHits.emplace_back(tag, static_cast<uint32_t>(p - tailFrom));
      handle(tag, p);
    };
    std::string_view s(reinterpret_cast<const char*>(v.b), v.n);
    t.ac.scan(s, st.engine, st.hits, take, st.wantPieces ? &st.pieces : nullptr);
  }
  // The pipe signs are looked for apart from the needles: a needle of one
  // byte slows Hyperscan's whole pass over a text by more than a search of
  // its own costs, and a row already decided needs no search at all. That
  // the rule is judged after the buffer's markers, and after the -c rule it
  // would keep from firing, changes nothing: what either finds is read only
  // where the row has no marker by the end of the content, and the -c
  // rule's only where this one found nothing.
  if (!pass.presence || st.pipeFired || st.winner[t.rowShellPipe] >= 0) return;
  // A sign at p can pass only with a name pair wholly inside its window,
  // (p, p + kLookAhead); name is the first pair after the last sign taken.
  const char* b = reinterpret_cast<const char*>(v.b);
  size_t name = 0;
  for (size_t p = 0; p < v.n; ++p) {
    const void* sign = std::memchr(b + p, '|', v.n - p);
    if (!sign) break;
    p = static_cast<size_t>(static_cast<const char*>(sign) - b);
    if (name <= p) name = nextNamePair(v.b, p + 1, v.n);
    if (name == v.n) break;  // no later sign has one either
    if (name + 2 > std::min(v.n, p + kLookAhead)) {
      // The signs before name + 2 - kLookAhead cannot reach it.
      if (name + 2 > kLookAhead) p = std::max(p, name + 2 - kLookAhead - 1);
      continue;
    }
    if (pipeRuleAt(v, p)) {
      st.pipeFired = true;
      break;
    }
  }
}

// Invisible characters: runs carry across writes, and a character cut by a
// write is judged when the rest of it arrives (or at the end).
struct hiddenTally {
  bool& override;
  int64_t& zeroWide;
  int64_t& zeroRun;
  int64_t& hiddenBytes;
};

constexpr std::string_view kBidi[] = {"\xE2\x80\xAE", "\xE2\x80\xAD", "\xE2\x80\xAA",
                                      "\xE2\x80\xAB", "\xE2\x81\xA6", "\xE2\x81\xA7"};
constexpr std::string_view kZeroWidth[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                           "\xE2\x81\xA0", "\xE2\x81\xA3", "\xF3\xA0\x80",
                                           "\xF3\xA0\x81", "\xEF\xBB\xBF"};

bool softInvisibleAt(std::string_view d, size_t i, size_t* len) {
  if (d.substr(i, 2) == "\xC2\xAD") {
    *len = 2;
    return true;
  }
  if (i + 3 <= d.size() && d[i] == '\xEF' && d[i + 1] == '\xB8' && static_cast<unsigned char>(d[i + 2]) >= 0x80 &&
      static_cast<unsigned char>(d[i + 2]) <= 0x8F) {
    *len = 3;
    return true;
  }
  return false;
}

constexpr bool leadByte(unsigned char c) { return c == 0xC2 || c == 0xE2 || c == 0xEF || c == 0xF3; }

// The first two bytes of every invisible character above and of the soft
// ones, as a table by (first, second): almost no lead byte in a file is
// followed by a byte that can go on to one.
constexpr std::string_view kSoftStarts[] = {"\xC2\xAD", "\xEF\xB8"};
constexpr size_t kInvisiblePairCount = [] {
  std::array<bool, 65536> seen{};
  size_t n = 0;
  auto mark = [&](std::string_view e) {
    const size_t pair = static_cast<size_t>(static_cast<unsigned char>(e[0])) << 8 | static_cast<unsigned char>(e[1]);
    if (!seen[pair]) ++n;
    seen[pair] = true;
  };
  for (std::string_view e : kBidi) mark(e);
  for (std::string_view e : kZeroWidth) mark(e);
  for (std::string_view e : kSoftStarts) mark(e);
  return n;
}();
constexpr std::array<std::pair<uint8_t, uint8_t>, kInvisiblePairCount> kInvisiblePairs = [] {
  std::array<std::pair<uint8_t, uint8_t>, kInvisiblePairCount> t{};
  size_t n = 0;
  auto mark = [&](std::string_view e) {
    const std::pair<uint8_t, uint8_t> pair{static_cast<uint8_t>(e[0]), static_cast<uint8_t>(e[1])};
    for (size_t k = 0; k < n; ++k)
      if (t[k] == pair) return;
    t[n++] = pair;
  };
  for (std::string_view e : kBidi) mark(e);
  for (std::string_view e : kZeroWidth) mark(e);
  for (std::string_view e : kSoftStarts) mark(e);
  return t;
}();

// The search below steps over sixteen bytes without a lead byte at once.
static_assert([] {
  for (const auto& [first, second] : kInvisiblePairs)
    if (!leadByte(first)) return false;
  return true;
}());

bool invisibleSecond(unsigned char c, unsigned char s) {
  for (const auto& [first, second] : kInvisiblePairs)
    if (first == c && second == s) return true;
  return false;
}

// Walks d (whose first byte is at file offset base); returns how many bytes
// at the end were left undecided (only when !eof).
// A black flag (U+1F3F4) followed by tag characters and a cancel tag is a
// subdivision flag (England, Scotland, Wales): an emoji, not hidden text.
// Some emoji tables also join its tags with zero-width joiners. The longest
// such tag is six letters before the cancel.
constexpr std::string_view kBlackFlag = "\xF0\x9F\x8F\xB4";
constexpr std::string_view kJoiner = "\xE2\x80\x8D";
constexpr int kFlagTagsMax = 7;

// The four bytes before d[at], from d and the bytes read before it.
bool fourBefore(std::string_view before, std::string_view d, size_t at, unsigned char out[4]) {
  for (size_t k = 0; k < 4; ++k) {
    const size_t back = 4 - k;
    if (at >= back) {
      out[k] = static_cast<unsigned char>(d[at - back]);
    } else {
      const size_t b = back - at;
      if (b > before.size()) return false;
      out[k] = static_cast<unsigned char>(before[before.size() - b]);
    }
  }
  return true;
}

// Whether the invisible character of len bytes at d[i] goes on a flag's
// tag: a tag character in U+E0020..U+E007F, or a joiner after one, right
// after the flag or after what went on it.
bool flagPartAt(std::string_view before, std::string_view d, size_t i, size_t len, int& flagTags) {
  const bool joiner = len == 3 && d.substr(i, 3) == kJoiner;
  const bool tag = len == 4 && ((d[i + 2] == '\x80' && static_cast<unsigned char>(d[i + 3]) >= 0xA0) ||
                                d[i + 2] == '\x81');
  unsigned char b[4];
  if ((!joiner && !tag) || !fourBefore(before, d, i, b)) return false;
  if (std::string_view(reinterpret_cast<const char*>(b), 4) == kBlackFlag) {
    flagTags = tag ? 1 : -1;  // -1: the flag and a joiner, its tags to follow
    return true;
  }
  const bool afterCancel = b[0] == 0xF3 && b[1] == 0xA0 && b[2] == 0x81 && b[3] == 0xBF;
  const bool afterTag = b[0] == 0xF3 && b[1] == 0xA0 && (b[2] == 0x80 || b[2] == 0x81) && !afterCancel;
  const bool afterJoiner = b[1] == 0xE2 && b[2] == 0x80 && b[3] == 0x8D;
  if (flagTags == 0 || flagTags >= kFlagTagsMax) return false;
  if (joiner ? !afterTag : !(afterTag || afterJoiner)) return false;
  if (tag) flagTags = flagTags < 0 ? 1 : flagTags + 1;
  return true;
}

// A run of invisible characters counts once it holds two different ones:
// a code hidden in them takes at least two, while one character repeated
// carries nothing but its length (the marks that tell equal names apart,
// "Parallel\u200b\u200b", or a pasted run in a document's path template).
uint32_t invisibleCode(std::string_view d, size_t i, size_t len) {
  uint32_t v = 0;
  for (size_t k = 0; k < len && i + k < d.size(); ++k) v = (v << 8) | static_cast<unsigned char>(d[i + k]);
  return v;
}

size_t countHiddenIn(std::string_view d, int64_t base, bool eof, int64_t& runRef, std::string& before, int& flagTags,
                     uint32_t& runFirst, bool& runMixed, hiddenTally h) {
  int64_t run = runRef;  // kept in a register; written back at the end
  auto onInvisible = [&](size_t at, size_t len) {
    const uint32_t code = invisibleCode(d, at, len);
    if (run == 0) {
      runFirst = code;
      runMixed = false;
    } else if (code != runFirst) {
      runMixed = true;
    }
    ++run;
    if (runMixed) h.zeroRun = std::max(h.zeroRun, run);
  };
  size_t left = 0;
  size_t i = 0;
  const size_t n = d.size();
  while (i < n) {
    // Bytes that cannot start an invisible character end a run; skip them
    // quickly, sixty-four or eight at a time while the text is plain ASCII.
    size_t j = i;
#if defined(__SSE2__)
    for (; j + 64 <= n; j += 64) {
      const __m128i* p = reinterpret_cast<const __m128i*>(d.data() + j);
      const __m128i high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                        _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
      if (_mm_movemask_epi8(high) != 0) break;
    }
#endif
    while (j + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, d.data() + j, 8);
      if ((w & 0x8080808080808080ull) != 0) break;
      j += 8;
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time, each with the byte after it, against the
    // pairs that can start one: a lead byte followed by anything else is
    // stepped over as the lists below would step over it. Most text past
    // ASCII (other scripts than the Latin one) holds no lead byte at all.
    while (j + 17 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + j));
      const __m128i lead = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))),
                       _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2)))),
          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF))),
                       _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xF3)))));
      if (_mm_movemask_epi8(lead) == 0) {
        j += 16;
        continue;
      }
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + j + 1));
      __m128i hit = _mm_setzero_si128();
      for (const auto& [first, second] : kInvisiblePairs)
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(first))),
                                              _mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(second)))));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
        j += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      j += 16;
    }
#endif
    while (j < n && !leadByte(static_cast<unsigned char>(d[j]))) ++j;
    if (j != i) {
      run = 0;
      i = j;
      if (i >= n) break;
    }
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (!eof && n - i < 4) {  // may be cut: wait for more
      left = n - i;
      break;
    }
    // Lead bytes are common in compiled files and in text that is not
    // English; a second byte that no invisible character has settles it
    // without the lists below.
    if (i + 1 < n && !invisibleSecond(c, static_cast<unsigned char>(d[i + 1]))) {
      ++i;
      run = 0;
      continue;
    }
    bool matched = false;
    for (std::string_view e : kBidi)
      if (d.substr(i, e.size()) == e) {
        h.override = true;
        h.hiddenBytes += static_cast<int64_t>(e.size());
        i += e.size();
        run = 0;
        matched = true;
        break;
      }
    if (matched) continue;
    for (std::string_view e : kZeroWidth) {
      if (d.substr(i, e.size()) != e) continue;
      if (e == "\xEF\xBB\xBF" && base + static_cast<int64_t>(i) == 0) break;
      size_t len = 3;
      if (c == 0xF3 && n - i >= 4 && static_cast<unsigned char>(d[i + 3]) >= 0x80 &&
          static_cast<unsigned char>(d[i + 3]) <= 0xBF)
        len = 4;
      if (flagPartAt(before, d, i, len, flagTags)) {
        h.hiddenBytes += 4;
        i += 4;
        matched = true;
        break;
      }
      flagTags = 0;
      ++h.zeroWide;
      h.hiddenBytes += static_cast<int64_t>(len);
      onInvisible(i, len);
      i += len;
      matched = true;
      break;
    }
    if (matched) continue;
    size_t len;
    if (softInvisibleAt(d, i, &len)) {
      h.hiddenBytes += static_cast<int64_t>(len);
      onInvisible(i, len);
      i += len;
      continue;
    }
    ++i;
    run = 0;
  }
  runRef = run;
  const std::string_view done = d.substr(0, d.size() - left);
  if (done.size() >= 4) {
    before.assign(done.substr(done.size() - 4));
  } else {
    before.append(done);
    if (before.size() > 4) before.erase(0, before.size() - 4);
  }
  return left;
}

// How many bytes of d have their top bit set.
int64_t highBytes(std::string_view d) {
  int64_t n = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte's top bit moved to its bottom, then summed sixteen at a time;
  // sixty-four bytes of plain ASCII add nothing and are passed at once.
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  __m128i acc = zero;
  auto add = [&](__m128i x) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(x, 7), one), zero));
  };
  for (; i + 64 <= d.size(); i += 64) {
    const __m128i* p = reinterpret_cast<const __m128i*>(d.data() + i);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2),
                  e = _mm_loadu_si128(p + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) == 0) continue;
    add(a);
    add(b);
    add(c);
    add(e);
  }
  for (; i + 16 <= d.size(); i += 16) {
    add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i)));
  }
  n = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; i < d.size(); ++i) n += static_cast<unsigned char>(d[i]) >> 7;
  return n;
}

}  // namespace

capScanner::capScanner() {
  const compiledTables& t = tables();
  st_ = std::make_unique<scanState>(t.rowNames.size());
}
capScanner::~capScanner() = default;
capScanner::capScanner(capScanner&&) noexcept = default;
capScanner& capScanner::operator=(capScanner&&) noexcept = default;

void capScanner::useReferenceMatcher(bool on) { useMatcher(on ? matcher::reference : matcher::fast); }

namespace {

automaton::engine engineFor(capScanner::matcher m) {
  switch (m) {
    case capScanner::matcher::table: return automaton::engine::table;
    case capScanner::matcher::reference: return automaton::engine::reference;
    case capScanner::matcher::needles: return automaton::engine::needlesNow;
    default: return automaton::engine::fastNow;
  }
}

}  // namespace

void capScanner::useMatcher(matcher m) { st_->engine = engineFor(m); }

void capScanner::lookForScreenPieces() {
  st_->wantPieces = true;
  if (st_->seen > 0) st_->pieces.ok = false;
}

const std::vector<uint32_t>* capScanner::screenPieces() const {
  const scanState& st = *st_;
  if (!st.wantPieces || !st.pieces.ok || !st.pieces.begun) return nullptr;
  return &st.pieces.found;
}

std::string MarkerDatabase() { return tables().ac.serialize(); }

bool UseMarkerDatabase(std::string_view made) { return tables().ac.adopt(made); }

std::vector<std::pair<uint32_t, size_t>> markerOccurrences(std::string_view buffer, capScanner::matcher m) {
  std::vector<std::pair<uint32_t, size_t>> out;
  std::vector<needleHit> room;
  tables().ac.scan(buffer, engineFor(m), room, [&](uint32_t tag, size_t start) { out.emplace_back(tag, start); });
  return out;
}

namespace {

void refreshFirstHits(const scanState& st, std::unordered_map<std::string, int64_t>& firstHit) {
  const compiledTables& t = tables();
  for (size_t r = 0; r < t.rowNames.size(); ++r) {
    if (st.winner[r] < 0) continue;
    const int mi = t.rowMarkers[r][static_cast<size_t>(st.winner[r])];
    const scanState::markerSeen& seen = st.marks[static_cast<size_t>(mi)];
    int64_t at = seen.plain >= 0 ? seen.plain : seen.wide >= 0 ? seen.wide : seen.gap;
    firstHit[t.rowNames[r]] = at < 0 ? 0 : at;
  }
  if (st.miningFound && t.rowMining >= 0) firstHit[t.rowNames[t.rowMining]] = st.miningAt;
}

}  // namespace

namespace {

// Scans one buffer: b[0, n), whose first tail bytes were the end of the
// buffer before it (they are st.buffer's, or the caller's chunk starts with
// a copy of them), and keeps its end as the next one's tail. counted says
// whether the content this buffer belongs to was still counted where the
// write began.
void scanOne(scanState& st, hostSet& hosts, const char* b, size_t n, size_t tail, bool counted) {
  const int64_t bufStart = st.seen - static_cast<int64_t>(tail);
  view v{reinterpret_cast<const unsigned char*>(b), n, bufStart, false, &st};

  // Markers, rules and counting in one pass.
  scanPass pass;
  st.seen += static_cast<int64_t>(n - tail);
  int overlap = countOverlap();
  if (counted && overlap >= 0) {
    int64_t from = std::max<int64_t>(0, st.countPos - bufStart);
    int64_t to = static_cast<int64_t>(n) - overlap;
    if (from < to) {
      pass.counting = true;
      pass.countFrom = static_cast<size_t>(from);
      pass.countTo = static_cast<size_t>(to);
      st.countPos = bufStart + to;
    }
  }
  // The first hits are read once the content is done: finish sets them
  // from where each row's winner was first seen, which only moves back.
  scanBuffer(st, v, pass);

  // Hosts; one that runs into the end of the buffer is only provisional
  // until the next buffer shows it whole.
  for (const std::string& h : st.provisional) hosts.erase(h);
  st.provisional.clear();
  // In the order of the bytes, so that a full set keeps the first hosts of
  // the content whatever the chunking.
  std::vector<foundHost> found;
  if (st.sawScheme) hostsInOrder(std::string_view(b, n), found);
  for (foundHost& h : found) {
    if (hosts.size() >= kMaxHosts || hosts.count(h.name)) continue;
    if (h.cut) st.provisional.insert(h.name);
    hosts.insert(std::move(h.name));
  }

  // Keep the tail, and what stands right before it.
  size_t keep = std::min(n, kTailSize);
  size_t drop = n - keep;
  if (drop > 0) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    int before = st.ctx1;
    st.ctx1 = u[drop - 1];
    st.ctx2 = drop >= 2 ? u[drop - 2] : before;
    for (size_t k = drop; k > 0; --k)
      if (!blank(u[k - 1])) {
        st.lastNonBlank = u[k - 1];
        break;
      }
  }
  if (b == st.buffer.data()) {
    st.buffer.erase(0, drop);
  } else {
    st.buffer.assign(b + drop, keep);
  }
  st.tailLen = st.buffer.size();
}

}  // namespace

size_t capScanner::Write(std::string_view chunk) {
  scanState& st = *st_;
  if (chunk.empty()) return 0;
  // Only buffers that start below the limit are counted: a long chunk
  // scanned in two buffers is counted as the one buffer it stands for.
  const bool counted = st.seen - static_cast<int64_t>(st.tailLen) < kCountLimit;
  if (chunk.size() <= kTailSize) {
    st.buffer.resize(st.tailLen);
    st.buffer.append(chunk);
    scanOne(st, hosts, st.buffer.data(), st.buffer.size(), st.tailLen, counted);
  } else {
    // A long chunk is scanned where it lies, behind a copy of its first
    // kTailSize bytes: those go in one buffer after the kept tail, which
    // then leaves them as the tail of the chunk's own buffer. Every window
    // still lies wholly inside one buffer, as for two writes.
    if (st.tailLen > 0) {
      st.buffer.resize(st.tailLen);
      st.buffer.append(chunk.substr(0, kTailSize));
      scanOne(st, hosts, st.buffer.data(), st.buffer.size(), st.tailLen, counted);
      scanOne(st, hosts, chunk.data(), chunk.size(), kTailSize, counted);
    } else {
      scanOne(st, hosts, chunk.data(), chunk.size(), 0, counted);
    }
  }

  // Invisible characters.
  if (!st.hiddenOff) {
    if (st.hiddenCarry.empty()) {
      size_t left = countHiddenIn(chunk, bytes, false, st.run, st.hiddenBefore, st.flagTags, st.runFirst, st.runMixed,
                                  {override, zeroWide, zeroRun, hiddenBytes});
      st.hiddenCarry.assign(chunk.substr(chunk.size() - left));
    } else {
      std::string d = st.hiddenCarry;
      d.append(chunk);
      int64_t base = bytes - static_cast<int64_t>(st.hiddenCarry.size());
      size_t left = countHiddenIn(d, base, false, st.run, st.hiddenBefore, st.flagTags, st.runFirst, st.runMixed,
                                  {override, zeroWide, zeroRun, hiddenBytes});
      st.hiddenCarry = d.substr(d.size() - left);
    }
  }
  bytes += static_cast<int64_t>(chunk.size());
  if (!st.hiddenOff) nonASCII += highBytes(chunk);
  return chunk.size();
}

void capScanner::finish() {
  scanState& st = *st_;
  if (st.done) return;
  st.done = true;
  const int64_t tailStart = st.seen - static_cast<int64_t>(st.tailLen);
  view v{reinterpret_cast<const unsigned char*>(st.buffer.data()), st.tailLen, tailStart, true, &st};
  scanPass pass;
  int overlap = countOverlap();
  if (st.seen <= kCountLimit && overlap > 0 && st.tailLen > 0) {
    int64_t from = std::max<int64_t>(0, st.countPos - tailStart);
    if (from < static_cast<int64_t>(st.tailLen)) {
      pass.counting = true;
      pass.countFrom = static_cast<size_t>(from);
      pass.countTo = st.tailLen;
    }
    st.countPos = st.seen;
  }
  // What waited on the end of the content is decided now, from the
  // occurrences the last buffer held in the tail: the same ones a scan of
  // the tail would find, whichever matcher found them. Such a scan would
  // tell the screen's pieces only through the joint database, which a
  // matcher other than the fast one never uses.
  if (st.seen == 0) {
    scanBuffer(st, v, pass);
  } else {
    if (st.wantPieces && st.engine != automaton::engine::fast && st.engine != automaton::engine::fastNow)
      st.pieces.ok = false;
    scanBuffer(st, v, pass, true);
  }
  refreshFirstHits(st, firstHit);
  st.provisional.clear();
  if (!st.hiddenOff) {
    int64_t base = bytes - static_cast<int64_t>(st.hiddenCarry.size());
    countHiddenIn(st.hiddenCarry, base, true, st.run, st.hiddenBefore, st.flagTags, st.runFirst, st.runMixed,
                  {override, zeroWide, zeroRun, hiddenBytes});
  }
  st.hiddenCarry.clear();
}

void capScanner::skipHidden() {
  scanState& st = *st_;
  if (st.hiddenOff) return;
  st.hiddenOff = true;
  // What a write left waiting is let go of with the rest.
  st.hiddenCarry.clear();
}

std::map<std::string, int64_t> capScanner::counts() {
  finish();
  const compiledTables& t = tables();
  std::map<std::string, int64_t> out;
  for (size_t r = 0; r < t.rowNames.size(); ++r)
    if (st_->count[r] > 0) out[t.rowNames[r]] = st_->count[r];
  return out;
}

namespace {

// Whether the Function-constructor rule adds its powers: it fires unless
// exec and decode-run were both found without it.
bool ctorApplies(const scanState& st, const compiledTables& t) {
  bool exec = st.winner[t.rowExec] >= 0 || st.iexFired;
  return st.ctorFired && !(exec && st.winner[t.rowDecodeRun] >= 0);
}

}  // namespace

std::vector<std::string> capScanner::caps() const {
  const scanState& st = *st_;
  const compiledTables& t = tables();
  bool ctor = ctorApplies(st, t);
  std::vector<std::string> out;
  for (size_t r = 0; r < t.rowNames.size(); ++r) {
    int row = static_cast<int>(r);
    bool found = st.winner[r] >= 0;
    if (row == t.rowShellPipe) found = found || st.pipeFired || st.shcFired;
    if (row == t.rowExec) found = found || st.iexFired || ctor;
    if (row == t.rowDecodeRun) found = found || ctor;
    if (row == t.rowMining) found = found || st.miningFound;
    if (found) out.push_back(t.rowNames[r]);
  }
  return out;
}

std::map<std::string, std::vector<std::string>> capScanner::triggers() const {
  const scanState& st = *st_;
  const compiledTables& t = tables();
  std::map<std::string, std::vector<std::string>> out;
  for (size_t r = 0; r < t.rowNames.size(); ++r) {
    if (st.winner[r] < 0) continue;
    const int mi = t.rowMarkers[r][static_cast<size_t>(st.winner[r])];
    out[t.rowNames[r]].push_back(t.markers[static_cast<size_t>(mi)].text);
  }
  if (st.winner[t.rowShellPipe] < 0) {
    if (st.pipeFired) out[t.rowNames[t.rowShellPipe]].push_back("@pipe-to-interpreter");
    else if (st.shcFired) out[t.rowNames[t.rowShellPipe]].push_back("@sh-c-fetch");
  }
  if (st.winner[t.rowExec] < 0 && st.iexFired) out[t.rowNames[t.rowExec]].push_back("@iex-argument");
  if (ctorApplies(st, t)) {
    out[t.rowNames[t.rowExec]].push_back("@function-ctor-decode");
    out[t.rowNames[t.rowDecodeRun]].push_back("@function-ctor-decode");
  }
  if (st.miningFound) out[t.rowNames[t.rowMining]].push_back("@mining-sig");
  for (auto& [power, list] : out) std::sort(list.begin(), list.end());
  return out;
}

namespace {
bool translationCatalog(std::string_view path) {
  return path.ends_with(".po") || path.ends_with(".mo") || path.ends_with(".pot");
}
}  // namespace

bool capScanner::hasHidden(std::string_view path) const {
  if (bytes == 0) return false;
  int64_t visible = bytes - hiddenBytes;
  bool mostlyASCII = visible <= 0 || (nonASCII - hiddenBytes) * 100 / visible < 5;
  if (override && mostlyASCII) return true;
  // Zero-width spaces separate the words of Khmer, Thai, Lao and Burmese:
  // in a translation catalog they are the text.
  if (zeroRun >= 3 && !translationCatalog(path)) return true;
  if (zeroWide > 0) {
    if (path == "(image)/settings") return true;
    if (inv::agentFiles().match(path) || inv::entryPoints().match(path)) return true;
  }
  return false;
}

std::vector<std::string> scanCaps(std::string_view data) {
  capScanner s;
  s.Write(data);
  s.finish();
  return s.caps();
}

bool looksLikePDF(std::string_view data) { return data.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

std::vector<std::string> gateDocAutorun(const std::vector<std::string>& powers, std::string_view head) {
  if (looksLikePDF(head)) return powers;
  if (std::find(powers.begin(), powers.end(), "doc-autorun") == powers.end()) return powers;
  std::vector<std::string> out;
  for (const std::string& p : powers)
    if (p != "doc-autorun") out.push_back(p);
  return out;
}

std::vector<std::string> mergeCaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out(a);
  out.insert(out.end(), b.begin(), b.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const std::unordered_set<std::string>& countedCaps() {
  static const std::unordered_set<std::string> s = {
      "fetch", "exec", "shell-pipe", "decode-run", "encoded-command",
      "secrets", "user-files", "run-script", "network-shell", "persistence"};
  return s;
}

int countOverlap() {
  static const int overlap = [] {
    size_t longest = 0;
    bool any = false;
    for (const capRule& r : capRules()) {
      if (!countedCaps().count(r.name)) continue;
      for (const std::string& m : r.markers) {
        longest = std::max(longest, m.size());
        any = true;
      }
    }
    return any ? static_cast<int>(2 * longest) - 1 : -1;
  }();
  return overlap;
}

}  // namespace detect
