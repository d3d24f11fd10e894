#include "platform/FileReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace platform {

namespace {

// The files the helper holds open at most (once there, it goes on when half were taken), and the
// folders it may be asked for ahead of the run. A helper with nothing to do is woken by a few
// folders at once: each wake-up is a switch of both threads.
constexpr size_t kMaxHeld = 64, kMaxAsked = 8192, kWakeBatch = 8;
// The descriptors the run is done with that wait for the helper to close them, at most.
constexpr size_t kMaxClosing = 64;
// What a command line names in one folder: a program, seldom more.
constexpr size_t kMaxFilesOfFolder = 4;

struct Job {
  uint64_t ticket = 0;
  String folder, rest;
  bool redirect = true;
  uint64_t generation = 0;
};

struct Held {
  std::string host;
  uint64_t dev = 0, ino = 0;
  ssize_t attrResult = -1;
  int attrErrno = 0;
  uint8_t attr[4] = {};
  int fd = -1;
  uint64_t ticket = 0;
};

struct State {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::vector<Held> held;
  std::vector<int> closing;  // descriptors for the helper to close
  uint64_t nextTicket = 0, doneUpTo = 0;
  bool stop = false;
  std::atomic<bool> ending{false};                // stop, for the reads of a file under way
  bool waitingJobs = false, waitingRoom = false;  // what the helper waits for
  std::thread thread;
  const Machine* machine = nullptr;
  ReadAheadCounts counts;
};

// Never destroyed: a helper may still be asked while the process ends.
State& S() {
  static State* s = new State;
  return *s;
}

size_t OpenHeld(const State& s) {
  return size_t(
      std::count_if(s.held.begin(), s.held.end(), [](const Held& h) { return h.fd >= 0; }));
}

void CloseHeld(Held& h) {
  if (h.fd >= 0) close(h.fd);
  h.fd = -1;
}

void CloseAll(std::vector<int>& AFds) {
  for (int fd : AFds) close(fd);
  AFds.clear();
}

// The helper closes a descriptor the run is done with while it runs and has room for it: a
// close on a FUSE volume wakes the daemon, a switch the run's thread need not wait for. False
// when the caller closes it.
bool CloseLater(State& s, int AFd) {
  if (!s.thread.joinable() || s.stop || s.closing.size() >= kMaxClosing) return false;
  s.closing.push_back(AFd);
  return true;
}

// Wakes the helper where it waits for what it now has: jobs (AJobsDue: a batch of them, or the
// caller needs them now), room among the files it holds, or descriptors to close.
void WakeIfDue(State& s, bool AJobsDue) {
  if ((s.waitingJobs && AJobsDue && !s.jobs.empty()) ||
      (s.waitingRoom && OpenHeld(s) <= kMaxHeld / 2) ||
      ((s.waitingJobs || s.waitingRoom) && s.closing.size() >= kWakeBatch))
    s.wake.notify_one();
}

bool OwnVolume(const Volume& v) { return !v.own && !v.userView && v.lookupFactsDev != 0; }

// One file of a folder: opened without following a link, a regular file of the FUSE volume only,
// its attribute asked and its bytes read (up to what a run keeps of a file) into the kernel's
// cache. False when it is not such a file.
bool ReadFile(const std::string& AHost, const Volume& AVolume, Held& AOut,
              std::vector<char>& ABuf) {
  const int fd = open(AHost.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct statx sx;
  if (StatxOnVolume(&AVolume, fd, "", AT_EMPTY_PATH, &sx) != 0 || !S_ISREG(sx.stx_mode) ||
      ((uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor) != AVolume.lookupFactsDev) {
    close(fd);
    return false;
  }
  AOut.host = AHost;
  AOut.dev = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  AOut.ino = sx.stx_ino;
  AOut.attrResult = fgetxattr(fd, "system.ntfs_attrib", AOut.attr, sizeof AOut.attr);
  AOut.attrErrno = AOut.attrResult < 0 ? errno : 0;
  const int64_t want = std::min<int64_t>(int64_t(sx.stx_size), kKeptFileBytes);
  for (int64_t done = 0; done < want && !S().ending.load(std::memory_order_relaxed);) {
    const ssize_t n =
        pread(fd, ABuf.data(), size_t(std::min<int64_t>(want - done, ABuf.size())), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  AOut.fd = fd;
  return true;
}

void Work() {
  State& s = S();
  // The helper's own resolutions: each folder on the way walked once.
  ResolveScope scope(ResolveExtent::Run);
  std::vector<char> buf(size_t(1) << 16);
  std::vector<std::string> names;
  std::vector<int> toClose;
  for (;;) {
    Job job;
    const Machine* machine = nullptr;
    bool work = false;
    {
      std::unique_lock<std::mutex> g(s.mu);
      s.wake.wait(g, [&] {
        if (s.stop) return true;
        work = false;
        if (s.jobs.empty()) {
          s.waitingJobs = true;
        } else {
          const size_t open = OpenHeld(s);
          if (open >= kMaxHeld || (s.waitingRoom && open > kMaxHeld / 2))
            s.waitingRoom = true;
          else
            work = true;
        }
        return work || s.closing.size() >= kWakeBatch;
      });
      if (s.stop) return;
      if (work) s.waitingJobs = s.waitingRoom = false;
      toClose.swap(s.closing);
      if (work) {
        job = std::move(s.jobs.front());
        s.jobs.pop_front();
        work = job.ticket > s.doneUpTo;
        machine = s.machine;
      }
    }
    CloseAll(toClose);
    if (!work) continue;
    if (job.generation != FileChangeGeneration() || !machine) continue;
    SetWow64Redirection(job.redirect);
    ResolvedPath rp;
    if (ResolveHostPath(*machine, job.folder, rp) != 0 || !rp.exists || !rp.haveStat || rp.anchor ||
        !rp.volume || !OwnVolume(*rp.volume) || !S_ISDIR(rp.st.mode))
      continue;
    // A rest that is one name (the line's program, quoted) is opened as it is spelt, as the
    // run looks for it first; a rest that goes on past a blank, "," or ";" is matched with the
    // folder's entries: the run looks for longer names there that miss, and then lists it.
    names.clear();
    if (job.rest.find_first_of(u" ,;") == String::npos) {
      // Not asked where the folder's kept index tells the name is not there.
      std::string one = StringToHostName(job.rest);
      if (!one.empty() && one.size() <= 255 && one != "." && one != ".." &&
          one.find_first_of(std::string_view("/\0", 2)) == std::string::npos &&
          !KeptIndexLacks(rp.host, rp.st, job.rest))
        names.push_back(std::move(one));
    } else {
      EntriesBeginning(rp.host, rp.st, job.rest, kMaxFilesOfFolder, names);
    }
    for (const std::string& name : names) {
      const std::string host = rp.host == "/" ? "/" + name : rp.host + "/" + name;
      {
        std::lock_guard<std::mutex> g(s.mu);
        if (s.stop || job.ticket <= s.doneUpTo) break;
        if (std::any_of(s.held.begin(), s.held.end(),
                        [&](const Held& h) { return h.host == host; }))
          continue;
      }
      Held h;
      if (!ReadFile(host, *rp.volume, h, buf)) continue;
      h.ticket = job.ticket;
      std::lock_guard<std::mutex> g(s.mu);
      // Asked for no more, or the files changed meanwhile: what was read is not offered.
      if (s.stop || job.ticket <= s.doneUpTo || job.generation != FileChangeGeneration()) {
        CloseHeld(h);
        break;
      }
      ++s.counts.files;
      s.held.push_back(std::move(h));
    }
  }
}

}  // namespace

bool ReadAheadUseful() {
  if (ProcessChangedFiles()) return false;
  const Machine& m = Current();
  return std::any_of(m.volumes.begin(), m.volumes.end(),
                     [](const Volume& v) { return OwnVolume(v); });
}

uint64_t ReadAheadInFolder(const String& AFolder, const String& ARest) {
  if (AFolder.empty() || !ReadAheadUseful()) return 0;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.jobs.size() >= kMaxAsked) return 0;
  if (!s.thread.joinable()) {
    s.stop = false;
    s.machine = &Current();
    try {
      s.thread = std::thread(Work);
    } catch (const std::system_error&) {
      return 0;  // no thread to be had (a limit of the system): the run reads alone
    }
  } else if (s.machine != &Current()) {
    return 0;  // asked for another machine's run: that run's helper is still at work
  }
  Job job;
  job.ticket = ++s.nextTicket;
  job.folder = AFolder;
  job.rest = ARest;
  while (!job.rest.empty() && job.rest.back() == u' ') job.rest.pop_back();
  job.redirect = Wow64RedirectionEnabled();
  job.generation = FileChangeGeneration();
  s.jobs.push_back(std::move(job));
  ++s.counts.asked;
  WakeIfDue(s, s.jobs.size() >= kWakeBatch);
  return s.nextTicket;
}

void ReadAheadNow() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  WakeIfDue(s, true);
}

void ReadAheadDone(uint64_t ATicket) {
  if (!ATicket) return;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (ATicket <= s.doneUpTo) return;
  s.doneUpTo = ATicket;
  auto gone = std::remove_if(s.held.begin(), s.held.end(), [&](Held& h) {
    if (h.ticket > ATicket) return false;
    if (h.fd >= 0 && CloseLater(s, h.fd)) h.fd = -1;
    CloseHeld(h);
    return true;
  });
  s.held.erase(gone, s.held.end());
  while (!s.jobs.empty() && s.jobs.front().ticket <= ATicket) s.jobs.pop_front();
  WakeIfDue(s, true);
}

void DropReadAhead() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (Held& h : s.held) CloseHeld(h);
  s.held.clear();
  CloseAll(s.closing);
  s.jobs.clear();
  s.doneUpTo = s.nextTicket;
  s.wake.notify_all();
}

void EndReadAhead() {
  State& s = S();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.stop = true;
    s.ending.store(true, std::memory_order_relaxed);
    s.jobs.clear();
    t = std::move(s.thread);
    s.wake.notify_all();
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(s.mu);
  for (Held& h : s.held) CloseHeld(h);
  s.held.clear();
  CloseAll(s.closing);
  s.doneUpTo = s.nextTicket;
  s.machine = nullptr;
  s.stop = false;
  s.ending.store(false, std::memory_order_relaxed);
}

bool ReadAheadAttribute(const std::string& AHost, uint64_t ADev, uint64_t AIno, ssize_t& AResult,
                        int& AErrno, uint8_t (&ABytes)[4]) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.held.empty()) return false;
  for (const Held& h : s.held)
    if (h.dev == ADev && h.ino == AIno && h.host == AHost) {
      AResult = h.attrResult;
      AErrno = h.attrErrno;
      std::memcpy(ABytes, h.attr, sizeof h.attr);
      ++s.counts.attributes;
      return true;
    }
  return false;
}

int TakeReadAheadFd(const std::string& AHost, uint64_t ADev, uint64_t AIno) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (Held& h : s.held)
    if (h.fd >= 0 && h.dev == ADev && h.ino == AIno && h.host == AHost) {
      const int fd = h.fd;
      h.fd = -1;
      ++s.counts.descriptors;
      WakeIfDue(s, false);  // room for the next files
      return fd;
    }
  return -1;
}

bool CloseByReadAhead(int AFd) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (!CloseLater(s, AFd)) return false;
  ++s.counts.closed;
  WakeIfDue(s, false);
  return true;
}

ReadAheadCounts ReadAheadStats() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return s.counts;
}

}  // namespace platform
