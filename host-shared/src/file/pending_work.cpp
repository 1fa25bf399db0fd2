/*
 * A process-wide registry of temporary files and process groups, keyed by an increasing id.
 * PendingWork handles add an entry when created and remove it when destroyed or overwritten. Each
 * entry shares an atomic flag with its handle, so ending an entry, at exit or when its owner
 * window goes away, both cleans up the thing and tells the running call to stop. After
 * end_pending_work has run, anything registered later is flagged abandoned at once.
 */
#include "file/pending_work.hpp"

#include <signal.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace bt::files {
namespace {

struct Entry {
  std::string path;  // empty for a process group
  pid_t group = 0;
  std::string owner;
  std::shared_ptr<std::atomic<bool>> flag;
};

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t next = 1;
  bool exiting = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static destructor
  return *r;
}

void add(Entry e, std::uint64_t& id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  id = r.next++;
  if (r.exiting) e.flag->store(true);
  r.entries.emplace(id, std::move(e));
}

void end_entry(const Entry& e) {
  e.flag->store(true);
  // A negative pid signals the whole process group.
  if (e.group > 0) ::kill(-e.group, SIGKILL);
  if (!e.path.empty()) ::unlink(e.path.c_str());
}

}  // namespace

PendingWork::PendingWork(PendingWork&& other) noexcept : id_(other.id_), flag_(std::move(other.flag_)) {
  // Zeroing the source id keeps its destructor from unregistering the entry that this handle now
  // owns.
  other.id_ = 0;
}

PendingWork& PendingWork::operator=(PendingWork&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    flag_ = std::move(other.flag_);
    other.id_ = 0;
  }
  return *this;
}

PendingWork::~PendingWork() { release(); }

void PendingWork::release() {
  if (!id_) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.entries.erase(id_);
  id_ = 0;
}

PendingWork PendingWork::file(std::string path, std::string owner) {
  PendingWork w;
  w.flag_ = std::make_shared<std::atomic<bool>>(false);
  add(Entry{std::move(path), 0, std::move(owner), w.flag_}, w.id_);
  return w;
}

PendingWork PendingWork::process_group(pid_t group) {
  PendingWork w;
  w.flag_ = std::make_shared<std::atomic<bool>>(false);
  add(Entry{{}, group, {}, w.flag_}, w.id_);
  return w;
}

void abandon_work_of(std::string_view owner) {
  // Work registered without an owner is never matched, even by an empty owner label.
  if (owner.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& [_, e] : r.entries)
    if (e.owner == owner) end_entry(e);
}

void end_pending_work() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.exiting = true;
  for (auto& [_, e] : r.entries) end_entry(e);
}

}  // namespace bt::files
