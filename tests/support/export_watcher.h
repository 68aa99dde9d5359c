#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// Watches an export directory the way a PVS would pick files up: every file that appears under a
// ".gdt" name is read at once and must be a whole result record (its last line closed and the
// length field 8100 matching the record). A file created directly under a ".gdt" name (rather than
// renamed there whole) counts as a violation too, since a PVS may read it while it is written.
class ExportWatcher {
 public:
  explicit ExportWatcher(std::filesystem::path dir, std::string encoding = "IBM850");
  ~ExportWatcher();
  ExportWatcher(const ExportWatcher&) = delete;
  ExportWatcher& operator=(const ExportWatcher&) = delete;

  // Files seen appearing under a ".gdt" name.
  int seen() const { return seen_; }
  // What was wrong, one text per file.
  std::vector<std::string> violations() const;

 private:
  void run();
  void check(const std::string& name, bool created);

  std::filesystem::path dir_;
  std::string encoding_;
  int inotify_ = -1;
  int stop_ = -1;
  std::atomic<int> seen_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> violations_;
  std::thread thread_;
};

// Whether `bytes` (in `encoding`) hold one whole GDT record: every line closed by CR LF and, when
// field 8100 is there, the record length it declares met exactly.
bool whole_gdt_record(const std::string& bytes, const std::string& encoding = "IBM850");

}  // namespace vx::test
