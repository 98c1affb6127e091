#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "inv/entrypack.h"
#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "walk/pipeline.h"

namespace walk {

const char kWalkOutOfTime[] =
    "the walk ran out of time before reading everything; this run gives no verdict";

namespace {

constexpr int64_t kDefaultBudget = int64_t{600} * 1000 * 1000 * 1000;
// How many queued files pass between two looks at the clock.
constexpr size_t kClockEvery = 1024;

constexpr std::string_view kVcsFolders[] = {"/.git/", "/.hg/", "/.svn/"};
static_assert(std::all_of(std::begin(kVcsFolders), std::end(kVcsFolders),
                          [](std::string_view v) { return v.starts_with("/."); }));
constexpr std::string_view kVcsKeep[] = {"/.git/hooks/", "/.git/config", "/.git/info/attributes", "/.hg/hgrc"};

// The sentence on a file whose own entry was read but whose unpacking
// failed: the file is listed once, with this reason, not twice.
constexpr char kUnpackFailed[] = "it could not be unpacked, so what it holds was not checked";

using Clock = std::chrono::steady_clock;

struct fileJob {
  std::string full;
  std::string rel;
};

// Memory a process touches for the first time is handed to it a page at a
// time, and on a virtual machine each such page costs tens of
// microseconds: a large block filled at once asks for huge pages instead,
// a few hundred times fewer. Only blocks the allocator maps on their own
// (from 32 MiB on) are marked, never a part of its shared heap.
void preferHugePages(void* p, size_t n) {
  constexpr size_t kMappedAlone = size_t{32} << 20;
  if (n < kMappedAlone) return;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.empty() || dir.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void addLink(inv::Inventory& inv, const std::string& full, const std::string& rel) {
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = readlink(full.c_str(), target.data(), target.size());
    if (n < 0) {
      inv::Entry e;
      e.Path = rel;
      e.Link = "?";
      e.Sealed = "this link could not be read";
      inv.Entries.push_back(std::move(e));
      return;
    }
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  std::replace(target.begin(), target.end(), '\\', '/');
  target = inv::ValidName(target);
  inv::Entry e;
  e.Path = rel;
  e.SHA256 = platform::Sha256Hex(fmt::format("symlink:{}", target));
  e.Size = static_cast<int64_t>(target.size());
  e.Text = true;
  e.Link = target;
  inv.Entries.push_back(std::move(e));
}

// Runs one step of a file's reading into out: a reader that runs out of
// memory seals its file as it would for any other fault, what it made so
// far going first, to make room. False then.
template <class F>
bool guarded(const fileJob& job, inv::Inventory& out, F&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<inv::Entry>().swap(out.Entries);
    out.noteUnreadable(job.rel, platform::Error::New("out of memory"));
    return false;
  }
}

// The end of one file's reading into its private inventory. A failure
// after the file's own entry was appended (its unpacking) becomes that
// entry's reason.
void finishJob(const fileJob& job, FileReading& f, inv::Inventory& out) {
  platform::Status st;
  if (!guarded(job, out, [&] { st = f.Finish(out); })) return;
  if (st) return;
  for (inv::Entry& e : out.Entries) {
    if (e.Path == job.rel && e.Archive.empty()) {
      if (e.Sealed.empty()) e.Sealed = kUnpackFailed;
      return;
    }
  }
  out.noteUnreadable(job.rel, st.error());
}

// A block of at least n bytes mapped on its own, its size rounded up to
// whole pages in bytes; null when none could be mapped.
char* mapBlock(size_t n, size_t& bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bytes = (n + page - 1) / page * page;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// The entries one worker made, packed (inv/entrypack.h) in the order it
// took its jobs, in blocks mapped on their own: they stay out of the
// workers' heaps, where each file's short-lived blocks come and go, so the
// room those leave can go back to the system. Once the walk is over they
// are unpacked in job order, and each block goes back as soon as its last
// entry is out.
class entryBlocks {
 public:
  entryBlocks() = default;
  ~entryBlocks() {
    // Entries never taken (a walk out of time) are unpacked all the same:
    // what they moved out of the heap (a section list's place in its file)
    // is given back only so.
    while (front_ < blocks_.size()) (void)next();
  }
  entryBlocks(const entryBlocks&) = delete;
  entryBlocks& operator=(const entryBlocks&) = delete;

  // Packs a job's entries in, side by side in one block; false when no
  // block could be mapped for them.
  bool add(std::vector<inv::Entry>& list) {
    packed_.clear();
    for (inv::Entry& e : list) packer_.Add(e, packed_);
    list.clear();
    if (blocks_.empty() || blocks_.back().bytes - blocks_.back().used < packed_.size()) {
      if (!grow(packed_.size())) return false;
    }
    block& b = blocks_.back();
    std::memcpy(b.at + b.used, packed_.data(), packed_.size());
    b.used += packed_.size();
    // The packing room of a file of many members is not kept for the
    // small files that follow.
    if (packed_.capacity() > kKeptPacking) std::string().swap(packed_);
    return true;
  }
  // The next entry in the order they were added.
  inv::Entry next() {
    block& b = blocks_[front_];
    const char* p = b.at + b.read;
    inv::Entry e = unpacker_.Next(p);
    b.read = static_cast<size_t>(p - b.at);
    if (b.read == b.used) {
      munmap(b.at, b.bytes);
      ++front_;
    }
    return e;
  }

 private:
  // Large enough that the mappings stay few, small enough that a worker's
  // last, part-filled block costs little.
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  static constexpr size_t kKeptPacking = size_t{256} << 10;

  struct block {
    char* at = nullptr;
    size_t bytes = 0;
    size_t used = 0;
    size_t read = 0;
  };

  bool grow(size_t n) {
    size_t bytes;
    char* at = mapBlock(std::max(kBlockBytes, n), bytes);
    if (at == nullptr) return false;
    blocks_.push_back({at, bytes, 0, 0});
    return true;
  }

  std::vector<block> blocks_;
  size_t front_ = 0;
  std::string packed_;
  inv::EntryPacker packer_;
  inv::EntryUnpacker unpacker_;
};

// The names of the jobs not yet taken, in the order they were found, side
// by side in blocks mapped on their own, each given back once its last job
// is taken. The listing runs far ahead of the reading, so the names of a
// large tree are all held early on; as strings of their own (two per file)
// they would be freed by the workers into the heap of the thread that
// listed them, as thousands of free blocks that stay there while the walk
// goes on.
class nameQueue {
 public:
  nameQueue() = default;
  ~nameQueue() {
    for (block& b : blocks_) munmap(b.at, b.bytes);
  }
  nameQueue(const nameQueue&) = delete;
  nameQueue& operator=(const nameQueue&) = delete;

  // False when no block could be mapped for them.
  bool push(std::string_view full, std::string_view rel) {
    const size_t n = full.size() + rel.size() + 2;
    if (blocks_.empty() || blocks_.back().bytes - blocks_.back().used < n) {
      size_t bytes;
      char* at = mapBlock(std::max(kBlockBytes, n), bytes);
      if (at == nullptr) return false;
      blocks_.push_back({at, bytes, 0});
    }
    // No name holds a NUL: each ends at one.
    block& b = blocks_.back();
    std::memcpy(b.at + b.used, full.data(), full.size());
    b.at[b.used + full.size()] = '\0';
    b.used += full.size() + 1;
    std::memcpy(b.at + b.used, rel.data(), rel.size());
    b.at[b.used + rel.size()] = '\0';
    b.used += rel.size() + 1;
    return true;
  }
  // The oldest names not yet taken; there must be some.
  fileJob pop() {
    while (read_ == blocks_.front().used) {
      munmap(blocks_.front().at, blocks_.front().bytes);
      blocks_.pop_front();
      read_ = 0;
    }
    const char* at = blocks_.front().at;
    fileJob job;
    job.full = at + read_;
    read_ += job.full.size() + 1;
    job.rel = at + read_;
    read_ += job.rel.size() + 1;
    return job;
  }

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  struct block {
    char* at;
    size_t bytes;
    size_t used;
  };
  std::deque<block> blocks_;
  size_t read_ = 0;  // in the first block
};

// The files found so far, handed to the workers in the order they were
// found while the folders are still being listed, so reading starts with
// the first file. Each job is taken once, in ascending order, and each
// worker writes only the slots it took: a job's entries (the file's own
// first, then the members it holds). Workers are started as jobs arrive,
// min(jobs, processors) of them.
class jobFeed {
 public:
  // A job's entries (the file's own first, then the members it holds) lie
  // side by side in the blocks of the worker that read it. A slot lives to
  // the end of the walk and its job's names do not, so they are kept apart.
  struct slot {
    uint32_t count = 0;
    uint32_t worker = 0;
  };

  jobFeed(const Options& opts, Clock::time_point deadline)
      : opts_(opts),
        deadline_(deadline),
        workers_(static_cast<size_t>(processors())),
        blocks_(std::make_unique<entryBlocks[]>(workers_)),
        // The text detectors' patterns and screen are built once, on first
        // use; built beside the first files' reading and marker tables, the
        // first texts wait for less of it.
        screen_(ScreenDetectors) {}
  // Stops and joins the workers on every way out of the walk.
  ~jobFeed() { finish(); }
  jobFeed(const jobFeed&) = delete;
  jobFeed& operator=(const jobFeed&) = delete;

  void push(const std::string& full, const std::string& rel) {
    {
      std::lock_guard lock(mu_);
      if (!names_.push(full, rel)) throw std::bad_alloc();
      slots_.emplace_back();
    }
    more_.notify_one();
    if (pool_.size() < workers_) pool_.emplace_back([this, w = pool_.size()] { work(w); });
  }
  bool late() const { return late_.load(); }
  void stop() { late_.store(true); }
  // Whether a worker ran out of memory outside any one file's reading (the
  // walk itself cannot go on then); read after finish.
  bool outOfMemory() const { return outOfMemory_.load(); }
  // Ends the feed and waits for every job taken to be read; true when all
  // of them were read in time.
  bool finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    more_.notify_all();
    for (auto& t : pool_) t.join();
    pool_.clear();
    if (screen_.joinable()) screen_.join();
    return !late_.load();
  }
  // The slots in job order; read only after finish.
  std::deque<slot>& slots() { return slots_; }
  // The next entry of s's job: called in job order, s.count times a slot.
  inv::Entry next(const slot& s) { return blocks_[s.worker].next(); }

 private:
  // The next job, moved out of the queue, and its slot.
  slot* take(fileJob& job) {
    std::unique_lock lock(mu_);
    more_.wait(lock, [&] { return next_ < slots_.size() || closed_; });
    if (next_ == slots_.size()) return nullptr;
    return takeNext(job);
  }
  // The same, when a job is queued already.
  slot* takeQueued(fileJob& job) {
    std::lock_guard lock(mu_);
    if (next_ == slots_.size()) return nullptr;
    return takeNext(job);
  }
  slot* takeNext(fileJob& job) {
    job = names_.pop();
    // A deque never moves what it holds, so the slot stays put while more
    // jobs are added.
    return &slots_[next_++];
  }

  void work(size_t w) {
    // Nothing may leave a worker thread: a fault there would end the
    // process. Running out of memory stops the walk, and the walk's
    // caller hears of it after the workers are joined.
    try {
      workJobs(w);
    } catch (const std::bad_alloc&) {
      outOfMemory_.store(true);
      late_.store(true);
    }
  }

  // Whether the walk is out of time, marking it so.
  bool outOfTime() {
    if (late_.load()) return true;
    if (Clock::now() <= deadline_) return false;
    late_.store(true);
    return true;
  }

  // One job in a worker's hands.
  struct reading {
    fileJob job;
    slot* s = nullptr;
    std::optional<FileReading> f;
    inv::Inventory inv;
    bool ok = true;  // no step ran out of memory
  };
  // What a worker holds while a digest waits: past this many entries of
  // files finished after it, the rest of the waiting one's digest is
  // taken alone.
  static constexpr size_t kHeldMost = 256;

  // The digest of a small file kept whole is taken beside the next
  // files': the one with bytes left waits on beside the next, so that
  // nearly all the bytes of small files go through the digest two at a
  // time. Entries still go into the blocks in job order: a file finished
  // while an earlier one's digest waits has its entries held until that
  // one is done.
  void workJobs(size_t w) {
    ReadDeadline bound(deadline_);
    std::unique_ptr<reading> waiting;
    std::vector<std::unique_ptr<reading>> held;
    size_t heldEntries = 0;
    // Finishes the waiting file, then files it and those held after it.
    auto settle = [&] {
      finishOne(*waiting);
      fileOne(w, *waiting);
      waiting.reset();
      for (auto& h : held) fileOne(w, *h);
      held.clear();
      heldEntries = 0;
    };
    for (;;) {
      auto r = std::make_unique<reading>();
      r->s = waiting ? takeQueued(r->job) : take(r->job);
      if (r->s == nullptr) {
        if (!waiting) return;
        settle();
        continue;
      }
      if (outOfTime()) {
        // What was read before the deadline is kept, as a file begun is
        // always finished.
        if (waiting) settle();
        return;
      }
      r->ok = guarded(r->job, r->inv, [&] { r->f.emplace(r->job.full, r->job.rel, opts_); });
      if (waiting && r->ok && r->f->FitsBeside()) {
        r->ok = guarded(r->job, r->inv, [&] {
          r->f->Read();
          FileReading::TakeDigests(*waiting->f, *r->f);
        });
        if (!waiting->f->DigestWaits()) {
          settle();
          if (r->ok && r->f->DigestWaits()) {
            waiting = std::move(r);
            continue;
          }
          finishOne(*r);
          fileOne(w, *r);
          continue;
        }
        finishOne(*r);
        heldEntries += r->inv.Entries.size();
        held.push_back(std::move(r));
        if (heldEntries >= kHeldMost) settle();
        continue;
      }
      // A file read alone: one waiting is done first.
      if (waiting) settle();
      if (r->ok) r->ok = guarded(r->job, r->inv, [&] { r->f->Read(); });
      if (r->ok && r->f->DigestWaits()) {
        waiting = std::move(r);
        continue;
      }
      finishOne(*r);
      fileOne(w, *r);
    }
  }

  // The rest of a job's reading, unless a step ran out of memory.
  void finishOne(reading& r) {
    if (r.ok) finishJob(r.job, *r.f, r.inv);
    // The file's descriptor and kept content go back before the next
    // file is read.
    r.f.reset();
    // A container whose members the deadline cut was not all seen.
    if (TakeMembersLate()) late_.store(true);
  }

  // Files a finished job's entries in its slot.
  void fileOne(size_t w, reading& r) {
    // A job's names are not needed again.
    { fileJob gone = std::move(r.job); }
    if (r.inv.Entries.empty()) return;
    const size_t n = r.inv.Entries.size();
    if (!blocks_[w].add(r.inv.Entries)) throw std::bad_alloc();
    r.s->count = static_cast<uint32_t>(n);
    r.s->worker = static_cast<uint32_t>(w);
  }

  const Options& opts_;
  const Clock::time_point deadline_;
  const size_t workers_;
  // Destroyed after the workers are joined (by finish, in the destructor).
  std::unique_ptr<entryBlocks[]> blocks_;
  std::mutex mu_;
  std::condition_variable more_;
  std::deque<slot> slots_;
  nameQueue names_;  // those not yet taken, from slots_[next_] on
  size_t next_ = 0;
  bool closed_ = false;
  std::atomic<bool> late_{false};
  std::atomic<bool> outOfMemory_{false};
  std::vector<std::thread> pool_;
  std::thread screen_;
};

struct visit {
  std::string full;
  std::string rel;  // "." for the root
  unsigned char type = DT_UNKNOWN;
};

platform::Status folderWalk(inv::Inventory& inv, const std::string& root, const Options& opts) {
  const auto deadline = Clock::now() + std::chrono::nanoseconds(budget(opts.Budget));
  jobFeed jobs(opts, deadline);
  size_t found = 0;
  std::vector<visit> stack;
  // The root was examined following a link at the root itself, so a root
  // that is a link to a folder is walked as the folder it names. Everything
  // below is reached through the root's real path and opened without
  // passing through any link, so a folder swapped for a link at any time
  // during the walk never takes a read outside the tree.
  std::string real = root;
  if (char* r = realpath(root.c_str(), nullptr)) {
    real = r;
    free(r);
  }
  stack.push_back({real, ".", DT_DIR});
  while (!stack.empty()) {
    visit v = std::move(stack.back());
    stack.pop_back();
    struct stat st;
    bool haveStat = false;
    if (v.type == DT_UNKNOWN) {
      if (lstat(v.full.c_str(), &st) != 0) {
        inv.noteUnreadable(v.rel, platform::Error::FromErrno("lstat", v.full));
        continue;
      }
      haveStat = true;
      v.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    bool dir = v.type == DT_DIR;
    if (excluded(v.rel, dir, opts.Exclude)) continue;
    if (v.type == DT_LNK) {
      addLink(inv, v.full, v.rel);
      continue;
    }
    if (v.type == DT_REG) {
      if (found++ % kClockEvery == 0 && (jobs.late() || Clock::now() > deadline)) {
        jobs.stop();
        return platform::Fail(kWalkOutOfTime);
      }
      jobs.push(v.full, v.rel);
      continue;
    }
    if (!dir) continue;  // devices, pipes, sockets
    // Below the root a folder is examined and opened without following a
    // link, so a folder swapped for a link after it was listed never takes
    // the walk outside the tree.
    const bool isRoot = v.rel == ".";
    if (!haveStat) haveStat = (isRoot ? stat(v.full.c_str(), &st) : lstat(v.full.c_str(), &st)) == 0;
    if (haveStat && S_ISLNK(st.st_mode)) {
      addLink(inv, v.full, v.rel);
      continue;
    }
    if (haveStat && !S_ISDIR(st.st_mode)) {
      // Replaced since it was listed: a regular file is read as one.
      if (S_ISREG(st.st_mode)) {
        found++;
        jobs.push(v.full, v.rel);
      }
      continue;
    }
    if (haveStat) {
      inv::DirStamp ds;
      ds.Path = v.rel;
      ds.When = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      ds.Mode = st.st_mode & 0777;
      inv.Dirs.push_back(ds);
    }
    int fd = platform::OpenWithoutLinks(v.full, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
      auto err = platform::Error::FromErrno("open", v.full);
      if (fd >= 0) close(fd);
      inv.noteUnreadable(v.rel, err);
      continue;
    }
    std::vector<std::pair<std::string, unsigned char>> names;
    errno = 0;
    while (dirent* de = readdir(d)) {
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(std::string(n), de->d_type);
      errno = 0;
    }
    int readErr = errno;
    closedir(d);
    if (readErr != 0) {
      inv.noteUnreadable(v.rel, platform::Error::Path("readdirent", v.full, readErr));
      continue;
    }
    std::sort(names.begin(), names.end());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      std::string name = inv::ValidName(it->first);
      std::string rel;
      if (v.rel == ".") {
        rel = std::move(name);
      } else {
        rel.reserve(v.rel.size() + 1 + name.size());
        rel.append(v.rel).append("/").append(name);
      }
      stack.push_back({joinPath(v.full, it->first), std::move(rel), it->second});
    }
  }
  const bool inTime = jobs.finish();
  if (jobs.outOfMemory()) throw std::bad_alloc();
  if (!inTime) return platform::Fail(kWalkOutOfTime);
  // What the workers' buffers held is free now, but spread over the heaps
  // of threads that are gone: handed back to the system before the entries
  // move, it does not add to the room they take.
  malloc_trim(0);
  // The entries are unpacked into one list in the order they were made
  // (the listing's own, then each file's, its members after it) while the
  // blocks they leave go back, and are then put in order where they are.
  // Every job leaves its file's entry; a slot left blank is dropped, never
  // kept.
  std::deque<jobFeed::slot>& done = jobs.slots();
  size_t total = inv.Entries.size();
  for (const auto& d : done) total += d.count;
  std::vector<inv::Entry> all;
  all.reserve(total);
  preferHugePages(all.data(), all.capacity() * sizeof(inv::Entry));
  const auto take = [&](inv::Entry& e) {
    if (!e.Path.empty()) all.push_back(std::move(e));
  };
  for (auto& e : inv.Entries) take(e);
  for (auto& d : done) {
    for (uint32_t i = 0; i < d.count; ++i) {
      inv::Entry e = jobs.next(d);
      take(e);
    }
  }
  done.clear();
  inv.Entries = std::move(all);
  inv.sort();
  quietenFilesThatCannotRun(inv);
  return {};
}

platform::Status singleFileWalk(inv::Inventory& inv, const std::string& full, const Options& opts) {
  std::string base = inv::ValidName(platform::paths::Base(full));
  // Files are read without passing through links; a root the caller named
  // as a link to a file, or through a linked folder, is read through its
  // real path, under the name the caller gave.
  std::string target = full;
  int probe = platform::OpenWithoutLinks(full, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
  } else if (errno == ELOOP) {
    if (char* real = realpath(full.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  ReadDeadline bound(Clock::now() + std::chrono::nanoseconds(budget(opts.Budget)));
  TakeMembersLate();
  if (auto st = addFile(inv, target, base, opts); !st) return st;
  if (TakeMembersLate()) return platform::Fail(kWalkOutOfTime);
  if (opts.Unpack) {
    bool members = std::any_of(inv.Entries.begin(), inv.Entries.end(),
                               [](const inv::Entry& e) { return !e.Archive.empty(); });
    if (members) {
      for (inv::Entry& e : inv.Entries) {
        if (e.Path == base && e.Archive.empty()) e.Container = true;
      }
    }
  }
  quietenFilesThatCannotRun(inv);
  inv.sort();
  return {};
}

}  // namespace

int64_t budget(int64_t b) { return b > 0 ? b : kDefaultBudget; }

bool keptDespiteExclude(std::string_view rel) {
  std::string u = fmt::format("/{}", rel);
  if (u.ends_with(".sample")) return false;
  for (std::string_view k : kVcsKeep) {
    if (u.find(k) != std::string::npos) return true;
  }
  return false;
}

bool PartlyRecorded(std::string_view rel) {
  const std::string s = fmt::format("/{}/", rel);
  if (std::none_of(std::begin(kVcsFolders), std::end(kVcsFolders),
                   [&](std::string_view v) { return s.find(v) != std::string::npos; })) {
    return false;
  }
  // A kept folder is kept whole (but for git's own samples, which it
  // writes once).
  return std::none_of(std::begin(kVcsKeep), std::end(kVcsKeep),
                      [&](std::string_view k) { return k.ends_with('/') && s.find(k) != std::string::npos; });
}

bool excluded(std::string_view rel, bool dir, const std::vector<std::string>& fragments) {
  // "/rel" ("/rel/" for a folder), and it with a slash after: one string.
  std::string searched;
  searched.reserve(rel.size() + 3);
  searched += '/';
  searched += rel;
  if (dir) searched += '/';
  searched += '/';
  const std::string_view s = std::string_view(searched).substr(0, searched.size() - 1);
  for (const std::string& f : fragments) {
    if (searched.find(f) != std::string::npos) return true;
  }
  // Each folder's name starts "/.": only a dot after a slash can begin
  // one, and most paths hold a dot or two (searching for each name would
  // stop at every slash).
  bool underVcs = false;
  for (size_t at = searched.find('.'); at != std::string::npos && !underVcs; at = searched.find('.', at + 1)) {
    if (at == 0 || searched[at - 1] != '/') continue;
    const std::string_view from = std::string_view(searched).substr(at - 1);
    for (std::string_view v : kVcsFolders) underVcs = underVcs || from.starts_with(v);
  }
  if (!underVcs) return false;
  if (!dir) return !keptDespiteExclude(rel);
  for (std::string_view k : kVcsKeep) {
    if (k.starts_with(s)) return false;
  }
  return true;
}

platform::Result<inv::Inventory> Walk(const std::string& step, const std::string& root, const Options& opts) {
  auto abs = platform::paths::Abs(root);
  if (!abs) return std::unexpected(abs.error());
  struct stat st;
  if (stat(abs->c_str(), &st) != 0) return platform::Fail(platform::Error::FromErrno("stat", *abs));
  SettleAllocator(S_ISDIR(st.st_mode) ? static_cast<size_t>(processors()) : 1);
  inv::Inventory inv;
  inv.Step = step;
  inv.Root = *abs;
  platform::Status done = S_ISDIR(st.st_mode) ? folderWalk(inv, *abs, opts) : singleFileWalk(inv, *abs, opts);
  if (!done) return std::unexpected(done.error());
  return inv;
}

std::vector<std::string> SkipStore(const std::string& root, const std::string& store) {
  auto r = platform::paths::Abs(root);
  auto s = platform::paths::Abs(store);
  if (!r || !s) return {};
  auto rel = platform::paths::Rel(*r, *s);
  if (!rel) return {};
  if (*rel == ".." || rel->starts_with("../")) return {};
  return {fmt::format("/{}/", *rel)};
}

}  // namespace walk
